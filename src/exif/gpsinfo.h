// The Exif GPS directory.
#ifndef TARVO_GPSINFO_H
#define TARVO_GPSINFO_H

#include "common.h"

// GPS directory (gpsinfo.cpp).
void ProcessGpsInfo(unsigned char *DirStart, unsigned char *OffsetBase,
                    unsigned ExifLength);

// Names of the GPS tags 0 to 30 for the verbose dump, each padded with
// blanks to 16 characters.
#define MAX_GPS_TAG 30
extern const char *const GpsTags[MAX_GPS_TAG + 1];

#endif

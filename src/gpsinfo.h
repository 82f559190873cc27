// The Exif GPS directory.
#ifndef TARVO_GPSINFO_H
#define TARVO_GPSINFO_H

#include "common.h"

// GPS directory (gpsinfo.cpp).
void ProcessGpsInfo(unsigned char *DirStart, unsigned char *OffsetBase,
                    unsigned ExifLength);

#endif

// The Exif GPS directory. (Skeleton.)
#include "gpsinfo.h"

void ProcessGpsInfo(unsigned char *, unsigned char *, unsigned) {}

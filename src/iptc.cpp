// IPTC data sets of a Photoshop APP13 segment. (Skeleton.)
#include "iptc.h"

void show_IPTC(unsigned char *, unsigned int) {}

// IPTC data sets of a Photoshop APP13 segment.
#ifndef TARVO_IPTC_H
#define TARVO_IPTC_H

#include "common.h"

// IPTC listing (iptc.cpp).
void show_IPTC(unsigned char *Data, unsigned int itemlen);

#endif

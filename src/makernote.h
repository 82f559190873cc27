// Camera maker notes inside the Exif block.
#ifndef TARVO_MAKERNOTE_H
#define TARVO_MAKERNOTE_H

#include "common.h"

// Maker notes (makernote.cpp).
void ProcessMakerNote(unsigned char *ValuePtr, int ByteCount,
                      unsigned char *OffsetBase, unsigned ExifLength);

#endif

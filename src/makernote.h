// Camera maker notes inside the Exif block.
#ifndef TARVO_MAKERNOTE_H
#define TARVO_MAKERNOTE_H

#include "common.h"

// Maker notes (makernote.cpp).
void ProcessMakerNote(unsigned char *ValuePtr, int ByteCount,
                      unsigned char *OffsetBase, unsigned ExifLength);

// A Canon maker note: a directory of Exif-style entries whose offsets count
// from the TIFF header, bounded by the whole Exif block.
void ProcessCanonMakerNoteDir(unsigned char *DirStart, unsigned char *OffsetBase,
                              unsigned ExifLength);

// The verbose dump of any other maker note: its first bytes in hex.
void ShowMakerNoteGeneric(unsigned char *ValuePtr, int ByteCount);

#endif

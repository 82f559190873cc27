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

// A Sony maker note (at NoteOffset from the TIFF header, NoteSize bytes):
// finds its PreviewImage entry (0x2001, UNDEFINED) when the value lies
// outside the block, as in the JPEG files of Sony's DSLR, SLT, NEX and
// ILCE cameras, which keep the preview in an image after the primary one.
// Returns 1 with the position of the entry's 4-byte value offset (from the
// TIFF header), the offset itself and the value's byte count; 0 otherwise.
int FindSonyPreviewRef(const unsigned char *OffsetBase, unsigned ExifLength, uint64_t NoteOffset,
                       uint64_t NoteSize, unsigned *FieldPos, unsigned *Offset, unsigned *Size);

// The verbose dump of any other maker note: its first bytes in hex.
void ShowMakerNoteGeneric(unsigned char *ValuePtr, int ByteCount);

#endif

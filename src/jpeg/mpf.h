// Pointers from the header sections into the image data (section store):
// the MP index of a multi-picture file (an APP2 segment starting "MPF\0",
// CIPA DC-007) and the Exif values that point at bytes after the primary
// image.
//
// The image-data section holds everything after the first SOS header: the
// scans, the primary image's EOI and whatever follows it (further images of
// the file, a video, other trailers). The writer copies it unchanged, so a
// rewrite that changes the length of the headers moves all of it by one
// amount; the writer then moves whatever points into it by the same amount.
#ifndef TARVO_MPF_H
#define TARVO_MPF_H

#include "jpgfile.h"

// Forgets everything recorded (a new file, or the list discarded).
void ResetImageRefs(void);

// The reader reports what it met, with the number of the read (each
// ReadJpegFile call has its own) and file positions in the file it read.
// An APP2 section whose length field starts at FilePos; an MPF segment is
// taken, any other is ignored.
void NoteApp2Section(const JpegSection *Sec, uint64_t FilePos, unsigned Read);
// The Exif block that owns the recorded positions, its length field at
// FilePos.
void NoteExifFilePosition(uint64_t FilePos, unsigned Read);
void ForgetExifFilePosition(void);
// The image data: from Start to the file's end at FileSize.
void NoteImageData(uint64_t Start, uint64_t FileSize, unsigned Read);
// A section's data is about to be freed.
void ForgetSectionRefs(const unsigned char *Data);

// The number of images the MP index of the file read last lists (0 when it
// has none or it cannot be read).
int MpfImageCount(void);

// The writer, before it writes List (Count entries, the image data last)
// with Lead bytes in front of the first entry (SOI, and any JFIF segment it
// adds): where the image data moves, puts the MP index's offsets and the
// primary image's size, and the Exif values recorded as pointing into the
// image data, in line with the new positions. Values that do not point
// where they should (a damaged index, offsets outside the file) and values
// of another read than the image data's are left as they are.
void AdjustImageRefs(JpegSection *List, int Count, uint64_t Lead);

#endif

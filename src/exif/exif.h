// Exif metadata: the image record, number formats, tag names, the
// directory walk and the minimal Exif block (the report is in report.h).
#ifndef TARVO_EXIF_H
#define TARVO_EXIF_H

#include "common.h"
#include "bytes.h"
#include "exifentry.h"
#include "exiflayout.h"
#include "imageinfo.h"

#include <vector>

// Tag names (exif.cpp).
const char *LookupTagName(int Tag);   // null when the table has no name

// The Exif walk (exif.cpp).
void process_EXIF(unsigned char *ExifSection, unsigned int length);
void ProcessExifDir(unsigned char *DirStart, unsigned char *OffsetBase,
                    unsigned ExifLength, int NestingLevel);
// The orientation values of the block that owns the positions: where each
// lies, as an offset from the TIFF header, and its format.
extern int NumOrientations;
extern int OrientationPos[2];
extern int OrientationNumFormat[2];

// More positions the walk records in the block that owns the positions, as
// offsets from the TIFF header (-1: none). ExifImageWidth and
// ExifImageLength (0xa002, 0xa003) when they hold one SHORT or LONG value:
// where the value lies and its format.
extern int ExifSizeTagPos[2];
extern int ExifSizeTagFormat[2];
// Values that point from the block at bytes after its end, in the file's
// image data: the position of each 4-byte value offset, the offset as read
// and the value's byte count. (A Sony maker note's PreviewImage points at
// the preview stored after the primary image.)
#define MAX_OUTSIDE_REFS 4
extern int NumOutsideRefs;
extern unsigned OutsideRefPos[MAX_OUTSIDE_REFS];
extern unsigned OutsideRefOffset[MAX_OUTSIDE_REFS];
extern unsigned OutsideRefSize[MAX_OUTSIDE_REFS];
// After an edit moved bytes inside the block that owns the positions (its
// section's Data, Length bytes as for process_EXIF): the block is walked
// again, quietly, and every position is taken from that walk. The image
// record keeps what the first walk read, and the layout keeps the pieces
// recorded before, so that bytes once in use are never taken as free.
void RewalkExifBlock(unsigned char *ExifSection, unsigned int Length);
// Clears every position the walk records (the orientation values too).
void ForgetBlockPositions(void);
// The exif layer's state as for a new file: the image record cleared (with
// FlashUsed, MeteringMode and WhiteBalance absent), no block owning the
// positions, none recorded.
void ResetExif(void);

// Location removal (gpsremove.cpp). Takes the GPS directory's entry out of
// IFD0 of the TIFF block of Length bytes (the later entries and the link to
// IFD1 move up one entry, the freed bytes at its end become zero) and
// overwrites the GPS directory and its values with zero bytes; the block
// keeps its length and every other offset. 1 when the block had a GPS
// entry. When Recorded, the block is the one whose layout the walk
// recorded: bytes that another directory's piece also uses are kept.
int RemoveGpsDirectory(unsigned char *Tiff, unsigned Length, int Recorded = 0);

// Growing the Exif sub-directory (exifgrow.cpp).
// Where the Exif sub-directory lies (offsets from the TIFF header).
struct ExifIfdPlace {
    int Motorola;
    unsigned Ifd0, Ifd0Entries;
    unsigned LinkEntry;   // IFD0's ExifOffset entry
    unsigned Dir, Entries;
};
// 1 when the block has an Exif sub-directory whose entries and next link
// lie inside it.
int FindExifIfd(const unsigned char *Tiff, unsigned Length, ExifIfdPlace *P);

#define MAX_ADDED_TAGS 4
#define MAX_EXIF_TIFF_SIZE (65535u - 2 - 6)   // a segment's length field, "Exif\0\0"
struct AddedExifTag {
    unsigned Tag, Format, Components;
    unsigned char Value[16];   // in the block's byte order
    unsigned Size;
};
// Into *Out, the block with the Exif sub-directory and the Tags (sorted by
// tag, none of them in the directory yet) written anew at InsertAt (on the
// next even offset), which
// nothing still used lies at or after except the thumbnail at ThumbOffset
// (IFD1's ThumbnailOffset follows it; more than Length for none). 0
// when the block has no such directory, a directory would move, the
// thumbnail's offset is not found, or the block would outgrow a segment.
// Everything from InsertAt on moves by what was inserted; the old directory
// stays behind, unreferenced.
int GrowExifIfd(const unsigned char *Tiff, unsigned Length, unsigned InsertAt, unsigned ThumbOffset,
                const AddedExifTag *Tags, int Count, std::vector<unsigned char> *Out);

// The names of the orientation values, and the minimal Exif block (exif.cpp).
extern const char *const OrientTab[9];
// A new Exif block holding only the date and an empty thumbnail slot at its
// end (MINIMAL_EXIF_SIZE bytes from the length field on, in a block from
// malloc), with the date of the Exif block read or else the file's time.
#define MINIMAL_EXIF_SIZE 126
unsigned char *BuildMinimalExifBlock(void);
// After the new block has taken the place of the old one in the section
// list: its positions replace the old block's and it is walked.
void TakeMinimalExifBlock(unsigned char *Data);
// The file's time (ImageInfo.FileDate) as an Exif date, in local time; empty
// when the year does not fit in four digits. TimeStr has room for 20 bytes.
void FileTimeAsString(char *TimeStr);

#endif

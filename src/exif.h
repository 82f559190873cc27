// Exif metadata: byte order, number formats, tag names, the directory walk,
// the image report and the minimal Exif block.
#ifndef TARVO_EXIF_H
#define TARVO_EXIF_H

#include "common.h"

//--------------------------------------------------------------------------
// Exif byte order, formats and tag names (exif.cpp).
#define FMT_BYTE       1
#define FMT_STRING     2
#define FMT_USHORT     3
#define FMT_ULONG      4
#define FMT_URATIONAL  5
#define FMT_SBYTE      6
#define FMT_UNDEFINED  7
#define FMT_SSHORT     8
#define FMT_SLONG      9
#define FMT_SRATIONAL 10
#define FMT_SINGLE    11
#define FMT_DOUBLE    12
#define NUM_FORMATS   12

extern int MotorolaOrder;
extern const int BytesPerFormat[NUM_FORMATS + 1];
int Get16u(const void *Short);
unsigned Get32u(const void *Long);
int Get32s(const void *Long);
void Put32u(void *Value, unsigned PutValue);
double ConvertAnyFormat(const void *ValuePtr, int Format);
void PrintFormatNumber(const void *ValuePtr, int Format, int ByteCount);
const char *LookupTagName(int Tag);   // null when the table has no name

// The Exif walk (exif.cpp).
void process_EXIF(unsigned char *ExifSection, unsigned int length);
void ProcessExifDir(unsigned char *DirStart, unsigned char *OffsetBase,
                    unsigned ExifLength, int NestingLevel);
// The walks of the block the positions are recorded for call this for every
// directory and value they meet, maker notes and GPS included (offsets and
// sizes counted from the TIFF header, inside the block): ExifDataEnd becomes
// the end of the furthest, so that a thumbnail starting there can be cut off
// without losing anything a directory points at.
void NoteExifDataExtent(uint64_t Offset, uint64_t Size);
extern int NumOrientations;
extern unsigned char *OrientationPtr[2];
extern int OrientationNumFormat[2];

// Report and minimal Exif block (exif.cpp).
extern const char *const OrientTab[9];
void ShowImageInfo(int ShowFileInfo);
void ShowConciseImageInfo(void);
void create_EXIF(void);

#endif

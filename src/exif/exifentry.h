// Exif number formats, directory entries and the TIFF header: the helpers
// every walker of an Exif block shares (the main walk, the GPS directory,
// maker notes, the edits).
#ifndef TARVO_EXIFENTRY_H
#define TARVO_EXIFENTRY_H

#include "common.h"
#include "bytes.h"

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

extern const int BytesPerFormat[NUM_FORMATS + 1];
double ConvertAnyFormat(const void *ValuePtr, int Format);
void PrintFormatNumber(const void *ValuePtr, int Format, int ByteCount);
// Writes the bytes of a text value from 0x20 on, terminal-safe; the control
// bytes are left out.
void PrintVisibleText(const unsigned char *Value, uint64_t ByteCount);

// One 12-byte directory entry: its tag, format and count, and where its
// value lies in the block (the entry's last four bytes, or the offset they
// hold).
struct DirEntry {
    int Tag;
    int Format;
    unsigned Components;
    uint64_t ByteCount;     // the count times the format's size
    uint64_t ValueOffset;
};
// Why an entry was refused (EntryOk: it was not).
enum EntryCheck {
    EntryOk,
    EntryBadFormat,       // a format below the first one taken, or above NUM_FORMATS
    EntryBadComponents,   // more components than the walker takes
    EntryBadPointer,      // a value that runs past the block
};
// Decodes the entry at EntryOffset, which Block holds, and checks it: a
// format below FirstFormat or above NUM_FORMATS, more than MaxComponents
// components, a value that runs past the block. Prints nothing: the walker
// says what a refusal means for it. The fields are set as far as they were
// read.
EntryCheck DecodeDirEntry(const OrderedView &Block, uint64_t EntryOffset, int FirstFormat, unsigned MaxComponents,
                          DirEntry *E);
// The walks' message for a refused entry.
void ReportRefusedEntry(EntryCheck Why, const DirEntry &E);

// The TIFF header that starts a TIFF block (an Exif block's, an MP index):
// "II" or "MM", 42 in that order, the offset of the first directory.
struct TiffHeader {
    int Motorola;        // set unless the order is bad
    int HasFirstIfd;     // the block has the header's eight bytes
    uint32_t FirstIfd;   // read when it has them, even after a bad 42
};
// What is wrong with it, in the order a reader checks.
enum TiffHeaderCheck {
    TiffOk,
    TiffBadOrder,     // no "II" or "MM" (or not even two bytes)
    TiffBadMagic,     // no 42 in that order
    TiffNoFirstIfd,   // no room for the first directory's offset
};
TiffHeaderCheck ReadTiffHeader(const unsigned char *Tiff, uint64_t Length, TiffHeader *H);

#endif

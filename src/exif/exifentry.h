// Exif number formats and directory entries: the helpers every walker of
// an Exif block shares (the main walk, the GPS directory, maker notes).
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
EntryCheck DecodeDirEntry(const ByteView &Block, uint64_t EntryOffset, int FirstFormat, unsigned MaxComponents,
                          DirEntry *E);
// The walks' message for a refused entry.
void ReportRefusedEntry(EntryCheck Why, const DirEntry &E);

#endif

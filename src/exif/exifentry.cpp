// Exif number formats, directory entries and the TIFF header.
#include "exifentry.h"

#include <cstdio>
#include <cstring>

// Turns raw bytes of an Exif block into checked entries and readable values. ReadTiffHeader finds
// the byte order and the first directory; a walker builds an OrderedView from that order and hands
// each entry's offset to DecodeDirEntry, whose ValueOffset then leads to the value's bytes. Bounds
// are checked there: ConvertAnyFormat and PrintFormatNumber take a bare pointer and cannot tell
// where the block ends.
const int BytesPerFormat[NUM_FORMATS + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// FLOAT and DOUBLE values are taken in little-endian order whatever the
// block's byte order says.
static float GetFloatLE(const unsigned char *p)
{
    // Shifting the bytes together gives the same bits on any host: 00 00 80 3f becomes 0x3f800000,
    // which is 1.0. The casts come before the shifts so that a high top byte does not land in a
    // signed int's sign bit.
    uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

static double GetDoubleLE(const unsigned char *p)
{
    uint64_t bits = 0;
    // Runs from the last byte down, so p[7] ends up in the top eight bits.
    for (int i = 7; i >= 0; i--) bits = (bits << 8) | p[i];
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// The first component of a value, in any numeric format, as a double.
double ConvertAnyFormat(const void *ValuePtr, int Format)
{
    const unsigned char *p = static_cast<const unsigned char *>(ValuePtr);
    switch (Format) {
    case FMT_SBYTE: return (signed char)p[0];
    case FMT_BYTE: return p[0];
    case FMT_USHORT: return Get16u(p);
    case FMT_SSHORT: return (int16_t)Get16u(p);
    case FMT_ULONG: return Get32u(p);
    case FMT_SLONG: return Get32s(p);
    case FMT_URATIONAL:
    case FMT_SRATIONAL: {
        int Num = Get32s(p);
        int Den = Get32s(p + 4);
        // A zero denominator gives 0, which a caller cannot tell from a true zero.
        return Den == 0 ? 0 : double(Num) / double(Den);
    }
    case FMT_SINGLE: return GetFloatLE(p);
    case FMT_DOUBLE: return GetDoubleLE(p);
    default:
        // FMT_STRING and FMT_UNDEFINED end here too, since they have no case above.
        ErrNonfatal("Illegal format code %d", Format, 0);
        return 0;
    }
}
// Writes the components held in ByteCount bytes at ValuePtr, separated by
// ", ", at most 16 of them (then "..."). The first component is always
// written; no line end.
void PrintFormatNumber(const void *ValuePtr, int Format, int ByteCount)
{
    const unsigned char *p = static_cast<const unsigned char *>(ValuePtr);
    int Separators = 0;
    for (;;) {
        int Step;
        switch (Format) {
        case FMT_SBYTE:
        case FMT_BYTE: printf("%02x", p[0]); Step = 1; break;
        case FMT_USHORT: printf("%d", Get16u(p)); Step = 2; break;
        case FMT_SSHORT: printf("%hd", (short)(int16_t)Get16u(p)); Step = 2; break;
        case FMT_ULONG:
        case FMT_SLONG: printf("%d", Get32s(p)); Step = 4; break;
        case FMT_URATIONAL:
        case FMT_SRATIONAL: printf("%d/%d", Get32s(p), Get32s(p + 4)); Step = 8; break;
        case FMT_SINGLE: printf("%f", (double)GetFloatLE(p)); Step = 4; break;
        case FMT_DOUBLE: printf("%f", GetDoubleLE(p)); Step = 8; break;
        default:
            printf("Unknown format %d:", Format);
            return;
        }
        ByteCount -= Step;
        if (ByteCount <= 0) break;
        printf(", ");
        // Twenty USHORT values (40 bytes) print sixteen numbers, each followed by a separator,
        // then "...". Exactly sixteen leave the loop at the byte count with fifteen separators, so
        // no "..." follows.
        if (++Separators >= 16) break;
        p += Step;
    }
    if (Separators == 16) printf("...");
}

void PrintVisibleText(const unsigned char *Value, uint64_t ByteCount)
{
    const char *Text = reinterpret_cast<const char *>(Value);
    uint64_t a = 0;
    while (a < ByteCount) {
        while (a < ByteCount && Value[a] < 32) a++;
        uint64_t Start = a;
        while (a < ByteCount && Value[a] >= 32) a++;
        // The run is empty when the value ends in control bytes.
        if (a > Start) PutSafe(stdout, Text + Start, size_t(a - Start), 0);
    }
}

EntryCheck DecodeDirEntry(const OrderedView &Block, uint64_t EntryOffset, int FirstFormat, unsigned MaxComponents,
                          DirEntry *E)
{
    E->Tag = int(Block.U16(EntryOffset));
    E->Format = int(Block.U16(EntryOffset + 2));
    E->Components = Block.U32(EntryOffset + 4);
    E->ByteCount = 0;
    E->ValueOffset = EntryOffset + 8;
    // Must come before the table lookup below, which the format indexes.
    if (E->Format < FirstFormat || E->Format > NUM_FORMATS) return EntryBadFormat;
    if (E->Components > MaxComponents) return EntryBadComponents;
    // The product needs 64 bits: 0x20000000 components of 8 bytes would wrap to 0 in 32 bits and
    // pass for a value held in the entry.
    E->ByteCount = uint64_t(E->Components) * unsigned(BytesPerFormat[E->Format]);
    // Two USHORTs (4 bytes) stay in the entry; three (6 bytes) are reached through the offset.
    if (E->ByteCount > 4) {
        E->ValueOffset = Block.U32(EntryOffset + 8);
        if (!Block.Holds(E->ValueOffset, E->ByteCount)) return EntryBadPointer;
    }
    return EntryOk;
}

void ReportRefusedEntry(EntryCheck Why, const DirEntry &E)
{
    switch (Why) {
    case EntryOk: break;
    case EntryBadFormat: ErrNonfatal("Illegal number format %d for tag %04x", E.Format, E.Tag); break;
    case EntryBadComponents:
        ErrNonfatal("Illegal number of components %d for tag %04x", int(E.Components), E.Tag);
        break;
    case EntryBadPointer: ErrNonfatal("Illegal value pointer for tag %04x", E.Tag, 0); break;
    }
}

TiffHeaderCheck ReadTiffHeader(const unsigned char *Tiff, uint64_t Length, TiffHeader *H)
{
    H->Motorola = 0;
    H->HasFirstIfd = 0;
    H->FirstIfd = 0;
    const ByteView Block(Tiff, Length);
    if (!Block.Holds(0, 2)) return TiffBadOrder;
    if (memcmp(Tiff, "II", 2) == 0) {
        H->Motorola = 0;
    } else if (memcmp(Tiff, "MM", 2) == 0) {
        H->Motorola = 1;
    } else {
        return TiffBadOrder;
    }
    const OrderedView Header(Tiff, Length, H->Motorola);
    // Read ahead of the check for 42 because FindExifIfd refuses only a bad order or a missing
    // offset, and goes on to use FirstIfd after TiffBadMagic.
    if (Block.Holds(0, 8)) {
        H->HasFirstIfd = 1;
        H->FirstIfd = Header.U32(4);
    }
    // A block cut to three bytes reports TiffBadMagic; one of six bytes with a good 42 reports
    // TiffNoFirstIfd.
    if (!Block.Holds(0, 4) || Header.U16(2) != 0x2a) return TiffBadMagic;
    if (!H->HasFirstIfd) return TiffNoFirstIfd;
    return TiffOk;
}

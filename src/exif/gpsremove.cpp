// Removing the GPS position from an Exif block without moving anything
// else: the GPS directory's entry leaves IFD0, and the directory with its
// values is overwritten with zero bytes.
#include "exif.h"

#include <cstring>

namespace {

// The bytes [Off, Off + Size) and [Off2, Off2 + Size2) overlap.
bool Overlap(uint64_t Off, uint64_t Size, uint64_t Off2, uint64_t Size2)
{
    return Off < Off2 + Size2 && Off2 < Off + Size;
}

// Zeros the GPS directory at Gps and every value it points to, where they
// lie inside the block and outside IFD0's own bytes [Keep, Keep + KeepSize).
void ZeroGpsDirectory(unsigned char *Tiff, unsigned Length, uint64_t Gps, uint64_t Keep, uint64_t KeepSize)
{
    const ByteView Block(Tiff, Length);
    if (!Block.Holds(Gps, 2)) return;
    uint64_t Entries = Block.U16(Gps);
    uint64_t Fit = Block.Left(Gps + 2) / 12;
    if (Entries > Fit) Entries = Fit;
    for (uint64_t i = 0; i < Entries; i++) {
        uint64_t Entry = Gps + 2 + 12 * i;
        unsigned Format = Block.U16(Entry + 2);
        uint64_t Components = Block.U32(Entry + 4);
        if (Format < 1 || Format > NUM_FORMATS) continue;
        uint64_t Bytes = Components * unsigned(BytesPerFormat[Format]);
        if (Bytes <= 4) continue;
        uint64_t Value = Block.U32(Entry + 8);
        if (!Block.Holds(Value, Bytes) || Overlap(Value, Bytes, Keep, KeepSize)) continue;
        memset(Tiff + Value, 0, size_t(Bytes));
    }
    uint64_t DirSize = 2 + 12 * Entries;
    if (Block.Holds(Gps + DirSize, 4)) DirSize += 4;   // its link to a next directory
    if (!Overlap(Gps, DirSize, Keep, KeepSize)) memset(Tiff + Gps, 0, size_t(DirSize));
}

}  // namespace

int RemoveGpsDirectory(unsigned char *Tiff, unsigned Length, unsigned *MovedFrom, unsigned *MovedTo)
{
    const ByteView Block(Tiff, Length);
    if (!Block.Holds(0, 8)) return 0;
    int Motorola;
    if (Tiff[0] == 'M' && Tiff[1] == 'M') Motorola = 1;
    else if (Tiff[0] == 'I' && Tiff[1] == 'I') Motorola = 0;
    else return 0;

    uint64_t Ifd0 = Block.U32(4, Motorola);
    if (!Block.Holds(Ifd0, 2)) return 0;
    uint64_t Entries = Block.U16(Ifd0, Motorola);
    if (!Block.Holds(Ifd0 + 2, 12 * Entries)) return 0;
    uint64_t DirEnd = Ifd0 + 2 + 12 * Entries;
    uint64_t LinkSize = Block.Holds(DirEnd, 4) ? 4 : 0;

    uint64_t Found = Entries;
    for (uint64_t i = 0; i < Entries && Found == Entries; i++) {
        if (Block.U16(Ifd0 + 2 + 12 * i, Motorola) == 0x8825) Found = i;
    }
    if (Found == Entries) return 0;

    int Saved = MotorolaOrder;
    MotorolaOrder = Motorola;
    uint64_t Entry = Ifd0 + 2 + 12 * Found;
    uint64_t Gps = Block.U32(Entry + 8);
    ZeroGpsDirectory(Tiff, Length, Gps, Ifd0, DirEnd + LinkSize - Ifd0);
    MotorolaOrder = Saved;

    // The later entries and the link move up by one entry; the entry freed
    // at the end becomes zero bytes.
    uint64_t Tail = DirEnd + LinkSize - (Entry + 12);
    memmove(Tiff + Entry, Tiff + Entry + 12, size_t(Tail));
    memset(Tiff + Entry + Tail, 0, 12);
    unsigned Count = unsigned(Entries - 1);
    Tiff[Ifd0] = (unsigned char)(Motorola ? Count >> 8 : Count);
    Tiff[Ifd0 + 1] = (unsigned char)(Motorola ? Count : Count >> 8);
    if (MovedFrom) *MovedFrom = unsigned(Entry + 12);
    if (MovedTo) *MovedTo = unsigned(DirEnd + LinkSize);
    return 1;
}

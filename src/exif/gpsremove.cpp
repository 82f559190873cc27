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

// Whether the Size bytes at Offset of the GPS directory at Gps (or one of
// its values) are also IFD0's own bytes [Keep, Keep + KeepSize) or, when
// the layout of the block is recorded, any other directory's piece.
bool UsedElsewhere(uint64_t Offset, uint64_t Size, uint64_t Gps, uint64_t Keep, uint64_t KeepSize, int Recorded)
{
    return Overlap(Offset, Size, Keep, KeepSize) || (Recorded && LayoutSharedOutside(Offset, Size, Gps));
}

// Zeros the GPS directory at Gps and every value it points to, where they
// lie inside the block and nothing else uses them.
void ZeroGpsDirectory(const ExifBlock &Block, uint64_t Gps, uint64_t Keep, uint64_t KeepSize, int Recorded)
{
    if (!Block.Holds(Gps, 2)) return;
    uint64_t Entries = Block.U16(Gps);
    uint64_t Fit = Block.Left(Gps + 2) / 12;
    if (Entries > Fit) Entries = Fit;
    for (uint64_t i = 0; i < Entries; i++) {
        // A refused entry (its value is not inside) is passed over quietly.
        DirEntry E;
        if (DecodeDirEntry(Block, Gps + 2 + 12 * i, 1, UINT_MAX, &E) != EntryOk || E.ByteCount <= 4) continue;
        if (UsedElsewhere(E.ValueOffset, E.ByteCount, Gps, Keep, KeepSize, Recorded)) continue;
        memset(Block.Bytes(E.ValueOffset), 0, size_t(E.ByteCount));
    }
    uint64_t DirSize = 2 + 12 * Entries;
    if (Block.Holds(Gps + DirSize, 4)) DirSize += 4;   // its link to a next directory
    if (!UsedElsewhere(Gps, DirSize, Gps, Keep, KeepSize, Recorded)) memset(Block.Bytes(Gps), 0, size_t(DirSize));
}

}  // namespace

int RemoveGpsDirectory(unsigned char *Tiff, unsigned Length, int Recorded)
{
    TiffHeader H;
    if (ReadTiffHeader(Tiff, Length, &H) == TiffBadOrder || !H.HasFirstIfd) return 0;
    const ExifBlock Block(Tiff, Length, H.Motorola);

    uint64_t Ifd0 = H.FirstIfd;
    if (!Block.Holds(Ifd0, 2)) return 0;
    uint64_t Entries = Block.U16(Ifd0);
    if (!Block.Holds(Ifd0 + 2, 12 * Entries)) return 0;
    uint64_t DirEnd = Ifd0 + 2 + 12 * Entries;
    uint64_t LinkSize = Block.Holds(DirEnd, 4) ? 4 : 0;

    uint64_t Found = Entries;
    for (uint64_t i = 0; i < Entries && Found == Entries; i++) {
        if (Block.U16(Ifd0 + 2 + 12 * i) == 0x8825) Found = i;
    }
    if (Found == Entries) return 0;

    uint64_t Entry = Ifd0 + 2 + 12 * Found;
    uint64_t Gps = Block.U32(Entry + 8);
    ZeroGpsDirectory(Block, Gps, Ifd0, DirEnd + LinkSize - Ifd0, Recorded);

    // The later entries and the link move up by one entry; the entry freed
    // at the end becomes zero bytes.
    uint64_t Tail = DirEnd + LinkSize - (Entry + 12);
    memmove(Block.Bytes(Entry), Block.Bytes(Entry + 12), size_t(Tail));
    memset(Block.Bytes(Entry + Tail), 0, 12);
    Block.Put16(Ifd0, unsigned(Entries - 1));
    return 1;
}

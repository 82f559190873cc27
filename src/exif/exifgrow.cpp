// Adding entries to the Exif sub-directory of a block. The directory
// cannot grow where it is without moving what follows it, so a grown copy
// of it goes to InsertAt (the thumbnail's start, or the block's end), the
// one link to it (IFD0's ExifOffset) and the thumbnail's offset follow,
// and the old directory stays behind unreferenced. No value moves, so every
// other offset of the block, the maker note's included, stays true.
#include "exif.h"

#include <cstring>

namespace {

// Moves the directory's ThumbnailOffset by Grown where it gives Thumb.
bool UpdateThumbnailEntry(const ExifBlock &Block, unsigned Dir, unsigned N, unsigned Thumb, unsigned Grown)
{
    for (unsigned i = 0; i < N; i++) {
        unsigned Entry = Dir + 2 + 12 * i;
        if (Block.U16(Entry) != 0x0201 || Block.U32(Entry + 4) != 1) continue;
        unsigned Format = Block.U16(Entry + 2);
        if (Format == FMT_ULONG && Block.U32(Entry + 8) == Thumb) return Block.Put32(Entry + 8, Thumb + Grown);
        if (Format == FMT_USHORT && Block.U16(Entry + 8) == Thumb) return Block.Put16(Entry + 8, Thumb + Grown);
    }
    return false;
}

// Writes the new directory at NewDir of Out: the old entries of the
// directory at P in their order, each added tag before the first old entry
// with a higher tag, their values from ValueAt on, and the old next link.
void WriteGrownDir(const unsigned char *Tiff, unsigned Length, const ExifIfdPlace &P, const ExifBlock &Out,
                   unsigned NewDir, unsigned ValueAt, const AddedExifTag *Tags, int Count)
{
    const OrderedView Block(Tiff, Length, P.Motorola);
    const unsigned Entries = P.Entries + unsigned(Count);
    Out.Put16(NewDir, Entries);
    unsigned Next = 0;
    int k = 0;
    for (unsigned i = 0; i <= P.Entries; i++) {
        unsigned Tag = i < P.Entries ? Block.U16(P.Dir + 2 + 12 * i) : 0x10000;
        while (k < Count && Tags[k].Tag < Tag) {
            const uint64_t e = NewDir + 2 + 12 * Next++;
            Out.Put16(e, Tags[k].Tag);
            Out.Put16(e + 2, Tags[k].Format);
            Out.Put32(e + 4, Tags[k].Components);
            if (Tags[k].Size <= 4) {
                memcpy(Out.Bytes(e + 8), Tags[k].Value, Tags[k].Size);
            } else {
                Out.Put32(e + 8, ValueAt);
                memcpy(Out.Bytes(ValueAt), Tags[k].Value, Tags[k].Size);
                ValueAt += (Tags[k].Size + 1) & ~1u;
            }
            k++;
        }
        if (i == P.Entries) break;
        memcpy(Out.Bytes(NewDir + 2 + 12 * Next++), Tiff + P.Dir + 2 + 12 * i, 12);
    }
    memcpy(Out.Bytes(NewDir + 2 + 12 * Entries), Tiff + P.Dir + 2 + 12 * P.Entries, 4);   // its next link
}

}  // namespace

int FindExifIfd(const unsigned char *Tiff, unsigned Length, ExifIfdPlace *P)
{
    TiffHeader H;
    if (ReadTiffHeader(Tiff, Length, &H) == TiffBadOrder || !H.HasFirstIfd) return 0;
    P->Motorola = H.Motorola;
    const OrderedView Block(Tiff, Length, H.Motorola);
    P->Ifd0 = H.FirstIfd;
    if (!Block.Holds(P->Ifd0, 2)) return 0;
    P->Ifd0Entries = Block.U16(P->Ifd0);
    if (!Block.Holds(P->Ifd0 + 2, 12ull * P->Ifd0Entries)) return 0;
    P->LinkEntry = 0;
    for (unsigned i = 0; i < P->Ifd0Entries && !P->LinkEntry; i++) {
        unsigned Entry = P->Ifd0 + 2 + 12 * i;
        if (Block.U16(Entry) == 0x8769) P->LinkEntry = Entry;
    }
    if (!P->LinkEntry) return 0;
    P->Dir = Block.U32(P->LinkEntry + 8);
    if (!Block.Holds(P->Dir, 2)) return 0;
    P->Entries = Block.U16(P->Dir);
    if (!Block.Holds(P->Dir + 2, 12ull * P->Entries + 4)) return 0;
    return 1;
}

int GrowExifIfd(const unsigned char *Tiff, unsigned Length, unsigned InsertAt, unsigned ThumbOffset,
                const AddedExifTag *Tags, int Count, std::vector<unsigned char> *Out)
{
    ExifIfdPlace P;
    if (Count <= 0 || Count > MAX_ADDED_TAGS || InsertAt > Length || !FindExifIfd(Tiff, Length, &P)) return 0;
    const OrderedView Block(Tiff, Length, P.Motorola);
    // Every directory that stays in use lies before the insertion.
    uint64_t Ifd0End = uint64_t(P.Ifd0) + 2 + 12ull * P.Ifd0Entries + 4;
    if (Ifd0End > InsertAt) return 0;
    uint32_t Ifd1 = Block.Holds(Ifd0End - 4, 4) ? Block.U32(Ifd0End - 4) : 0;
    if (Ifd1 != 0 && Ifd1 >= InsertAt) return 0;

    const unsigned Pad = InsertAt % 2;
    const unsigned DirBytes = 2 + 12 * (P.Entries + unsigned(Count)) + 4;
    unsigned ValueBytes = 0;
    for (int k = 0; k < Count; k++) {
        if (Tags[k].Size > sizeof Tags[k].Value) return 0;
        if (Tags[k].Size > 4) ValueBytes += (Tags[k].Size + 1) & ~1u;
    }
    const uint64_t Grown = Pad + DirBytes + ValueBytes;
    if (uint64_t(Length) + Grown > MAX_EXIF_TIFF_SIZE) return 0;

    Out->assign(Tiff, Tiff + InsertAt);
    Out->resize(InsertAt + Grown, 0);
    Out->insert(Out->end(), Tiff + InsertAt, Tiff + Length);
    const ExifBlock New(Out->data(), Out->size(), P.Motorola);
    const unsigned NewDir = InsertAt + Pad;

    WriteGrownDir(Tiff, Length, P, New, NewDir, NewDir + DirBytes, Tags, Count);

    // The link to the directory, and the thumbnail that moved: the first
    // ThumbnailOffset entry that gives its offset, in the new directory,
    // IFD1 or IFD0 (a minimal block keeps it in the Exif directory).
    New.Put32(P.LinkEntry + 8, NewDir);
    if (ThumbOffset < InsertAt || ThumbOffset > Length) return 1;
    const unsigned Dirs[3] = {NewDir, Ifd1, P.Ifd0};
    for (unsigned Dir : Dirs) {
        if (Dir == 0 || !New.Holds(Dir, 2)) continue;
        unsigned N = New.U16(Dir);
        uint64_t End = uint64_t(Dir) + 2 + 12ull * N;
        if (Dir != NewDir && End > InsertAt) continue;
        if (!New.Holds(Dir, End - Dir)) continue;
        if (UpdateThumbnailEntry(New, Dir, N, ThumbOffset, unsigned(Grown))) return 1;
    }
    return 0;   // the thumbnail would lose its offset
}

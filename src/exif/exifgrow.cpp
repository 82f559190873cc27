// Adding entries to the Exif sub-directory of a block. The directory
// cannot grow where it is without moving what follows it, so a grown copy
// of it goes to InsertAt (the thumbnail's start, or the block's end), the
// one link to it (IFD0's ExifOffset) and the thumbnail's offset follow,
// and the old directory stays behind unreferenced. No value moves, so every
// other offset of the block, the maker note's included, stays true.
#include "exif.h"

#include <cstring>

namespace {

void Put16(unsigned char *p, unsigned v, int Motorola)
{
    if (Motorola) {
        p[0] = (unsigned char)(v >> 8);
        p[1] = (unsigned char)v;
    } else {
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
    }
}

void Put32(unsigned char *p, uint32_t v, int Motorola)
{
    for (int i = 0; i < 4; i++) p[Motorola ? 3 - i : i] = (unsigned char)(v >> (8 * i));
}

// Moves the directory's ThumbnailOffset by Grown where it gives Thumb.
bool UpdateThumbnailEntry(unsigned char *o, const ByteView &Block, unsigned Dir, unsigned N, unsigned Thumb,
                          unsigned Grown, int M)
{
    for (unsigned i = 0; i < N; i++) {
        unsigned Entry = Dir + 2 + 12 * i;
        if (Block.U16(Entry, M) != 0x0201 || Block.U32(Entry + 4, M) != 1) continue;
        unsigned Format = Block.U16(Entry + 2, M);
        if (Format == FMT_ULONG && Block.U32(Entry + 8, M) == Thumb) {
            Put32(o + Entry + 8, Thumb + Grown, M);
            return true;
        }
        if (Format == FMT_USHORT && Block.U16(Entry + 8, M) == Thumb) {
            Put16(o + Entry + 8, Thumb + Grown, M);
            return true;
        }
    }
    return false;
}

}  // namespace

int FindExifIfd(const unsigned char *Tiff, unsigned Length, ExifIfdPlace *P)
{
    const ByteView Block(Tiff, Length);
    if (!Block.Holds(0, 8)) return 0;
    if (Tiff[0] == 'M' && Tiff[1] == 'M') P->Motorola = 1;
    else if (Tiff[0] == 'I' && Tiff[1] == 'I') P->Motorola = 0;
    else return 0;
    const int M = P->Motorola;
    P->Ifd0 = Block.U32(4, M);
    if (!Block.Holds(P->Ifd0, 2)) return 0;
    P->Ifd0Entries = Block.U16(P->Ifd0, M);
    if (!Block.Holds(P->Ifd0 + 2, 12ull * P->Ifd0Entries)) return 0;
    P->LinkEntry = 0;
    for (unsigned i = 0; i < P->Ifd0Entries && !P->LinkEntry; i++) {
        unsigned Entry = P->Ifd0 + 2 + 12 * i;
        if (Block.U16(Entry, M) == 0x8769) P->LinkEntry = Entry;
    }
    if (!P->LinkEntry) return 0;
    P->Dir = Block.U32(P->LinkEntry + 8, M);
    if (!Block.Holds(P->Dir, 2)) return 0;
    P->Entries = Block.U16(P->Dir, M);
    if (!Block.Holds(P->Dir + 2, 12ull * P->Entries + 4)) return 0;
    return 1;
}

int GrowExifIfd(const unsigned char *Tiff, unsigned Length, unsigned InsertAt, unsigned ThumbOffset,
                const AddedExifTag *Tags, int Count, std::vector<unsigned char> *Out, ExifIfdMove *Move)
{
    ExifIfdPlace P;
    if (Count <= 0 || Count > MAX_ADDED_TAGS || InsertAt > Length || !FindExifIfd(Tiff, Length, &P)) return 0;
    const ByteView Block(Tiff, Length);
    const int M = P.Motorola;
    // Every directory that stays in use lies before the insertion.
    uint64_t Ifd0End = uint64_t(P.Ifd0) + 2 + 12ull * P.Ifd0Entries + 4;
    if (Ifd0End > InsertAt) return 0;
    uint32_t Ifd1 = Block.Holds(Ifd0End - 4, 4) ? Block.U32(Ifd0End - 4, M) : 0;
    if (Ifd1 != 0 && Ifd1 >= InsertAt) return 0;

    const unsigned Pad = InsertAt % 2;
    const unsigned Entries = P.Entries + unsigned(Count);
    const unsigned DirBytes = 2 + 12 * Entries + 4;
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
    unsigned char *o = Out->data();
    const unsigned NewDir = InsertAt + Pad;
    unsigned ValueAt = NewDir + DirBytes;

    // The old entries in their order, each new one before the first old
    // entry with a higher tag.
    Move->OldDir = P.Dir;
    Move->OldEntries = P.Entries;
    Move->NewDir = NewDir;
    Move->InsertAt = InsertAt;
    Move->Grown = unsigned(Grown);
    Move->NewIndex.assign(P.Entries, 0);
    Put16(o + NewDir, Entries, M);
    unsigned Next = 0;
    int k = 0;
    for (unsigned i = 0; i <= P.Entries; i++) {
        unsigned Tag = i < P.Entries ? Block.U16(P.Dir + 2 + 12 * i, M) : 0x10000;
        while (k < Count && Tags[k].Tag < Tag) {
            unsigned char *e = o + NewDir + 2 + 12 * Next++;
            Put16(e, Tags[k].Tag, M);
            Put16(e + 2, Tags[k].Format, M);
            Put32(e + 4, Tags[k].Components, M);
            if (Tags[k].Size <= 4) {
                memcpy(e + 8, Tags[k].Value, Tags[k].Size);
            } else {
                Put32(e + 8, ValueAt, M);
                memcpy(o + ValueAt, Tags[k].Value, Tags[k].Size);
                ValueAt += (Tags[k].Size + 1) & ~1u;
            }
            k++;
        }
        if (i == P.Entries) break;
        Move->NewIndex[i] = Next;
        memcpy(o + NewDir + 2 + 12 * Next++, Tiff + P.Dir + 2 + 12 * i, 12);
    }
    memcpy(o + NewDir + 2 + 12 * Entries, Tiff + P.Dir + 2 + 12 * P.Entries, 4);   // its next link
    Move->End = ValueAt;

    // The link to the directory, and the thumbnail that moved: the first
    // ThumbnailOffset entry that gives its offset, in the new directory,
    // IFD1 or IFD0 (a minimal block keeps it in the Exif directory).
    Put32(o + P.LinkEntry + 8, NewDir, M);
    if (ThumbOffset < InsertAt || ThumbOffset > Length) return 1;
    const ByteView New(o, Out->size());
    const unsigned Dirs[3] = {NewDir, Ifd1, P.Ifd0};
    for (unsigned Dir : Dirs) {
        if (Dir == 0 || !New.Holds(Dir, 2)) continue;
        unsigned N = New.U16(Dir, M);
        uint64_t End = uint64_t(Dir) + 2 + 12ull * N;
        if (Dir != NewDir && End > InsertAt) continue;
        if (!New.Holds(Dir, End - Dir)) continue;
        if (UpdateThumbnailEntry(o, New, Dir, N, ThumbOffset, unsigned(Grown), M)) return 1;
    }
    return 0;   // the thumbnail would lose its offset
    return 1;
}

unsigned MovedExifPosition(const ExifIfdMove &Move, unsigned Pos)
{
    if (Pos >= Move.OldDir + 2 && Pos < Move.OldDir + 2 + 12 * Move.OldEntries) {
        unsigned i = (Pos - Move.OldDir - 2) / 12, Within = (Pos - Move.OldDir - 2) % 12;
        return Move.NewDir + 2 + 12 * Move.NewIndex[i] + Within;
    }
    return Pos >= Move.InsertAt ? Pos + Move.Grown : Pos;
}

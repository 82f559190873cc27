// Camera maker notes. Canon's is decoded for the ISO equivalent, the light
// source and the focus distance; any other is only shown under -v.
#include "makernote.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exifentry.h"
#include "exiflayout.h"
#include "imageinfo.h"

// True when the make text holds "Canon" anywhere (case-sensitive).
static int MakeIsCanon(void)
{
    static const char Canon[] = "Canon";
    const size_t CanonLen = sizeof(Canon) - 1;
    size_t Len = strnlen(ImageInfo.CameraMake, sizeof(ImageInfo.CameraMake));
    for (size_t i = 0; i + CanonLen <= Len; i++) {
        if (memcmp(ImageInfo.CameraMake + i, Canon, CanonLen) == 0) return 1;
    }
    return 0;
}

void ShowMakerNoteGeneric(unsigned char *ValuePtr, int ByteCount)
{
    for (int a = 0; a < ByteCount && a < 11; a++) {
        printf(" %02x", ValuePtr[a]);
    }
    if (ByteCount > 11) printf("...");
    printf(" (%d bytes)\n", ByteCount);
}

// The values the report takes from a Canon entry. Element k of a value is
// the 16-bit number at byte 2k.
static void TakeCanonValues(int Tag, int Format, unsigned Components,
                            unsigned ByteCount, const unsigned char *ValuePtr)
{
    if (Tag == 1 && Components > 16 && ByteCount >= 34) {
        int IsoCode = Get16u(ValuePtr + 16 * 2);
        if (IsoCode >= 16 && IsoCode <= 24) {
            ImageInfo.IsoEquivalent = 50 << (IsoCode - 16);
        }
    }

    if (Tag == 4 && Format == FMT_USHORT) {
        if (Components > 7) {
            int WhiteBalance = Get16u(ValuePtr + 7 * 2);
            switch (WhiteBalance) {
            case 1:
            case 2: ImageInfo.LightSource = 1; break;  // daylight
            case 3: ImageInfo.LightSource = 3; break;  // incandescent
            case 4: ImageInfo.LightSource = 2; break;  // fluorescent
            case 5: ImageInfo.LightSource = 4; break;  // flash
            default: break;
            }
        }
        if (Components > 19 && ImageInfo.FocusDistance <= 0) {
            int Distance = Get16u(ValuePtr + 19 * 2);
            if (Distance == 0xFFFF) {
                ImageInfo.FocusDistance = -1;  // infinity
            } else {
                ImageInfo.FocusDistance = float(Distance / 100.0);  // cm to m
            }
        }
    }
}

void ProcessCanonMakerNoteDir(unsigned char *DirStart, unsigned char *OffsetBase,
                              unsigned ExifLength)
{
    const OrderedView Block(OffsetBase, ExifLength, MotorolaOrder);
    uint64_t DirOffset;
    if (!Block.OffsetOf(DirStart, &DirOffset) || !Block.Holds(DirOffset, 2)) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }
    int NumEntries = int(Block.U16(DirOffset));
    uint64_t DirSize = 2 + 12 * uint64_t(NumEntries);
    if (!Block.Holds(DirOffset, DirSize)) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }

    if (DumpExifMap) {
        printf("Map: %05d-%05d: Directory (makernote)\n", int(DirOffset), int(DirOffset + DirSize));
    }
    if (ShowTags) printf("(dir has %d entries)\n", NumEntries);

    for (int de = 0; de < NumEntries; de++) {
        const uint64_t EntryOffset = DirOffset + 2 + 12 * uint64_t(de);
        DirEntry E;
        EntryCheck Check = DecodeDirEntry(Block, EntryOffset, 0, 0x10000, &E);
        if (Check != EntryOk) {
            ReportRefusedEntry(Check, E);
            continue;
        }
        const int Tag = E.Tag, Format = E.Format;
        const unsigned Components = E.Components;
        const unsigned ByteCount = unsigned(E.ByteCount);
        const uint64_t ValueOffset = E.ValueOffset;
        if (ByteCount > 4 && DumpExifMap) {
            printf("Map: %05d-%05d:   Data for makernote tag %04x\n", int(ValueOffset), int(ValueOffset + ByteCount),
                   Tag);
        }
        unsigned char *ValuePtr = OffsetBase + ValueOffset;

        if (ShowTags) {
            printf("            Canon maker tag %04x Value = ", Tag);
            if (Format == FMT_STRING || Format == FMT_UNDEFINED) {
                putchar('"');
                PrintVisibleText(ValuePtr, ByteCount);
                printf("\"\n");
            } else if (ByteCount < unsigned(BytesPerFormat[Format])) {
                // No components: the one value shown comes from the inline
                // field, padded with zeros, never from past the entry.
                unsigned char Padded[8] = {0};
                memcpy(Padded, ValuePtr, 4);
                PrintFormatNumber(Padded, Format, int(ByteCount));
                printf("\n");
            } else {
                PrintFormatNumber(ValuePtr, Format, int(ByteCount));
                printf("\n");
            }
        }

        TakeCanonValues(Tag, Format, Components, ByteCount, ValuePtr);
    }
}

//--------------------------------------------------------------------------
// What a maker note laid out as a directory points at, for the end mark of
// the block (the layout record): its directories, their out-of-line values
// and the images that offset and length pairs of entries name (previews of
// Nikon, Pentax, Olympus, Minolta and others), so that a thumbnail edit never
// cuts them off. Only what lies inside the block counts; nothing is printed.

// A known maker-note header: where the directory starts and what its
// offsets count from.
struct MakerLayout {
    const char *Header;
    unsigned HeaderLen;
    int BaseAt;       // offsets count from this byte of the note; -1: the TIFF header
    int IfdAt;        // the directory's byte in the note; -1: from a TIFF header at BaseAt;
                      // -2: a 32-bit Intel offset at byte 8
    int OrderAt;      // "II" or "MM" at this byte of the note; 0: the block's order
    int Intel;        // always Intel order
};

static const MakerLayout MakerLayouts[] = {
    {"Nikon\0\2", 7, 10, -1, 10, 0},
    {"Nikon\0\1", 7, -1, 8, 0, 0},
    {"OLYMPUS\0", 8, 0, 12, 8, 0},
    {"OM SYSTEM\0", 10, 0, 16, 12, 0},
    {"OLYMP\0", 6, -1, 8, 0, 0},
    {"EPSON\0", 6, -1, 8, 0, 0},
    {"SANYO\0", 6, -1, 8, 0, 0},
    {"SONY DSC ", 9, -1, 12, 0, 0},
    {"SONY CAM ", 9, -1, 12, 0, 0},
    {"Panasonic\0", 10, -1, 12, 0, 0},
    {"AOC\0", 4, -1, 6, 4, 0},
    {"PENTAX \0", 8, 0, 10, 8, 0},
    {"FUJIFILM", 8, 0, -2, 0, 1},
    {"QVC\0", 4, -1, 6, 0, 0},
    {"Apple iOS\0", 10, 0, 14, 12, 0},
};

// Entry pairs (offset, length) that name a run of bytes, such as a preview.
static const uint16_t ExtentPairs[][2] = {
    {0x0201, 0x0202}, {0x0088, 0x0089}, {0x0101, 0x0102}, {0x0004, 0x0003},
};
#define NUM_EXTENT_PAIRS (sizeof ExtentPairs / sizeof ExtentPairs[0])

// Sub-directories: entries of the IFD format (13), Nikon's preview
// directory, and Olympus's directories embedded as values.
static int IsSubdirTag(int Tag, int Format)
{
    if (Format == 13) return 1;
    if (Tag == 0x0011 && Format == FMT_ULONG) return 1;
    return Format == FMT_UNDEFINED && (Tag == 0x2010 || Tag == 0x2020 || Tag == 0x2030 || Tag == 0x2031 ||
                                       Tag == 0x2040 || Tag == 0x2050);
}

#define MAX_MAKER_DIRS 32
#define MAX_MAKER_ENTRIES 512

// 1 when the bytes at DirOffset look like a directory: a sensible number of
// entries, all inside the block, every one with a known format.
static int LooksLikeDirectory(const OrderedView &Block, uint64_t DirOffset)
{
    if (!Block.Holds(DirOffset, 2)) return 0;
    unsigned N = Block.U16(DirOffset);
    if (N == 0 || N > MAX_MAKER_ENTRIES || !Block.Holds(DirOffset, 2 + 12 * uint64_t(N))) return 0;
    for (unsigned e = 0; e < N; e++) {
        int Format = int(Block.U16(DirOffset + 2 + 12 * uint64_t(e) + 2));
        if (Format < 1 || Format > 13) return 0;
    }
    return 1;
}

static void NoteMakerDirExtents(const OrderedView &Block, uint64_t Base, uint64_t DirOffset, int Depth,
                                int *DirsLeft)
{
    if (Depth > 3 || *DirsLeft <= 0 || !LooksLikeDirectory(Block, DirOffset)) return;
    (*DirsLeft)--;
    unsigned N = Block.U16(DirOffset);
    uint64_t Size = 2 + 12 * uint64_t(N);
    NoteLayoutPiece(PieceDirectory, DirOffset, Block.Holds(DirOffset, Size + 4) ? Size + 4 : Size, DirOffset);

    int64_t PairValue[NUM_EXTENT_PAIRS][2];
    for (auto &P : PairValue) P[0] = P[1] = -1;

    for (unsigned e = 0; e < N; e++) {
        const uint64_t Entry = DirOffset + 2 + 12 * uint64_t(e);
        int Tag = int(Block.U16(Entry));
        int Format = int(Block.U16(Entry + 2));
        uint64_t Count = Block.U32(Entry + 4);
        uint64_t Bytes = Count * unsigned(Format == 13 ? 4 : BytesPerFormat[Format]);
        uint64_t ValueOffset = Entry + 8;
        if (Bytes > 4) {
            ValueOffset = Base + Block.U32(Entry + 8);
            if (!Block.Holds(ValueOffset, Bytes)) continue;   // not inside the block
            NoteLayoutPiece(PieceValue, ValueOffset, Bytes, DirOffset);
        }
        if (IsSubdirTag(Tag, Format) && Bytes >= 4) {
            uint64_t Sub = Format == FMT_UNDEFINED ? ValueOffset : Base + Block.U32(ValueOffset);
            NoteMakerDirExtents(Block, Base, Sub, Depth + 1, DirsLeft);
        }
        if (Count == 1 && (Format == FMT_ULONG || Format == FMT_USHORT)) {
            uint64_t Value = Format == FMT_ULONG ? Block.U32(ValueOffset) : Block.U16(ValueOffset);
            for (size_t p = 0; p < NUM_EXTENT_PAIRS; p++) {
                for (int k = 0; k < 2; k++) {
                    if (Tag == ExtentPairs[p][k]) PairValue[p][k] = int64_t(Value);
                }
            }
        }
    }
    for (auto &P : PairValue) {
        if (P[0] < 0 || P[1] <= 0) continue;
        uint64_t Start = Base + uint64_t(P[0]), Length = uint64_t(P[1]);
        if (Block.Holds(Start, Length)) NoteLayoutPiece(PieceValue, Start, Length, DirOffset);
    }
}

// The maker note's layout from its header, or a plain directory at its
// start with offsets from the TIFF header.
static void NoteMakerNoteExtents(const unsigned char *ValuePtr, uint64_t ByteCount,
                                 const unsigned char *OffsetBase, unsigned ExifLength)
{
    const ByteView Whole(OffsetBase, ExifLength);
    uint64_t Note;
    if (!Whole.OffsetOf(ValuePtr, &Note) || !Whole.Holds(Note, ByteCount)) return;

    int Order = MotorolaOrder;
    uint64_t Base = 0, Dir = Note;
    const MakerLayout *L = nullptr;
    for (const MakerLayout &M : MakerLayouts) {
        if (ByteCount >= M.HeaderLen && memcmp(ValuePtr, M.Header, M.HeaderLen) == 0) {
            L = &M;
            break;
        }
    }
    int Known = 1;
    if (L != nullptr) {
        if (L->Intel) Order = 0;
        if (L->OrderAt > 0 && ByteView(ValuePtr, ByteCount).Holds(unsigned(L->OrderAt), 2)) {
            if (memcmp(ValuePtr + L->OrderAt, "II", 2) == 0) Order = 0;
            if (memcmp(ValuePtr + L->OrderAt, "MM", 2) == 0) Order = 1;
        }
    }
    // The note's numbers in its own order.
    const OrderedView Block(OffsetBase, ExifLength, Order);
    const OrderedView NoteView(ValuePtr, ByteCount, Order);
    if (L != nullptr) {
        Base = L->BaseAt < 0 ? 0 : Note + unsigned(L->BaseAt);
        if (L->IfdAt >= 0) {
            Dir = Note + unsigned(L->IfdAt);
        } else if (L->IfdAt == -1 && L->BaseAt >= 0 && NoteView.Holds(unsigned(L->BaseAt), 8)) {
            Dir = Base + NoteView.U32(unsigned(L->BaseAt) + 4);
        } else if (L->IfdAt == -2 && NoteView.Holds(0, 12)) {
            Dir = Note + NoteView.U32(8);
        } else {
            Known = 0;
        }
    }
    int DirsLeft = MAX_MAKER_DIRS;
    if (Known) NoteMakerDirExtents(Block, Base, Dir, 0, &DirsLeft);
}

void ProcessMakerNote(unsigned char *ValuePtr, int ByteCount,
                      unsigned char *OffsetBase, unsigned ExifLength)
{
    NoteMakerNoteExtents(ValuePtr, ByteCount < 0 ? 0 : uint64_t(ByteCount), OffsetBase, ExifLength);
    if (MakeIsCanon()) {
        ProcessCanonMakerNoteDir(ValuePtr, OffsetBase, ExifLength);
    } else if (ShowTags) {
        ShowMakerNoteGeneric(ValuePtr, ByteCount);
    }
}

//--------------------------------------------------------------------------
// Sony maker notes: a directory of Exif-style entries in the block's byte
// order, with offsets counting from the TIFF header. Most start with a
// 12-byte header; those of the later cameras start with the directory.
static uint64_t SonyDirStart(const unsigned char *Note, uint64_t NoteSize)
{
    static const char *const Headers[] = {"SONY DSC ", "SONY CAM ", "SONY MOBILE"};
    for (const char *H : Headers) {
        size_t Len = strlen(H);
        if (NoteSize >= 12 && memcmp(Note, H, Len) == 0) return 12;
    }
    if (strncmp(ImageInfo.CameraMake, "SONY", 4) != 0) return UINT64_MAX;
    // Other headers of Sony's makes (Olympus-made notes, "SONY PIC") are
    // no such directory.
    if (NoteSize >= 7 && memcmp(Note, "SONY PI", 7) == 0) return UINT64_MAX;
    if (NoteSize >= 5 && memcmp(Note, "PREMI", 5) == 0) return UINT64_MAX;
    if (NoteSize >= 2 && Note[0] == 1 && Note[1] == 0) return UINT64_MAX;
    return 0;
}

int FindSonyPreviewRef(const unsigned char *OffsetBase, unsigned ExifLength, uint64_t NoteOffset,
                       uint64_t NoteSize, unsigned *FieldPos, unsigned *Offset, unsigned *Size)
{
    const OrderedView Block(OffsetBase, ExifLength, MotorolaOrder);
    if (!Block.Holds(NoteOffset, NoteSize)) return 0;
    const ByteView NoteView(OffsetBase + NoteOffset, NoteSize);
    uint64_t Start = SonyDirStart(OffsetBase + NoteOffset, NoteSize);
    if (!NoteView.Holds(Start, 2)) return 0;
    uint64_t DirOffset = NoteOffset + Start;
    unsigned Count = Block.U16(DirOffset);
    if (Count == 0 || !NoteView.Holds(Start, 2 + 12 * uint64_t(Count))) return 0;

    for (unsigned e = 0; e < Count; e++) {
        uint64_t EntryOffset = DirOffset + 2 + 12 * uint64_t(e);
        if (Block.U16(EntryOffset) != 0x2001 || Block.U16(EntryOffset + 2) != FMT_UNDEFINED) continue;
        unsigned ByteCount = Block.U32(EntryOffset + 4);
        unsigned ValueOffset = Block.U32(EntryOffset + 8);
        // A value inside the block moves with the block.
        if (ByteCount <= 4 || Block.Holds(ValueOffset, ByteCount)) return 0;
        if (ValueOffset < Block.Size()) return 0;   // starts inside and runs out: damaged
        *FieldPos = unsigned(EntryOffset + 8);
        *Offset = ValueOffset;
        *Size = ByteCount;
        return 1;
    }
    return 0;
}

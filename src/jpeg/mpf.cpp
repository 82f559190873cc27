// Pointers from the header sections into the image data: the MP index of
// an MPF APP2 segment and the Exif values recorded as pointing past the
// block. See mpf.h.
//
// MPF segment layout (CIPA DC-007): "MPF\0", then a TIFF-style header
// ("II*\0" or "MM\0*", the offset of the first directory) from which every
// offset of the segment counts. The first directory is the MP index; its
// entry 0xb002 (MPEntry, UNDEFINED) holds 16 bytes per image: attributes,
// size, offset of the image's SOI from the MP header (0 for the primary
// image, whose size then runs from the file's SOI to its EOI), and two
// dependent-image numbers. 0xb001 (NumberOfImages, LONG) gives the count.
#include "mpf.h"

#include "exif.h"

#include <cstring>

#define MAX_MP_IMAGES 64

// The MPF segment of the current list, as read.
static const unsigned char *MpfOwner;   // its section's Data, or null
static unsigned MpfRead;
static unsigned MpfSectionSize;
static uint64_t MpfFilePos;             // its length field in the file read
static int MpfMotorola;
static unsigned MpfTablePos;            // the MP entries, from the section's Data
static int MpfImages;                   // entries listed (also when too many to keep)
static uint32_t MpSize[MAX_MP_IMAGES], MpOffset[MAX_MP_IMAGES];

// The Exif block's place in the file read.
static unsigned ExifRead;
static uint64_t ExifFilePos;

// The image data in the file read.
static unsigned ImageRead;
static uint64_t ImageStart, ImageFileSize;

void ResetImageRefs(void)
{
    MpfOwner = nullptr;
    MpfImages = 0;
    ExifRead = 0;
    ImageRead = 0;
}

void ForgetExifFilePosition(void) { ExifRead = 0; }

void NoteExifFilePosition(uint64_t FilePos, unsigned Read)
{
    ExifFilePos = FilePos;
    ExifRead = Read;
}

void NoteImageData(uint64_t Start, uint64_t FileSize, unsigned Read)
{
    ImageStart = Start;
    ImageFileSize = FileSize;
    ImageRead = Read;
}

void ForgetSectionRefs(const unsigned char *Data)
{
    if (Data != nullptr && Data == MpfOwner) MpfOwner = nullptr;
}

int MpfImageCount(void) { return MpfImages; }

//--------------------------------------------------------------------------
// Reading the MP index.

// Finds the MP entries in a segment of Size bytes (Data as stored: length
// field, "MPF\0", the MP header). Returns the number of images listed, with
// the table's position in Data and the byte order; 0 when the index is
// missing or damaged.
static int FindMpEntries(const unsigned char *Data, unsigned Size, unsigned *TablePos, int *Motorola)
{
    const uint64_t HeaderPos = 6;
    const ByteView Seg(Data, Size);
    if (!Seg.Holds(HeaderPos, 8)) return 0;
    TiffHeader Header;
    if (ReadTiffHeader(Data + HeaderPos, Size - HeaderPos, &Header) != TiffOk) return 0;
    const int Mm = Header.Motorola;
    const OrderedView H(Data + HeaderPos, Size - HeaderPos, Mm);   // from the MP header on
    uint64_t Dir = Header.FirstIfd;
    if (!H.Holds(Dir, 2)) return 0;
    uint64_t Entries = H.U16(Dir);
    if (!H.Holds(Dir, 2 + 12 * Entries)) return 0;

    int64_t Listed = -1;
    uint64_t Table = 0, TableBytes = 0;
    for (uint64_t e = 0; e < Entries; e++) {
        const uint64_t Entry = Dir + 2 + 12 * e;
        uint32_t Tag = H.U16(Entry), Format = H.U16(Entry + 2);
        uint32_t Count = H.U32(Entry + 4);
        if (Tag == 0xb001 && Format == FMT_ULONG && Count == 1) {
            Listed = H.U32(Entry + 8);
        } else if (Tag == 0xb002 && Format == FMT_UNDEFINED) {
            if (Count == 0 || Count % 16 != 0) return 0;
            Table = H.U32(Entry + 8);
            TableBytes = Count;
            if (!H.Holds(Table, TableBytes)) return 0;
        }
    }
    if (TableBytes == 0) return 0;
    uint64_t Images = TableBytes / 16;
    if (Listed >= 0 && uint64_t(Listed) != Images) return 0;
    if (Images > 0x10000) return 0;
    *TablePos = unsigned(HeaderPos + Table);
    *Motorola = Mm;
    return int(Images);
}

void NoteApp2Section(const JpegSection *Sec, uint64_t FilePos, unsigned Read)
{
    if (Sec->Size < 6 || memcmp(Sec->Data + 2, "MPF\0", 4) != 0) return;
    // The first MPF segment of a file is the primary image's; any later one
    // is carried like every other segment.
    if (MpfOwner != nullptr && MpfRead == Read) return;
    MpfOwner = nullptr;
    unsigned TablePos;
    int Mm;
    MpfImages = FindMpEntries(Sec->Data, Sec->Size, &TablePos, &Mm);
    if (MpfImages == 0 || MpfImages > MAX_MP_IMAGES) return;
    const OrderedView Seg(Sec->Data, Sec->Size, Mm);
    for (int i = 0; i < MpfImages; i++) {
        const uint64_t Entry = TablePos + 16 * uint64_t(i);
        MpSize[i] = Seg.U32(Entry + 4);
        MpOffset[i] = Seg.U32(Entry + 8);
    }
    MpfOwner = Sec->Data;
    MpfRead = Read;
    MpfSectionSize = Sec->Size;
    MpfFilePos = FilePos;
    MpfMotorola = Mm;
    MpfTablePos = TablePos;
}

//--------------------------------------------------------------------------
// Moving the pointers.

// Where a position Target of the old file's image data lies in the new
// file, counted from NewBase; 0 when it leaves the range of 32 bits.
static int MovedOffset(uint64_t Target, int64_t Shift, uint64_t NewBase, uint32_t *Out)
{
    int64_t New = int64_t(Target) + Shift - int64_t(NewBase);
    if (New < 0 || New > int64_t(UINT32_MAX)) return 0;
    *Out = uint32_t(New);
    return 1;
}

static void AdjustMpIndex(JpegSection *Sec, uint64_t NewFilePos, int64_t Shift)
{
    if (Sec->Size != MpfSectionSize) return;
    const uint64_t OldHeader = MpfFilePos + 6, NewHeader = NewFilePos + 6;

    // The primary image starts the file and ends inside the image data;
    // every other image lies after it, inside the file.
    if (MpOffset[0] != 0) return;
    uint64_t PrimaryEnd = MpSize[0];
    if (PrimaryEnd <= ImageStart || PrimaryEnd > ImageFileSize) return;
    uint32_t NewSize[MAX_MP_IMAGES], NewOffset[MAX_MP_IMAGES];
    if (!MovedOffset(PrimaryEnd, Shift, 0, &NewSize[0])) return;
    NewOffset[0] = 0;
    for (int i = 1; i < MpfImages; i++) {
        NewSize[i] = MpSize[i];
        NewOffset[i] = MpOffset[i];
        if (MpSize[i] == 0 && MpOffset[i] == 0) continue;   // an empty entry
        uint64_t Target = OldHeader + MpOffset[i];
        if (Target < PrimaryEnd || Target > ImageFileSize || MpSize[i] > ImageFileSize - Target) return;
        if (!MovedOffset(Target, Shift, NewHeader, &NewOffset[i])) return;
    }
    const ExifBlock Seg(Sec->Data, Sec->Size, MpfMotorola);
    for (int i = 0; i < MpfImages; i++) {
        const uint64_t Entry = MpfTablePos + 16 * uint64_t(i);
        Seg.Put32(Entry + 4, NewSize[i]);
        Seg.Put32(Entry + 8, NewOffset[i]);
    }
}

static void AdjustExifRefs(JpegSection *Sec, uint64_t NewFilePos, int64_t Shift)
{
    const uint64_t OldTiff = ExifFilePos + 8, NewTiff = NewFilePos + 8;
    if (Sec->Size < 8) return;
    const ExifBlock Tiff(Sec->Data + 8, Sec->Size - 8, ExifPosMotorola);
    int Count = NumOutsideRefs < MAX_OUTSIDE_REFS ? NumOutsideRefs : MAX_OUTSIDE_REFS;
    for (int a = 0; a < Count; a++) {
        uint64_t Target = OldTiff + OutsideRefOffset[a];
        uint32_t New;
        if (!Tiff.Holds(OutsideRefPos[a], 4)) continue;
        if (Target < ImageStart || Target > ImageFileSize || OutsideRefSize[a] > ImageFileSize - Target) continue;
        if (!MovedOffset(Target, Shift, NewTiff, &New)) continue;
        Tiff.Put32(OutsideRefPos[a], New);
    }
}

void AdjustImageRefs(JpegSection *List, int Count, uint64_t Lead)
{
    if (ImageRead == 0 || Count < 1) return;
    int HaveMpf = MpfOwner != nullptr && MpfRead == ImageRead;
    int HaveExif = ExifPosOwner != nullptr && ExifRead == ImageRead && NumOutsideRefs > 0;
    if (!HaveMpf && !HaveExif) return;

    // New file positions of the length fields, and of the image data.
    uint64_t Pos = Lead, MpfPos = 0, ExifPos = 0;
    JpegSection *Mpf = nullptr, *Exif = nullptr;
    for (int a = 0; a < Count - 1; a++) {
        if (HaveMpf && List[a].Data == MpfOwner) {
            Mpf = &List[a];
            MpfPos = Pos + 2;
        }
        if (HaveExif && List[a].Data == ExifPosOwner) {
            Exif = &List[a];
            ExifPos = Pos + 2;
        }
        Pos += 2 + uint64_t(List[a].Size);
    }
    int64_t Shift = int64_t(Pos) - int64_t(ImageStart);
    if (Mpf) AdjustMpIndex(Mpf, MpfPos, Shift);
    if (Exif) AdjustExifRefs(Exif, ExifPos, Shift);
}

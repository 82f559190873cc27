// Camera maker notes. Canon's is decoded for the ISO equivalent, the light
// source and the focus distance; any other is only shown under -v.
#include "makernote.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exif.h"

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
    uint64_t Length = ExifLength;
    if (DirStart < OffsetBase || uint64_t(DirStart - OffsetBase) > Length ||
        Length - uint64_t(DirStart - OffsetBase) < 2) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }
    uint64_t DirOffset = uint64_t(DirStart - OffsetBase);
    int NumEntries = Get16u(DirStart);
    uint64_t DirSize = 2 + 12 * uint64_t(NumEntries);
    uint64_t DirEnd = DirOffset + DirSize;
    if (DirSize > Length - DirOffset) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }

    if (DumpExifMap) {
        printf("Map: %05d-%05d: Directory (makernote)\n", int(DirOffset), int(DirEnd));
    }
    if (ShowTags) printf("(dir has %d entries)\n", NumEntries);

    for (int de = 0; de < NumEntries; de++) {
        unsigned char *Entry = DirStart + 2 + 12 * de;
        int Tag = Get16u(Entry);
        int Format = Get16u(Entry + 2);
        unsigned Components = Get32u(Entry + 4);

        if (Format > NUM_FORMATS) {
            ErrNonfatal("Illegal number format %d for tag %04x", Format, Tag);
            continue;
        }
        if (Components > 0x10000) {
            ErrNonfatal("Illegal number of components %d for tag %04x", int(Components), Tag);
            continue;
        }

        unsigned ByteCount = Components * unsigned(BytesPerFormat[Format]);
        unsigned char *ValuePtr;
        if (ByteCount > 4) {
            unsigned ValueOffset = Get32u(Entry + 8);
            if (ValueOffset > Length || ByteCount > Length - ValueOffset) {
                ErrNonfatal("Illegal value pointer for tag %04x", Tag, 0);
                continue;
            }
            ValuePtr = OffsetBase + ValueOffset;
            if (DumpExifMap) {
                printf("Map: %05d-%05d:   Data for makernote tag %04x\n",
                       int(ValueOffset), int(ValueOffset + ByteCount), Tag);
            }
        } else {
            ValuePtr = Entry + 8;
        }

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

void ProcessMakerNote(unsigned char *ValuePtr, int ByteCount,
                      unsigned char *OffsetBase, unsigned ExifLength)
{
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
    const uint64_t B = ExifLength;
    if (NoteOffset > B || NoteSize > B - NoteOffset) return 0;
    uint64_t Start = SonyDirStart(OffsetBase + NoteOffset, NoteSize);
    if (Start > NoteSize || NoteSize - Start < 2) return 0;
    uint64_t DirOffset = NoteOffset + Start;
    unsigned Count = unsigned(Get16u(OffsetBase + DirOffset));
    if (Count == 0 || 12 * uint64_t(Count) > NoteSize - Start - 2) return 0;

    for (unsigned e = 0; e < Count; e++) {
        uint64_t EntryOffset = DirOffset + 2 + 12 * uint64_t(e);
        const unsigned char *Entry = OffsetBase + EntryOffset;
        if (Get16u(Entry) != 0x2001 || Get16u(Entry + 2) != FMT_UNDEFINED) continue;
        unsigned ByteCount = Get32u(Entry + 4);
        unsigned ValueOffset = Get32u(Entry + 8);
        // A value inside the block moves with the block.
        if (ByteCount <= 4 || (ValueOffset <= B && ByteCount <= B - ValueOffset)) return 0;
        if (ValueOffset < B) return 0;   // starts inside and runs out: damaged
        *FieldPos = unsigned(EntryOffset + 8);
        *Offset = ValueOffset;
        *Size = ByteCount;
        return 1;
    }
    return 0;
}

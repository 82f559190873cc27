// The zone of the picture's moments in the Exif block (-tz): OffsetTime,
// OffsetTimeOriginal and OffsetTimeDigitized, written where they are and
// added to the Exif sub-directory where they are missing.
#include "tarvo.h"

#include "exif.h"
#include "jpgfile.h"

#include <climits>
#include <cstdlib>
#include <cstring>

static const unsigned ZoneTags[3] = {0x9010, 0x9011, 0x9012};

// Writes the zone over an existing tag's value: "+09:00" and a zero byte,
// the rest of a longer value zeros too. 1 when a byte changed.
static int WriteZoneValue(unsigned char *Tiff, unsigned Length, unsigned Entry, const char *Zone, int Motorola)
{
    const OrderedView Block(Tiff, Length, Motorola);
    unsigned Count = Block.U32(Entry + 4);
    if (Block.U16(Entry + 2) != FMT_STRING || Count < 7) return 0;
    unsigned Value = Block.U32(Entry + 8);
    if (!Block.Holds(Value, Count)) return 0;
    unsigned char New[64];
    if (Count > sizeof New) return 0;
    memset(New, 0, Count);
    memcpy(New, Zone, 6);
    if (memcmp(Tiff + Value, New, Count) == 0) return 0;
    memcpy(Tiff + Value, New, Count);
    return 1;
}

// The zone tags came with Exif 2.31: an older ExifVersion (four digits in
// the entry) is raised to 0231, so that the block does not claim a version
// that has no such tags.
static void RaiseExifVersion(unsigned char *Tiff, unsigned Length, const ExifIfdPlace &P)
{
    const OrderedView Block(Tiff, Length, P.Motorola);
    for (unsigned i = 0; i < P.Entries; i++) {
        unsigned Entry = P.Dir + 2 + 12 * i;
        if (Block.U16(Entry) != 0x9000) continue;
        if (Block.U16(Entry + 2) != FMT_UNDEFINED || Block.U32(Entry + 4) != 4) return;
        unsigned char *v = Tiff + Entry + 8;
        for (int k = 0; k < 4; k++) {
            if (v[k] < '0' || v[k] > '9') return;
        }
        if (memcmp(v, "0231", 4) < 0) memcpy(v, "0231", 4);
        return;
    }
}

// The section's TIFF block replaced by the grown one; the recorded
// positions are those of a new walk of it.
static void TakeGrownBlock(JpegSection *Sec, const std::vector<unsigned char> &Tiff)
{
    size_t Size = 8 + Tiff.size();
    unsigned char *Data = static_cast<unsigned char *>(malloc(Size));
    if (!Data) ErrFatal("Could not allocate memory");
    memcpy(Data, Sec->Data, 8);
    memcpy(Data + 8, Tiff.data(), Tiff.size());
    ExifBlock(Data, Size, 1).Put16(0, unsigned(Size));   // the segment's length field
    int Owner = Sec->Data == ExifPosOwner;
    free(Sec->Data);
    Sec->Data = Data;
    Sec->Size = unsigned(Size);
    if (!Owner) return;
    RewalkExifBlock(Data, Sec->Size);
}

int SetExifZones(const char *Zone, int *Modified)
{
    JpegSection *Sec = ExifPosSection();
    if (Sec == nullptr || Sec->Size <= 8) return 1;
    unsigned char *Tiff = Sec->Data + 8;
    unsigned Length = Sec->Size - 8;
    ExifIfdPlace P;
    if (!FindExifIfd(Tiff, Length, &P)) {
        printf("File '%s' has no Exif directory to hold the time zone\n", SafeName(ImageInfo.FileName));
        return 1;
    }

    // The tags there get the zone in place; the others are added.
    AddedExifTag Added[3];
    int Missing = 0;
    const OrderedView Block(Tiff, Length, P.Motorola);
    for (unsigned Tag : ZoneTags) {
        unsigned Entry = 0;
        for (unsigned i = 0; i < P.Entries && !Entry; i++) {
            if (Block.U16(P.Dir + 2 + 12 * i) == Tag) Entry = P.Dir + 2 + 12 * i;
        }
        if (Entry) {
            if (WriteZoneValue(Tiff, Length, Entry, Zone, P.Motorola)) *Modified = 1;
            continue;
        }
        AddedExifTag &A = Added[Missing++];
        A.Tag = Tag;
        A.Format = FMT_STRING;
        A.Components = 7;
        A.Size = 7;
        memset(A.Value, 0, sizeof A.Value);
        memcpy(A.Value, Zone, 6);
    }
    if (Missing == 0) return 1;
    RaiseExifVersion(Tiff, Length, P);

    // The grown directory goes in front of a thumbnail at the block's end,
    // else to the end.
    unsigned InsertAt = Length, Thumb = UINT_MAX;
    if (ImageInfo.ThumbnailOffset && ImageInfo.ThumbnailAtEnd && ImageInfo.ThumbnailOffset <= Length) {
        InsertAt = Thumb = ImageInfo.ThumbnailOffset;
    }
    std::vector<unsigned char> Grown;
    if (LayoutEndsAfter(InsertAt) || !GrowExifIfd(Tiff, Length, InsertAt, Thumb, Added, Missing, &Grown)) {
        printf("Error: No room for the time zone in the Exif block of '%s'\n", SafeName(ImageInfo.FileName));
        NoteFileError();
        DiscardData();
        return 0;
    }
    TakeGrownBlock(Sec, Grown);
    *Modified = 1;
    return 1;
}

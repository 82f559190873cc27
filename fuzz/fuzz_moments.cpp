// The in-place rewrites of dates, zones and places on header bytes: the XMP
// packet's dates and GPS properties, the IPTC date and time pairs, the
// growth of the Exif directory for the zone tags and the removal of the
// GPS directory.
//
// Byte 0: bits 0-1 what is fuzzed (XMP packet, APP13 segment, TIFF block
//         grown, TIFF block without GPS); bits 2-4 the zone (none or one of
//         seven); bit 5 a set instead of a shift; bits 6-7 the shift's size.
// Byte 1: the shift in hours (signed) or the set moment's day, and where in
//         the TIFF block the grown directory goes (per 256 bytes).
// The rest is the packet, the segment payload or the TIFF block.
//
// What must hold: a refused or unchanged edit leaves every byte; the IPTC
// segment and the GPS removal keep their length; a packet that gave its
// padding back keeps its length; the grown block keeps every byte before
// the insertion but the link and every byte after it but moved, and its
// new directory is found with the added entries.
#include "harness.h"
#include "xmp.h"

#include <climits>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static void Fail(const char *What)
{
    fprintf(stderr, "moments: %s\n", What);
    fflush(stderr);
    abort();
}

static int Hours;
static char SetText[20];

static int Change(const char *Old, int HasTime, char *New, void *Ctx)
{
    (void)Ctx;
    if (SetText[0]) {
        memcpy(New, SetText, 20);
        return MomentChanged;
    }
    if (!HasTime) return MomentKept;
    struct tm t;
    if (!Exif2tm(&t, Old)) return MomentKept;
    time_t s = timegm(&t);
    if (s == (time_t)-1) return MomentKept;
    s += (time_t)Hours * 3600;
    if (!gmtime_r(&s, &t)) return MomentRefused;
    if (t.tm_year + 1900 < 0 || t.tm_year + 1900 > 9999) return MomentRefused;
    snprintf(New, 20, "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    return MomentChanged;
}

static const char *const Zones[8] = {nullptr, "+09:00", "-05:30", "+00:00", "+14:00", "-12:00", "+05:45", "-00:30"};

static void Xmp(const uint8_t *Data, size_t Size, const MomentEdit &Edit)
{
    const std::string Old(reinterpret_cast<const char *>(Data), Size);
    std::string Packet = Old;
    int r = EditXmpPacketMoments(Packet, Edit);
    if (r != 1 && Packet != Old) Fail("xmp changed without saying so");
    if (r == 1) {
        FitXmpPacket(Packet, Old.size());
        if (Packet.size() < Old.size()) Fail("xmp packet shrank");
    }
    std::string Blank = Old;
    BlankXmpPacketGps(Blank);
    if (Blank.size() != Old.size()) Fail("gps blanking changed the length");
    char Moment[20];
    if (XmpPacketCaptureMoment(Old, Moment) && strlen(Moment) != 19) Fail("bad capture moment");
}

static void Iptc(const uint8_t *Data, size_t Size, const MomentEdit &Edit)
{
    if (Size > 65533) return;
    std::vector<unsigned char> Seg(Size + 2);
    Seg[0] = (unsigned char)((Size + 2) >> 8);
    Seg[1] = (unsigned char)(Size + 2);
    if (Size) memcpy(Seg.data() + 2, Data, Size);
    const std::vector<unsigned char> Old = Seg;
    int r = EditIptcMoments(Seg.data(), unsigned(Seg.size()), Edit);
    if (r != 1 && Seg != Old) Fail("iptc changed without saying so");
    char Moment[20];
    if (IptcCaptureMoment(Old.data(), unsigned(Old.size()), Moment) && strlen(Moment) != 19) Fail("bad moment");
}

static void Grow(const uint8_t *Data, size_t Size, unsigned Where, const char *Zone)
{
    if (Size > MAX_EXIF_TIFF_SIZE) return;
    unsigned InsertAt = Where * 256u;
    if (InsertAt > Size) InsertAt = unsigned(Size);
    AddedExifTag Tags[3];
    for (int k = 0; k < 3; k++) {
        Tags[k].Tag = 0x9010 + unsigned(k);
        Tags[k].Format = FMT_STRING;
        Tags[k].Components = 7;
        Tags[k].Size = 7;
        memset(Tags[k].Value, 0, sizeof Tags[k].Value);
        memcpy(Tags[k].Value, Zone ? Zone : "+00:00", 6);
    }
    std::vector<unsigned char> Out;
    ExifIfdPlace Before;
    int Had = FindExifIfd(Data, unsigned(Size), &Before);
    // The thumbnail, if any, where the growth goes (as tarvo places it).
    unsigned Thumb = (Where & 1) ? InsertAt : UINT_MAX;
    if (!GrowExifIfd(Data, unsigned(Size), InsertAt, Thumb, Tags, 3, &Out)) return;
    if (!Had) Fail("grown without an Exif directory");
    if (Out.size() <= Size) Fail("grown size");
    const size_t Grown = Out.size() - Size;
    // Before the insertion only the link and the thumbnail's offset change.
    unsigned Changed = 0;
    for (unsigned i = 0; i < InsertAt; i++) Changed += Out[i] != Data[i];
    if (Changed > 8) Fail("bytes before the insertion");
    if (memcmp(Out.data() + InsertAt + Grown, Data + InsertAt, Size - InsertAt) != 0) Fail("bytes after it");
    ExifIfdPlace After;
    if (!FindExifIfd(Out.data(), unsigned(Out.size()), &After)) Fail("grown directory not found");
    if (After.Dir != InsertAt + InsertAt % 2 || After.Entries != Before.Entries + 3) Fail("grown directory wrong");
}

static void Gps(const uint8_t *Data, size_t Size)
{
    std::vector<unsigned char> Tiff(Data, Data + Size);
    if (RemoveGpsDirectory(Tiff.data(), unsigned(Tiff.size()))) {
        ExifIfdPlace P;
        (void)FindExifIfd(Tiff.data(), unsigned(Tiff.size()), &P);
    } else if (Size && memcmp(Tiff.data(), Data, Size) != 0) {
        Fail("gps removal changed a block without gps");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2 || Size > 70000) return -1;
    fz::ResetGlobals();
    unsigned Mode = Data[0] & 3;
    const char *Zone = Zones[(Data[0] >> 2) & 7];
    SetText[0] = 0;
    Hours = int8_t(Data[1]) * (1 << (Data[0] >> 6) * 4);
    if (Data[0] & 0x20) snprintf(SetText, sizeof SetText, "2001:02:%02d 04:05:06", Data[1] % 28 + 1);
    MomentEdit Edit = {Change, nullptr, Zone};
    const uint8_t *Rest = Data + 2;
    size_t RestSize = Size - 2;
    switch (Mode) {
    case 0: Xmp(Rest, RestSize, Edit); break;
    case 1: Iptc(Rest, RestSize, Edit); break;
    case 2: Grow(Rest, RestSize, Data[1], Zone); break;
    case 3: Gps(Rest, RestSize); break;
    }
    fz::ResetGlobals();
    return 0;
}

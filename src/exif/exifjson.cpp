// The values of an Exif block under ExifTool's key names, in the form
// `exiftool -n` gives them.
//
// A walk of its own: the JSON output prints only what it has read exactly
// as stored (the image record keeps rounded and derived values), and a
// value only where it is sure another reader finds the same one under that
// key. A tag met twice in the directories that share the Exif tag names, in
// a format its key is not printed for, or with a count other than one, is
// left out.
#include "exifjson.h"

#include "bytes.h"
#include "exif.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The directories walked: IFD0 and what it links to.
enum JsonDir { DIR_IFD0, DIR_EXIF, DIR_GPS, DIR_IFD1, DIR_OTHER };

// How a value is printed.
enum JsonForm {
    FORM_TEXT,        // a string value, up to its first zero byte
    FORM_NAME,        // the same without trailing white space (Make, Model)
    FORM_INT,         // one integer
    FORM_RATIONAL,    // one rational, to 10 significant digits
    FORM_SRATIONAL,   // the same, read as signed whatever its format says
    FORM_COMMENT,     // UserComment: an 8-byte code, then the text
    FORM_NONE,        // collected for another value (GPS references, links)
};

struct WantedTag {
    int Dir;
    int Tag;
    const char *Key;
    int Form;
};

static const WantedTag Wanted[] = {
    {DIR_IFD0, 0x010f, "Make", FORM_NAME},
    {DIR_IFD0, 0x0110, "Model", FORM_NAME},
    {DIR_IFD0, 0x0112, "Orientation", FORM_INT},
    {DIR_IFD0, 0x0132, "ModifyDate", FORM_TEXT},
    {DIR_EXIF, 0x829a, "ExposureTime", FORM_RATIONAL},
    {DIR_EXIF, 0x829d, "FNumber", FORM_RATIONAL},
    {DIR_EXIF, 0x8822, "ExposureProgram", FORM_INT},
    {DIR_EXIF, 0x8827, "ISO", FORM_INT},
    {DIR_EXIF, 0x9003, "DateTimeOriginal", FORM_TEXT},
    {DIR_EXIF, 0x9004, "CreateDate", FORM_TEXT},
    {DIR_EXIF, 0x9010, "OffsetTime", FORM_TEXT},
    {DIR_EXIF, 0x9011, "OffsetTimeOriginal", FORM_TEXT},
    {DIR_EXIF, 0x9012, "OffsetTimeDigitized", FORM_TEXT},
    {DIR_EXIF, 0x9204, "ExposureCompensation", FORM_SRATIONAL},
    {DIR_EXIF, 0x9206, "SubjectDistance", FORM_RATIONAL},
    {DIR_EXIF, 0x9207, "MeteringMode", FORM_INT},
    {DIR_EXIF, 0x9208, "LightSource", FORM_INT},
    {DIR_EXIF, 0x9209, "Flash", FORM_INT},
    {DIR_EXIF, 0x920a, "FocalLength", FORM_RATIONAL},
    {DIR_EXIF, 0x9286, "UserComment", FORM_COMMENT},
    {DIR_EXIF, 0xa402, "ExposureMode", FORM_INT},
    {DIR_EXIF, 0xa403, "WhiteBalance", FORM_INT},
    {DIR_EXIF, 0xa404, "DigitalZoomRatio", FORM_RATIONAL},
    {DIR_EXIF, 0xa405, "FocalLengthIn35mmFormat", FORM_INT},
    {DIR_IFD1, 0x0201, nullptr, FORM_NONE},   // ThumbnailOffset
    {DIR_IFD1, 0x0202, nullptr, FORM_NONE},   // ThumbnailLength
    {DIR_GPS, 0x0001, nullptr, FORM_NONE},    // GPSLatitudeRef
    {DIR_GPS, 0x0002, nullptr, FORM_NONE},    // GPSLatitude
    {DIR_GPS, 0x0003, nullptr, FORM_NONE},    // GPSLongitudeRef
    {DIR_GPS, 0x0004, nullptr, FORM_NONE},    // GPSLongitude
    {DIR_GPS, 0x0005, nullptr, FORM_NONE},    // GPSAltitudeRef
    {DIR_GPS, 0x0006, nullptr, FORM_NONE},    // GPSAltitude
};
#define WANTED_COUNT int(sizeof Wanted / sizeof Wanted[0])
static_assert(sizeof Wanted / sizeof Wanted[0] < 255, "indexes fit a byte");

// What the walk found for each wanted tag: how often its number was met in
// the directories that read it under the same name, and the last entry.
struct FoundTag {
    int Seen;
    int InOwnDir;
    DirEntry E;
};

static struct {
    const unsigned char *Tiff;
    uint64_t Size;
    int Motorola;
    int Valid;
    int MakerNote;
    uint64_t NoteOffset, NoteSize;
    int Iptc;
    FoundTag Found[WANTED_COUNT];
} C;

void ForgetExifJson(void)
{
    memset(&C, 0, sizeof C);
}

int ExifJsonHasMakerNote(void) { return C.Valid && C.MakerNote; }
int ExifJsonHasIptc(void) { return C.Valid && C.Iptc; }

const unsigned char *ExifJsonMakerNote(uint64_t *Size)
{
    if (!C.Valid || !C.MakerNote) return nullptr;
    *Size = C.NoteSize;
    return C.Tiff + C.NoteOffset;
}

// GPS tags have numbers of their own; every other directory walked shares
// the Exif tag names.
static int SameNames(int DirA, int DirB)
{
    return (DirA == DIR_GPS) == (DirB == DIR_GPS);
}

// For each tag number, 1 + the index of the wanted tag with that number (0:
// none; no two wanted tags share a number), made on first use.
static unsigned char WantedIndex[0x10000];
static int WantedIndexMade;

static int WantedOf(int Tag)
{
    if (!WantedIndexMade) {
        for (int a = 0; a < WANTED_COUNT; a++) WantedIndex[Wanted[a].Tag] = (unsigned char)(a + 1);
        WantedIndexMade = 1;
    }
    return int(WantedIndex[Tag]) - 1;
}

static void NoteEntry(int Dir, const DirEntry &E)
{
    int a = WantedOf(E.Tag);
    if (a < 0 || !SameNames(Wanted[a].Dir, Dir)) return;
    FoundTag &F = C.Found[a];
    F.Seen++;
    F.InOwnDir = Wanted[a].Dir == Dir;
    F.E = E;
}

#define MAX_JSON_DIRS 8

// Walks the directories from IFD0 on, each offset once. 0 when IFD0 cannot
// be read.
static int WalkDirs(const OrderedView &Block, uint64_t Ifd0)
{
    uint64_t Offsets[MAX_JSON_DIRS];
    int Kinds[MAX_JSON_DIRS];
    int Count = 0, Done = 0;
    Offsets[Count] = Ifd0;
    Kinds[Count++] = DIR_IFD0;
    while (Done < Count) {
        uint64_t Off = Offsets[Done];
        int Kind = Kinds[Done++];
        // The entry count and every entry lie inside, or the directory is
        // not read at all.
        if (!Block.Holds(Off, 2)) {
            if (Kind == DIR_IFD0) return 0;
            continue;
        }
        unsigned Entries = Block.U16(Off);
        if (!Block.Holds(Off + 2, uint64_t(Entries) * 12)) {
            if (Kind == DIR_IFD0) return 0;
            continue;
        }
        for (unsigned i = 0; i < Entries; i++) {
            uint64_t EntryOff = Off + 2 + uint64_t(i) * 12;
            unsigned Tag = Block.U16(EntryOff);
            int Special = Kind != DIR_GPS && (Tag == 0x8769 || Tag == 0x8825 || Tag == 0xa005 || Tag == 0x014a ||
                                              Tag == 0x927c || Tag == 0x83bb);
            if (!Special && WantedOf(int(Tag)) < 0) continue;
            DirEntry E;
            if (DecodeDirEntry(Block, EntryOff, 1, UINT_MAX, &E) != EntryOk) continue;   // quietly
            const unsigned Format = unsigned(E.Format), Components = E.Components;
            if (Kind != DIR_GPS) {
                int Link = -1;
                if (Tag == 0x8769) Link = DIR_EXIF;
                if (Tag == 0x8825) Link = DIR_GPS;
                if (Tag == 0xa005) Link = DIR_OTHER;   // Interop
                if (Tag == 0x014a) Link = DIR_OTHER;   // SubIFDs
                if (Tag == 0x927c && Kind == DIR_EXIF && !C.MakerNote) {
                    C.MakerNote = 1;
                    C.NoteOffset = E.ValueOffset;
                    C.NoteSize = E.ByteCount;
                }
                if (Tag == 0x83bb) C.Iptc = 1;
                // Directories other readers walk are walked too, so that a
                // tag met there again is known; more than can be walked
                // leave the block unprinted.
                for (unsigned c = 0; Link >= 0 && Format == FMT_ULONG && c < Components; c++) {
                    uint64_t To = Block.U32(E.ValueOffset + uint64_t(c) * 4);
                    int Known = 0;
                    for (int d = 0; d < Count; d++) Known |= Offsets[d] == To;
                    if (Known) continue;
                    if (Count >= MAX_JSON_DIRS) return 0;
                    Offsets[Count] = To;
                    Kinds[Count++] = Link;
                }
            }
            NoteEntry(Kind, E);
        }
        // IFD0 links to IFD1, and that to any further image directory.
        uint64_t LinkOff = Off + 2 + uint64_t(Entries) * 12;
        if ((Kind == DIR_IFD0 || Kind == DIR_IFD1) && Block.Holds(LinkOff, 4)) {
            uint64_t To = Block.U32(LinkOff);
            int Known = 0;
            for (int d = 0; d < Count; d++) Known |= Offsets[d] == To;
            if (To && !Known) {
                if (Count >= MAX_JSON_DIRS) return 0;
                Offsets[Count] = To;
                Kinds[Count++] = Kind == DIR_IFD0 ? DIR_IFD1 : DIR_OTHER;
            }
        }
    }
    return 1;
}

int CollectExifJson(const unsigned char *Tiff, uint64_t Size)
{
    ForgetExifJson();
    TiffHeader H;
    if (ReadTiffHeader(Tiff, Size, &H) != TiffOk) return 0;
    const OrderedView Block(Tiff, Size, H.Motorola);
    C.Tiff = Tiff;
    C.Size = Size;
    C.Motorola = H.Motorola;
    int Ok = WalkDirs(Block, H.FirstIfd);
    if (!Ok) {
        ForgetExifJson();
        return 0;
    }
    C.Valid = 1;
    return 1;
}

//--------------------------------------------------------------------------
// Values.

// The entry of wanted tag Index when it was met once, in its own directory.
static const DirEntry *Single(int Index)
{
    const FoundTag &F = C.Found[Index];
    return F.Seen == 1 && F.InOwnDir ? &F.E : nullptr;
}

static int IndexOf(int Dir, int Tag)
{
    int a = WantedOf(Tag);
    return a >= 0 && Wanted[a].Dir == Dir ? a : -1;
}

static const DirEntry *SingleTag(int Dir, int Tag)
{
    int a = IndexOf(Dir, Tag);
    return a < 0 ? nullptr : Single(a);
}

static const unsigned char *ValueOf(const DirEntry &E)
{
    return C.Tiff + E.ValueOffset;
}

// One integer of an integer format; 0 when the entry holds none.
static int IntegerOf(const DirEntry &E, long long *Value)
{
    if (E.Components != 1) return 0;
    ByteView V(ValueOf(E), E.ByteCount);
    switch (E.Format) {
    case FMT_BYTE: *Value = V.U8(0); return 1;
    case FMT_SBYTE: *Value = (signed char)V.U8(0); return 1;
    case FMT_USHORT: *Value = V.U16(0, C.Motorola); return 1;
    case FMT_SSHORT: *Value = int16_t(V.U16(0, C.Motorola)); return 1;
    case FMT_ULONG: *Value = V.U32(0, C.Motorola); return 1;
    case FMT_SLONG: *Value = int32_t(V.U32(0, C.Motorola)); return 1;
    }
    return 0;
}

// Component Index of a rational as ExifTool gives it: the quotient to 10
// significant digits. 0 for another format and for a zero denominator.
static int RationalOf(const DirEntry &E, unsigned Index, int Signed, char *Text, size_t TextSize, double *Value)
{
    if (E.Format != FMT_URATIONAL && E.Format != FMT_SRATIONAL) return 0;
    if (Index >= E.Components) return 0;
    if (E.Format == FMT_SRATIONAL) Signed = 1;
    ByteView V(ValueOf(E), E.ByteCount);
    uint32_t Num = V.U32(uint64_t(Index) * 8, C.Motorola);
    uint32_t Den = V.U32(uint64_t(Index) * 8 + 4, C.Motorola);
    if (Den == 0) return 0;
    double Q = Signed ? double(int32_t(Num)) / double(int32_t(Den)) : double(Num) / double(Den);
    JsonFormatDouble(Text, TextSize, Q, 10);
    if (Value) *Value = strtod(Text, nullptr);
    return 1;
}

// A string value up to its first zero byte.
static int TextOf(const DirEntry &E, const char **Text, size_t *Len)
{
    if (E.Format != FMT_STRING) return 0;
    const char *p = reinterpret_cast<const char *>(ValueOf(E));
    *Text = p;
    *Len = strnlen(p, size_t(E.ByteCount));
    return 1;
}

static int IsPerlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// UserComment: text after an ASCII or undefined code, up to a zero byte,
// without trailing blanks. Other codes (Unicode, JIS) are not printed.
static int CommentOf(const DirEntry &E, const char **Text, size_t *Len)
{
    if (E.ByteCount < 8) return 0;
    const unsigned char *v = ValueOf(E);
    size_t Start = memcmp(v, "ASCII", 5) == 0 ? 5 : 0;
    int Ok = v[Start] == 0;
    if (!Ok) {
        Ok = 1;
        for (size_t a = Start; a < 8; a++) Ok &= v[a] == 0 || v[a] == ' ';
    }
    if (!Ok && Start == 5) {
        Ok = v[0] == 0;
        if (!Ok) {
            Ok = 1;
            for (size_t a = 0; a < 8; a++) Ok &= v[a] == 0 || v[a] == ' ';
        }
    }
    if (!Ok) return 0;
    const char *p = reinterpret_cast<const char *>(v + 8);
    size_t n = strnlen(p, size_t(E.ByteCount - 8));
    while (n > 0 && p[n - 1] == ' ') n--;
    *Text = p;
    *Len = n;
    return 1;
}

void ExifJsonMake(char *Out, size_t Size)
{
    Out[0] = 0;
    const DirEntry *E = C.Valid ? SingleTag(DIR_IFD0, 0x010f) : nullptr;
    const char *Text;
    size_t Len;
    if (!E || Size == 0 || !TextOf(*E, &Text, &Len)) return;
    if (Len > Size - 1) Len = Size - 1;
    memcpy(Out, Text, Len);
    Out[Len] = 0;
}

static void EmitTag(JsonObject *J, int Index)
{
    const WantedTag &W = Wanted[Index];
    const DirEntry *E = Single(Index);
    if (!E || !W.Key || !JsonWants(J, W.Key)) return;
    const char *Text;
    size_t Len;
    char Number[40];
    long long Int;
    switch (W.Form) {
    case FORM_TEXT:
        if (TextOf(*E, &Text, &Len)) JsonValue(J, W.Key, Text, Len);
        break;
    case FORM_NAME:
        if (TextOf(*E, &Text, &Len)) {
            while (Len > 0 && IsPerlSpace(Text[Len - 1])) Len--;
            JsonValue(J, W.Key, Text, Len);
        }
        break;
    case FORM_INT:
        if (IntegerOf(*E, &Int)) JsonInt(J, W.Key, Int);
        break;
    case FORM_RATIONAL:
    case FORM_SRATIONAL:
        if (E->Components == 1 &&
            RationalOf(*E, 0, W.Form == FORM_SRATIONAL, Number, sizeof Number, nullptr)) {
            JsonValue(J, W.Key, Number, strlen(Number));
        }
        break;
    case FORM_COMMENT:
        if (CommentOf(*E, &Text, &Len)) JsonValue(J, W.Key, Text, Len);
        break;
    }
}

// A number as Perl prints the result of arithmetic: 15 significant digits.
static void EmitComputed(JsonObject *J, const char *Key, double Value)
{
    char Text[40];
    if (Value == 0) Value = 0;   // no "-0"
    JsonFormatDouble(Text, sizeof Text, Value, 15);
    JsonValue(J, Key, Text, strlen(Text));
}

// GPSLatitude or GPSLongitude: degrees, minutes and seconds (each to 10
// significant digits as read) in decimal degrees, negative when the
// reference says south or west.
static void EmitCoordinate(JsonObject *J, const char *Key, int RefTag, int ValueTag, char Negative)
{
    if (!JsonWants(J, Key)) return;
    const DirEntry *E = SingleTag(DIR_GPS, ValueTag);
    if (!E || E->Components != 3) return;
    double Part[3];
    char Text[40];
    for (unsigned a = 0; a < 3; a++) {
        if (!RationalOf(*E, a, 0, Text, sizeof Text, &Part[a])) return;
    }
    double Deg = Part[0] + (Part[1] + Part[2] / 60) / 60;
    int RefIndex = IndexOf(DIR_GPS, RefTag);
    if (C.Found[RefIndex].Seen) {
        const DirEntry *Ref = Single(RefIndex);
        const char *RefText;
        size_t RefLen;
        if (!Ref || !TextOf(*Ref, &RefText, &RefLen)) return;
        if (RefLen > 0 && (RefText[0] == Negative || RefText[0] == Negative + 'a' - 'A')) Deg = -Deg;
    }
    EmitComputed(J, Key, Deg);
}

// GPSAltitude in metres, negative when the reference says below sea level.
static void EmitAltitude(JsonObject *J)
{
    const char *Key = "GPSAltitude";
    if (!JsonWants(J, Key)) return;
    const DirEntry *E = SingleTag(DIR_GPS, 0x0006);
    char Text[40];
    double Alt;
    if (!E || E->Components != 1 || !RationalOf(*E, 0, 0, Text, sizeof Text, &Alt)) return;
    int RefIndex = IndexOf(DIR_GPS, 0x0005);
    long long Below = 0;
    if (C.Found[RefIndex].Seen) {
        const DirEntry *Ref = Single(RefIndex);
        if (!Ref || !IntegerOf(*Ref, &Below)) return;
    }
    if (Below) {
        EmitComputed(J, Key, -fabs(Alt));
    } else {
        JsonValue(J, Key, Text, strlen(Text));
    }
}

// ThumbnailLength as stored, when IFD1's thumbnail lies inside the block.
static void EmitThumbnailLength(JsonObject *J)
{
    const DirEntry *Off = SingleTag(DIR_IFD1, 0x0201);
    const DirEntry *Len = SingleTag(DIR_IFD1, 0x0202);
    long long Offset, Length;
    if (!Off || !Len || !IntegerOf(*Off, &Offset) || !IntegerOf(*Len, &Length)) return;
    if (Offset <= 0 || Length <= 0 || !ByteView(C.Tiff, C.Size).Holds(uint64_t(Offset), uint64_t(Length))) return;
    JsonInt(J, "ThumbnailLength", Length);
}

void EmitExifJson(JsonObject *J)
{
    if (!C.Valid) return;
    for (int a = 0; a < WANTED_COUNT; a++) EmitTag(J, a);
    EmitCoordinate(J, "GPSLatitude", 0x0001, 0x0002, 'S');
    EmitCoordinate(J, "GPSLongitude", 0x0003, 0x0004, 'W');
    EmitAltitude(J);
    EmitThumbnailLength(J);
}

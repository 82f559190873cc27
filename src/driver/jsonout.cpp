// The JSON output (-j): an array with one object per file, in the form of
// `exiftool -j -n`, each written as soon as its file has been read.
//
// A key goes out only where the value printed is the one ExifTool finds for
// that file. Other parts of a file give values under the same names (maker
// notes, XMP properties, segments tarvo does not read, Exif data inside the
// Photoshop segment), so a key that one of them present in the file may
// name is left out.
#include "tarvo.h"

#include "exifjson.h"
#include "iptcjson.h"
#include "jpgfile.h"
#include "json.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <strings.h>

static int ObjectWritten;   // the array holds an object already

void JsonRunBegin(void)
{
    ObjectWritten = 0;
    fputc('[', stdout);
}

void JsonRunEnd(void)
{
    fputs("]\n", stdout);
}

static void BeginObject(JsonObject *J, const char *FileName)
{
    if (ObjectWritten) fputs(",\n", stdout);
    ObjectWritten = 1;
    J->Allow = nullptr;
    JsonBegin(J, stdout);
    JsonText(J, "SourceFile", FileName);
}

static void EndObject(JsonObject *J)
{
    JsonEnd(J);
}

//--------------------------------------------------------------------------
// What else in the file names values.

static const char XmpSig[] = "http://ns.adobe.com/xap/1.0/";
static const char XmpExtSig[] = "http://ns.adobe.com/xmp/extension/";

#define MAX_XMP_PACKETS 8

static struct {
    int ExifBlocks;          // Exif APP1 segments
    int IptcSegments;        // APP13 segments
    int Unknown;             // a segment that may hold any name
    int MakerNote;
    unsigned MakerKinds;
    const unsigned char *Xmp[MAX_XMP_PACKETS];
    unsigned XmpSize[MAX_XMP_PACKETS];
    int XmpCount;
} Seen;

// The names of the XMP name table (below) that have been looked for in
// this file's packets: those before this index.
static int XmpScanned;

static int StartsWith(const JpegSection *Sec, const char *Sig, size_t Len)
{
    return Sec->Size >= 2 + Len && memcmp(Sec->Data + 2, Sig, Len) == 0;
}

static void NoteXmp(const JpegSection *Sec)
{
    if (Seen.XmpCount >= MAX_XMP_PACKETS) {
        Seen.Unknown = 1;
        return;
    }
    Seen.Xmp[Seen.XmpCount] = Sec->Data;
    Seen.XmpSize[Seen.XmpCount++] = Sec->Size;
}

// Sorts the file's segments: those whose names are known not to meet the
// printed keys, and the others.
static void SurveySections(void)
{
    memset(&Seen, 0, sizeof Seen);
    XmpScanned = 0;
    for (int i = 0; i < SectionCount(); i++) {
        const JpegSection *Sec = SectionAt(i);
        int Type = Sec->Type;
        if (Type < 0xE0 || Type > 0xEF) continue;   // frame, tables, comments, the image
        if (Type == M_JFIF && (StartsWith(Sec, "JFIF\0", 5) || StartsWith(Sec, "JFXX\0", 5))) continue;
        if (Type == M_ADOBE && StartsWith(Sec, "Adobe", 5)) continue;
        if (Type == M_EXIF && StartsWith(Sec, "Exif\0\0", 6)) {
            Seen.ExifBlocks++;
        } else if (Type == M_EXIF && (StartsWith(Sec, XmpSig, sizeof XmpSig) ||
                                      StartsWith(Sec, XmpExtSig, sizeof XmpExtSig))) {
            NoteXmp(Sec);
        } else if (Type == 0xE2 && (StartsWith(Sec, "ICC_PROFILE\0", 12) || StartsWith(Sec, "MPF\0", 4))) {
            continue;
        } else if (Type == M_IPTC) {
            Seen.IptcSegments++;
            IptcJsonFacts Facts;
            IptcJsonFactsOf(Sec->Data, Sec->Size, &Facts);
            if (Facts.HasExif || Facts.HasXmp) Seen.Unknown = 1;
        } else {
            Seen.Unknown = 1;
        }
    }
}

// Keys that the maker notes of a maker name too (where ExifTool lets the
// maker note's value take the place of the Exif one: tags of its still-image
// maker-note tables that are not of lower rank), and how a reader tells that
// a maker note is of that maker's kind: the maker note starts with Head, or
// IFD0's Make starts with Make (in any case). A file that may hold more than
// one kind leaves out the keys of each.
struct MakerNames {
    const char *Head;
    size_t HeadLen;
    const char *Make;
    const char *Keys;   // separated by spaces, each one followed by one
};

static const MakerNames MakerNoteNames[] = {
    {"Apple iOS\0", 10, nullptr, ""},
    {"Nikon\0", 6, "NIKON", "LightSource WhiteBalance "},
    {nullptr, 0, "Canon", "ExposureCompensation MeteringMode WhiteBalance "},
    {"OLYMP", 5, "OLYMPUS", "ExposureCompensation ExposureMode ISO LightSource MeteringMode "},
    {"EPSON", 5, "OM Digital", "ExposureCompensation ExposureMode ISO LightSource MeteringMode "},
    {"OM SYSTEM", 9, nullptr, "ExposureCompensation ExposureMode ISO LightSource MeteringMode "},
    {"SONY", 4, "SONY", "ExposureMode ExposureProgram ExposureTime FocalLength WhiteBalance "},
    {"FUJIFILM", 8, "FUJIFILM", "WhiteBalance "},
    {"GENERALE", 8, nullptr, "WhiteBalance "},
    {"Panasonic", 9, "Panasonic", "FNumber ISO WhiteBalance "},
    {"AOC\0", 4, "PENTAX", "ExposureCompensation ExposureProgram FocalLength ISO MeteringMode Model WhiteBalance "},
    {"PENTAX", 6, "Asahi", "ExposureCompensation ExposureProgram FocalLength ISO MeteringMode Model WhiteBalance "},
    {"RICOH", 5, "RICOH", "ExposureCompensation ExposureProgram FocalLength ISO MeteringMode Model WhiteBalance "},
    {"MINOL", 5, "Minolta", "WhiteBalance "},
    {"CAMER", 5, "Konica Minolta", "WhiteBalance "},
    {"QVC\0", 4, "CASIO", "DateTimeOriginal FocalLength WhiteBalance "},
    {"KDK", 3, "EASTMAN KODAK",
     "DateTimeOriginal ExposureCompensation ExposureMode ExposureTime FNumber Flash FocalLength "
     "FocalLengthIn35mmFormat ISO Make MeteringMode Model SubjectDistance WhiteBalance "},
    {nullptr, 0, "SAMSUNG", "ExposureCompensation ExposureTime ISO "},
    {"SANYO", 5, "SANYO", ""},
    {"SIGMA", 5, "SIGMA", "ExposureCompensation ExposureMode ISO MeteringMode Model "},
    {"Hewlett-Packard", 15, "HP", "ExposureTime FNumber ISO "},
    {"RECONYX", 7, "RECONYX", "Flash "},
};

static_assert(sizeof MakerNoteNames / sizeof MakerNoteNames[0] <= 32, "one bit per kind");

// Every key any maker note names, for a maker note of no kind above.
static const char AnyMakerNoteKeys[] =
    "Make Model Orientation Flash FocalLength FocalLengthIn35mmFormat ExposureTime FNumber ISO "
    "ExposureCompensation ExposureProgram ExposureMode MeteringMode WhiteBalance LightSource SubjectDistance "
    "DigitalZoomRatio DateTimeOriginal CreateDate ModifyDate UserComment Comment GPSLatitude GPSLongitude "
    "GPSAltitude ThumbnailLength ImageWidth ImageHeight ";

static int StartsNoCase(const char *Text, const char *Prefix)
{
    return strncasecmp(Text, Prefix, strlen(Prefix)) == 0;
}

// Which of the kinds the file's maker note may be: bit i for entry i of the
// table, 0 when none.
static unsigned MakerNoteKinds(void)
{
    uint64_t Size;
    const unsigned char *Note = ExifJsonMakerNote(&Size);
    if (!Note) return 0;
    char Make[64];
    ExifJsonMake(Make, sizeof Make);
    unsigned Kinds = 0;
    for (unsigned i = 0; i < sizeof MakerNoteNames / sizeof MakerNoteNames[0]; i++) {
        const MakerNames &M = MakerNoteNames[i];
        if (M.Head && Size >= M.HeadLen && memcmp(Note, M.Head, M.HeadLen) == 0) Kinds |= 1u << i;
        if (M.Make && StartsNoCase(Make, M.Make)) Kinds |= 1u << i;
    }
    return Kinds;
}

static int InNames(const char *Names, const char *Key)
{
    size_t Len = strlen(Key);
    for (const char *p = Names; (p = strstr(p, Key)) != nullptr; p += Len) {
        if ((p == Names || p[-1] == ' ') && p[Len] == ' ') return 1;
    }
    return 0;
}

// Keys whose values only the file system and the frame header give.
static const char *const FileKeys[] = {"SourceFile", "FileSize", "FileModifyDate", "ImageWidth", "ImageHeight",
                                       nullptr};

static int InList(const char *const *List, const char *Key)
{
    for (; *List; List++) {
        if (strcmp(*List, Key) == 0) return 1;
    }
    return 0;
}

// The names under which XMP properties may give a value for a key: the key
// itself, and the property names ExifTool reads as that key (Alias[0] is
// the key, the others the names).
static const char *const XmpAliases[][3] = {
    {"ISO", "Sensitivity", nullptr},
    {"ExposureCompensation", "ExposureBias", nullptr},
    {"FocalLengthIn35mmFormat", "FocalLengthIn35mm", nullptr},
    {"CreateDate", "DateTimeDigitized", nullptr},
    {"ModifyDate", "DateTime", nullptr},
    {"UserComment", "Comment", nullptr},
};

// The names looked for in the XMP packets, each found or not in one pass
// over them: an XMP name starts with a capital letter.
#define MAX_XMP_NAMES 128
static const char *XmpNames[MAX_XMP_NAMES];
static unsigned char XmpNameLen[MAX_XMP_NAMES];
static int XmpNameCount;
static unsigned char XmpNameFound[MAX_XMP_NAMES];
// The names by their first letter: the first one's index (-1: none) and the
// next one's after each.
static int XmpFirstOfLetter[26] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static int XmpNextOfLetter[MAX_XMP_NAMES];

// The index of Name in the table, added when it is not there yet; -1 when
// the table is full (the name then counts as found).
static int XmpNameIndex(const char *Name)
{
    // The keys come from tables: the same text is mostly the same pointer.
    for (int i = 0; i < XmpNameCount; i++) {
        if (XmpNames[i] == Name) return i;
    }
    for (int i = 0; i < XmpNameCount; i++) {
        if (strcmp(XmpNames[i], Name) == 0) return i;
    }
    if (XmpNameCount >= MAX_XMP_NAMES || Name[0] < 'A' || Name[0] > 'Z') return -1;
    XmpNextOfLetter[XmpNameCount] = XmpFirstOfLetter[Name[0] - 'A'];
    XmpFirstOfLetter[Name[0] - 'A'] = XmpNameCount;
    XmpNames[XmpNameCount] = Name;
    XmpNameLen[XmpNameCount] = (unsigned char)strlen(Name);
    return XmpNameCount++;
}

// Marks every name of the table that occurs in the packets.
static void ScanXmp(void)
{
    memset(XmpNameFound, 0, sizeof XmpNameFound);
    for (int p = 0; p < Seen.XmpCount; p++) {
        const unsigned char *Data = Seen.Xmp[p];
        size_t Size = Seen.XmpSize[p];
        for (size_t a = 0; a < Size; a++) {
            unsigned char c = Data[a];
            if (c < 'A' || c > 'Z') continue;
            for (int i = XmpFirstOfLetter[c - 'A']; i >= 0; i = XmpNextOfLetter[i]) {
                const char *Name = XmpNames[i];
                if (XmpNameLen[i] <= Size - a && Data[a + 1] == (unsigned char)Name[1] &&
                    memcmp(Data + a, Name, XmpNameLen[i]) == 0) {
                    XmpNameFound[i] = 1;
                }
            }
        }
    }
    XmpScanned = XmpNameCount;
}

static int XmpMentions(const char *Name)
{
    int i = XmpNameIndex(Name);
    if (i < 0) return 1;
    if (i >= XmpScanned) ScanXmp();   // a name met for the first time in the run
    return XmpNameFound[i];
}

static int XmpMayName(const char *Key)
{
    if (Seen.XmpCount == 0) return 0;
    if (XmpMentions(Key)) return 1;
    for (const auto &Alias : XmpAliases) {
        if (strcmp(Alias[0], Key) != 0) continue;
        for (int a = 1; a < 3 && Alias[a]; a++) {
            if (XmpMentions(Alias[a])) return 1;
        }
    }
    return 0;
}

// What the tables above say about a key, looked up once in a run for each
// key's text (the keys come from tables, so the same pointer each time).
struct KeyFacts {
    const char *Key;
    int FileKey;
    int AnyMaker;           // some maker note names it
    uint32_t MakerKinds;    // the kinds of maker note that name it
};
#define KEY_CACHE_SIZE 256
static KeyFacts KeyCache[KEY_CACHE_SIZE];

static const KeyFacts *FactsOf(const char *Key)
{
    size_t h = (reinterpret_cast<uintptr_t>(Key) >> 3) % KEY_CACHE_SIZE;
    for (size_t n = 0; n < KEY_CACHE_SIZE; n++, h = (h + 1) % KEY_CACHE_SIZE) {
        KeyFacts &F = KeyCache[h];
        if (F.Key == Key) return &F;
        if (F.Key) continue;
        F.Key = Key;
        F.FileKey = InList(FileKeys, Key);
        F.AnyMaker = InNames(AnyMakerNoteKeys, Key);
        F.MakerKinds = 0;
        for (unsigned i = 0; i < sizeof MakerNoteNames / sizeof MakerNoteNames[0]; i++) {
            if (InNames(MakerNoteNames[i].Keys, Key)) F.MakerKinds |= 1u << i;
        }
        return &F;
    }
    return nullptr;
}

static int AllowKey(const char *Key)
{
    const KeyFacts *F = FactsOf(Key);
    if (!F) return 0;
    if (F->FileKey) return 1;
    if (Seen.Unknown) return 0;
    if (Seen.MakerNote && (Seen.MakerKinds == 0 ? F->AnyMaker : (Seen.MakerKinds & F->MakerKinds) != 0)) return 0;
    return !XmpMayName(Key);
}

//--------------------------------------------------------------------------
// The object.

// The file's modification time in local time with its offset, as
// "YYYY:MM:DD hh:mm:ss+hh:mm".
static void EmitFileDate(JsonObject *J)
{
    struct tm Tm;
    time_t When = ImageInfo.FileDate;
    if (!localtime_r(&When, &Tm)) return;
    char Text[64];
    size_t Len = strftime(Text, sizeof Text, "%Y:%m:%d %H:%M:%S", &Tm);
    if (Len == 0 || Tm.tm_year + 1900 < 0 || Tm.tm_year + 1900 > 9999) return;
    long Off = Tm.tm_gmtoff;
    char Sign = Off < 0 ? '-' : '+';
    if (Off < 0) Off = -Off;
    snprintf(Text + Len, sizeof Text - Len, "%c%02ld:%02ld", Sign, Off / 3600, Off / 60 % 60);
    JsonText(J, "FileModifyDate", Text);
}

// The first comment segment, without the zero bytes some programs end it
// with.
static void EmitComment(JsonObject *J)
{
    const JpegSection *Com = FindSection(M_COM);
    if (!Com || Com->Size < 2 || !JsonWants(J, "Comment")) return;
    size_t Len = Com->Size - 2;
    const char *Text = reinterpret_cast<const char *>(Com->Data + 2);
    while (Len > 0 && Text[Len - 1] == 0) Len--;
    JsonValue(J, "Comment", Text, Len);
}

void ShowJsonObject(const char *FileName)
{
    SurveySections();
    const JpegSection *Exif = Seen.ExifBlocks == 1 ? FindSection(M_EXIF) : nullptr;
    if (Exif && !(Exif->Size > 8 && memcmp(Exif->Data + 2, "Exif\0\0", 6) == 0)) Exif = nullptr;
    int HaveExif = Exif && CollectExifJson(Exif->Data + 8, Exif->Size - 8);
    if (Seen.ExifBlocks > 1) Seen.Unknown = 1;
    Seen.MakerNote = HaveExif && ExifJsonHasMakerNote();
    Seen.MakerKinds = Seen.MakerNote ? MakerNoteKinds() : 0;

    JsonObject J;
    BeginObject(&J, FileName);
    J.Allow = AllowKey;
    JsonInt(&J, "FileSize", ImageInfo.FileSize);
    EmitFileDate(&J);
    if (ImageInfo.Width > 0 && ImageInfo.Height > 0) {
        JsonInt(&J, "ImageWidth", ImageInfo.Width);
        JsonInt(&J, "ImageHeight", ImageInfo.Height);
    }
    if (HaveExif) EmitExifJson(&J);
    EmitComment(&J);
    const JpegSection *Iptc = FindSection(M_IPTC);
    if (Iptc && Seen.IptcSegments == 1 && !(HaveExif && ExifJsonHasIptc())) {
        EmitIptcJson(&J, Iptc->Data, Iptc->Size);
    }
    EndObject(&J);
    ForgetExifJson();
}

void ShowJsonError(const char *FileName, const char *Error)
{
    JsonObject J;
    BeginObject(&J, FileName);
    JsonText(&J, "Error", Error);
    EndObject(&J);
}

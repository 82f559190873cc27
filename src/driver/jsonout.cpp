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

static int ObjectsWritten;

void JsonRunBegin(void)
{
    ObjectsWritten = 0;
    fputc('[', stdout);
}

void JsonRunEnd(void)
{
    fputs("]\n", stdout);
}

static void BeginObject(JsonObject *J, const char *FileName)
{
    if (ObjectsWritten++) fputs(",\n", stdout);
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
    for (int i = 0; i < SectionCount(); i++) {
        const JpegSection *Sec = SectionAt(i);
        int Type = Sec->Type;
        if (Type < 0xE0 || Type > 0xEF) continue;   // frame, tables, comments, the image
        if (Type == M_JFIF || Type == M_ADOBE) continue;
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

// Keys that the maker notes of a maker name too, and how a reader tells
// that a maker note is of that maker's kind: the maker note starts with
// Head, or IFD0's Make starts with Make (in any case).
struct MakerNames {
    const char *Head;
    size_t HeadLen;
    const char *Make;
    const char *Keys;   // separated by spaces, each one followed by one
};

static const MakerNames MakerNoteNames[] = {
    {"Apple iOS\0", 10, nullptr, ""},
    {"Nikon\0", 6, "NIKON",
     "CreateDate DateTimeOriginal ExposureCompensation ExposureProgram ExposureTime FNumber FocalLength "
     "GPSAltitude GPSLatitude GPSLongitude ISO LightSource Make MeteringMode Model Orientation WhiteBalance "},
    {nullptr, 0, "Canon", "ExposureCompensation ExposureTime FNumber FocalLength ISO MeteringMode WhiteBalance "},
    {"OLYMP", 5, "OLYMPUS",
     "Comment DateTimeOriginal ExposureCompensation ExposureMode ExposureTime FNumber FocalLength ISO "
     "LightSource Make MeteringMode Model ThumbnailLength "},
    {"EPSON", 5, "OM Digital",
     "Comment DateTimeOriginal ExposureCompensation ExposureMode ExposureTime FNumber FocalLength ISO "
     "LightSource Make MeteringMode Model ThumbnailLength "},
    {"OM SYSTEM", 9, nullptr,
     "Comment DateTimeOriginal ExposureCompensation ExposureMode ExposureTime FNumber FocalLength ISO "
     "LightSource Make MeteringMode Model ThumbnailLength "},
    {"SONY", 4, "SONY",
     "Comment DateTimeOriginal ExposureCompensation ExposureMode ExposureProgram ExposureTime FNumber Flash "
     "FocalLength GPSLatitude GPSLongitude ISO MeteringMode ModifyDate Orientation WhiteBalance Make "},
    {"FUJIFILM", 8, "FUJIFILM", "ExposureCompensation ExposureTime FNumber Make Model WhiteBalance "},
    {"GENERALE", 8, nullptr, "ExposureCompensation ExposureTime FNumber Make Model WhiteBalance "},
    {"Panasonic", 9, "Panasonic", "FNumber ISO Make Model ThumbnailLength WhiteBalance "},
    {"AOC\0", 4, "PENTAX",
     "ExposureCompensation ExposureTime FNumber FocalLength GPSAltitude GPSLatitude GPSLongitude ISO Make "
     "MeteringMode Model ThumbnailLength WhiteBalance Comment ExposureProgram "},
    {"PENTAX", 6, "Asahi",
     "ExposureCompensation ExposureTime FNumber FocalLength GPSAltitude GPSLatitude GPSLongitude ISO Make "
     "MeteringMode Model ThumbnailLength WhiteBalance Comment ExposureProgram "},
    {"RICOH", 5, "RICOH",
     "ExposureCompensation ExposureTime FNumber FocalLength GPSAltitude GPSLatitude GPSLongitude ISO Make "
     "MeteringMode Model ThumbnailLength WhiteBalance Comment ExposureProgram "},
    {"MINOL", 5, "Minolta", "ExposureCompensation ExposureTime FNumber FocalLength Make WhiteBalance "},
    {"CAMER", 5, "Konica Minolta", "ExposureCompensation ExposureTime FNumber FocalLength Make WhiteBalance "},
    {"QVC\0", 4, "CASIO", "DateTimeOriginal FocalLength WhiteBalance "},
    {"KDK", 3, "EASTMAN KODAK",
     "DateTimeOriginal ExposureCompensation ExposureMode ExposureTime FNumber Flash FocalLength "
     "FocalLengthIn35mmFormat ISO Make MeteringMode Model SubjectDistance WhiteBalance "},
    {nullptr, 0, "SAMSUNG", "ExposureCompensation ExposureTime FNumber ISO Make Model ThumbnailLength "},
    {"SANYO", 5, "SANYO", "ExposureCompensation ExposureTime FNumber FocalLength ISO Make Model WhiteBalance "},
    {"SIGMA", 5, "SIGMA", "ExposureCompensation ExposureMode ISO MeteringMode Model "},
    {"Hewlett-Packard", 15, "HP", "ExposureTime FNumber ISO "},
    {"RECONYX", 7, "RECONYX", "Flash "},
};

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

// Whether the file's maker note may give a value under the key.
static int MakerNoteMayName(const char *Key)
{
    if (!Seen.MakerNote) return 0;
    if (Seen.MakerKinds == 0) return InNames(AnyMakerNoteKeys, Key);
    for (unsigned i = 0; i < sizeof MakerNoteNames / sizeof MakerNoteNames[0]; i++) {
        if ((Seen.MakerKinds >> i & 1) && InNames(MakerNoteNames[i].Keys, Key)) return 1;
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

// The names under which XMP properties may give a value for the key:
// the key itself and the property names ExifTool reads as that key.
static const char *const XmpAliases[][4] = {
    {"ISO", "Sensitivity", nullptr},
    {"ExposureCompensation", "ExposureBias", nullptr},
    {"FocalLengthIn35mmFormat", "FocalLengthIn35mm", nullptr},
    {"CreateDate", "DateTimeDigitized", nullptr},
    {"ModifyDate", "DateTime", nullptr},
    {"UserComment", "Comment", nullptr},
};

static int XmpMentions(const char *Name)
{
    size_t Len = strlen(Name);
    for (int p = 0; p < Seen.XmpCount; p++) {
        if (memmem(Seen.Xmp[p], Seen.XmpSize[p], Name, Len)) return 1;
    }
    return 0;
}

static int XmpMayName(const char *Key)
{
    if (Seen.XmpCount == 0) return 0;
    if (XmpMentions(Key)) return 1;
    for (const auto &Alias : XmpAliases) {
        if (strcmp(Alias[0], Key) != 0) continue;
        for (int a = 1; Alias[a]; a++) {
            if (XmpMentions(Alias[a])) return 1;
        }
    }
    return 0;
}

static int AllowKey(const char *Key)
{
    if (InList(FileKeys, Key)) return 1;
    if (Seen.Unknown) return 0;
    if (MakerNoteMayName(Key)) return 0;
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

void ShowJsonError(const char *FileName)
{
    struct stat St;
    const char *Error = "File format error";
    if (stat(FileName, &St) != 0) {
        Error = "File not found";
    } else if (!S_ISREG(St.st_mode)) {
        Error = "Not a regular file";
    }
    JsonObject J;
    BeginObject(&J, FileName);
    JsonText(&J, "Error", Error);
    EndObject(&J);
}

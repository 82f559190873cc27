// The image report and the concise line. One list of fields is made from
// the image record; each printer shows the present fields it is for.
//
// The report's texts are kept as they have always been printed, odd spacing
// and trailing blanks included ("Exposure     : LandscapeMode ", "return
// light  detected", the blank sign of a GPS altitude above sea level), and
// so are its lines that depend on another value: the camera model follows
// the make, the time zone is that of DateTimeOriginal or else that of
// ModifyDate, the 35mm equivalent rides on the focal length line. The IPTC
// listing, printed by the caller, follows the last line.
#include "report.h"

#include "exif.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// A value of a tag and its text in the report.
struct ValueName {
    int Value;
    const char *Desc;
};

// The text for Value, or null when the table has none.
template <size_t N> const char *NameOf(const ValueName (&Table)[N], int Value)
{
    for (const ValueName &v : Table) {
        if (v.Value == Value) return v.Desc;
    }
    return nullptr;
}

const ValueName ProcessNames[] = {
    {M_SOF0, "Baseline"},
    {M_SOF1, "Extended sequential"},
    {M_SOF2, "Progressive"},
    {M_SOF3, "Lossless"},
    {M_SOF5, "Differential sequential"},
    {M_SOF6, "Differential progressive"},
    {M_SOF7, "Differential lossless"},
    {M_SOF9, "Extended sequential, arithmetic coding"},
    {M_SOF10, "Progressive, arithmetic coding"},
    {M_SOF11, "Lossless, arithmetic coding"},
    {M_SOF13, "Differential sequential, arithmetic coding"},
    {M_SOF14, "Differential progressive, arithmetic coding"},
    {M_SOF15, "Differential lossless, arithmetic coding"},
};

// Texts after "Yes" for the Exif flash values that fired.
const ValueName FlashNames[] = {
    {0x05, " (Strobe light not detected)"},
    {0x07, " (Strobe light detected) "},
    {0x09, " (manual)"},
    {0x0d, " (manual, return light not detected)"},
    {0x0f, " (manual, return light  detected)"},
    {0x19, " (auto)"},
    {0x1d, " (auto, return light not detected)"},
    {0x1f, " (auto, return light detected)"},
    {0x41, " (red eye reduction mode)"},
    {0x45, " (red eye reduction mode return light not detected)"},
    {0x47, " (red eye reduction mode return light  detected)"},
    {0x49, " (manual, red eye reduction mode)"},
    {0x4d, " (manual, red eye reduction mode, return light not detected)"},
    {0x4f, " (red eye reduction mode, return light detected)"},
    {0x59, " (auto, red eye reduction mode)"},
    {0x5d, " (auto, red eye reduction mode, return light not detected)"},
    {0x5f, " (auto, red eye reduction mode, return light detected)"},
};

const ValueName WhiteBalanceNames[] = {{0, "Auto"}, {1, "Manual"}};

const ValueName LightSourceNames[] = {
    {1, "Daylight"}, {2, "Fluorescent"}, {3, "Incandescent"}, {4, "Flash"}, {9, "Fine weather"}, {11, "Shade"},
};

const ValueName MeteringModeNames[] = {{2, "center weight"}, {3, "spot"}, {5, "matrix"}};

const ValueName ExposureProgramNames[] = {
    {1, "Manual"},
    {2, "program (auto)"},
    {3, "aperture priority (semi-auto)"},
    {4, "shutter priority (semi-auto)"},
    {5, "Creative Program (based towards depth of field)"},
    {6, "Action program (based towards fast shutter speed)"},
    {7, "Portrait Mode"},
    {8, "LandscapeMode "},
};

const ValueName ExposureModeNames[] = {{1, "Manual"}, {2, "Auto bracketing"}};

// Any focus range is shown; one without a name with an empty text.
const ValueName FocusRangeNames[] = {{1, "macro"}, {2, "close"}, {3, "distant"}};

// The shutter time as the usual fraction of a second: 1/time rounded, held
// to the range of int (a NaN gives 0).
int ExposureDenominator(float ExposureTime)
{
    double Value = 1.0 / double(ExposureTime) + 0.5;
    if (Value != Value) return 0;
    if (Value >= 2147483647.0) return 2147483647;
    if (Value <= -2147483648.0) return -2147483647 - 1;
    return int(Value);
}

// Len bytes of Text made terminal-safe (the copy is never longer).
std::string SafeCopy(const char *Text, size_t Len, int Flags)
{
    std::string Out(Len + 1, '\0');
    Out.resize(MakeTerminalSafe(&Out[0], Text, Len, Flags));
    return Out;
}


// Text formed as printf forms it.
std::string VPrinted(const char *Format, va_list Args)
{
    char Buf[128];
    va_list Again;
    va_copy(Again, Args);
    int n = vsnprintf(Buf, sizeof Buf, Format, Args);
    std::string Text;
    if (n > 0 && size_t(n) < sizeof Buf) {
        Text.assign(Buf, size_t(n));
    } else if (n > 0) {
        Text.resize(size_t(n) + 1);
        vsnprintf(&Text[0], Text.size(), Format, Again);
        Text.resize(size_t(n));
    }
    va_end(Again);
    return Text;
}

__attribute__((format(printf, 1, 2))) std::string Printed(const char *Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    std::string Text = VPrinted(Format, Args);
    va_end(Args);
    return Text;
}

// The list being made. Each field is added with its printer, label and
// presence; a field no printer in Wanted shows is left out, and a text is
// formed only for a field that is present and wanted.
class FieldList {
  public:
    FieldList(unsigned Wanted, std::vector<ReportField> *Out) : Wanted(Wanted), Out(Out) {}

    bool Wants(unsigned Shown) const { return (Wanted & Shown) != 0; }

    // A field whose text printf forms.
    __attribute__((format(printf, 5, 6))) void Add(unsigned Shown, const char *Label, bool Present,
                                                   const char *Format, ...)
    {
        if (!Wants(Shown)) return;
        std::string Text;
        if (Present) {
            va_list Args;
            va_start(Args, Format);
            Text = VPrinted(Format, Args);
            va_end(Args);
        }
        Out->push_back({Shown, Label, std::move(Text), Present});
    }

    // A field whose text is a text field of the record, as far as its
    // buffer reaches.
    template <size_t N> void AddText(unsigned Shown, const char *Label, bool Present, const char (&Field)[N])
    {
        if (!Wants(Shown)) return;
        Out->push_back({Shown, Label, Present ? SafeCopy(Field, strnlen(Field, N), 0) : std::string(), Present});
    }

    // A field whose text the caller formed (when it was present and wanted).
    void AddFormed(unsigned Shown, const char *Label, bool Present, std::string Text)
    {
        if (Wants(Shown)) Out->push_back({Shown, Label, std::move(Text), Present});
    }

  private:
    unsigned Wanted;
    std::vector<ReportField> *Out;
};

// The file lines and the camera, up to the picture's shape.
void ListFileAndCamera(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    L.AddText(FIELD_FILE_LINE, "File name    : ", true, I.FileName);
    L.Add(FIELD_FILE_LINE, "File size    : ", true, "%lld bytes", (long long)I.FileSize);
    if (L.Wants(FIELD_FILE_LINE)) {
        // Empty for a year of more than four digits.
        char Date[20];
        FileTimeAsString(Date);
        Date[19] = 0;
        L.AddFormed(FIELD_FILE_LINE, "File date    : ", true, Date);
    }

    // The model line goes with the make, even when the model is missing.
    L.AddText(FIELD_REPORT, "Camera make  : ", I.CameraMake[0] != 0, I.CameraMake);
    L.AddText(FIELD_REPORT, "Camera model : ", I.CameraMake[0] != 0, I.CameraModel);
    L.AddText(FIELD_REPORT, "Date/Time    : ", I.DateTime[0] != 0, I.DateTime);
    // The zone of DateTimeOriginal, or else that of ModifyDate.
    if (I.OffsetTimeOriginal[0]) {
        L.AddText(FIELD_REPORT, "Time zone    : ", true, I.OffsetTimeOriginal);
    } else {
        L.AddText(FIELD_REPORT, "Time zone    : ", I.OffsetTime[0] != 0, I.OffsetTime);
    }
    L.Add(FIELD_REPORT, "Resolution   : ", true, "%d x %d", I.Width, I.Height);
    bool Turned = I.Orientation > 1 && I.Orientation <= 8;
    L.Add(FIELD_REPORT, "Orientation  : ", Turned, "%s", Turned ? OrientTab[I.Orientation] : "");
    L.Add(FIELD_REPORT, "Color/bw     : ", I.IsColor == 0, "Black and white");
}

// The flash, the lens and the exposure values.
void ListFlashLensExposure(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    if (I.FlashUsed >= 0 && (I.FlashUsed & 1)) {
        const char *Desc = NameOf(FlashNames, I.FlashUsed);
        L.Add(FIELD_REPORT, "Flash used   : ", true, "Yes%s", Desc ? Desc : "");
    } else {
        L.Add(FIELD_REPORT, "Flash used   : ", I.FlashUsed >= 0, "No%s", I.FlashUsed == 0x18 ? " (auto)" : "");
    }

    // The 35mm equivalent is shown only on the focal length line.
    if (I.FocalLength35mm) {
        L.Add(FIELD_REPORT, "Focal length : ", I.FocalLength != 0, "%4.1fmm  (35mm equivalent: %dmm)",
              (double)I.FocalLength, I.FocalLength35mm);
    } else {
        L.Add(FIELD_REPORT, "Focal length : ", I.FocalLength != 0, "%4.1fmm", (double)I.FocalLength);
    }
    L.Add(FIELD_REPORT, "Digital Zoom : ", I.DigitalZoom > 1.0, "%1.3fx", (double)I.DigitalZoom);
    L.Add(FIELD_REPORT, "CCD width    : ", I.CcdWidth != 0, "%4.2fmm", (double)I.CcdWidth);

    // Four decimals below a hundredth, and the fraction up to half a second.
    std::string Time;
    if (I.ExposureTime != 0 && L.Wants(FIELD_REPORT)) {
        Time = I.ExposureTime < 0.010 ? Printed("%6.4f s ", (double)I.ExposureTime)
                                      : Printed("%5.3f s ", (double)I.ExposureTime);
        if (I.ExposureTime <= 0.5) Time += Printed(" (1/%d)", ExposureDenominator(I.ExposureTime));
    }
    L.AddFormed(FIELD_REPORT, "Exposure time: ", I.ExposureTime != 0, std::move(Time));
    L.Add(FIELD_REPORT, "Aperture     : ", I.Aperture != 0, "f/%3.1f", (double)I.Aperture);
    if (I.FocusDistance < 0) {
        L.Add(FIELD_REPORT, "Focus dist.  : ", true, "Infinite");
    } else {
        L.Add(FIELD_REPORT, "Focus dist.  : ", I.FocusDistance != 0, "%4.2fm", (double)I.FocusDistance);
    }
    L.Add(FIELD_REPORT, "ISO equiv.   : ", I.IsoEquivalent != 0, "%2d", I.IsoEquivalent);
    L.Add(FIELD_REPORT, "Exposure bias: ", I.ExposureBias != 0, "%4.2f", (double)I.ExposureBias);
}

// A mode with a text for each value it shows; other values are absent.
template <size_t N>
void AddMode(FieldList &L, const char *Label, const ValueName (&Table)[N], int Value)
{
    const char *Desc = NameOf(Table, Value);
    L.Add(FIELD_REPORT, Label, Desc != nullptr, "%s", Desc ? Desc : "");
}

// The camera's modes.
void ListModes(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    AddMode(L, "Whitebalance : ", WhiteBalanceNames, I.WhiteBalance);
    AddMode(L, "Light Source : ", LightSourceNames, I.LightSource);
    AddMode(L, "Metering Mode: ", MeteringModeNames, I.MeteringMode);
    AddMode(L, "Exposure     : ", ExposureProgramNames, I.ExposureProgram);
    AddMode(L, "Exposure Mode: ", ExposureModeNames, I.ExposureMode);
    const char *Range = NameOf(FocusRangeNames, I.FocusRange);
    L.Add(FIELD_REPORT, "Focus range  : ", I.FocusRange != 0, "%s", Range ? Range : "");
}

const char CommentLabel[] = "Comment      : ";

// The comment, each of its lines with its own label. After a line feed at
// its end comes a bare empty line.
void ListComment(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    const char *Text = I.Comment;
    size_t Len = strnlen(Text, sizeof I.Comment);
    if (Len == 0 || !L.Wants(FIELD_REPORT)) {
        L.AddFormed(FIELD_REPORT, CommentLabel, false, std::string());
        return;
    }
    for (size_t a = 0;;) {
        const char *Nl = static_cast<const char *>(memchr(Text + a, '\n', Len - a));
        size_t End = Nl ? size_t(Nl - Text) : Len;
        L.AddFormed(FIELD_REPORT, CommentLabel, true, SafeCopy(Text + a, End - a, SAFE_KEEP_LF_TAB));
        if (!Nl) break;
        a = End + 1;
        if (a == Len) {
            L.AddFormed(FIELD_REPORT, "", true, std::string());
            break;
        }
    }
}

// The JPEG process, the GPS position and the comment.
void ListProcessGpsComment(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    const char *Process = NameOf(ProcessNames, I.JpegProcess);
    L.Add(FIELD_REPORT, "Jpeg process : ", I.JpegProcess != M_SOF0, "%s", Process ? Process : "Unknown");

    L.AddText(FIELD_REPORT, "GPS Latitude : ", I.HasGps != 0, I.GpsLatitude);
    L.AddText(FIELD_REPORT, "GPS Longitude: ", I.HasGps != 0, I.GpsLongitude);
    // A sign character (blank above sea level) and the metres behind it;
    // either missing, no line.
    L.AddText(FIELD_REPORT, "GPS Altitude : ", I.HasGps && I.GpsAltitude[0] && I.GpsAltitude[1], I.GpsAltitude);

    ListComment(L);
}

// The concise line's words: the quoted name, the size, and what of the
// exposure, the lens and the flash is known.
void ListConcise(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    if (!L.Wants(FIELD_CONCISE)) return;
    L.AddFormed(FIELD_CONCISE, "", true, "\"" + SafeCopy(I.FileName, strnlen(I.FileName, sizeof I.FileName), 0) + "\"");
    L.Add(FIELD_CONCISE, "", true, "%dx%d", I.Width, I.Height);
    if (I.ExposureTime <= 0.5) {
        L.Add(FIELD_CONCISE, "", I.ExposureTime != 0, "(1/%d)", ExposureDenominator(I.ExposureTime));
    } else {
        L.Add(FIELD_CONCISE, "", true, "(%1.1f)", (double)I.ExposureTime);
    }
    L.Add(FIELD_CONCISE, "", I.Aperture != 0, "f/%3.1f", (double)I.Aperture);
    L.Add(FIELD_CONCISE, "", I.FocalLength35mm != 0, "f(35)=%dmm", I.FocalLength35mm);
    L.Add(FIELD_CONCISE, "", I.FlashUsed >= 0 && (I.FlashUsed & 1), "(flash)");
    L.Add(FIELD_CONCISE, "", I.IsColor == 0, "(bw)");
}

}  // namespace

std::vector<ReportField> ListReportFields(unsigned Wanted)
{
    std::vector<ReportField> Fields;
    Fields.reserve(48);
    FieldList L(Wanted, &Fields);
    ListFileAndCamera(L);
    ListFlashLensExposure(L);
    ListModes(L);
    ListProcessGpsComment(L);
    ListConcise(L);
    return Fields;
}

void ShowImageInfo(int ShowFileInfo)
{
    for (const ReportField &F : ListReportFields(FIELD_REPORT | (ShowFileInfo ? FIELD_FILE_LINE : 0))) {
        if (!F.Present) continue;
        fputs(F.Label, stdout);
        fwrite(F.Text.data(), 1, F.Text.size(), stdout);
        putchar('\n');
    }
}

void ShowConciseImageInfo(void)
{
    const char *Gap = "";
    for (const ReportField &F : ListReportFields(FIELD_CONCISE)) {
        if (!F.Present) continue;
        fputs(Gap, stdout);
        fwrite(F.Text.data(), 1, F.Text.size(), stdout);
        Gap = " ";
    }
    putchar('\n');
}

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
    {1, "Daylight"}, {2, "Fluorescent"}, {3, "Incandescent"}, {4, "Flash"}, {9, "Fine weather"},
    {11, "Shade"},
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

// Appends Value as "%d" prints it.
void AppendDecimal(std::string *Text, int Value)
{
    char Digits[12];
    size_t n = sizeof Digits;
    unsigned v = Value < 0 ? 0u - unsigned(Value) : unsigned(Value);
    do {
        Digits[--n] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (Value < 0) Digits[--n] = '-';
    Text->append(Digits + n, sizeof Digits - n);
}

// Appends Len bytes of Value made terminal-safe (the safe copy is never
// longer).
void AppendSafe(std::string *Text, const char *Value, size_t Len, int Flags)
{
    size_t At = Text->size();
    Text->resize(At + Len + 1);
    Text->resize(At + MakeTerminalSafe(&(*Text)[At], Value, Len, Flags));
}

// The list being made, in the elements of a list made before, whose texts
// keep their buffers. Each field is added with its printer, label and
// presence; a field no printer in Wanted shows is left out, and a text is
// formed only for a field that is present and wanted.
class FieldList {
  public:
    FieldList(unsigned Wanted, std::vector<ReportField> *Out) : Wanted(Wanted), Out(Out) {}
    // Drops the elements left over from the list before.
    void Done() { Out->resize(Count); }

    bool Wants(unsigned Shown) const { return (Wanted & Shown) != 0; }

    // Adds a field; its text, empty, for the caller to fill when it is
    // wanted and present, otherwise null.
    std::string *Begin(unsigned Shown, const char *Label, bool Present)
    {
        if (!Wants(Shown)) return nullptr;
        std::string &Text = Next(Shown, Label, Present);
        return Present ? &Text : nullptr;
    }

    // A field whose text printf forms.
    __attribute__((format(printf, 5, 6))) void Add(unsigned Shown, const char *Label, bool Present,
                                                   const char *Format, ...)
    {
        std::string *Text = Begin(Shown, Label, Present);
        if (!Text) return;
        char Buf[128];
        va_list Args;
        va_start(Args, Format);
        int n = vsnprintf(Buf, sizeof Buf, Format, Args);
        va_end(Args);
        if (n <= 0) return;
        if (size_t(n) < sizeof Buf) {
            Text->assign(Buf, size_t(n));
            return;
        }
        // Only numbers far out of range come this long.
        Text->resize(size_t(n) + 1);
        va_start(Args, Format);
        vsnprintf(&(*Text)[0], Text->size(), Format, Args);
        va_end(Args);
        Text->resize(size_t(n));
    }

    // A field whose text is Len bytes of Value, made terminal-safe.
    void AddText(unsigned Shown, const char *Label, bool Present, const char *Value, size_t Len,
                 int Flags = 0)
    {
        if (std::string *Text = Begin(Shown, Label, Present)) AppendSafe(Text, Value, Len, Flags);
    }

    // A field whose text is a text field of the record, as far as its
    // buffer reaches.
    template <size_t N> void AddText(unsigned Shown, const char *Label, bool Present, const char (&Field)[N])
    {
        AddText(Shown, Label, Present, Field, strnlen(Field, N));
    }

    // A field whose text is Value and then More (either may be null).
    void AddFixed(unsigned Shown, const char *Label, bool Present, const char *Value,
                  const char *More = nullptr)
    {
        std::string *Text = Begin(Shown, Label, Present);
        if (Text && Value) *Text += Value;
        if (Text && More) *Text += More;
    }

  private:
    // The next element, with an empty text.
    std::string &Next(unsigned Shown, const char *Label, bool Present)
    {
        if (Count == Out->size()) Out->emplace_back();
        ReportField &F = (*Out)[Count++];
        F.Shown = Shown;
        F.Label = Label;
        F.Present = Present;
        F.Text.clear();
        return F.Text;
    }

    unsigned Wanted;
    std::vector<ReportField> *Out;
    size_t Count = 0;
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
        L.AddFixed(FIELD_FILE_LINE, "File date    : ", true, Date);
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
    L.AddFixed(FIELD_REPORT, "Orientation  : ", Turned, Turned ? OrientTab[I.Orientation] : "");
    L.AddFixed(FIELD_REPORT, "Color/bw     : ", I.IsColor == 0, "Black and white");
}

// The flash, the lens and the exposure values.
void ListFlashLensExposure(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    if (I.FlashUsed >= 0 && (I.FlashUsed & 1)) {
        const char *Desc = NameOf(FlashNames, I.FlashUsed);
        L.AddFixed(FIELD_REPORT, "Flash used   : ", true, "Yes", Desc);
    } else {
        const char *Auto = I.FlashUsed == 0x18 ? " (auto)" : nullptr;
        L.AddFixed(FIELD_REPORT, "Flash used   : ", I.FlashUsed >= 0, "No", Auto);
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
    const bool Timed = I.ExposureTime != 0;
    const double Time = I.ExposureTime;
    const int Fraction = ExposureDenominator(I.ExposureTime);
    if (I.ExposureTime < 0.010) {
        L.Add(FIELD_REPORT, "Exposure time: ", Timed, "%6.4f s  (1/%d)", Time, Fraction);
    } else if (I.ExposureTime <= 0.5) {
        L.Add(FIELD_REPORT, "Exposure time: ", Timed, "%5.3f s  (1/%d)", Time, Fraction);
    } else {
        L.Add(FIELD_REPORT, "Exposure time: ", Timed, "%5.3f s ", Time);
    }
    L.Add(FIELD_REPORT, "Aperture     : ", I.Aperture != 0, "f/%3.1f", (double)I.Aperture);
    if (I.FocusDistance < 0) {
        L.AddFixed(FIELD_REPORT, "Focus dist.  : ", true, "Infinite");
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
    L.AddFixed(FIELD_REPORT, Label, Desc != nullptr, Desc);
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
    L.AddFixed(FIELD_REPORT, "Focus range  : ", I.FocusRange != 0, Range);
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
        L.AddFixed(FIELD_REPORT, CommentLabel, false, "");
        return;
    }
    for (size_t a = 0;;) {
        const char *Nl = static_cast<const char *>(memchr(Text + a, '\n', Len - a));
        size_t End = Nl ? size_t(Nl - Text) : Len;
        L.AddText(FIELD_REPORT, CommentLabel, true, Text + a, End - a, SAFE_KEEP_LF_TAB);
        if (!Nl) break;
        a = End + 1;
        if (a == Len) {
            L.AddFixed(FIELD_REPORT, "", true, "");
            break;
        }
    }
}

// The JPEG process, the GPS position and the comment.
void ListProcessGpsComment(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    const char *Process = NameOf(ProcessNames, I.JpegProcess);
    L.AddFixed(FIELD_REPORT, "Jpeg process : ", I.JpegProcess != M_SOF0, Process ? Process : "Unknown");

    L.AddText(FIELD_REPORT, "GPS Latitude : ", I.HasGps != 0, I.GpsLatitude);
    L.AddText(FIELD_REPORT, "GPS Longitude: ", I.HasGps != 0, I.GpsLongitude);
    // A sign character (blank above sea level) and the metres behind it;
    // either missing, no line.
    bool Altitude = I.HasGps && I.GpsAltitude[0] && I.GpsAltitude[1];
    L.AddText(FIELD_REPORT, "GPS Altitude : ", Altitude, I.GpsAltitude);

    ListComment(L);
}

// The concise line's words: the quoted name, the size, and what of the
// exposure, the lens and the flash is known.
void ListConcise(FieldList &L)
{
    const ImageInfoRecord &I = ImageInfo;
    if (!L.Wants(FIELD_CONCISE)) return;
    if (std::string *Name = L.Begin(FIELD_CONCISE, "", true)) {
        *Name += '"';
        AppendSafe(Name, I.FileName, strnlen(I.FileName, sizeof I.FileName), 0);
        *Name += '"';
    }
    if (std::string *Size = L.Begin(FIELD_CONCISE, "", true)) {
        AppendDecimal(Size, I.Width);
        *Size += 'x';
        AppendDecimal(Size, I.Height);
    }
    if (I.ExposureTime <= 0.5) {
        if (std::string *Time = L.Begin(FIELD_CONCISE, "", I.ExposureTime != 0)) {
            *Time += "(1/";
            AppendDecimal(Time, ExposureDenominator(I.ExposureTime));
            *Time += ')';
        }
    } else {
        L.Add(FIELD_CONCISE, "", true, "(%1.1f)", (double)I.ExposureTime);
    }
    L.Add(FIELD_CONCISE, "", I.Aperture != 0, "f/%3.1f", (double)I.Aperture);
    if (std::string *Focal = L.Begin(FIELD_CONCISE, "", I.FocalLength35mm != 0)) {
        *Focal += "f(35)=";
        AppendDecimal(Focal, I.FocalLength35mm);
        *Focal += "mm";
    }
    L.AddFixed(FIELD_CONCISE, "", I.FlashUsed >= 0 && (I.FlashUsed & 1), "(flash)");
    L.AddFixed(FIELD_CONCISE, "", I.IsColor == 0, "(bw)");
}

}  // namespace

void ListReportFields(unsigned Wanted, std::vector<ReportField> *Fields)
{
    FieldList L(Wanted, Fields);
    ListFileAndCamera(L);
    ListFlashLensExposure(L);
    ListModes(L);
    ListProcessGpsComment(L);
    ListConcise(L);
    L.Done();
}

// The printers keep their list and their output from file to file, so that
// the texts' buffers are made once.
static std::vector<ReportField> Shown;
static std::string Printed;

void ShowImageInfo(int ShowFileInfo)
{
    ListReportFields(FIELD_REPORT | (ShowFileInfo ? FIELD_FILE_LINE : 0), &Shown);
    Printed.clear();
    for (const ReportField &F : Shown) {
        if (!F.Present) continue;
        Printed += F.Label;
        Printed += F.Text;
        Printed += '\n';
    }
    fwrite(Printed.data(), 1, Printed.size(), stdout);
}

void ShowConciseImageInfo(void)
{
    ListReportFields(FIELD_CONCISE, &Shown);
    Printed.clear();
    bool First = true;
    for (const ReportField &F : Shown) {
        if (!F.Present) continue;
        if (!First) Printed += ' ';
        First = false;
        Printed += F.Text;
    }
    Printed += '\n';
    fwrite(Printed.data(), 1, Printed.size(), stdout);
}

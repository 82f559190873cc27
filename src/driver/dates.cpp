// Date and time changes: the date options of the command line, the rewrite
// of the Exif date fields and the file time taken from the Exif time.
//
// Two kinds of conversion are kept apart here. An Exif date is the camera's
// wall-clock reading, without a zone. Shifting it (-ta, -da) and carrying an
// out-of-range field into the next one (-ds) is plain calendar arithmetic,
// done zone-free (timegm/gmtime), so that daylight-saving changes of the
// machine's zone neither add an hour nor move times out of a skipped hour.
// Turning a date into a real point in time, or back (-ts, -ft; -dsft through
// FileTimeAsString), uses the machine's local time (mktime/localtime).
//
// Dates before 1970-01-01 00:00:00 and after 9999-12-31 23:59:59 cannot be
// converted; the all-zero date of a camera with an unset clock is one of
// them. The -ds path for a year before 1970 writes its text unconverted.
#include "tarvo.h"
#include "iptc.h"
#include "jpgfile.h"
#include "xmp.h"

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

// 9999-12-31 23:59:59 as zone-free seconds: the last moment whose Exif text
// still has a four-digit year.
static const long long LastWallClockSecond = 253402300799LL;

// Numbers read from dates and adjustments are held to this size, so that
// the field arithmetic below (year - 1900, hours * 3600) cannot overflow.
static const long NumberLimit = 999999999L;

//--------------------------------------------------------------------------
// Reads a decimal number the way the "%d" input conversion does: blanks
// skipped, an optional sign, at least one digit. Advances *p past it and
// returns 1, or returns 0 with *p unchanged. Values beyond NumberLimit are
// held at the limit.
static int ScanNumber(const char **p, long *Value)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') s++;
    int Negative = 0;
    if (*s == '+' || *s == '-') {
        Negative = (*s == '-');
        s++;
    }
    if (*s < '0' || *s > '9') return 0;
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v < NumberLimit) v = v * 10 + (*s - '0');
        if (v > NumberLimit) v = NumberLimit;
        s++;
    }
    *Value = Negative ? -v : v;
    *p = s;
    return 1;
}

// Reads numbers separated by the given characters (0 in Seps stands for
// "any one character"), as far as the text fits. Returns how many were read.
static int ScanNumbers(const char *Text, long *Values, int Count, const char *Seps)
{
    const char *p = Text;
    for (int i = 0; i < Count; i++) {
        if (i > 0) {
            char Sep = Seps[i - 1];
            if (*p == '\0') return i;
            if (Sep != 0 && *p != Sep) return i;
            p++;
        }
        if (!ScanNumber(&p, &Values[i])) return i;
    }
    return Count;
}

// Zone-free seconds of a broken-down wall-clock time, or -1 when it lies
// outside 1970..9999. The time is not changed.
static long long WallClockSeconds(const struct tm *t)
{
    struct tm Copy = *t;
    errno = 0;
    time_t s = timegm(&Copy);
    if (s == (time_t)-1) return -1;
    if ((long long)s < 0 || (long long)s > LastWallClockSecond) return -1;
    return (long long)s;
}

// A normalised broken-down time as Exif text. Returns 0, leaving Text
// empty, unless the text has exactly 19 characters (a four-digit year).
static int FormatExifDate(const struct tm *t, char Text[20])
{
    Text[0] = '\0';
    if (t->tm_year < 0 - 1900 || t->tm_year > 9999 - 1900) return 0;
    char Buf[80];
    int Len = snprintf(Buf, sizeof(Buf), "%04d:%02d:%02d %02d:%02d:%02d", t->tm_year + 1900,
                       t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    if (Len != 19) return 0;
    memcpy(Text, Buf, 20);
    return 1;
}

// The Exif text of zone-free seconds. Returns 0 when the time is outside
// 1970..9999, leaving Text empty.
static int WallClockText(long long Seconds, char Text[20])
{
    Text[0] = '\0';
    if (Seconds < 0 || Seconds > LastWallClockSecond) return 0;
    time_t s = (time_t)Seconds;
    struct tm t;
    if (!gmtime_r(&s, &t)) return 0;
    return FormatExifDate(&t, Text);
}

// Calendar time of a broken-down local time, or -1 when it cannot be
// represented in 1970..9999. The time is normalised as mktime does.
static time_t LocalSeconds(struct tm *t)
{
    t->tm_isdst = -1;
    time_t s = mktime(t);
    if (s == (time_t)-1 || s < 0) return -1;
    if (t->tm_year > 9999 - 1900) return -1;
    return s;
}

// The Exif text of a calendar time in local time. Returns 0 when the local
// year has more than four digits or the conversion fails.
static int LocalText(time_t Seconds, char Text[20])
{
    Text[0] = '\0';
    struct tm t;
    if (!localtime_r(&Seconds, &t)) return 0;
    return FormatExifDate(&t, Text);
}

//--------------------------------------------------------------------------
// An Exif date text ("2005:06:15 12:30:00"; any one character between year,
// month, day and hour, ":" between hour, minute and second) into a
// broken-down time. Returns 1, or 0 when the text has not that form.
int Exif2tm(struct tm *timeptr, const char *ExifTime)
{
    memset(timeptr, 0, sizeof(*timeptr));
    long v[6];
    if (ScanNumbers(ExifTime, v, 6, "\0\0\0::") != 6) return 0;
    timeptr->tm_year = (int)(v[0] - 1900);
    timeptr->tm_mon = (int)(v[1] - 1);
    timeptr->tm_mday = (int)v[2];
    timeptr->tm_hour = (int)v[3];
    timeptr->tm_min = (int)v[4];
    timeptr->tm_sec = (int)v[5];
    timeptr->tm_isdst = -1;
    return 1;
}

// Whether typed date and time fields each lie in their calendar range: a
// month of the year, a day of that month, an hour, minute and second of
// the clock. Nothing is carried into the next field.
static int InCalendarRange(const long v[6])
{
    static const int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (v[1] < 1 || v[1] > 12 || v[2] < 1) return 0;
    long Year = v[0];
    int Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    long Days = MonthDays[v[1] - 1] + (v[1] == 2 && Leap ? 1 : 0);
    return v[2] <= Days && v[3] >= 0 && v[3] <= 23 && v[4] >= 0 && v[4] <= 59 && v[5] >= 0 && v[5] <= 59;
}

// A date given on the command line, "yyyy:mm:dd", "yyyy:mm:dd/hh:mm" or
// "yyyy:mm:dd/hh:mm:ss", as zone-free seconds. Only -da uses it, and only
// for the difference of two such dates, which is then pure wall-clock time.
time_t ParseCmdDate(char *DateSpecified)
{
    long v[6] = {0, 0, 0, 0, 0, 0};
    int n = ScanNumbers(DateSpecified, v, 6, "::/::");
    if (n != 3 && n != 5 && n != 6) ErrFatal("Could not parse specified date");
    if (!InCalendarRange(v)) ErrFatal("Specified time is invalid or out of range");
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = (int)(v[0] - 1900);
    t.tm_mon = (int)(v[1] - 1);
    t.tm_mday = (int)v[2];
    t.tm_hour = (int)v[3];
    t.tm_min = (int)v[4];
    t.tm_sec = (int)v[5];
    long long s = WallClockSeconds(&t);
    if (s < 0) ErrFatal("Specified time is invalid or out of range");
    return (time_t)s;
}

// Stores a nonzero adjustment, refusing a second one.
static void SetTimeAdjust(long long Seconds)
{
    if (ExifTimeAdjust != 0) ErrFatal("Can only use one of -da or -ta options at once");
    if (Seconds > INT_MAX || Seconds < -(long long)INT_MAX)
        ErrFatal("Time adjustment out of range");
    ExifTimeAdjust = (int)Seconds;
}

// -ta: "+h", "+h:mm" or "+h:mm:ss" (or "-"), no range check on the fields.
void ParseTimeAdjustOption(const char *arg)
{
    if (arg[0] != '+' && arg[0] != '-') ErrFatal("Error: -ta must be followed by +/- and a time");
    long v[3] = {0, 0, 0};
    if (ScanNumbers(arg + 1, v, 3, "::") < 1)
        ErrFatal("Error: -ta must be immediately followed by time");
    long long Seconds = (long long)v[0] * 3600 + (long long)v[1] * 60 + v[2];
    if (arg[0] == '-') Seconds = -Seconds;
    SetTimeAdjust(Seconds);
}

// -da: "-da<new date>-<old date>"; the adjustment is new minus old.
void ParseDateAdjustOption(char *arg)
{
    long long NewDate = (long long)ParseCmdDate(arg + 3);
    char *Second = strchr(arg + 1, '-');
    if (Second == nullptr) ErrFatal("Must specifiy second date for -da option");
    long long OldDate = (long long)ParseCmdDate(Second + 1);
    SetTimeAdjust(NewDate - OldDate);
}

// -ds: the leading 4 to 10 characters of a date "YYYY:MM:DD".
void ParseDateSetOption(const char *arg)
{
    static const char Template[] = "0000:01:01";
    snprintf(DateSet, sizeof(DateSet), "%s", Template);
    int Chars = 0;
    int Valid = 1;
    for (int i = 0; arg[i] != '\0'; i++) {
        if (i >= 10) {
            Valid = 0;
            break;
        }
        char c = arg[i];
        int Fits = (Template[i] == ':') ? (c == ':') : (c >= '0' && c <= '9');
        if (!Fits) {
            Valid = 0;
            break;
        }
        DateSet[i] = c;
        Chars++;
    }
    if (!Valid || Chars < 4) ErrFatal("Date must be in format YYYY, YYYY:MM, or YYYY:MM:DD");
    // A month or day that is typed, or the first digit of one, must be
    // one of the calendar's.
    long v[6] = {0, 1, 1, 0, 0, 0};
    for (int i = 0; i < 4; i++) v[0] = v[0] * 10 + (DateSet[i] - '0');
    if (Chars >= 7) v[1] = (DateSet[5] - '0') * 10 + (DateSet[6] - '0');
    if (Chars >= 10) v[2] = (DateSet[8] - '0') * 10 + (DateSet[9] - '0');
    if ((Chars == 6 && DateSet[5] > '1') || (Chars == 9 && DateSet[8] > '3') || !InCalendarRange(v)) {
        ErrFatal("Date specified is out of range");
    }
    DateSetChars = Chars;
}

// The text -ts writes for the moment TimeSetFor: the fields as typed.
static char TimeSetText[20];
static time_t TimeSetFor;

// -ts: "-tsyyyy:mm:dd-hh:mm:ss", a moment in local time. Any valid moment
// is taken, the epoch's first second too (given apart from the value).
void ParseTimeSetOption(char *arg)
{
    char *Dash = strchr(arg + 1, '-');
    if (Dash != nullptr) *Dash = ' ';
    struct tm t;
    if (!Exif2tm(&t, arg + 3))
        ErrFatal("-ts option must be followed by time in format yyyy:mmm:dd-hh:mm:ss\n"
                 "Example: tarvo -ts2001:01:01-12:00:00 foo.jpg");
    long v[6] = {t.tm_year + 1900L, t.tm_mon + 1L, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    if (!InCalendarRange(v) || !FormatExifDate(&t, TimeSetText)) ErrFatal("Time specified is out of range");
    time_t s = LocalSeconds(&t);
    if (s == (time_t)-1) ErrFatal("Time specified is out of range");
    ExifTimeSet = s;
    TimeSetFor = s;
    ExifTimeSetGiven = 1;
}

//--------------------------------------------------------------------------
// A date of the file that cannot be changed: an error of the file.
static void ReportUnconvertible(const char *Text)
{
    printf("Error: Time '%s': cannot convert to Unix time\n", SafeName(Text));
    NoteFileError();
}

static int ConversionFailed(void)
{
    ReportUnconvertible(ImageInfo.DateTime);
    DiscardData();
    return 0;
}

// The new text of one date under -ds and an adjustment: the -ds date over
// the start of Date, then the shift. Date (20 bytes, ends with a zero)
// keeps the text as the -ds date left it. Returns 0 when it cannot be
// converted.
static int ChangedDateBy(char *Date, char NewText[20], long long Adjust)
{
    if (DateSetChars > 0) {
        int Chars = DateSetChars < 10 ? DateSetChars : 10;
        memcpy(Date, DateSet, (size_t)Chars);
        int Year = 0;
        for (int i = 0; i < 4; i++) Year = Year * 10 + (DateSet[i] - '0');
        if (Year < 1970) {
            // Before the range of the conversion: the text as it stands.
            if (strlen(Date) != 19) return 0;
            memcpy(NewText, Date, 20);
            return 1;
        }
    }
    struct tm t;
    if (!Exif2tm(&t, Date)) return 0;
    long long s = WallClockSeconds(&t);
    if (s < 0) return 0;
    return WallClockText(s + Adjust, NewText);
}

// The same with the adjustment of -ta or -da.
static int ChangedDate(char *Date, char NewText[20])
{
    return ChangedDateBy(Date, NewText, ExifTimeAdjust);
}

// The offsets, in the section's data, of the recorded date values of the
// block they were read from; a value too close to the block's end to hold
// a date is left out. Returns the section's data (null when no block owns
// the positions) and sets *Count.
static unsigned char *DateValues(unsigned Offsets[MAX_DATE_COPIES], int *Count)
{
    *Count = 0;
    JpegSection *Exif = ExifPosSection();
    if (Exif == nullptr || Exif->Data == nullptr) return nullptr;
    int Recorded = ImageInfo.DateTimeTagCount;
    if (Recorded > MAX_DATE_COPIES) Recorded = MAX_DATE_COPIES;
    for (int i = 0; i < Recorded; i++) {
        long long Off = 8 + (long long)ImageInfo.DateTimeTagPos[i];
        if (Off < 8 || !ByteView(Exif->Data, Exif->Size).Holds((uint64_t)Off, 19)) continue;
        Offsets[(*Count)++] = (unsigned)Off;
    }
    return Exif->Data;
}

// The new text of -ts or -dsft, the same for every copy of the moment:
// -ts's fields as typed (a local time that the clock skips keeps its
// text), else the file's time with the -ds date over it and the shift.
// Given gets the text that was converted, to be named when it cannot be.
static int SetText(char NewText[20], char Given[20])
{
    if (ExifTimeSetGiven) {
        memcpy(Given, ImageInfo.DateTime, 20);
        if (TimeSetText[0] && ExifTimeSet == TimeSetFor) {
            memcpy(NewText, TimeSetText, 20);
            return 1;
        }
        return LocalText(ExifTimeSet, NewText);
    }
    FileTimeAsString(Given);
    Given[19] = '\0';
    return ChangedDate(Given, NewText);
}

// -ts, -dsft: one new text for every recorded date value.
static int SetAllDates(int *Modified)
{
    char NewText[20], Given[20];
    if (!SetText(NewText, Given)) {
        memcpy(ImageInfo.DateTime, Given, 20);
        return ConversionFailed();
    }

    unsigned Offsets[MAX_DATE_COPIES];
    int Count;
    unsigned char *Data = DateValues(Offsets, &Count);
    for (int i = 0; i < Count; i++) memcpy(Data + Offsets[i], NewText, 19);
    memcpy(ImageInfo.DateTime, NewText, 20);
    if (Count) *Modified = 1;
    return 1;
}

// -ta, -da, -ds: every recorded date value changes from its own text (the
// time of the last edit is often later than that of the taking), and so
// does the file's date, DateTime, which renaming and -ft use. A value that
// cannot be converted is named (equal texts once) and left as it is; when
// none could be changed the file's processing ends.
static int ShiftEachDate(int *Modified)
{
    unsigned Offsets[MAX_DATE_COPIES];
    int Count;
    unsigned char *Data = DateValues(Offsets, &Count);
    int Written = 0;
    int Failed = 0;                        // how many texts failed, each named once
    char FailedText[MAX_DATE_COPIES][20];
    for (int i = 0; i < Count; i++) {
        char Date[20], NewText[20];
        memcpy(Date, Data + Offsets[i], 19);
        Date[19] = '\0';
        if (ChangedDate(Date, NewText)) {
            memcpy(Data + Offsets[i], NewText, 19);
            Written = 1;
            continue;
        }
        int Seen = 0;
        for (int k = 0; k < Failed; k++) Seen |= strcmp(FailedText[k], Date) == 0;
        if (!Seen) {
            ReportUnconvertible(Date);
            memcpy(FailedText[Failed++], Date, 20);
        }
    }

    // DateTime holds the text of one of the values above, whose failure
    // has been named already.
    char Date[20], NewText[20];
    memcpy(Date, ImageInfo.DateTime, 20);
    if (ChangedDate(Date, NewText)) {
        memcpy(ImageInfo.DateTime, NewText, 20);
    } else if (Count == 0) {
        memcpy(ImageInfo.DateTime, Date, 20);
        return ConversionFailed();
    }

    if (Failed && !Written) {
        DiscardData();
        return 0;
    }
    if (Written) *Modified = 1;
    return 1;
}

//--------------------------------------------------------------------------
// The copies of the moment outside the Exif block: the dates of the XMP
// packet and the IPTC data sets.

// What the date options do to one copy.
struct CopyChange {
    int Set;               // -ts, -dsft: every copy gets SetText
    char SetText[20];
    char Refused[20];      // the copy that cannot be moved
    char Named[MAX_DATE_COPIES][20];   // the copies named as unconvertible
    int NamedCount;
};

static int ExifTextConvertible(const char *Text)
{
    struct tm t;
    return Exif2tm(&t, Text) && WallClockSeconds(&t) >= 0;
}

static int ChangeCopy(const char *Old, int HasTime, char *New, void *Ctx)
{
    CopyChange *C = static_cast<CopyChange *>(Ctx);
    if (C->Set) {
        memcpy(New, C->SetText, 20);
        return MomentChanged;
    }
    // A date without a time of day is not shifted; -ds sets it.
    if (!HasTime && DateSetChars == 0) return MomentKept;
    char Date[20];
    memcpy(Date, Old, 20);
    if (ChangedDateBy(Date, New, HasTime ? ExifTimeAdjust : 0)) return MomentChanged;
    if (!ExifTextConvertible(Old)) {
        int Seen = 0;
        for (int k = 0; k < C->NamedCount; k++) Seen |= strcmp(C->Named[k], Old) == 0;
        if (!Seen) {
            ReportUnconvertible(Old);
            if (C->NamedCount < MAX_DATE_COPIES) memcpy(C->Named[C->NamedCount++], Old, 20);
        }
        return MomentKept;
    }
    memcpy(C->Refused, Old, 20);
    return MomentRefused;
}

// Every XMP and IPTC copy of the moment, moved as Edit says. Returns 0
// (the file's processing ends, nothing of it changed) when one cannot be
// moved; *Changed is set when any was.
static int EditMomentCopies(const MomentEdit &Edit, const char *Refused, int *Changed)
{
    for (int i = 0; i < SectionCount(); i++) {
        JpegSection *Sec = SectionAt(i);
        int r = 0;
        if (IsXmpSection(Sec)) r = EditXmpMoments(Sec, Edit);
        else if (Sec->Type == M_IPTC && Sec->Data) r = EditIptcMoments(Sec->Data, Sec->Size, Edit);
        if (r == MomentRefused) {
            if (Refused && Refused[0]) {
                printf("Error: Time '%s' cannot be moved there, file '%s' not changed\n", SafeName(Refused),
                       SafeName(ImageInfo.FileName));
            } else {
                printf("Error: XMP packet of '%s' would outgrow its segment, file not changed\n",
                       SafeName(ImageInfo.FileName));
            }
            NoteFileError();
            DiscardData();
            return 0;
        }
        if (r == 1) *Changed = 1;
    }
    return 1;
}

static int MoveDateCopies(int *Changed)
{
    CopyChange C;
    memset(&C, 0, sizeof C);
    if (ExifTimeSetGiven || FileTimeToExif) {
        C.Set = 1;
        char Given[20];
        if (!SetText(C.SetText, Given)) return 1;   // named by the Exif step
    }
    MomentEdit Edit = {ChangeCopy, &C, nullptr};
    return EditMomentCopies(Edit, C.Refused, Changed);
}

void TakeCaptureMoment(void)
{
    if (ImageInfo.HasDateTimeOriginal) return;
    char Moment[20];
    int Found = 0;
    for (int i = 0; i < SectionCount() && !Found; i++) Found = XmpCaptureMoment(SectionAt(i), Moment);
    for (int i = 0; i < SectionCount() && !Found; i++) {
        JpegSection *Sec = SectionAt(i);
        if (Sec->Type == M_IPTC && Sec->Data) Found = IptcCaptureMoment(Sec->Data, Sec->Size, Moment);
    }
    if (!Found) return;
    memcpy(ImageInfo.DateTime, Moment, 20);
    ImageInfo.MomentFromCopies = 1;
}

static int ChangeDates(int *Modified);

// Pipeline step: the date changes of the command line, on the recorded
// date values of the Exif block and on DateTime, and on the copies of the
// moment in XMP and IPTC. DateTime taken from a copy is taken again from
// the copy as it now reads.
int DoExifDateChange(int *Modified)
{
    int Goes = ChangeDates(Modified);
    if (Goes && ImageInfo.MomentFromCopies) TakeCaptureMoment();
    return Goes;
}

static int ChangeDates(int *Modified)
{
    int CopiesChanged = 0;
    if (!MoveDateCopies(&CopiesChanged)) return 0;
    if (CopiesChanged) *Modified = 1;
    if (ImageInfo.DateTimeTagCount <= 0) {
        if (!CopiesChanged) {
            printf("File '%s' contains no Exif timestamp to change\n", SafeName(ImageInfo.FileName));
        }
        return 1;
    }
    ImageInfo.DateTime[sizeof(ImageInfo.DateTime) - 1] = '\0';
    if (ExifTimeSetGiven || FileTimeToExif) return SetAllDates(Modified);
    return ShiftEachDate(Modified);
}

// -tz: "+hh:mm", "-hh:mm" or "Z" (+00:00), hours up to 14.
void ParseTimeZoneOption(const char *arg)
{
    if (strcmp(arg, "Z") == 0) arg = "+00:00";
    int Ok = strlen(arg) == 6 && (arg[0] == '+' || arg[0] == '-') && arg[3] == ':';
    for (int i : {1, 2, 4, 5}) Ok = Ok && arg[i] >= '0' && arg[i] <= '9';
    if (Ok) {
        int Hours = (arg[1] - '0') * 10 + (arg[2] - '0');
        int Minutes = (arg[4] - '0') * 10 + (arg[5] - '0');
        Ok = Hours <= 14 && Minutes <= 59;
    }
    if (!Ok) ErrFatal("Error: -tz must be followed by +hh:mm, -hh:mm or Z");
    memcpy(ZoneSet, arg, 6);
    ZoneSet[6] = '\0';
}

int DoTimeZoneChange(int *Modified)
{
    int CopiesChanged = 0;
    MomentEdit Edit = {nullptr, nullptr, ZoneSet};
    if (!EditMomentCopies(Edit, nullptr, &CopiesChanged)) return 0;
    if (CopiesChanged) *Modified = 1;
    return SetExifZones(ZoneSet, Modified);
}

// Pipeline step: the file's access and modification time become its Exif
// time, in local time.
int DoExif2FileTime(const char *FileName)
{
    if (ImageInfo.DateTimeTagCount <= 0 && !ImageInfo.MomentFromCopies) {
        printf("File '%s' contains no Exif timestamp\n", SafeName(FileName));
        return 1;
    }
    ImageInfo.DateTime[sizeof(ImageInfo.DateTime) - 1] = '\0';
    struct tm t;
    if (!Exif2tm(&t, ImageInfo.DateTime)) return ConversionFailed();
    // The wall-clock range test first, so that the all-zero date fails
    // whatever the zone.
    if (WallClockSeconds(&t) < 0) return ConversionFailed();
    time_t s = LocalSeconds(&t);
    if (s == (time_t)-1) return ConversionFailed();

    if (!SetFileTimes(s)) {
        printf("Error: Could not change time of file '%s'\n", SafeName(FileName));
        NoteFileError();
    } else if (!Quiet) {
        printf("%s\n", SafeName(FileName));
    }
    return 1;
}

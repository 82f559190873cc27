// Date and time changes: the -ta, -da, -ds and -ts options, the Exif date
// rewrite with its normalisation and zone-free shifts, and -ft.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exif.h"
#include "jpgfile.h"
#include "tarvo.h"
#include "testutil.h"

namespace {

using tu::TzScope;

// A regular expression matching the text literally.
std::string Re(const std::string &text)
{
    // The messages are matched as regular expressions, in which the '+' of "+/-" would otherwise
    // mean a repetition.
    std::string r;
    for (char c : text) {
        if (strchr(".[]{}()\\*+?^$|", c)) r += '\\';
        r += c;
    }
    return r;
}

// The expected moments come from timegm, which ignores the TZ setting, so they do not depend on
// the zone a test has chosen. The month is given as 1 to 12.
time_t Utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

//--------------------------------------------------------------------------
TEST(DateExif2tm, ReadsTheSixFields)
{
    // Fields are those of struct tm: 2005:06:15 gives the year 105 (from 1900) and the month 5
    // (from 0). The zero date therefore reads as -1900 and -1, and the huge year is held at
    // 999999999 before 1900 is taken off.
    struct Row {
        const char *text;
        int ok, year, mon, mday, hour, min, sec;
    } rows[] = {
        {"2005:06:15 12:30:00", 1, 105, 5, 15, 12, 30, 0},
        {"2005-06-15 12:30:00", 1, 105, 5, 15, 12, 30, 0},
        {"2005:06:15-12:30:00", 1, 105, 5, 15, 12, 30, 0},
        {" 2005:6:5 1:2:3", 1, 105, 5, 5, 1, 2, 3},
        // The form is there; whether it converts is decided later.
        {"0000:00:00 00:00:00", 1, -1900, -1, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0, 0},
        {"                   ", 0, 0, 0, 0, 0, 0, 0},
        {"2005:06:15 12-30:00", 0, 0, 0, 0, 0, 0, 0},
        {"2005:06:15 12:30", 0, 0, 0, 0, 0, 0, 0},
        {"2005:06:15", 0, 0, 0, 0, 0, 0, 0},
        // Huge numbers are held, not overflowed.
        {"99999999999999:1:1 0:0:0", 1, 999999999 - 1900, 0, 1, 0, 0, 0},
    };
    for (const Row &r : rows) {
        struct tm t;
        // The struct is filled with a pattern first, so a field the function forgot to set shows
        // up as a wrong number instead of a lucky zero.
        memset(&t, 0x55, sizeof(t));
        ASSERT_EQ(Exif2tm(&t, r.text), r.ok) << r.text;
        // After a refusal the contents of the struct are not looked at; callers may not rely on
        // them either.
        if (!r.ok) continue;
        EXPECT_EQ(t.tm_year, r.year) << r.text;
        EXPECT_EQ(t.tm_mon, r.mon) << r.text;
        EXPECT_EQ(t.tm_mday, r.mday) << r.text;
        EXPECT_EQ(t.tm_hour, r.hour) << r.text;
        EXPECT_EQ(t.tm_min, r.min) << r.text;
        EXPECT_EQ(t.tm_sec, r.sec) << r.text;
        // -1 leaves it to mktime to find out whether summer time applies.
        EXPECT_EQ(t.tm_isdst, -1) << r.text;
    }
}

//--------------------------------------------------------------------------
TEST(DateOptions, TimeAdjustAccepted)
{
    // Minutes may exceed 59, so "+0:90" is 5400 seconds, and the sign holds for the whole value
    // even when the hours are 0, as in "-0:0:7". The last row is the largest whole hour a 32-bit
    // int can hold: 596523 * 3600 = 2147482800.
    struct Row {
        const char *arg;
        int seconds;
    } rows[] = {
        {"+1", 3600}, {"-1:30", -5400}, {"+0:90", 5400}, {"+1:00:05", 3605},
        {"-0:0:7", -7}, {"+0", 0}, {"+2:", 7200}, {"+596523", 596523 * 3600},
    };
    for (const Row &r : rows) {
        // Without the reset the adjustment of the row before would make the next call end the
        // program.
        ResetBase();
        ParseTimeAdjustOption(r.arg);
        EXPECT_EQ(ExifTimeAdjust, r.seconds) << r.arg;
    }
    // An adjustment of 0 counts as none: a second one is still allowed.
    ResetBase();
    ParseTimeAdjustOption("+0");
    ParseTimeAdjustOption("+1");
    EXPECT_EQ(ExifTimeAdjust, 3600);
}

// One hour more than the largest accepted value, 596524 * 3600 = 2147486400, passes the int limit
// of 2147483647 and has to be refused instead of wrapping round.
TEST(DateOptions, TimeAdjustRefused)
{
    struct Row {
        const char *arg;
        const char *message;
    } rows[] = {
        {"1", "Error: -ta must be followed by +/- and a time"},
        {"", "Error: -ta must be followed by +/- and a time"},
        {"+", "Error: -ta must be immediately followed by time"},
        {"+x", "Error: -ta must be immediately followed by time"},
        {"-:30", "Error: -ta must be immediately followed by time"},
        // More seconds than the adjustment can hold.
        {"+596524", "Time adjustment out of range"},
        {"+99999999999999", "Time adjustment out of range"},
    };
    for (const Row &r : rows) {
        ResetBase();
        // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program,
        // and matches what the child wrote to stderr. Some messages bring an "Error: " of their
        // own, so the printed line then holds the word twice.
        EXPECT_EXIT(ParseTimeAdjustOption(r.arg), ::testing::ExitedWithCode(1),
                    Re(std::string("Error : ") + r.message))
            << r.arg;
    }
}

// Both options fill the same variable, so a nonzero value from either one blocks the other, in
// both orders.
TEST(DateOptions, SecondNonzeroAdjustmentRefused)
{
    const char *msg = "Can only use one of -da or -ta options at once";
    ResetBase();
    ParseTimeAdjustOption("+1");
    // The refused call happens in a child process; here the adjustment from "+1" stays in force
    // and serves the check of -da below too.
    EXPECT_EXIT(ParseTimeAdjustOption("+2"), ::testing::ExitedWithCode(1), Re(msg));
    // The function takes a pointer to writable characters, so the argument is an array and not a
    // literal.
    char da[] = "-da2005:01:01-2004:12:31";
    EXPECT_EXIT(ParseDateAdjustOption(da), ::testing::ExitedWithCode(1), Re(msg));
    ResetBase();
    char da2[] = "-da2005:01:01-2004:12:31";
    ParseDateAdjustOption(da2);
    EXPECT_EXIT(ParseTimeAdjustOption("-1"), ::testing::ExitedWithCode(1), Re(msg));
}

TEST(DateOptions, DateAdjustAccepted)
{
    // The result is the first date minus the second, as clock readings. In Helsinki the clock
    // skipped an hour on 2005:03:27, so 04:30 less 02:30 gives 7200 although just one hour really
    // passed.
    struct Row {
        const char *tz;
        const char *arg;
        int seconds;
    } rows[] = {
        {"UTC", "-da2005:01:01-2004:12:31", 86400},
        {"UTC", "-da2005:01:01/12:00-2005:01:01", 43200},
        {"UTC", "-da2005:01:01/12:00:30-2005:01:01", 43230},
        {"UTC", "-da2004:12:31-2005:01:01", -86400},
        // A whole day across a daylight-saving change is still a whole day.
        {"Europe/Helsinki", "-da2005:03:28-2005:03:27", 86400},
        {"Europe/Helsinki", "-da2005:03:27/04:30-2005:03:27/02:30", 7200},
        {"America/New_York", "-da2005:10:31-2005:10:30", 86400},
    };
    for (const Row &r : rows) {
        TzScope tz(r.tz);
        ResetBase();
        // The option needs writable text; the added 1 copies the terminating zero as well.
        std::vector<char> arg(r.arg, r.arg + strlen(r.arg) + 1);
        ParseDateAdjustOption(arg.data());
        EXPECT_EQ(ExifTimeAdjust, r.seconds) << r.tz << " " << r.arg;
    }
}

TEST(DateOptions, DateAdjustRefused)
{
    // A time must have at least hours and minutes, so "/12" fails to parse, while "24:00" parses
    // but is out of range. The last row has two valid dates whose distance of some 8000 years does
    // not fit the adjustment, which ends at about 68 years.
    struct Row {
        const char *arg;
        const char *message;
    } rows[] = {
        {"-da2005:01:01/12-2005:01:01", "Could not parse specified date"},
        {"-da2005:01-2005:01:01", "Could not parse specified date"},
        {"-da2005:01:01-2005", "Could not parse specified date"},
        {"-da2005:01:01", "Must specifiy second date for -da option"},
        {"-da1969:12:31-1970:01:01", "Specified time is invalid or out of range"},
        {"-da2005:01:01-0000:00:00", "Specified time is invalid or out of range"},
        {"-da2005:02:30-2005:01:01", "Specified time is invalid or out of range"},
        {"-da2005:01:01/24:00-2005:01:01", "Specified time is invalid or out of range"},
        {"-da2005:01:01-2005:13:01", "Specified time is invalid or out of range"},
        {"-da9999:01:01-1970:01:01", "Time adjustment out of range"},
    };
    for (const Row &r : rows) {
        TzScope tz("UTC");
        ResetBase();
        std::vector<char> arg(r.arg, r.arg + strlen(r.arg) + 1);
        EXPECT_EXIT(ParseDateAdjustOption(arg.data()), ::testing::ExitedWithCode(1),
                    Re(std::string("Error : ") + r.message))
            << r.arg;
    }
}

TEST(DateOptions, DateSetAccepted)
{
    // The typed characters lie over the front of a text whose month and day are 01. "2005:1"
    // replaces six characters of "2005:01:01" and so reads "2005:11:01". DateSetChars is the
    // number typed, which is how much of a file's date gets replaced.
    struct Row {
        const char *arg;
        const char *dateSet;
        int chars;
    } rows[] = {
        {"2005", "2005:01:01", 4},     {"2005:", "2005:01:01", 5},
        {"2005:0", "2005:01:01", 6},   {"2005:1", "2005:11:01", 6},
        {"2005:06", "2005:06:01", 7},  {"2005:06:", "2005:06:01", 8},
        {"2005:06:1", "2005:06:11", 9}, {"2005:06:15", "2005:06:15", 10},
        {"1965:06:15", "1965:06:15", 10},
    };
    for (const Row &r : rows) {
        ResetBase();
        ParseDateSetOption(r.arg);
        EXPECT_STREQ(DateSet, r.dateSet) << r.arg;
        EXPECT_EQ(DateSetChars, r.chars) << r.arg;
    }
}

TEST(DateOptions, DateSetRefused)
{
    // These fail on their form: a wrong length, a wrong separator or a character that is no digit.
    for (const char *arg : {"", "05", "200", "2005/06", "20a5", "2005:06:150", "2005:06:15x",
                            "2005-06-15", "2005:06:15 "}) {
        ResetBase();
        EXPECT_EXIT(ParseDateSetOption(arg), ::testing::ExitedWithCode(1),
                    Re("Error : Date must be in format YYYY, YYYY:MM, or YYYY:MM:DD"))
            << arg;
    }
    // A typed month or day outside the calendar, or one that cannot become
    // one whatever follows.
    for (const char *arg : {"2005:6", "2005:00", "2005:13", "2005:06:4", "2005:06:00", "2005:06:31",
                            "2005:02:29", "1900:02:29"}) {
        ResetBase();
        // An unfinished field is judged together with the default digit after it: "2005:6" reads
        // as month 61 and "2005:06:4" as day 41. 1900 was no leap year, so its February 29 is
        // refused.
        EXPECT_EXIT(ParseDateSetOption(arg), ::testing::ExitedWithCode(1), Re("Error : Date specified is out of range"))
            << arg;
    }
    ResetBase();
    // The leap day of a real leap year passes, as the counterpart to 2005 and 1900 above.
    ParseDateSetOption("2004:02:29");
    EXPECT_STREQ(DateSet, "2004:02:29");
}

TEST(DateOptions, TimeSetIsLocalTime)
{
    // Noon in Helsinki is 10:00 UTC in January and 09:00 UTC in July, so the zone's offset on the
    // given day must be used, not one fixed offset. A blank serves as well as '-' between date and
    // time.
    struct Row {
        const char *tz;
        const char *arg;
        time_t expect;
    } rows[] = {
        {"UTC", "-ts2001:01:01-12:00:00", Utc(2001, 1, 1, 12, 0, 0)},
        {"Europe/Helsinki", "-ts2001:01:01-12:00:00", Utc(2001, 1, 1, 10, 0, 0)},
        {"Europe/Helsinki", "-ts2005:07:01-12:00:00", Utc(2005, 7, 1, 9, 0, 0)},
        {"UTC", "-ts2001:01:01 12:00:00", Utc(2001, 1, 1, 12, 0, 0)},
        // The epoch's first second is a moment like any other.
        {"UTC", "-ts1970:01:01-00:00:00", 0},
        {"UTC", "-ts2000:02:29-23:59:59", Utc(2000, 2, 29, 23, 59, 59)},
    };
    for (const Row &r : rows) {
        TzScope tz(r.tz);
        ResetBase();
        std::vector<char> arg(r.arg, r.arg + strlen(r.arg) + 1);
        ParseTimeSetOption(arg.data());
        EXPECT_EQ(ExifTimeSet, r.expect) << r.tz << " " << r.arg;
    }
}

TEST(DateOptions, TimeSetRefused)
{
    // The first rows fail on the form of the text, the others on its range. mktime would turn
    // February 30 into March 2 without complaint, so these rows hold the option to checking the
    // fields itself.
    struct Row {
        const char *arg;
        const char *message;
    } rows[] = {
        {"-ts2001:01:01", "-ts option must be followed by time in format yyyy:mmm:dd-hh:mm:ss"},
        {"-ts", "-ts option must be followed by time in format yyyy:mmm:dd-hh:mm:ss"},
        {"-ts2001:01:01-12-00-00", "-ts option must be followed by time in format"},
        {"-ts1969:12:31-23:00:00", "Time specified is out of range"},
        {"-ts0000:00:00-00:00:00", "Time specified is out of range"},
        {"-ts10000:01:01-00:00:00", "Time specified is out of range"},
        // A field outside its calendar range is refused, not carried over.
        {"-ts2005:13:01-00:00:00", "Time specified is out of range"},
        {"-ts2010:02:30-10:00:00", "Time specified is out of range"},
        {"-ts2010:13:45-25:61:00", "Time specified is out of range"},
        {"-ts2011:02:29-10:00:00", "Time specified is out of range"},
        {"-ts2010:01:01-24:00:00", "Time specified is out of range"},
        {"-ts2010:01:01-10:60:00", "Time specified is out of range"},
        {"-ts2010:01:01-10:00:60", "Time specified is out of range"},
        {"-ts2010:00:10-10:00:00", "Time specified is out of range"},
    };
    for (const Row &r : rows) {
        TzScope tz("UTC");
        ResetBase();
        std::vector<char> arg(r.arg, r.arg + strlen(r.arg) + 1);
        EXPECT_EXIT(ParseTimeSetOption(arg.data()), ::testing::ExitedWithCode(1),
                    Re(std::string("Error : ") + r.message))
            << r.arg;
    }
}

//--------------------------------------------------------------------------
// The Exif date rewrite on a section held by the section store.

const unsigned SectionSize = 120;

// An Exif section with the date text at each TIFF offset; the byte after
// each value is 'Z' so that a write of more than 19 bytes shows.
unsigned char *StoreExifSection(const std::vector<int> &positions, const char *date,
                                unsigned size = SectionSize)
{
    // The store is emptied first, so the new block is its sole section. Callers do not free the
    // returned pointer, and they use it just until they call DiscardData.
    ResetJpgfile();
    unsigned char *d = static_cast<unsigned char *>(calloc(size, 1));
    // The section starts with its length, high byte first: 120 is stored as 00 78. The six bytes
    // of "Exif\0\0" follow, so TIFF offset p lies at d[8 + p] throughout these tests.
    d[0] = (unsigned char)(size >> 8);
    d[1] = (unsigned char)size;
    memcpy(d + 2, "Exif\0\0", 6);
    ImageInfo.DateTimeTagCount = 0;
    std::string value(date);
    // A date value takes 19 characters. A shorter text, as in the rows with an incomplete date, is
    // filled up with zeros.
    value.resize(19, '\0');
    for (int p : positions) {
        // The bound lets a test place a value up to the block's end without writing past it.
        for (unsigned i = 0; i < 19 && 8 + p + i < size; i++) d[8 + p + i] = (unsigned char)value[i];
        if (8 + p + 19 < (int)size) d[8 + p + 19] = 'Z';
        ImageInfo.DateTimeTagPos[ImageInfo.DateTimeTagCount++] = p;
    }
    snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "%s", date);
    snprintf(ImageInfo.FileName, sizeof(ImageInfo.FileName), "f.jpg");
    CreateSection(M_EXIF, d, (int)size);
    // The recorded positions count within this one block; the rewrite has to know which section
    // they belong to.
    ExifPosOwner = d;
    return d;
}

// Takes 19 bytes whatever they are, zeros included, so an unwritten place can be compared too.
std::string At(const unsigned char *d, int pos) { return std::string((const char *)d + 8 + pos, 19); }

struct RewriteRow {
    const char *what;
    const char *tz;
    const char *date;     // the file's Exif date
    const char *ta;       // -ta value or null
    const char *ds;       // -ds value or null
    const char *ts;       // whole -ts argument or null
    int dsft;             // -dsft, with FileDate below
    time_t fileDate;
    const char *expect;
};

// Options are parsed as on the command line, then DoExifDateChange runs on a section with the same
// date at three offsets. The new text must stand at all three and in ImageInfo.DateTime, with
// nothing printed.
TEST(DateRewrite, WritesEveryRecordedPosition)
{
    // Rows that combine options fix their order: the file time or the file's date comes first, -ds
    // replaces its front, -ta shifts the result, and -ts overrides the shift. Days are carried:
    // February 31, 2005 is three days past the 28th, so March 3. A -ds date before 1970 is written
    // as typed and skips the shift.
    const RewriteRow rows[] = {
        {"ta adds an hour", "UTC", "2003:07:04 10:11:12", "+1", 0, 0, 0, 0, "2003:07:04 11:11:12"},
        {"ta carries into the next year", "UTC", "2003:12:31 23:30:00", "+1", 0, 0, 0, 0,
         "2004:01:01 00:30:00"},
        {"ds year", "UTC", "2003:07:04 10:11:12", 0, "2005", 0, 0, 0, "2005:07:04 10:11:12"},
        // The file's own day after a typed month is carried as the calendar
        // does (a typed month or day outside it is refused, see DateSetRefused).
        {"ds month before the file's day 31", "UTC", "2003:07:31 10:11:12", 0, "2005:02", 0, 0, 0,
         "2005:03:03 10:11:12"},
        {"ds month and day", "UTC", "2003:07:04 10:11:12", 0, "2005:02:28", 0, 0, 0,
         "2005:02:28 10:11:12"},
        {"ds then ta", "UTC", "2003:07:04 10:11:12", "+1", "2005", 0, 0, 0, "2005:07:04 11:11:12"},
        {"ds before 1970 unconverted, unadjusted", "UTC", "2003:07:04 10:11:12", "+1",
         "1965:06:15", 0, 0, 0, "1965:06:15 10:11:12"},
        {"ds before 1970 over the zero date", "UTC", "0000:00:00 00:00:00", 0, "1965:06:15", 0, 0,
         0, "1965:06:15 00:00:00"},
        {"ts wins over ta", "UTC", "2003:07:04 10:11:12", "+1", 0, "-ts2001:01:01-12:00:00", 0, 0,
         "2001:01:01 12:00:00"},
        {"ts is a local time, written back in local time", "Europe/Helsinki",
         "2003:07:04 10:11:12", 0, 0, "-ts2005:07:01-12:00:00", 0, 0, "2005:07:01 12:00:00"},
        {"dsft is the file time in local time", "Europe/Helsinki", "2003:07:04 10:11:12", 0, 0, 0,
         1, Utc(2005, 3, 27, 1, 30, 0), "2005:03:27 04:30:00"},
        {"dsft then ta", "UTC", "2003:07:04 10:11:12", "-1:30", 0, 0, 1, Utc(2005, 3, 27, 1, 30, 0),
         "2005:03:27 00:00:00"},
        {"dsft then ds", "UTC", "2003:07:04 10:11:12", 0, "2007", 0, 1, Utc(2005, 3, 27, 1, 30, 0),
         "2007:03:27 01:30:00"},
        // Wall-clock arithmetic: daylight-saving changes of the zone do not
        // move the date by an hour.
        {"ta a day across the spring change", "Europe/Helsinki", "2005:03:26 12:00:00", "+24", 0,
         0, 0, 0, "2005:03:27 12:00:00"},
        {"ta inside the skipped hour", "Europe/Helsinki", "2005:03:27 03:30:00", "+0:01", 0, 0, 0,
         0, "2005:03:27 03:31:00"},
        {"ta a day back across the autumn change", "America/New_York", "2005:10:31 12:00:00", "-24",
         0, 0, 0, 0, "2005:10:30 12:00:00"},
        {"ds into the skipped hour", "Europe/Helsinki", "2004:03:27 03:30:00", 0, "2005", 0, 0, 0,
         "2005:03:27 03:30:00"},
        {"ta into the repeated hour", "America/New_York", "2005:10:30 00:30:00", "+1", 0, 0, 0, 0,
         "2005:10:30 01:30:00"},
    };
    for (const RewriteRow &r : rows) {
        SCOPED_TRACE(r.what);
        TzScope tz(r.tz);
        ResetBase();
        if (r.ta) ParseTimeAdjustOption(r.ta);
        if (r.ds) ParseDateSetOption(r.ds);
        // Declared outside the condition so that the writable copy lasts for the rest of the row.
        std::vector<char> ts;
        if (r.ts) {
            // The whole argument is copied with its terminating zero, since the parser takes
            // writable text.
            ts.assign(r.ts, r.ts + strlen(r.ts) + 1);
            ParseTimeSetOption(ts.data());
        }
        FileTimeToExif = r.dsft;
        unsigned char *d = StoreExifSection({10, 40, 80}, r.date);
        ImageInfo.FileDate = r.fileDate;
        int modified = 0;
        testing::internal::CaptureStdout();
        int rc = DoExifDateChange(&modified);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(modified, 1);
        // The date kept in memory must change along with the section, because -ft and renaming
        // work from it later in the same run.
        EXPECT_STREQ(ImageInfo.DateTime, r.expect);
        for (int p : {10, 40, 80}) {
            EXPECT_EQ(At(d, p), r.expect) << "at " << p;
            // The new text is 19 characters without a terminator. Copying its zero too would wipe
            // out this marker and, in a real block, the byte after the value.
            EXPECT_EQ(d[8 + p + 19], 'Z') << "terminator at " << p;
        }
        // Comes after the last look at d, which points into the section store.
        DiscardData();
    }
    // The options are global; left set, they would leak into the next test.
    ResetBase();
}

// A date that is missing, incomplete or outside 1970 to 9999 gives return value 0 and one message,
// and modified stays 0. The limits hold for the result as well as for the date in the file.
TEST(DateRewrite, UnconvertibleDateStopsTheFile)
{
    struct Row {
        const char *what;
        const char *tz;
        const char *date;
        const char *ta;
        const char *ds;
        // With -ds the message shows the date after the typed part was laid over it: "2005" over
        // "2003:07" reads "2005:07". "9999:12" over day 32 is refused because the carry would lead
        // into the year 10000.
        const char *shown;   // DateTime as the message shows it
    } rows[] = {
        {"camera clock never set", "UTC", "0000:00:00 00:00:00", "+1", 0, "0000:00:00 00:00:00"},
        {"blank date", "UTC", "                   ", "+1", 0, "                   "},
        {"empty date", "UTC", "", "+1", 0, ""},
        {"before 1970", "UTC", "1969:12:31 23:00:00", "+1", 0, "1969:12:31 23:00:00"},
        {"before 1970 in a zone east of UTC", "Europe/Helsinki", "1969:12:31 23:00:00", "+1", 0,
         "1969:12:31 23:00:00"},
        {"shifted before 1970", "UTC", "1970:01:01 00:30:00", "-1", 0, "1970:01:01 00:30:00"},
        {"shifted past 9999", "UTC", "9999:12:31 23:30:00", "+1", 0, "9999:12:31 23:30:00"},
        {"ds over a short date", "UTC", "2003:07", 0, "2005", "2005:07"},
        {"ds carried past 9999", "UTC", "2003:07:32 10:11:12", 0, "9999:12", "9999:12:32 10:11:12"},
        {"ds before 1970 over a short date", "UTC", "2003", 0, "1965", "1965"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TzScope tz(r.tz);
        ResetBase();
        if (r.ta) ParseTimeAdjustOption(r.ta);
        if (r.ds) ParseDateSetOption(r.ds);
        StoreExifSection({10}, r.date);
        int modified = 0;
        testing::internal::CaptureStdout();
        int rc = DoExifDateChange(&modified);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("Error: Time '") + r.shown + "': cannot convert to Unix time\n");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(modified, 0);
        DiscardData();
    }
    ResetBase();
}

// No recorded position is not an error: the return value is 1, so the file goes on through the
// other options, but modified stays 0 and the date in memory keeps its value.
TEST(DateRewrite, NoDateTagNothingChanges)
{
    TzScope tz("UTC");
    ResetBase();
    ParseTimeAdjustOption("+1");
    StoreExifSection({}, "2003:07:04 10:11:12");
    int modified = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DoExifDateChange(&modified), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File 'f.jpg' contains no Exif timestamp to change\n");
    EXPECT_EQ(modified, 0);
    EXPECT_STREQ(ImageInfo.DateTime, "2003:07:04 10:11:12");
    DiscardData();
    ResetBase();
}

// Positions come from the file and may point anywhere, so the rewrite has to check each of them
// against the length of its block.
TEST(DateRewrite, WritesOnlyInsideTheRecordedBlock)
{
    TzScope tz("UTC");
    ResetBase();
    ParseTimeAdjustOption("+1");
    const char *date = "2003:07:04 10:11:12";

    // A value that ends exactly at the block's end is written; one cut
    // short by the end of the block, or lying beyond it, is left alone.
    const unsigned size = 8 + 60 + 19;
    // The block has 8 + 60 + 19 = 87 bytes, so the value at 60 fills bytes 68 to 86, the last ones
    // there are.
    unsigned char *d = StoreExifSection({5, 60}, date, size);
    // Added by hand, so that no date text is laid out for them: 61 would need one byte more than
    // the block has, 100000 lies far beyond it, and -4 would hit the header in front of the TIFF
    // data.
    ImageInfo.DateTimeTagPos[ImageInfo.DateTimeTagCount++] = 61;
    ImageInfo.DateTimeTagPos[ImageInfo.DateTimeTagCount++] = 100000;
    ImageInfo.DateTimeTagPos[ImageInfo.DateTimeTagCount++] = -4;
    std::vector<unsigned char> before(d, d + size);
    int modified = 0;
    ASSERT_EQ(DoExifDateChange(&modified), 1);
    EXPECT_EQ(modified, 1);
    // The wanted block is the old one with two dates replaced; comparing all of it shows a stray
    // write anywhere inside.
    std::vector<unsigned char> expect = before;
    memcpy(expect.data() + 8 + 5, "2003:07:04 11:11:12", 19);
    memcpy(expect.data() + 8 + 60, "2003:07:04 11:11:12", 19);
    EXPECT_EQ(std::vector<unsigned char>(d, d + size), expect);
    DiscardData();

    // No block owns the positions: nothing is written, nothing modified.
    d = StoreExifSection({10}, date);
    // With no owner the positions refer to nothing that could be written, although the section
    // with its date is still in the store.
    ExifPosOwner = nullptr;
    before.assign(d, d + SectionSize);
    modified = 0;
    ASSERT_EQ(DoExifDateChange(&modified), 1);
    // The return value is still 1, but the file must not be reported as modified when no byte was
    // written.
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(std::vector<unsigned char>(d, d + SectionSize), before);
    DiscardData();
    ResetBase();
}

TEST(DateRewrite, PositionsOfAnotherBlockAreNotUsed)
{
    // Two Exif sections: the positions belong to the second one.
    TzScope tz("UTC");
    ResetBase();
    ParseTimeAdjustOption("+1");
    ResetJpgfile();
    // Both blocks are built by hand: StoreExifSection empties the store first, so it cannot add a
    // second section.
    unsigned char *first = static_cast<unsigned char *>(calloc(SectionSize, 1));
    // The length 120 fits in the low byte; the high byte is already zero from calloc.
    first[1] = SectionSize;
    memcpy(first + 2, "Exif\0\0", 6);
    CreateSection(M_EXIF, first, SectionSize);
    unsigned char *second = static_cast<unsigned char *>(calloc(SectionSize, 1));
    second[1] = SectionSize;
    memcpy(second + 2, "Exif\0\0", 6);
    memcpy(second + 8 + 30, "2003:07:04 10:11:12", 20);
    CreateSection(M_EXIF, second, SectionSize);
    // The owner is the second block, so taking the first Exif section found would write to the
    // wrong one.
    ExifPosOwner = second;
    ImageInfo.DateTimeTagPos[0] = 30;
    ImageInfo.DateTimeTagCount = 1;
    snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "2003:07:04 10:11:12");
    int modified = 0;
    ASSERT_EQ(DoExifDateChange(&modified), 1);
    EXPECT_EQ(At(second, 30), "2003:07:04 11:11:12");
    // The same offset in the first block still holds 19 zero bytes.
    EXPECT_EQ(At(first, 30), std::string(19, '\0'));
    DiscardData();
    ResetBase();
}

//--------------------------------------------------------------------------
// -ft works in the folder the pipeline holds open for the file: opened here
// as the pipeline opens it (held also when the file is not there).
void OpenFoldersOf(const std::string &path)
{
    // The file status and the flag are required by the call but not used here. What counts is what
    // OpenInFolders leaves open for DoExif2FileTime.
    struct stat st;
    int unchangeable;
    int fd = OpenInFolders(path.c_str(), &st, &unchangeable);
    // For a missing file the descriptor is negative and there is nothing to close.
    if (fd >= 0) close(fd);
}

// The Exif date has no zone and is read as the machine's local time: noon in Helsinki in July is
// 09:00 UTC, noon in New York in January 17:00 UTC.
TEST(DateFileTime, SetsFileTimeFromExifInLocalTime)
{
    tu::TempDir dir;
    std::string f = dir / "p.jpg";
    tu::writeText(f, "x");
    struct Row {
        const char *tz;
        const char *date;
        time_t expect;
    } rows[] = {
        {"UTC", "2003:07:04 10:11:12", Utc(2003, 7, 4, 10, 11, 12)},
        {"Europe/Helsinki", "2005:07:01 12:00:00", Utc(2005, 7, 1, 9, 0, 0)},
        {"America/New_York", "2005:01:01 12:00:00", Utc(2005, 1, 1, 17, 0, 0)},
    };
    for (const Row &r : rows) {
        TzScope tz(r.tz);
        ResetBase();
        ImageInfo = ImageInfoRecord();
        snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "%s", r.date);
        // A count of 0 would mean that the picture has no date, whatever DateTime says.
        ImageInfo.DateTimeTagCount = 1;
        OpenFoldersOf(f);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DoExif2FileTime(f.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f + "\n");
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, r.expect) << r.tz;
        // Both file times get the moment of the picture, not just the time of the last change.
        EXPECT_EQ(st.st_atime, r.expect) << r.tz;
    }

    // -q drops the line.
    TzScope tz("UTC");
    // Set after the rows because each of them resets the options. The date in ImageInfo is still
    // that of the last row.
    Quiet = 1;
    OpenFoldersOf(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DoExif2FileTime(f.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CloseFolders();
    ResetBase();
}

// The return value tells the cases apart: 0 means that the date could not be converted, while a
// missing date or a file that could not be touched gives 1 with its message. In each case the
// picture's old time has to survive.
TEST(DateFileTime, FailuresAndMissingDate)
{
    TzScope tz("UTC");
    tu::TempDir dir;
    std::string f = dir / "p.jpg";
    tu::writeText(f, "x");
    // A known old time in the past, so that any change to it shows.
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(f.c_str(), &old), 0);
    struct Row {
        const char *date;
        int count;
        std::string file;
        int rc;
        std::string out;
    } rows[] = {
        {"2003:07:04 10:11:12", 0, f, 1, "File '" + f + "' contains no Exif timestamp\n"},
        {"0000:00:00 00:00:00", 1, f, 0,
         "Error: Time '0000:00:00 00:00:00': cannot convert to Unix time\n"},
        {"   ", 1, f, 0, "Error: Time '   ': cannot convert to Unix time\n"},
        {"1969:12:31 23:59:59", 1, f, 0,
         "Error: Time '1969:12:31 23:59:59': cannot convert to Unix time\n"},
        {"2003:07:04 10:11:12", 1, dir / "missing.jpg", 1,
         "Error: Could not change time of file '" + dir / "missing.jpg" + "'\n"},
    };
    for (const Row &r : rows) {
        ResetBase();
        ImageInfo = ImageInfoRecord();
        snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "%s", r.date);
        ImageInfo.DateTimeTagCount = r.count;
        // Also done for the missing file: its folder exists and is held, and the failure must come
        // from setting the time.
        OpenFoldersOf(r.file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DoExif2FileTime(r.file.c_str()), r.rc) << r.date;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1000000000) << r.date;
    }

    // Another program puts another file under the name (a hard link to it
    // renamed over the picture) after the run opened the picture: neither
    // gets the time.
    std::string other = dir / "other.jpg";
    tu::writeText(other, "y");
    ASSERT_EQ(utime(other.c_str(), &old), 0);
    ResetBase();
    ImageInfo = ImageInfoRecord();
    snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "%s", "2003:07:04 10:11:12");
    ImageInfo.DateTimeTagCount = 1;
    // The picture is opened before the names are swapped below. In the other order the new file
    // would simply be the picture, and the check would prove nothing.
    OpenFoldersOf(f);
    ASSERT_EQ(link(other.c_str(), (dir / "swap").c_str()), 0);
    // From here on the picture's name and other.jpg lead to one and the same file, so looking at
    // other.jpg tells whether the stranger was touched.
    ASSERT_EQ(rename((dir / "swap").c_str(), f.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DoExif2FileTime(f.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Could not change time of file '" + f + "'\n");
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    CloseFolders();
}

//--------------------------------------------------------------------------
// Through the program.

// A picture whose three date tags differ, as after an edit in the camera
// or on a computer: ModifyDate (IFD0), DateTimeOriginal and
// DateTimeDigitized (Exif sub-directory).
fx::Bytes ThreeDatesJpeg(const std::string &modify, const std::string &original,
                         const std::string &digitized, bool motorola)
{
    // As with the other builders, equal arguments give equal bytes; the tests build the wanted
    // file with a second call and compare it whole.
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int sub = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.ascii(ifd0, 0x0132, modify);
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, original);
    e.ascii(sub, 0x9004, digitized);
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).image(16, 16);
    return j.b;
}

// The same date in all three.
fx::Bytes DatedJpeg(const std::string &date, bool motorola = false)
{
    // For tests where it does not matter which tag a date is read from.
    return ThreeDatesJpeg(date, date, date, motorola);
}

// Works on its own copy, so the original stays available for comparison. Both texts must have the
// same length and must not be empty: the new one is laid over the old in place, and no byte after
// it may move.
fx::Bytes Replaced(fx::Bytes b, const std::string &from, const std::string &to)
{
    for (size_t i = 0; i + from.size() <= b.size(); i++) {
        if (memcmp(b.data() + i, from.data(), from.size()) == 0) {
            memcpy(b.data() + i, to.data(), to.size());
            // Goes to the last byte of the match; the loop's own step then moves past it, so
            // replaced text is not searched again.
            i += from.size() - 1;
        }
    }
    return b;
}

// The whole program is run on a picture in both byte orders. Comparing the complete file with the
// original, dates replaced, also proves that no other byte was changed.
TEST(DateCli, RewritesTheFile)
{
    struct Row {
        std::vector<std::string> args;
        const char *tz;
        const char *date;
        const char *expect;   // the new date, or null when the file stays as it is
        std::string out;
    } rows[] = {
        {{"-ta+1"}, "UTC", "2003:07:04 10:11:12", "2003:07:04 11:11:12", "Modified: f.jpg\n"},
        {{"-ta-1:30"}, "UTC", "2003:07:04 10:11:12", "2003:07:04 08:41:12", "Modified: f.jpg\n"},
        {{"-da2005:01:01-2004:12:31"}, "UTC", "2003:07:04 10:11:12", "2003:07:05 10:11:12",
         "Modified: f.jpg\n"},
        {{"-ds2005:12"}, "UTC", "2003:07:04 10:11:12", "2005:12:04 10:11:12", "Modified: f.jpg\n"},
        {{"-ds1965:06:15"}, "UTC", "2003:07:04 10:11:12", "1965:06:15 10:11:12",
         "Modified: f.jpg\n"},
        {{"-ts2001:01:01-12:00:00", "-ta+1"}, "UTC", "2003:07:04 10:11:12", "2001:01:01 12:00:00",
         "Modified: f.jpg\n"},
        {{"-ta+24"}, "Europe/Helsinki", "2005:03:26 12:00:00", "2005:03:27 12:00:00",
         "Modified: f.jpg\n"},
        {{"-ta+1"}, "UTC", "0000:00:00 00:00:00", nullptr,
         "Error: Time '0000:00:00 00:00:00': cannot convert to Unix time\n"},
        // Month 13 in a file's date: the rewrite needs no option check.
        {{"-ta+0:00:01"}, "UTC", "2003:13:01 00:00:00", "2004:01:01 00:00:01",
         "Modified: f.jpg\n"},
    };
    for (const Row &r : rows) {
        for (bool mm : {false, true}) {
            SCOPED_TRACE(r.args[0] + (mm ? " motorola" : " intel"));
            tu::TempDir dir;
            fx::Bytes orig = DatedJpeg(r.date, mm);
            tu::writeFile(dir / "f.jpg", orig);
            std::vector<std::string> args = r.args;
            args.push_back("f.jpg");
            tu::Run run = tu::tarvo(args, dir.path, {std::string("TZ=") + r.tz});
            EXPECT_EQ(run.out, r.out);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, r.expect ? 0 : 1);   // a date that cannot be converted is an error
            // A null expectation stands for a date that cannot be converted; the file then has to
            // be the original.
            fx::Bytes expect = r.expect ? Replaced(orig, r.date, r.expect) : orig;
            EXPECT_TRUE(tu::readFile(dir / "f.jpg") == expect);
        }
    }
}

TEST(DateCli, EachTagKeepsItsOwnValue)
{
    // The three dates differ, the last two by a single second, so a tag that receives another
    // tag's value is noticed.
    const std::string M = "2008:07:31 10:38:11", O = "2008:05:30 15:56:01", D = "2008:05:30 15:56:02";
    const std::string Zero = "0000:00:00 00:00:00";
    // The texts under "before" and "after" go to the three tags in the order of ThreeDatesJpeg. In
    // 2010 February had 28 days, so day 31 becomes March 3 and day 30 becomes March 2: each tag
    // carries its own day. If one tag cannot be converted, the others are still written, yet the
    // run ends with an error status.
    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::string modify, original, digitized;          // before
        std::string newModify, newOriginal, newDigitized;  // after
        std::string out;
    } rows[] = {
        {"ta shifts each", {"-ta+1"}, M, O, D, "2008:07:31 11:38:11", "2008:05:30 16:56:01",
         "2008:05:30 16:56:02", "Modified: f.jpg\n"},
        {"da shifts each", {"-da2005:01:02-2005:01:01"}, M, O, D, "2008:08:01 10:38:11",
         "2008:05:31 15:56:01", "2008:05:31 15:56:02", "Modified: f.jpg\n"},
        // February 31 and 30 are carried into March.
        {"ds keeps each day and time", {"-ds2010:02"}, M, O, D, "2010:03:03 10:38:11",
         "2010:03:02 15:56:01", "2010:03:02 15:56:02", "Modified: f.jpg\n"},
        {"ts sets all alike", {"-ts2001:01:01-12:00:00"}, M, O, D, "2001:01:01 12:00:00",
         "2001:01:01 12:00:00", "2001:01:01 12:00:00", "Modified: f.jpg\n"},
        {"an unconvertible tag is named and stays", {"-ta+1"}, Zero, O, D, Zero, "2008:05:30 16:56:01",
         "2008:05:30 16:56:02", "Error: Time '" + Zero + "': cannot convert to Unix time\nModified: f.jpg\n"},
        {"equal unconvertible texts are named once", {"-ta+1"}, Zero, Zero, D, Zero, Zero,
         "2008:05:30 16:56:02", "Error: Time '" + Zero + "': cannot convert to Unix time\nModified: f.jpg\n"},
        {"none convertible: the file stays", {"-ta+1"}, Zero, "1969:12:31 23:00:00", Zero, Zero,
         "1969:12:31 23:00:00", Zero,
         "Error: Time '" + Zero + "': cannot convert to Unix time\nError: Time '1969:12:31 23:00:00': "
         "cannot convert to Unix time\n"},
    };
    for (const Row &r : rows) {
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (mm ? " motorola" : " intel"));
            tu::TempDir dir;
            fx::Bytes orig = ThreeDatesJpeg(r.modify, r.original, r.digitized, mm);
            tu::writeFile(dir / "f.jpg", orig);
            std::vector<std::string> args = r.args;
            args.push_back("f.jpg");
            tu::Run run = tu::tarvo(args, dir.path, {"TZ=UTC"});
            EXPECT_EQ(run.out, r.out);
            EXPECT_EQ(run.err, "");
            // A date that cannot be converted is an error of the file.
            EXPECT_EQ(run.status, r.out.find("Error:") == std::string::npos ? 0 : 1);
            // The wanted file is built from the three new values, so a tag that had to stay is
            // checked along with those that moved.
            EXPECT_TRUE(tu::readFile(dir / "f.jpg") ==
                        ThreeDatesJpeg(r.newModify, r.newOriginal, r.newDigitized, mm));
        }
    }
}

// -ts of the epoch's first second is applied like any other moment; -nf on
// a date before 1970 is an error of its file, on a line of its own.
TEST(DateCli, EpochAndEarlyDates)
{
    tu::TempDir dir;
    const auto file = ThreeDatesJpeg("2008:07:31 10:38:11", "2008:05:30 15:56:01", "2008:05:30 15:56:02", true);
    tu::writeFile(dir / "f.jpg", file);
    // The moment given here is time value 0, which must not be taken for "no time set".
    tu::Run run = tu::tarvo({"-q", "-ts1970:01:01-00:00:00", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tu::readFile(dir / "f.jpg") ==
                ThreeDatesJpeg("1970:01:01 00:00:00", "1970:01:01 00:00:00", "1970:01:01 00:00:00", true));

    tu::writeFile(dir / "f.jpg", ThreeDatesJpeg("1969:07:31 10:38:11", "1969:05:30 15:56:01", "1969:05:30 15:56:02", true));
    // The message names DateTimeOriginal, 1969:05:30, and not the ModifyDate of July: renaming
    // works from the date of the report. The file keeps its name.
    run = tu::tarvo({"-nf%Y", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Could not convert 1969:05:30 15:56:01 to unix time\n");
    EXPECT_TRUE(tu::exists(dir / "f.jpg"));
}

TEST(DateCli, RenameAndFileTimeUseTheReportsDate)
{
    // The report's date is DateTimeOriginal: -n and -ft follow its shift,
    // not that of the later ModifyDate.
    tu::TempDir dir;
    tu::writeFile(dir / "f.jpg", ThreeDatesJpeg("2008:07:31 10:38:11", "2008:05:30 15:56:01",
                                                "2008:05:30 15:56:02", true));
    // Three options in one run: the shift comes first, then the file time and the new name are
    // taken from the shifted date, 15:56:01 plus an hour.
    tu::Run run = tu::tarvo({"-ta+1", "-ft", "-nf%Y%m%d-%H%M%S", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Asserted, because the checks below need the file under its new name.
    ASSERT_TRUE(tu::exists(dir / "20080530-165601.jpg")) << run.out;
    struct stat st;
    ASSERT_EQ(stat((dir / "20080530-165601.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, Utc(2008, 5, 30, 16, 56, 1));
    // ModifyDate is shifted from its own value, 10:38:11 to 11:38:11, although neither the name
    // nor the file time uses it.
    EXPECT_TRUE(tu::readFile(dir / "20080530-165601.jpg") ==
                ThreeDatesJpeg("2008:07:31 11:38:11", "2008:05:30 16:56:01", "2008:05:30 16:56:02", true));
}

// The steps build on each other: each one works on the file, and some on the file time, that the
// step before left behind.
TEST(DateCli, FileTimeOptions)
{
    tu::TempDir dir;
    std::string f = dir / "f.jpg";

    // -ft: file time from the Exif time, in the machine's zone.
    tu::writeFile(f, DatedJpeg("2005:07:01 12:00:00"));
    tu::Run run = tu::tarvo({"-ft", "f.jpg"}, dir.path, {"TZ=Europe/Helsinki"});
    EXPECT_EQ(run.out, "f.jpg\n");
    EXPECT_EQ(run.status, 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, Utc(2005, 7, 1, 9, 0, 0));

    // -ts with -ft: both get the new time.
    run = tu::tarvo({"-ts2006:02:03-04:05:06", "-ft", "f.jpg"}, dir.path, {"TZ=UTC"});
    // Two lines: the first reports the changed Exif date, the second is the line of -ft, which
    // comes after it.
    EXPECT_EQ(run.out, "Modified: f.jpg\nf.jpg\n");
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, Utc(2006, 2, 3, 4, 5, 6));
    EXPECT_TRUE(tu::readFile(f) == DatedJpeg("2006:02:03 04:05:06"));

    // -dsft: the Exif date from the file time.
    struct utimbuf t = {Utc(2007, 8, 9, 10, 11, 12), Utc(2007, 8, 9, 10, 11, 12)};
    // Set right before the run, since writing the file and the -ft runs above have changed its
    // time.
    ASSERT_EQ(utime(f.c_str(), &t), 0);
    run = tu::tarvo({"-dsft", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.out, "Modified: f.jpg\n");
    EXPECT_TRUE(tu::readFile(f) == DatedJpeg("2007:08:09 10:11:12"));

    // No Exif data: -dsft has nothing to change, -ft nothing to read.
    tu::writeFile(f, fx::tinyJpeg());
    run = tu::tarvo({"-dsft", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.out, "File 'f.jpg' contains no Exif timestamp to change\n");
    EXPECT_TRUE(tu::readFile(f) == fx::tinyJpeg());
    run = tu::tarvo({"-ft", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.out, "File 'f.jpg' contains no Exif timestamp\n");

    // -mkexif -dsft: the new block gets the file time.
    ASSERT_EQ(utime(f.c_str(), &t), 0);
    // The file time 10:11:12 goes into the new block and is then shifted, which gives 11:11:12.
    run = tu::tarvo({"-mkexif", "-dsft", "-ta+1", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0);
    fx::Bytes b = tu::readFile(f);
    // The text is searched for in the whole file, so the test does not depend on how the new block
    // is laid out.
    std::string s(b.begin(), b.end());
    EXPECT_NE(s.find("2007:08:09 11:11:12"), std::string::npos);
}

//--------------------------------------------------------------------------
// Real camera files: after each date option, exiftool finds in every date
// tag its own old value changed (or the one new text of -ts and -dsft),
// and every other Exif and maker-note value as it was.

typedef std::map<std::string, std::string> Tags;

// -n asks for the plain values instead of ExifTool's readable forms, which could hide a change in
// a maker note.
Tags ExifTags(const std::string &file)
{
    return tu::exiftoolTags({"-n", "-EXIF:all", "-MakerNotes:all"}, file);
}

bool IsDateTag(const std::string &key)
{
    for (const char *name : {"[IFD0] ModifyDate#", "[IFD1] ModifyDate#", "[ExifIFD] DateTimeOriginal#",
                             "[ExifIFD] CreateDate#", "[IFD0] DateTimeOriginal#", "[IFD0] CreateDate#"}) {
        // The '#' at the end of each name makes the tag name match as a whole; what follows it in
        // the key is not looked at.
        if (key.compare(0, strlen(name), name) == 0) return true;
    }
    return false;
}

// exiftool gives these as positions in the file, which move when the
// write-back drops segments in front of the Exif block.
bool IsFilePosition(const std::string &key)
{
    // The blank in front ties the match to the start of the tag name, right after the group.
    return key.find(" ThumbnailOffset#") != std::string::npos ||
           key.find(" PreviewImageStart#") != std::string::npos;
}

// The date shifted by the seconds, or "" when it is not a date from 1970 on.
std::string ShiftedText(const std::string &date, long long seconds)
{
    struct tm t;
    // Comparing texts is enough for the year here, as it has four digits: the zero date and 1969
    // sort before "1970" and give "".
    if (date < "1970" || !Exif2tm(&t, date.c_str())) return "";
    // timegm carries days beyond a month's end and knows no summer time. "1999:02:29" with a shift
    // of 0 thus becomes "1999:03:01", which is what -ds1999 has to make of a leap day.
    time_t s = timegm(&t) + seconds;
    gmtime_r(&s, &t);
    char buf[40];
    snprintf(buf, sizeof(buf), "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// For each usable file and each option the tags are read before and after a run on a copy. A date
// tag must hold its own old value changed by the option's rule; the others must be equal,
// positions in the file aside.
TEST(DateCorpus, EachDateTagChangedFromItsOwnValue)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int checked = 0, differing = 0;
    for (const std::string &src : files) {
        Tags before = ExifTags(src);
        // The date the program works from: DateTimeOriginal, else the first
        // of the others.
        std::string date;
        std::set<std::string> dates;
        for (const auto &kv : before) {
            if (kv.first.find("DateTimeOriginal#") != std::string::npos) date = kv.second;
            if (IsDateTag(kv.first)) dates.insert(kv.second);
        }
        // A second pass, reached with an empty date when there is no DateTimeOriginal: it takes
        // the first date tag in the order of the keys.
        for (const auto &kv : before) {
            if (date.empty() && IsDateTag(kv.first)) date = kv.second;
        }
        // A shift by 0 returns a proper date unchanged. Zero dates, dates before 1970 and texts in
        // another form come back different, and the file is left out.
        if (date.empty() || ShiftedText(date, 0) != date) continue;
        if (tu::tarvo({"-se", src}).status != 0) continue;

        // The new value of a tag from its old one; a value that cannot be
        // converted stays.
        typedef std::string (*Change)(const std::string &);
        // Each option goes with a function for the wanted text. The shifts are in seconds: 1:02:03
        // is 3600 + 120 + 3 = 3723. -ts and -dsft ignore the old value and return one fixed text.
        struct Case {
            std::vector<std::string> args;
            Change change;
        } cases[] = {
            {{"-ta+1"}, [](const std::string &d) { return ShiftedText(d, 3600); }},
            {{"-ta-1:02:03"}, [](const std::string &d) { return ShiftedText(d, -3723); }},
            {{"-da2005:01:02-2005:01:01"}, [](const std::string &d) { return ShiftedText(d, 86400); }},
            {{"-ds1999"}, [](const std::string &d) { return ShiftedText("1999" + d.substr(4), 0); }},
            {{"-ts2001:02:03-04:05:06"}, [](const std::string &) { return std::string("2001:02:03 04:05:06"); }},
            {{"-dsft"}, [](const std::string &) { return std::string("2002:03:04 05:06:07"); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(src + " " + c.args[0]);
            tu::TempDir dir;
            tu::writeFile(dir / "c.jpg", tu::readFile(src));
            // The file time that -dsft has to write, as 2002:03:04 05:06:07 in the UTC zone of the
            // run. It is set after the copy is written, because writing changes it.
            struct utimbuf t = {Utc(2002, 3, 4, 5, 6, 7), Utc(2002, 3, 4, 5, 6, 7)};
            ASSERT_EQ(utime((dir / "c.jpg").c_str(), &t), 0);
            std::vector<std::string> args = c.args;
            args.push_back("c.jpg");
            tu::Run run = tu::tarvo(args, dir.path, {"TZ=UTC"});
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            Tags after = ExifTags(dir / "c.jpg");
            // The two maps are walked in step, so a tag that is lost or added must stop the test
            // before values are compared.
            ASSERT_EQ(after.size(), before.size());
            auto a = after.begin();
            for (auto b = before.begin(); b != before.end(); ++b, ++a) {
                ASSERT_EQ(a->first, b->first);
                if (IsDateTag(b->first)) {
                    std::string want = c.change(b->second);
                    // An empty result means that the old text is no date the program can convert;
                    // the tag then has to keep it.
                    EXPECT_EQ(a->second, want.empty() ? b->second : want) << a->first;
                } else if (!IsFilePosition(b->first)) {
                    EXPECT_EQ(a->second, b->second) << a->first;
                }
            }
        }
        checked++;
        // Counts the files in which the date tags were not all the same, since those are the ones
        // that can show a mix-up between tags.
        if (dates.size() > 1) differing++;
    }
    // Without this a corpus in which no file qualifies would pass with nothing tested.
    EXPECT_GT(checked, 0);
    std::cout << "checked " << checked << " files, " << differing << " with differing date tags\n";
}

}  // namespace

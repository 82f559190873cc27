// Renaming by date (-n, -nf): the numbered-name test, the built-in form,
// patterns with %f, %i and strftime, unique names, and the limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "exif.h"
#include "tarvo.h"
#include "testutil.h"

namespace {

using tu::TzScope;

// The working directory for the scope of one case, so that names and
// messages stay short.
struct ChdirScope {
    // Folder to return to. It stays empty if getcwd fails, and the destructor then changes
    // nothing.
    std::string old;
    explicit ChdirScope(const std::string &dir)
    {
        // A path that does not fit in 4096 bytes makes getcwd return null, which leaves old empty.
        char buf[4096];
        if (getcwd(buf, sizeof(buf))) old = buf;
        // ADD_FAILURE rather than an ASSERT, which returns from the function and so cannot be used
        // in a constructor. The case is marked failed but goes on.
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    ~ChdirScope()
    {
        // Runs on every way out of the scope, an ASSERT's early return included, so the next case
        // does not start in a folder that is gone.
        if (!old.empty() && chdir(old.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
};

// Takes calendar values as people write them: the full year and months from 1. Utc(2004, 2, 3, 4,
// 5, 6) sets tm_year to 104 and tm_mon to 1.
time_t Utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm and not mktime: the result must not depend on TZ, since the row tables are built
    // before RunRow sets the zone of a row.
    return timegm(&t);
}

// The date most rows use. The built-in form leaves out its year and gives 0714-090503.
const char *Date = "2003:07:14 09:05:03";
// The ten names tried for Date, in the order they are tried: the plain one, then the suffixes a to
// i.
const std::string Taken[] = {"0714-090503.jpg",  "0714-090503a.jpg", "0714-090503b.jpg",
                             "0714-090503c.jpg", "0714-090503d.jpg", "0714-090503e.jpg",
                             "0714-090503f.jpg", "0714-090503g.jpg", "0714-090503h.jpg",
                             "0714-090503i.jpg"};

// One renaming case: the file, the settings, what is already there, and what must come of it. The
// last three fields have defaults, but a row is filled in by position, so one that sets fileDate
// must give tz and seq as well.
struct Row {
    const char *what;
    // May begin with "sub/", the one folder RunRow creates.
    std::string name;              // the file to rename
    // 1 renames only names that pass the numbered-name test (-n), 2 renames any name (-nf).
    int mode;                      // RenameToDate
    std::string pattern;           // "" for the built-in form
    // "" stands for a picture without an Exif date; the name is then made from fileDate.
    const char *date;              // the Exif date
    std::vector<std::string> taken;   // files already there; "@name" is a dangling symlink
    std::string newName;           // "" when the file keeps its name
    // Everything printed to stdout, compared exactly; "" when the file is passed over in silence.
    std::string out;
    const char *tz = "UTC";
    // The number that %i puts into the name.
    int seq = 1;
    time_t fileDate = 0;
};

// Calls DoFileRenaming inside the test process, with the program's globals set by hand, then
// checks the output, the names and the contents.
void RunRow(const Row &r)
{
    // All rows share the checks below, so a failure needs the row's title to tell which one it
    // was.
    SCOPED_TRACE(r.what);
    // The order of these three matters: they are undone in reverse, so the working directory is
    // left before the temporary folder goes, and the zone is restored last.
    TzScope tz(r.tz);
    tu::TempDir dir;
    ChdirScope cd(dir.path);
    if (r.name.find('/') != std::string::npos) mkdir("sub", 0755);
    // "picture" here and "other" below: the contents show later which file ended up under which
    // name.
    tu::writeText(r.name, "picture");
    for (const std::string &t : r.taken) {
        // The + 1 skips the "@". Nothing called "nowhere" is ever created, so the link dangles.
        if (t[0] == '@') ASSERT_EQ(symlink("nowhere", t.c_str() + 1), 0);
        else tu::writeText(t, "other");
    }

    // A fresh record, so that no date of the row before is left in it.
    ImageInfo = ImageInfoRecord();
    snprintf(ImageInfo.DateTime, sizeof(ImageInfo.DateTime), "%s", r.date);
    ImageInfo.FileDate = r.fileDate;
    RenameToDate = r.mode;
    // Points into the row's own string, so it is valid only as long as the row is. A null pointer
    // selects the built-in form.
    strftime_args = r.pattern.empty() ? nullptr : r.pattern.c_str();
    FileSequence = r.seq;

    // The pipeline opens the file's folder before the rename.
    struct stat st;
    int unchangeable;
    // Only the folder it opens is of use here; the descriptor of the file is closed at once.
    int fd = OpenInFolders(r.name.c_str(), &st, &unchangeable);
    if (fd >= 0) close(fd);
    // Capturing encloses the rename alone, so that r.out holds nothing but its messages.
    testing::internal::CaptureStdout();
    DoFileRenaming(r.name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    CloseFolders();

    // Covers both the files passed over and those refused with an error: name and contents must be
    // as before.
    if (r.newName.empty()) {
        EXPECT_EQ(tu::readFile(r.name), fx::str("picture"));
    } else {
        // The old name gone and the contents under the new one: moved, not copied. The ASSERT
        // stops before reading a file that is not there.
        EXPECT_FALSE(tu::exists(r.name));
        ASSERT_TRUE(tu::exists(r.newName)) << r.newName;
        EXPECT_EQ(tu::readFile(r.newName), fx::str("picture"));
    }
    // The files that were there before are untouched.
    for (const std::string &t : r.taken) {
        if (t[0] == '@') {
            char buf[64] = {0};
            // 7 is the length of "nowhere". Had the rename replaced the link with the picture,
            // readlink would fail and return -1.
            EXPECT_EQ(readlink(t.c_str() + 1, buf, sizeof(buf) - 1), 7) << t;
        } else if (t != r.name) {
            EXPECT_EQ(tu::readFile(t), fx::str("other")) << t;
        }
    }
    // Later tests in this process must find renaming off, and strftime_args must not outlive the
    // row it points into.
    RenameToDate = 0;
    strftime_args = nullptr;
    FileSequence = 0;
}

// The name test counts the letters of the extension too: ABCDE1234.jpg has 5 + 3 = 8 letters and
// passes, ABCDEF1234.jpg has 9 and keeps its name. Helsinki is two hours ahead of UTC in February,
// so 04:05:06 becomes 060506.
TEST(Rename, BuiltInFormAndNumberedNames)
{
    const Row rows[] = {
        {"camera name", "DSCN0001.JPG", 1, "", Date, {}, "0714-090503.jpg",
         "DSCN0001.JPG --> 0714-090503.jpg\n"},
        {"directory part kept", "sub/IMG_0042.JPG", 1, "", Date, {}, "sub/0714-090503.jpg",
         "sub/IMG_0042.JPG --> sub/0714-090503.jpg\n"},
        {"any extension becomes .jpg", "DSCN0001.JPEG", 1, "", Date, {}, "0714-090503.jpg",
         "DSCN0001.JPEG --> 0714-090503.jpg\n"},
        {"-n leaves other names alone", "holiday.jpg", 1, "", Date, {}, "", ""},
        {"-nf renames every name", "holiday.jpg", 2, "", Date, {}, "0714-090503.jpg",
         "holiday.jpg --> 0714-090503.jpg\n"},
        {"8 letters (extension included) and 4 digits pass", "ABCDE1234.jpg", 1, "", Date, {},
         "0714-090503.jpg", "ABCDE1234.jpg --> 0714-090503.jpg\n"},
        {"9 letters fail", "ABCDEF1234.jpg", 1, "", Date, {}, "", ""},
        {"3 digits fail", "ABCDE123.jpg", 1, "", Date, {}, "", ""},
        {"bytes above 0x7f are not letters", "\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84" "1234.jpg",
         1, "", Date, {}, "0714-090503.jpg",
         "\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84" "1234.jpg --> 0714-090503.jpg\n"},
        {"no calendar check without a pattern", "DSCN0001.JPG", 1, "", "0000:00:00 00:00:00", {},
         "0000-000000.jpg", "DSCN0001.JPG --> 0000-000000.jpg\n"},
        // A negative field would make "-1-1-000000.jpg".
        {"negative fields are not written", "DSCN0001.JPG", 1, "", "2003:-1:-1 00:00:00", {}, "",
         "Error: Date '2003:-1:-1 00:00:00' of 'DSCN0001.JPG' is out of range, not renamed\n"},
        {"fields wider than two digits", "DSCN0001.JPG", 1, "", "2003:07:14 100:05:0", {}, "",
         "Error: Date '2003:07:14 100:05:0' of 'DSCN0001.JPG' is out of range, not renamed\n"},
        {"no Exif date: the file date", "DSCN0001.JPG", 1, "", "", {}, "0203-040506.jpg",
         "File 'DSCN0001.JPG' contains no exif date stamp.  Using file date\n"
         "DSCN0001.JPG --> 0203-040506.jpg\n",
         "UTC", 1, Utc(2004, 2, 3, 4, 5, 6)},
        {"the file date in local time", "DSCN0001.JPG", 1, "", "", {}, "0203-060506.jpg",
         "File 'DSCN0001.JPG' contains no exif date stamp.  Using file date\n"
         "DSCN0001.JPG --> 0203-060506.jpg\n",
         "Europe/Helsinki", 1, Utc(2004, 2, 3, 4, 5, 6)},
    };
    // Each row gets a temporary folder of its own, so no row sees the files of another.
    for (const Row &r : rows) RunRow(r);
}

// The suffix is of the other kind than the last character of the name: a letter after a digit, a
// digit after a letter. Either way there are ten tries, the plain name and nine suffixes. A search
// that arrives at the file's own name ends there without a message.
TEST(Rename, UniqueNames)
{
    std::vector<std::string> all(std::begin(Taken), std::end(Taken));
    std::vector<std::string> trips = {"trip.jpg"};
    // With trip.jpg these make ten names, trip0 to trip8 included. trip9.jpg is free, yet the file
    // must keep its name.
    for (char c = '0'; c <= '8'; c++) trips.push_back(std::string("trip") + c + ".jpg");
    const Row rows[] = {
        {"digit at the end: letter suffix", "DSCN0001.JPG", 1, "", Date, {Taken[0]},
         "0714-090503a.jpg", "DSCN0001.JPG --> 0714-090503a.jpg\n"},
        {"up to i", "DSCN0001.JPG", 1, "", Date,
         std::vector<std::string>(std::begin(Taken), std::end(Taken) - 1), "0714-090503i.jpg",
         "DSCN0001.JPG --> 0714-090503i.jpg\n"},
        {"all ten taken", "DSCN0001.JPG", 1, "", Date, all, "",
         "Possible new names for for 'DSCN0001.JPG' already exist\n"},
        {"letter at the end: digit suffix", "DSCN0001.JPG", 1, "trip", Date, {"trip.jpg"},
         "trip0.jpg", "DSCN0001.JPG --> trip0.jpg\n"},
        {"digit suffixes up to 8", "DSCN0001.JPG", 1, "trip", Date, trips, "",
         "Possible new names for for 'DSCN0001.JPG' already exist\n"},
        {"already named so", "0714-090503.jpg", 1, "", Date, {}, "", ""},
        {"a later try is its own name", "0714-090503b.jpg", 1, "", Date, {Taken[0], Taken[1]}, "",
         ""},
        // A name that exists only as a dangling link is taken as well.
        {"dangling symlink is not replaced", "DSCN0001.JPG", 1, "", Date, {"@0714-090503.jpg"},
         "0714-090503a.jpg", "DSCN0001.JPG --> 0714-090503a.jpg\n"},
        {"rename fails", "DSCN0001.JPG", 1, "nodir/%Y", Date, {}, "",
         "Error: Couldn't rename 'DSCN0001.JPG' to 'nodir/2003.jpg'\n"},
    };
    for (const Row &r : rows) RunRow(r);
}

// Day and month overflow is carried over: 30 February 2005 becomes 2 March. Month -1 of 2003 is
// November 2002, and day -1 of that is 30 October.
TEST(Rename, Patterns)
{
    // One length on each side of the limit for %f: two base names of 125 characters are both
    // filled in, while with 126 the second %f stays as written.
    std::string base126(126, 'a'), base125(125, 'a');
    std::string percents;
    // 127 times "%%" is 254 characters, exactly the limit, so the "%Y" added in the row is cut off
    // and 127 single percent signs remain.
    for (int i = 0; i < 127; i++) percents += "%%";
    // Among the limits, 250 x and ".jpg" make 254 characters, or 255 with a suffix; 251 would
    // reach 256 with one and is refused. In the C locale "%c" gives 24 characters, so eleven of
    // them make 264, over the 254 allowed.
    const Row rows[] = {
        {"strftime and the base name", "IMG_0042.JPG", 1, "%Y%m%d-%f", Date, {},
         "20030714-IMG_0042.jpg", "IMG_0042.JPG --> 20030714-IMG_0042.jpg\n"},
        {"base name without a dot", "IMG_0042", 1, "%f-%H", Date, {}, "IMG_0042-09.jpg",
         "IMG_0042 --> IMG_0042-09.jpg\n"},
        {"base name with % is taken literally", "a%Yb%i.jpg", 2, "x-%f", Date, {},
         "x-a%Yb%i.jpg", "a%Yb%i.jpg --> x-a%Yb%i.jpg\n"},
        {"sequence number", "DSCN0001.JPG", 1, "%Y_%03i", Date, {}, "2003_001.jpg",
         "DSCN0001.JPG --> 2003_001.jpg\n"},
        {"second file", "DSCN0002.JPG", 1, "%Y_%03i", Date, {}, "2003_002.jpg",
         "DSCN0002.JPG --> 2003_002.jpg\n", "UTC", 2},
        {"only the first %i", "DSCN0001.JPG", 1, "%i-%i", Date, {}, "7-%i.jpg",
         "DSCN0001.JPG --> 7-%i.jpg\n", "UTC", 7},
        {"%% before i is not a sequence", "DSCN0001.JPG", 1, "%%i%i", Date, {}, "%i7.jpg",
         "DSCN0001.JPG --> %i7.jpg\n", "UTC", 7},
        {"15 characters of sequence number", "DSCN0001.JPG", 1, "%15i", Date, {},
         std::string(14, ' ') + "7.jpg", "DSCN0001.JPG --> " + std::string(14, ' ') + "7.jpg\n",
         "UTC", 7},
        {"16 characters of sequence number", "DSCN0001.JPG", 1, "%16i", Date, {}, "",
         "Error: Sequence number in pattern '%16i' is longer than 15 characters\n", "UTC", 7},
        {"weekday and day of year filled in", "DSCN0001.JPG", 1, "%a-%j", Date, {},
         "Mon-195.jpg", "DSCN0001.JPG --> Mon-195.jpg\n"},
        {"normalised date", "DSCN0001.JPG", 1, "%Y%m%d", "2005:02:30 00:00:00", {},
         "20050302.jpg", "DSCN0001.JPG --> 20050302.jpg\n"},
        // The camera's wall-clock reading, even in an hour the zone skips.
        {"hour skipped by the zone", "DSCN0001.JPG", 1, "%H%M%S", "2005:03:27 03:30:00", {},
         "033000.jpg", "DSCN0001.JPG --> 033000.jpg\n", "Europe/Helsinki"},
        {"zone name of the local time", "DSCN0001.JPG", 1, "%Z", "2005:07:01 12:00:00", {},
         "EEST.jpg", "DSCN0001.JPG --> EEST.jpg\n", "Europe/Helsinki"},
        {"camera clock never set", "DSCN0001.JPG", 1, "%Y", "0000:00:00 00:00:00", {}, "",
         "Could not convert 0000:00:00 00:00:00 to unix time\n"},
        {"before 1970", "DSCN0001.JPG", 1, "%Y", "1969:12:31 23:59:59", {}, "",
         "Could not convert 1969:12:31 23:59:59 to unix time\n"},
        // A new name never begins with "-": later commands would take it for
        // an option.
        {"pattern that begins with -", "DSCN0001.JPG", 1, "-%Y", Date, {}, "",
         "Error: Pattern '-%Y' gives a name that begins with \"-\"\n"},
        {"old name that begins with -", "-nice view.jpg", 2, "%f-%Y", Date, {}, "",
         "Error: Pattern '%f-%Y' gives a name that begins with \"-\"\n"},
        {"negative fields are normalised", "DSCN0001.JPG", 1, "%Y%m%d", "2003:-1:-1 00:00:00", {},
         "20021030.jpg", "DSCN0001.JPG --> 20021030.jpg\n"},
        // Limits.
        {"pattern cut to 254 characters", "DSCN0001.JPG", 1, percents + "%Y", Date, {},
         std::string(127, '%') + ".jpg", "DSCN0001.JPG --> " + std::string(127, '%') + ".jpg\n"},
        {"%f while the copy stays within 253", base125 + ".jpg", 2, "%f%f", Date, {},
         base125 + base125 + ".jpg", base125 + ".jpg --> " + base125 + base125 + ".jpg\n"},
        {"%f beyond 253 stays", base126 + ".jpg", 2, "%f%f", Date, {}, base126 + "%f.jpg",
         base126 + ".jpg --> " + base126 + "%f.jpg\n"},
        {"full name of 255 characters", "DSCN0001.JPG", 1, std::string(250, 'x'), Date, {},
         std::string(250, 'x') + ".jpg", "DSCN0001.JPG --> " + std::string(250, 'x') + ".jpg\n"},
        {"full name too long", "DSCN0001.JPG", 1, std::string(251, 'x'), Date, {}, "",
         "Error: New name for 'DSCN0001.JPG' would be longer than 255 characters\n"},
        {"strftime result too long", "DSCN0001.JPG", 1, "%c%c%c%c%c%c%c%c%c%c%c", Date, {}, "",
         "Error: Pattern '%c%c%c%c%c%c%c%c%c%c%c' gives an empty name or one longer than 254 "
         "characters\n"},
    };
    for (const Row &r : rows) RunRow(r);
}

//--------------------------------------------------------------------------
fx::Bytes DatedJpeg(const std::string &date)
{
    // Builds a small JPEG with a real Exif header, for the tests that run the whole program and
    // have it read the date itself.
    fx::Exif e;
    int ifd0 = e.ifd();
    // The second directory is found only through the link from the first.
    int sub = e.ifd();
    // Both directories carry the same date, so the expected name does not depend on which of the
    // two is read.
    e.ascii(ifd0, 0x0132, date);
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, date);
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).image(16, 16);
    return j.b;
}

// Runs the built program. The steps build on each other: holiday.jpg becomes 0714-100000.jpg,
// which the later runs take as their argument, so their order cannot change.
TEST(RenameCli, RenamesFilesThatPassed)
{
    tu::TempDir dir;
    tu::writeFile(dir / "DSCN0001.JPG", DatedJpeg("2003:07:14 09:05:03"));
    tu::writeFile(dir / "holiday.jpg", DatedJpeg("2003:07:14 10:00:00"));
    tu::writeFile(dir / "DSCN0003.JPG", DatedJpeg("2003:07:15 11:00:00"));

    // -n: the sequence counts every file read, renamed or not.
    tu::Run r = tu::tarvo({"-n%Y%m%d_%02i", "DSCN0001.JPG", "holiday.jpg", "DSCN0003.JPG"},
                          dir.path, {"TZ=UTC"});
    // holiday.jpg has no four digits and is not renamed, but it uses up number 02; the third file
    // therefore gets 03.
    EXPECT_EQ(r.out, "DSCN0001.JPG --> 20030714_01.jpg\nDSCN0003.JPG --> 20030715_03.jpg\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Still there under its old name, which the next run needs.
    EXPECT_TRUE(tu::exists(dir / "holiday.jpg"));

    // -nf, built-in form, and the renamed file is the same picture.
    r = tu::tarvo({"-nf", "holiday.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(r.out, "holiday.jpg --> 0714-100000.jpg\n");
    // DatedJpeg gives the same bytes for the same date, so the original can be built again to
    // compare with. EXPECT_TRUE keeps a failure from printing both pictures.
    EXPECT_TRUE(tu::readFile(dir / "0714-100000.jpg") == DatedJpeg("2003:07:14 10:00:00"));

    // A second run finds every file already named so.
    r = tu::tarvo({"-nf", "0714-100000.jpg"}, dir.path, {"TZ=UTC"});
    // The name made from the date is the one the file has, so nothing is printed and no suffix is
    // added.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);

    // -ts then -n: the new date names the file.
    r = tu::tarvo({"-ts2001:02:03-04:05:06", "-nf", "0714-100000.jpg"}, dir.path, {"TZ=UTC"});
    // The date is written before the name is made: 2001:02:03 04:05:06 gives 0203-040506, where
    // the old date would have given 0714-100000 again and no second line.
    EXPECT_EQ(r.out, "Modified: 0714-100000.jpg\n0714-100000.jpg --> 0203-040506.jpg\n");
}

}  // namespace

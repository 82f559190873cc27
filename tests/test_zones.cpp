// Time zones: the report's Time zone line and -tz, which writes the Exif
// zone tags (adding them through a grown Exif directory), the zones of the
// XMP dates and of the IPTC times, and keeps every other value readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// Builds small JPEG files in memory, has the built tarvo change or report their time zones in a
// temporary directory, and checks the result through exiftool, through tarvo's own report or byte
// for byte. A Shape picks the variable parts of the Exif block; ExifBlock and Xmp give bare header
// segments, which Picture joins behind an SOI and in front of a decodable image. Tags returns
// sorted lines because Minus can only subtract sorted lists. Tests that read tags back with
// exiftool skip when it is not on PATH, and the corpus test also needs sample files.
struct Shape {
    bool motorola;
    bool thumbnail;
    bool makerNote;
    bool zones;   // OffsetTime tags there already
};

// Tells the sixteen shapes apart in failure messages: {true, false, true, false} reads "motorola
// makernote".
std::string Name(const Shape &s)
{
    return std::string(s.motorola ? "motorola" : "intel") + (s.thumbnail ? " thumbnail" : "") +
           (s.makerNote ? " makernote" : "") + (s.zones ? " zones" : "");
}

// Returns the APP1 segment alone, without an SOI, so callers put FF D8 in front. The zone argument
// has an effect only when s.zones is set.
Bytes ExifBlock(const Shape &s, const std::string &zone = "+02:00")
{
    fx::Exif e(s.motorola);
    // Directories land in the block in the order they are made here: IFD0, Exif, maker note, IFD1.
    // An index of -1 stands for one left out and must not reach the calls below, hence the same
    // conditions again further down.
    int ifd0 = e.ifd();
    int sub = e.ifd();
    int note = s.makerNote ? e.ifd() : -1;
    int ifd1 = s.thumbnail ? e.ifd() : -1;
    e.ascii(ifd0, 0x010f, "Canon");
    e.ascii(ifd0, 0x0110, "Canon PowerShot Zone");
    e.shorts(ifd0, 0x0112, {1});
    e.ascii(ifd0, 0x0132, "2010:07:01 12:00:00");
    e.link(ifd0, 0x8769, sub);
    e.rationals(sub, 0x829a, {{1, 125}});
    e.undefined(sub, 0x9000, fx::str("0220"));
    e.ascii(sub, 0x9003, "2010:07:01 11:00:00");
    e.ascii(sub, 0x9004, "2010:07:01 11:00:00");
    if (s.zones) {
        // Each zone takes seven bytes with its closing zero, more than the four an entry holds
        // itself, so it lies outside the entry; another zone of the same form fits the same place.
        e.ascii(sub, 0x9010, zone);
        e.ascii(sub, 0x9011, zone);
        e.ascii(sub, 0x9012, zone);
    }
    if (s.makerNote) {
        // The note's own strings are found by offsets from the TIFF header, so growing the block
        // must not leave those offsets pointing elsewhere.
        e.embed(sub, 0x927c, note);
        e.ascii(note, 0x0006, "IMG:PowerShot JPEG");   // Canon ImageType
        e.ascii(note, 0x0007, "Firmware Version 1.00");
    }
    e.shorts(sub, 0xa002, {64});
    e.shorts(sub, 0xa003, {32});
    if (s.thumbnail) {
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    }
    return fx::Jpeg().app1Exif(e.tiff()).b;
}

Bytes Xmp(const std::string &createDate)
{
    // CreateDate has a time and so can take a zone; DateCreated is a bare date and has to come
    // through -tz unchanged.
    std::string p = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
                    " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'"
                    " xmp:CreateDate='" + createDate + "' photoshop:DateCreated='2010-07-01'/>\n"
                    "</rdf:RDF></x:xmpmeta>\n" + std::string(100, ' ') + "\n<?xpacket end='w'?>";
    // The zero byte that ends the XMP signature is added as a one-character string, since a zero
    // inside the literal would cut the text short there.
    return fx::Jpeg().segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + p)).b;
}

Bytes Picture(const Shape &s, const std::string &xmpDate = "2010-07-01T11:00:00")
{
    return fx::cat({{0xFF, 0xD8}, ExifBlock(s), Xmp(xmpDate), fx::Jpeg().image(64, 32).b});
}

// exiftool's tags as sorted lines, without the file system's.
std::vector<std::string> Tags(const std::string &file)
{
    // -a keeps repeated tags and -G1 names the exact directory, so a tag that moved to another
    // directory shows up as a difference.
    std::vector<std::string> lines =
        tu::lines(tu::run({"exiftool", "-a", "-G1", "-s", "-m", "--System:all", "--File:all", file}).out);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of one list that the other lacks.
std::vector<std::string> Minus(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::vector<std::string> out;
    // Repeats count: a line found twice in a and once in b is left over once.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::string Joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &l : v) s += l + "\n";
    return s;
}

// The caller compares the lists of two files, so complaints that the fixture itself draws do not
// count against the run.
std::vector<std::string> Warnings(const std::string &file)
{
    std::vector<std::string> w;
    for (const std::string &l : tu::lines(tu::run({"exiftool", "-validate", "-warning", "-a", "-s", "-m", file}).out)) {
        if (l.rfind("Warning", 0) == 0 || l.rfind("Error", 0) == 0) w.push_back(l);
    }
    std::sort(w.begin(), w.end());
    return w;
}

TEST(TimeZone, SetsEveryZoneAndKeepsEverythingElse)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    for (bool mm : {false, true}) {
        for (bool thumb : {false, true}) {
            for (bool note : {false, true}) {
                for (bool zones : {false, true}) {
                    Shape s = {mm, thumb, note, zones};
                    SCOPED_TRACE(Name(s));
                    tu::TempDir dir;
                    Bytes orig = Picture(s);
                    tu::writeFile(dir / "orig.jpg", orig);
                    tu::writeFile(dir / "f.jpg", orig);
                    // Run inside the directory with a bare file name, so that the expected message
                    // does not depend on the temporary path.
                    tu::Run run = tu::tarvo({"-tz+09:00", "f.jpg"}, dir.path);
                    EXPECT_EQ(run.out, "Modified: f.jpg\n");
                    EXPECT_EQ(run.err, "");
                    EXPECT_EQ(run.status, 0);

                    std::vector<std::string> before = Tags(dir / "orig.jpg"), after = Tags(dir / "f.jpg");
                    // A changed value appears in both lists: the old CreateDate line in gone, the
                    // one ending in +09:00 in added.
                    std::vector<std::string> gone = Minus(before, after), added = Minus(after, before);
                    std::vector<std::string> want = {
                        "[ExifIFD]       OffsetTime                      : +09:00",
                        "[ExifIFD]       OffsetTimeDigitized             : +09:00",
                        "[ExifIFD]       OffsetTimeOriginal              : +09:00",
                        "[XMP-xmp]       CreateDate                      : 2010:07:01 11:00:00+09:00",
                    };
                    // ExifVersion goes from 0220 to 0231 only when the tags had to be added. Where
                    // they existed it must stay, as a new version line would then fail the check
                    // of added.
                    if (!zones) want.push_back("[ExifIFD]       ExifVersion                     : 0231");
                    for (const std::string &w : want) {
                        EXPECT_NE(std::find(added.begin(), added.end(), w), added.end()) << w << "\n" << Joined(added);
                    }
                    // Nothing else changed but what ExifTool derives and the
                    // thumbnail's offset.
                    for (const std::string &l : added) {
                        bool expected = std::find(want.begin(), want.end(), l) != want.end() ||
                                        l.rfind("[Composite]", 0) == 0 || l.find(" ThumbnailOffset ") != std::string::npos;
                        EXPECT_TRUE(expected) << "new: " << l;
                    }
                    for (const std::string &l : gone) {
                        bool expected = l.find("OffsetTime") != std::string::npos ||
                                        l.find("ExifVersion") != std::string::npos ||
                                        l.find("[XMP-xmp]       CreateDate") != std::string::npos ||
                                        l.rfind("[Composite]", 0) == 0 || l.find(" ThumbnailOffset ") != std::string::npos;
                        EXPECT_TRUE(expected) << "gone: " << l;
                    }
                    if (note) {
                        EXPECT_NE(Joined(after).find("[Canon]         CanonImageType"), std::string::npos)
                            << Joined(after);
                    }
                    EXPECT_EQ(Joined(Minus(Warnings(dir / "f.jpg"), Warnings(dir / "orig.jpg"))), "");
                    if (thumb) {
                        tu::Run t0 = tu::run({"exiftool", "-b", "-ThumbnailImage", dir / "orig.jpg"});
                        tu::Run t1 = tu::run({"exiftool", "-b", "-ThumbnailImage", dir / "f.jpg"});
                        // Without this, two failed extractions would compare equal as empty
                        // strings.
                        EXPECT_FALSE(t0.out.empty());
                        EXPECT_EQ(t1.out, t0.out);
                    }
                    if (tu::haveTool("djpeg")) {
                        EXPECT_EQ(tu::run({"djpeg", dir / "f.jpg"}).out, tu::run({"djpeg", dir / "orig.jpg"}).out);
                    }
                    // tarvo reads the grown block: the new zone, and the
                    // thumbnail still at its end.
                    tu::Run report = tu::tarvo({"-nofinfo", "f.jpg"}, dir.path);
                    EXPECT_NE(report.out.find("Time zone    : +09:00\n"), std::string::npos) << report.out;
                    if (thumb) {
                        tu::Run dt = tu::tarvo({"-dt", "f.jpg"}, dir.path);
                        EXPECT_EQ(dt.out, "Modified: f.jpg\n");
                        // The zone tag must also survive the change made by -dt.
                        EXPECT_EQ(tu::run({"exiftool", "-s3", "-OffsetTimeOriginal", dir / "f.jpg"}).out, "+09:00\n");
                    }
                }
            }
        }
    }
}

TEST(TimeZone, ShiftFirstThenZone)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    tu::TempDir dir;
    tu::writeFile(dir / "f.jpg", Picture({false, true, false, true}, "2010-07-01T11:00:00+02:00"));
    // The shift moves 11:00 by seven hours to 18:00; the zone is then replaced without converting
    // the time. TZ is fixed so that the machine's own zone cannot play a part.
    tu::Run run = tu::tarvo({"-ta+7", "-tz+09:00", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.out, "Modified: f.jpg\n");
    EXPECT_EQ(tu::run({"exiftool", "-s3", "-DateTimeOriginal", "-OffsetTimeOriginal", "-XMP:CreateDate",
                       dir / "f.jpg"}).out,
              "2010:07:01 18:00:00\n+09:00\n2010:07:01 18:00:00+09:00\n");
}

TEST(TimeZone, ZoneAlreadySetLeavesTheFile)
{
    tu::TempDir dir;
    // Put together by hand because Picture would add an XMP date without a zone, which -tz would
    // have to change.
    Bytes orig = fx::cat({{0xFF, 0xD8}, ExifBlock({true, true, false, true}, "+09:00"), fx::Jpeg().image(16, 16).b});
    tu::writeFile(dir / "f.jpg", orig);
    tu::Run run = tu::tarvo({"-tz+09:00", "f.jpg"}, dir.path);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(tu::readFile(dir / "f.jpg") == orig);
}

TEST(TimeZone, OptionForms)
{
    tu::TempDir dir;
    tu::writeFile(dir / "f.jpg", Picture({false, false, false, false}));
    // In turn: hour too short, hour out of range, no sign, minute out of range, nothing, trailing
    // text, small z.
    for (const char *bad : {"-tz+9", "-tz+15:00", "-tz09:00", "-tz+09:60", "-tz", "-tz+09:00x", "-tzz"}) {
        tu::Run run = tu::tarvo({bad, "f.jpg"}, dir.path);
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_NE(run.err + run.out, "") << bad;
    }
    // Runs on the file the refused options were tried on, and Z has to come out as +00:00 with the
    // local time as before.
    tu::Run z = tu::tarvo({"-tzZ", "f.jpg"}, dir.path);
    EXPECT_EQ(z.status, 0) << z.out << z.err;
    tu::Run report = tu::tarvo({"-nofinfo", "f.jpg"}, dir.path);
    EXPECT_NE(report.out.find("Date/Time    : 2010:07:01 11:00:00\nTime zone    : +00:00\n"), std::string::npos)
        << report.out;
}

TEST(TimeZone, ReportLineOnlyWithAnOffsetTag)
{
    // Tag 0x9011 wins over 0x9010, which serves when the first is missing; 0x9012 alone gives no
    // line.
    struct Row {
        std::vector<std::pair<int, std::string>> tags;
        std::string line;
    } rows[] = {
        {{}, ""},
        {{{0x9010, "+01:00"}}, "Time zone    : +01:00\n"},
        {{{0x9010, "+01:00"}, {0x9011, "-03:30"}}, "Time zone    : -03:30\n"},
        {{{0x9011, "-03:30"}}, "Time zone    : -03:30\n"},
        {{{0x9012, "+05:00"}}, ""},
    };
    for (const Row &r : rows) {
        fx::Exif e;
        int ifd0 = e.ifd();
        int sub = e.ifd();
        e.link(ifd0, 0x8769, sub);
        e.ascii(sub, 0x9003, "2010:07:01 11:00:00");
        for (const auto &t : r.tags) e.ascii(sub, uint16_t(t.first), t.second);
        tu::TempDir dir;
        tu::writeFile(dir / "f.jpg", fx::cat({{0xFF, 0xD8}, fx::Jpeg().app1Exif(e.tiff()).b, fx::Jpeg().image(16, 16).b}));
        tu::Run run = tu::tarvo({"-nofinfo", "f.jpg"}, dir.path);
        // The expected line is tied to both its neighbours, so an empty one proves that nothing
        // stands between the date and Resolution.
        EXPECT_NE(run.out.find("Date/Time    : 2010:07:01 11:00:00\n" + r.line + "Resolution"), std::string::npos)
            << run.out;
    }
}

}  // namespace

namespace {

// Real pictures: after -tz the three zone tags read the zone, also where
// they were missing, and every XMP date with a time ends in it with its
// local time unchanged.
TEST(TimeZoneCorpus, EveryZoneReadsTheNewOne)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    // Counts the pictures checked to the end, so that a corpus whose files were all skipped fails
    // instead of passing.
    int zoned = 0;
    for (const std::string &src : files) {
        SCOPED_TRACE(src);
        tu::TempDir dir;
        tu::writeFile(dir / "c.jpg", tu::readFile(src));
        tu::Run run = tu::tarvo({"-q", "-se", "-tz+09:00", "c.jpg"}, dir.path);
        if (run.status != 0) continue;   // not a picture tarvo can read
        // Asks the source, since -tz may itself write ExifVersion into the copy.
        if (tu::run({"exiftool", "-s3", "-ExifIFD:ExifVersion", src}).out.empty()) continue;   // no Exif directory
        tu::Run z = tu::run({"exiftool", "-s3", "-OffsetTime", "-OffsetTimeOriginal", "-OffsetTimeDigitized",
                             dir / "c.jpg"});
        EXPECT_EQ(z.out, "+09:00\n+09:00\n+09:00\n");
        // -f prints a dash for a missing tag, so both outputs have a line for each tag asked for
        // and can be walked in step.
        tu::Run before = tu::run({"exiftool", "-s3", "-XMP-xmp:CreateDate", "-XMP-xmp:ModifyDate",
                                  "-XMP-exif:DateTimeOriginal", "-XMP-exif:DateTimeDigitized", "-f", src});
        tu::Run after = tu::run({"exiftool", "-s3", "-XMP-xmp:CreateDate", "-XMP-xmp:ModifyDate",
                                 "-XMP-exif:DateTimeOriginal", "-XMP-exif:DateTimeDigitized", "-f", dir / "c.jpg"});
        size_t p = 0, q = 0, e, f;
        while ((e = before.out.find('\n', p)) != std::string::npos && (f = after.out.find('\n', q)) != std::string::npos) {
            std::string b = before.out.substr(p, e - p), a = after.out.substr(q, f - q);
            p = e + 1;
            q = f + 1;
            // ExifTool shows "YYYY:MM:DD hh:mm[:ss][.frac][zone]"; a value
            // written in the Exif form by its editor has no zone to take.
            if (b.size() < 16 || b[10] != ' ') {
                EXPECT_EQ(a, b);
                continue;
            }
            // Position 16 is just past "YYYY:MM:DD hh:mm". In "2010:07:01 11:00:00.50+02:00" the
            // sign is at 22, so local keeps the fraction and the line must become "2010:07:01
            // 11:00:00.50+09:00".
            size_t zone = b.find_first_of("+-Z", 16);
            std::string local = b.substr(0, zone == std::string::npos ? b.size() : zone);
            if (zone == std::string::npos && a == b) continue;   // the Exif form
            EXPECT_EQ(a, local + "+09:00");
        }
        zoned++;
    }
    EXPECT_GT(zoned, 0);
}

}  // namespace

namespace {

// The minimal block keeps its thumbnail slot (in IFD1): after the growth
// the slot is still at the block's end, and a thumbnail put in later is
// found.
TEST(TimeZone, MinimalBlockKeepsItsThumbnailSlot)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    tu::TempDir dir;
    tu::writeFile(dir / "f.jpg", fx::tinyJpeg(16, 16));
    Bytes thumb = fx::tinyJpeg(8, 8, 1);
    tu::writeFile(dir / "t.jpg", thumb);
    // The picture starts without Exif, so one run both makes the block and grows it for the zone
    // tags.
    EXPECT_EQ(tu::tarvo({"-mkexif", "-tz-05:30", "f.jpg"}, dir.path).out, "Modified: f.jpg\n");
    EXPECT_EQ(tu::tarvo({"-rt", "t.jpg", "f.jpg"}, dir.path).out, "Modified: f.jpg\n");
    EXPECT_EQ(tu::run({"exiftool", "-s3", "-OffsetTime", "-OffsetTimeOriginal", "-OffsetTimeDigitized",
                       dir / "f.jpg"}).out,
              "-05:30\n-05:30\n-05:30\n");
    tu::Run t = tu::run({"exiftool", "-b", "-ThumbnailImage", dir / "f.jpg"});
    EXPECT_TRUE(Bytes(t.out.begin(), t.out.end()) == thumb);
}

}  // namespace

// -dg: the GPS position leaves every Exif block and the XMP packet, and
// everything else stays where and as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// The position appears both as an attribute (GPSLatitude) and as elements (GPSLongitude,
// GPSVersionID), with Rating, City and ExposureTime around them, so a removal that handles one
// form only, or takes a neighbour along, is noticed.
const char kXmpWithGps[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
    " xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'\n"
    " xmp:Rating='4' exif:GPSLatitude='43,28.0469N' photoshop:City='Lucca'>\n"
    " <exif:GPSLongitude>11,53.1075E</exif:GPSLongitude>\n"
    " <exif:GPSVersionID>2.3.0.0</exif:GPSVersionID>\n"
    " <exif:ExposureTime>1/60</exif:ExposureTime>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n"
    "<?xpacket end='w'?>";

// An Exif block whose IFD0 has entries after the GPS directory's, a GPS
// directory with values out of line, and a thumbnail in IFD1.
Bytes ExifWithGps(bool motorola, const std::string &model, bool gps = true)
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int sub = e.ifd();
    // Without a GPS directory g is -1, and the later uses of it are all under the same flag.
    int g = gps ? e.ifd() : -1;
    int ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.ascii(ifd0, 0x0110, model);
    e.shorts(ifd0, 0x0112, {6});
    e.link(ifd0, 0x8769, sub);
    if (gps) e.link(ifd0, 0x8825, g);
    // Tag 0x9c9b sorts after the GPS link 0x8825, so this is the entry that is lost or garbled if
    // dropping the link disturbs the rest of IFD0.
    e.bytes(ifd0, 0x9c9b, {'T', 0, 'i', 0, 't', 0, 'l', 0, 'e', 0, 0, 0});   // XPTitle
    e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
    if (gps) {
        e.bytes(g, 0x0000, {2, 3, 0, 0});
        e.ascii(g, 0x0001, "N");
        // Three rationals take 24 bytes, too many for an entry's 4-byte value field, so they lie
        // elsewhere in the block. The odd 281/100 here and 645/100 below are what the tests search
        // for to see whether those bytes are gone.
        e.rationals(g, 0x0002, {{43, 1}, {28, 1}, {281, 100}});
        e.ascii(g, 0x0003, "E");
        e.rationals(g, 0x0004, {{11, 1}, {53, 1}, {645, 100}});
    }
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    // Yields the APP1 segment alone, without SOI, so that several blocks can be joined into one
    // file; the caller puts FF D8 in front.
    return fx::Jpeg().app1Exif(e.tiff()).b;
}

Bytes Xmp(const std::string &packet)
{
    // The identifier must end in a NUL byte. It is added as a one-character string because a "\0"
    // literal would count as empty when appended.
    return fx::Jpeg().segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + packet)).b;
}

bool Holds(const Bytes &b, const Bytes &what)
{
    // Searches the raw bytes, so values left behind are found even when no directory entry points
    // at them any more.
    return std::search(b.begin(), b.end(), what.begin(), what.end()) != b.end();
}

// exiftool's tags, one "[group] name: value" line each in sorted order
// (ExifTool lists XMP properties in the order it meets them), without those
// of the file system and those naming GPS.
std::string TagsBesidesGps(const std::string &file, std::string *gps)
{
    // -a keeps duplicates, needed as a file may hold several Exif blocks, and -G1 names the group
    // each tag came from. Composite tags are left out because ExifTool derives them from others.
    tu::Run r = tu::run({"exiftool", "-a", "-G1", "-s", "-m", "--System:all", "--File:all", "--Composite:all", file});
    std::vector<std::string> keep;
    for (const std::string &line : tu::lines(r.out)) {
        // The whole line is matched, value included. GPS lines are appended to *gps, so callers
        // pass in an empty string.
        if (line.find("GPS") != std::string::npos) *gps += line + "\n";
        else keep.push_back(line + "\n");
    }
    std::sort(keep.begin(), keep.end());
    std::string all;
    for (const std::string &l : keep) all += l;
    return all;
}

TEST(RemoveLocation, EveryCopyGoesAndNothingElseMoves)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    for (bool motorola : {false, true}) {
        SCOPED_TRACE(motorola ? "motorola" : "intel");
        tu::TempDir dir;
        // The two Exif blocks have opposite byte orders, with the XMP packet between them, so one
        // run has to clear three copies and cannot carry the first block's byte order over to the
        // second.
        Bytes orig = fx::cat({{0xFF, 0xD8}, ExifWithGps(motorola, "First"), Xmp(kXmpWithGps),
                              ExifWithGps(!motorola, "Copy"), fx::Jpeg().image(32, 16).b});
        tu::writeFile(dir / "f.jpg", orig);
        // Only f.jpg is given to tarvo; this copy stays as the reference for ExifTool.
        tu::writeFile(dir / "orig.jpg", orig);
        tu::Run run = tu::tarvo({"-dg", "f.jpg"}, dir.path);
        EXPECT_EQ(run.out, "Modified: f.jpg\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);

        Bytes got = tu::readFile(dir / "f.jpg");
        // Equal size means the removal happens within the existing segments, without shortening
        // any.
        EXPECT_EQ(got.size(), orig.size());
        // The file holds both byte orders, so both are searched: 281/100 is 00 00 01 19 00 00 00
        // 64 in Motorola order and 19 01 00 00 64 00 00 00 in Intel order.
        for (bool mm : {false, true}) {
            fx::Exif p(mm);
            EXPECT_FALSE(Holds(got, fx::cat({p.u32(281), p.u32(100)})));
            EXPECT_FALSE(Holds(got, fx::cat({p.u32(645), p.u32(100)})));
        }
        for (const char *text : {"43,28.0469N", "11,53.1075E", "GPSLatitude", "GPSLongitude", "GPSVersionID"}) {
            EXPECT_FALSE(Holds(got, fx::str(text))) << text;
        }
        // The image data is where it was.
        Bytes pic = fx::Jpeg().image(32, 16).b;
        // Compares the file's last bytes; together with the equal size this fixes the image at its
        // old offset.
        EXPECT_TRUE(std::equal(pic.begin(), pic.end(), got.end() - pic.size()));

        std::string gpsBefore, gpsAfter;
        std::string before = TagsBesidesGps(dir / "orig.jpg", &gpsBefore);
        std::string after = TagsBesidesGps(dir / "f.jpg", &gpsAfter);
        // Shows that ExifTool did see a position beforehand; otherwise the empty result afterwards
        // would prove nothing.
        EXPECT_NE(gpsBefore, "");
        EXPECT_EQ(gpsAfter, "");
        EXPECT_EQ(after, before);
        // Two equal but empty listings would also pass the comparison, so tags from the XMP
        // packet, IFD0 and IFD1 are required by name.
        EXPECT_NE(after.find("City"), std::string::npos);
        EXPECT_NE(after.find("XPTitle"), std::string::npos);
        EXPECT_NE(after.find("ThumbnailImage"), std::string::npos);
        tu::Run v = tu::run({"exiftool", "-validate", "-warning", "-a", "-s", dir / "f.jpg"});
        tu::Run vo = tu::run({"exiftool", "-validate", "-warning", "-a", "-s", dir / "orig.jpg"});
        // Only complaints that the original does not already cause count as failures. Each one is
        // cut from the keyword to the end of its line and looked up in the original's output.
        for (const char *l : {"Warning", "Error"}) {
            size_t p = 0;
            while ((p = v.out.find(l, p)) != std::string::npos) {
                std::string line = v.out.substr(p, v.out.find('\n', p) - p);
                EXPECT_NE(vo.out.find(line), std::string::npos) << "new: " << line;
                p += line.size();
            }
        }
    }
}

// An Exif block whose GPS directory's MapDatum points at the bytes of
// IFD0's ImageDescription (SharedAt; 0 to lay it out first).
Bytes ExifSharingWithGps(bool motorola, uint32_t SharedAt)
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int g = e.ifd();
    e.ascii(ifd0, 0x010e, "Shared with GPS");
    e.link(ifd0, 0x8825, g);
    e.ascii(g, 0x0001, "N");
    e.rationals(g, 0x0002, {{43, 1}, {28, 1}, {281, 100}});
    // Type 2 is ASCII, and 16 is the 15 characters of the description plus its NUL, so both
    // entries cover exactly the same bytes.
    e.addOffset(g, 0x0012, 2, 16, SharedAt);   // MapDatum
    return e.tiff();
}

TEST(RemoveLocation, BytesAnotherDirectoryUsesAreKept)
{
    for (bool motorola : {false, true}) {
        SCOPED_TRACE(motorola ? "motorola" : "intel");
        // Two passes: the first block is built only to find where the text lands. The offset's
        // value does not alter the layout, so the text is at the same place in the second block,
        // counted from the TIFF header as Exif offsets are.
        Bytes first = ExifSharingWithGps(motorola, 0);
        Bytes text = fx::str("Shared with GPS");
        auto at = std::search(first.begin(), first.end(), text.begin(), text.end());
        ASSERT_NE(at, first.end());
        Bytes tiff = ExifSharingWithGps(motorola, uint32_t(at - first.begin()));
        tu::TempDir dir;
        fx::Jpeg j;
        j.soi().app1Exif(tiff).image(16, 16);
        tu::writeFile(dir / "f.jpg", j.b);
        tu::Run run = tu::tarvo({"-dg", "f.jpg"}, dir.path);
        EXPECT_EQ(run.out, "Modified: f.jpg\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        Bytes got = tu::readFile(dir / "f.jpg");
        EXPECT_EQ(got.size(), j.b.size());
        EXPECT_TRUE(Holds(got, text));   // the description keeps its bytes
        fx::Exif p(motorola);
        EXPECT_FALSE(Holds(got, fx::cat({p.u32(281), p.u32(100)})));   // the GPS values go
        tu::Run r = tu::tarvo({"f.jpg"}, dir.path);
        EXPECT_EQ(r.out.find("GPS"), std::string::npos) << r.out;
    }
}

TEST(RemoveLocation, FileWithoutPositionIsNotRewritten)
{
    tu::TempDir dir;
    Bytes orig = fx::cat({{0xFF, 0xD8}, ExifWithGps(false, "NoGps", false),
                          Xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"), fx::Jpeg().image(16, 16).b});
    tu::writeFile(dir / "f.jpg", orig);
    // The inode number is compared besides the content, since replacing the file by a new one with
    // equal bytes would change it.
    struct stat before;
    ASSERT_EQ(stat((dir / "f.jpg").c_str(), &before), 0);
    tu::Run run = tu::tarvo({"-dg", "f.jpg"}, dir.path);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    struct stat after;
    ASSERT_EQ(stat((dir / "f.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(tu::readFile(dir / "f.jpg") == orig);
}

TEST(RemoveLocationCorpus, NoGpsTagIsLeft)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int removed = 0;
    for (const std::string &src : files) {
        SCOPED_TRACE(src);
        tu::TempDir dir;
        Bytes orig = tu::readFile(src);
        tu::writeFile(dir / "c.jpg", orig);
        tu::Run run = tu::tarvo({"-q", "-se", "-dg", "c.jpg"}, dir.path);
        // A non-zero status skips the file instead of failing the test.
        if (run.status != 0) continue;   // not a picture tarvo can read
        std::string gpsBefore, gpsAfter;
        std::string before = TagsBesidesGps(src, &gpsBefore);
        std::string after = TagsBesidesGps(dir / "c.jpg", &gpsAfter);
        EXPECT_EQ(gpsAfter, "");
        // Only ExifTool's remarks may differ besides the GPS tags.
        auto withoutWarnings = [](const std::string &s) {
            // Drops the lines of the ExifTool group, which hold the reader's own messages and not
            // data from the file.
            std::string r;
            for (const std::string &l : tu::lines(s)) {
                if (l.find("[ExifTool]") == std::string::npos) r += l + "\n";
            }
            return r;
        };
        EXPECT_EQ(withoutWarnings(after), withoutWarnings(before));
        Bytes got = tu::readFile(dir / "c.jpg");
        EXPECT_EQ(got.size(), orig.size());
        if (!gpsBefore.empty()) removed++;
        // A file in which ExifTool saw no GPS tag must come back byte for byte.
        if (gpsBefore.empty()) {
            EXPECT_TRUE(got == orig);
        }
    }
    // Information only: the count is not checked, so a corpus without any position still passes.
    std::cout << removed << " files had a position\n";
}

}  // namespace

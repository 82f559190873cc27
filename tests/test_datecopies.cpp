// The copies of a picture's moment outside the Exif block: the XMP dates
// and the IPTC date and time pairs, moved by the date options together
// with the Exif dates, digit for digit in their own text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "md5.h"
#include "moment.h"
#include "testutil.h"
#include "xmp.h"

namespace {

using fx::Bytes;

//--------------------------------------------------------------------------
// Fixtures.

// The XMP namespace header of the APP1 payload, then the packet: the date
// properties as attributes of one rdf:Description, or as its elements.
std::string XmpPacket(const std::vector<std::pair<std::string, std::string>> &props, bool elements,
                      size_t padding = 200)
{
    // The literal stops inside the start tag of rdf:Description, before its '>'. The branch below
    // closes the tag, with '/>' after the attributes or with '>' before the elements.
    std::string s = "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                    " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                    "  <rdf:Description rdf:about=''\n"
                    "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                    "    xmlns:exif='http://ns.adobe.com/exif/1.0/'\n"
                    "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
                    "    xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'";
    if (elements) {
        s += ">\n";
        for (const auto &p : props) s += "   <" + p.first + ">" + p.second + "</" + p.first + ">\n";
        s += "  </rdf:Description>\n";
    } else {
        // Names and values go in as they are, between single quotes, so a value must hold no quote
        // or markup.
        for (const auto &p : props) s += "\n    " + p.first + "='" + p.second + "'";
        s += "/>\n";
    }
    s += " </rdf:RDF>\n</x:xmpmeta>\n";
    // Each 50th character is a line end: 200 give four full lines, 197 give three and 47 blanks. A
    // smaller padding is thus the larger one cut at its end, which is how a test states the bytes
    // the program has to give up.
    for (size_t i = 0; i < padding; i++) s += (i % 50 == 49) ? '\n' : ' ';
    s += "<?xpacket end='w'?>";
    return s;
}

Bytes XmpPayload(const std::string &packet)
{
    // The single zero byte ends the namespace header; the packet text starts right behind it.
    return fx::cat({fx::str("http://ns.adobe.com/xap/1.0/"), {0}, fx::str(packet)});
}

// One IPTC data set of the application record.
Bytes DataSet(int number, const std::string &value)
{
    // DataSet(55, "20051231") gives 1C 02 37, the length 00 08 and the eight digits, 13 bytes in
    // all.
    return fx::cat({{0x1C, 2, (uint8_t)number}, fx::be16((unsigned)value.size()), fx::str(value)});
}

// A Photoshop resource: "8BIM", id, empty name, size, data (padded even).
Bytes Resource(unsigned id, const Bytes &data)
{
    // The size field holds the length without the pad byte: for five bytes of data it says 5,
    // while six bytes follow it.
    Bytes r = fx::cat({fx::str("8BIM"), fx::be16(id), {0, 0}, fx::be32((uint32_t)data.size()), data});
    if (data.size() % 2) r.push_back(0);
    return r;
}

// The APP13 payload holding the data sets, with the digest of them (right,
// or wrong on purpose: that of other data sets) or none.
enum Digest { NoDigest, RightDigest, WrongDigest };
// digestOf is read for WrongDigest alone. The digest is taken over the data sets themselves,
// without the resource header or the pad byte, so any changed digit in a date changes it.
Bytes IptcPayload(const Bytes &sets, Digest digest, const Bytes &digestOf)
{
    Bytes r = fx::cat({fx::str("Photoshop 3.0"), {0}, Resource(0x0404, sets)});
    if (digest != NoDigest) {
        Bytes sum(16);
        const Bytes &of = digest == WrongDigest ? digestOf : sets;
        Md5(of.data(), of.size(), sum.data());
        r = fx::cat({r, Resource(0x0425, sum)});
    }
    return r;
}

// The moment copies of one picture.
struct Moments {
    std::string exif;                                        // DateTimeOriginal
    std::vector<std::pair<std::string, std::string>> xmp;    // property, value
    // Picture writes these as data sets 55, 60, 62 and 63, in this order.
    std::string date, time, digitalDate, digitalTime;        // IPTC; "" leaves it out
};

// The same arguments give the same bytes, so a test builds the wanted file from the new moments
// and compares it whole with what the program wrote. That also catches a change to anything
// besides the dates.
Bytes Picture(const Moments &m, bool elements, bool motorola, Digest digest, size_t padding = 200,
              const Bytes &wrongDigestOf = fx::str("other"))
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int sub = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, m.exif);
    // A data set that is no date stands in front of the dates; it has to come through a rewrite as
    // it was.
    Bytes sets = DataSet(5, "title");
    if (!m.date.empty()) sets = fx::cat({sets, DataSet(55, m.date)});
    if (!m.time.empty()) sets = fx::cat({sets, DataSet(60, m.time)});
    if (!m.digitalDate.empty()) sets = fx::cat({sets, DataSet(62, m.digitalDate)});
    if (!m.digitalTime.empty()) sets = fx::cat({sets, DataSet(63, m.digitalTime)});
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff());
    j.segment(0xE1, XmpPayload(XmpPacket(m.xmp, elements, padding)));
    j.segment(0xED, IptcPayload(sets, digest, wrongDigestOf));
    j.image(16, 16);
    return j.b;
}

// One run of the program: args lack the file name, which the test appends, and after lists the
// values the file must then hold.
struct Row {
    const char *what;
    std::vector<std::string> args;
    Moments before, after;
    size_t padding = 200;   // after: what the packet's padding gave up for longer values
    const char *tz = "TZ=UTC";
};

// The values cover the text forms: a fraction with a zone, no zone, no seconds, a negative
// half-hour zone, a date alone, and 'Z'. ModifyDate and the digital time differ from the rest, so
// a copy overwritten with another's moment shows. xmp:MetadataDate is no copy of the moment and
// keeps its value in the rows below.
const Moments kBefore = {
    "2005:12:31 23:00:00",
    {{"xmp:CreateDate", "2005-12-31T23:00:00.5+02:00"},
     {"xmp:ModifyDate", "2006-01-02T10:00:00"},
     {"exif:DateTimeOriginal", "2005-12-31T23:00"},
     {"exif:DateTimeDigitized", "2005-12-31T23:00:00-05:30"},
     {"photoshop:DateCreated", "2005-12-31"},
     {"tiff:DateTime", "2005-12-31T23:59:59Z"},
     {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
    "20051231", "230000+0200", "20051231", "225959",
};

// Each row runs for both XMP layouts and both Exif byte orders. The resulting file must equal,
// byte for byte, a picture built from the row's new moments with a right digest, so the stored
// digest has to follow the changed IPTC dates.
TEST(DateCopies, EveryCopyMovesInItsOwnForm)
{
    // A padding of 197 belongs to rows where exif:DateTimeOriginal, written without seconds, gains
    // them: "2005-12-31T23:00" becomes "2005-12-31T23:00:30", three characters more, and 200 - 3 =
    // 197. A new moment whose seconds are zero adds nothing, so the padding stays 200.
    const Row rows[] = {
        {"shift past midnight and the new year", {"-ta+1:30"}, kBefore,
         {"2006:01:01 00:30:00",
          {{"xmp:CreateDate", "2006-01-01T00:30:00.5+02:00"},
           {"xmp:ModifyDate", "2006-01-02T11:30:00"},
           {"exif:DateTimeOriginal", "2006-01-01T00:30"},
           {"exif:DateTimeDigitized", "2006-01-01T00:30:00-05:30"},
           {"photoshop:DateCreated", "2005-12-31"},   // no time: not shifted
           {"tiff:DateTime", "2006-01-01T01:29:59Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20060101", "003000+0200", "20060101", "002959"}},
        {"shift back", {"-ta-23"}, kBefore,
         {"2005:12:31 00:00:00",
          {{"xmp:CreateDate", "2005-12-31T00:00:00.5+02:00"},
           {"xmp:ModifyDate", "2006-01-01T11:00:00"},
           {"exif:DateTimeOriginal", "2005-12-31T00:00"},
           {"exif:DateTimeDigitized", "2005-12-31T00:00:00-05:30"},
           {"photoshop:DateCreated", "2005-12-31"},
           {"tiff:DateTime", "2005-12-31T00:59:59Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20051231", "000000+0200", "20051230", "235959"}},
        {"a shift that brings seconds to a value without them", {"-ta+0:0:30"}, kBefore,
         {"2005:12:31 23:00:30",
          {{"xmp:CreateDate", "2005-12-31T23:00:30.5+02:00"},
           {"xmp:ModifyDate", "2006-01-02T10:00:30"},
           {"exif:DateTimeOriginal", "2005-12-31T23:00:30"},
           {"exif:DateTimeDigitized", "2005-12-31T23:00:30-05:30"},
           {"photoshop:DateCreated", "2005-12-31"},
           {"tiff:DateTime", "2006-01-01T00:00:29Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20051231", "230030+0200", "20051231", "230029"},
         197},
        {"set: one moment for all, fractions and zones kept", {"-ts2001:02:03-04:05:06"}, kBefore,
         {"2001:02:03 04:05:06",
          {{"xmp:CreateDate", "2001-02-03T04:05:06.5+02:00"},
           {"xmp:ModifyDate", "2001-02-03T04:05:06"},
           {"exif:DateTimeOriginal", "2001-02-03T04:05:06"},
           {"exif:DateTimeDigitized", "2001-02-03T04:05:06-05:30"},
           {"photoshop:DateCreated", "2001-02-03"},
           {"tiff:DateTime", "2001-02-03T04:05:06Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20010203", "040506+0200", "20010203", "040506"},
         197},
        {"set to the epoch's first second", {"-ts1970:01:01-00:00:00"}, kBefore,
         {"1970:01:01 00:00:00",
          {{"xmp:CreateDate", "1970-01-01T00:00:00.5+02:00"},
           {"xmp:ModifyDate", "1970-01-01T00:00:00"},
           {"exif:DateTimeOriginal", "1970-01-01T00:00"},
           {"exif:DateTimeDigitized", "1970-01-01T00:00:00-05:30"},
           {"photoshop:DateCreated", "1970-01-01"},
           {"tiff:DateTime", "1970-01-01T00:00:00Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "19700101", "000000+0200", "19700101", "000000"}},
        {"set to a local time the clock skips (summer time begins): as typed", {"-ts2005:03:27-03:30:00"},
         kBefore,
         {"2005:03:27 03:30:00",
          {{"xmp:CreateDate", "2005-03-27T03:30:00.5+02:00"},
           {"xmp:ModifyDate", "2005-03-27T03:30:00"},
           {"exif:DateTimeOriginal", "2005-03-27T03:30"},
           {"exif:DateTimeDigitized", "2005-03-27T03:30:00-05:30"},
           {"photoshop:DateCreated", "2005-03-27"},
           {"tiff:DateTime", "2005-03-27T03:30:00Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20050327", "033000+0200", "20050327", "033000"},
         200, "TZ=Europe/Helsinki"},
        {"date set, carried into the next month", {"-ds2010:06"}, kBefore,
         {"2010:07:01 23:00:00",
          {{"xmp:CreateDate", "2010-07-01T23:00:00.5+02:00"},
           {"xmp:ModifyDate", "2010-06-02T10:00:00"},
           {"exif:DateTimeOriginal", "2010-07-01T23:00"},
           {"exif:DateTimeDigitized", "2010-07-01T23:00:00-05:30"},
           {"photoshop:DateCreated", "2010-07-01"},
           {"tiff:DateTime", "2010-07-01T23:59:59Z"},
           {"xmp:MetadataDate", "2005-12-31T23:00:00"}},
          "20100701", "230000+0200", "20100701", "225959"}},
    };
    for (const Row &r : rows) {
        for (bool elements : {false, true}) {
            for (bool motorola : {false, true}) {
                SCOPED_TRACE(std::string(r.what) + (elements ? " elements" : " attributes") +
                             (motorola ? " motorola" : " intel"));
                tu::TempDir dir;
                Bytes orig = Picture(r.before, elements, motorola, RightDigest);
                tu::writeFile(dir / "f.jpg", orig);
                // A copy, because the row is used again for the other layouts and must not collect
                // file names.
                std::vector<std::string> args = r.args;
                args.push_back("f.jpg");
                // The run starts in the temporary folder, so the output names the plain "f.jpg".
                tu::Run run = tu::tarvo(args, dir.path, {r.tz});
                EXPECT_EQ(run.out, "Modified: f.jpg\n");
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.status, 0);
                Bytes got = tu::readFile(dir / "f.jpg");
                // The packet's padding takes up what a value grew by.
                Bytes want = Picture(r.after, elements, motorola, RightDigest, r.padding);
                // The size is compared on its own so that a failure tells a wrong length from
                // wrong content.
                EXPECT_EQ(got.size(), orig.size());
                EXPECT_TRUE(got == want);
            }
        }
    }
}

// A shift of one second is run on a picture without a digest, with the right one, and with that of
// other bytes. The digest must be absent, renewed, or left alone in turn.
TEST(DateCopies, DigestFollowsOnlyWhereItWasTrue)
{
    Moments after = kBefore;
    after.exif = "2005:12:31 23:00:01";
    // One second carries 23:59:59Z into the new year, while the values at 23:00:00 stay in the old
    // one. The value without seconds grows by three characters, hence the padding of 197 below.
    after.xmp = {{"xmp:CreateDate", "2005-12-31T23:00:01.5+02:00"},
                 {"xmp:ModifyDate", "2006-01-02T10:00:01"},
                 {"exif:DateTimeOriginal", "2005-12-31T23:00:01"},
                 {"exif:DateTimeDigitized", "2005-12-31T23:00:01-05:30"},
                 {"photoshop:DateCreated", "2005-12-31"},
                 {"tiff:DateTime", "2006-01-01T00:00:00Z"},
                 {"xmp:MetadataDate", "2005-12-31T23:00:00"}};
    after.time = "230001+0200";
    after.digitalTime = "230000";
    for (Digest d : {NoDigest, RightDigest, WrongDigest}) {
        SCOPED_TRACE(int(d));
        tu::TempDir dir;
        // For WrongDigest the sum is that of the fixed text "other", here and in the wanted
        // picture, so it comes out the same although the dates differ.
        Bytes orig = Picture(kBefore, false, false, d);
        tu::writeFile(dir / "f.jpg", orig);
        tu::Run run = tu::tarvo({"-ta+0:0:1", "f.jpg"}, dir.path, {"TZ=UTC"});
        EXPECT_EQ(run.status, 0) << run.out;
        // A wrong digest is kept as it was.
        Bytes want = Picture(after, false, false, d, 197);
        EXPECT_TRUE(tu::readFile(dir / "f.jpg") == want);
        // Without ExifTool the byte comparison above still counts; just the second opinion is
        // dropped.
        if (!tu::haveTool("exiftool")) continue;
        tu::Run x = tu::run({"exiftool", "-s3", "-IPTCDigest", "-CurrentIPTCDigest", dir / "f.jpg"});
        // ExifTool prints the stored digest on the first line and the one it computes on the
        // second. The second string keeps its line end, so one is added to the first for the
        // comparison.
        std::string a = x.out.substr(0, x.out.find('\n'));
        std::string b = x.out.substr(x.out.find('\n') + 1);
        if (d == RightDigest) {
            EXPECT_EQ(a + "\n", b) << x.out;
        } else if (d == WrongDigest) {
            EXPECT_NE(a + "\n", b) << x.out;
        }
    }
}

}  // namespace

namespace {

// The Exif date would become 9999:12:31 23:00:00 and, an hour later, fall in the year 10000. The
// XMP ModifyDate at 10:00 would still fit, yet the file must stay unchanged as a whole: the copies
// move together or not at all.
TEST(DateCopies, NewMomentPastTheYear9999IsRefused)
{
    tu::TempDir dir;
    Bytes orig = Picture(kBefore, false, false, RightDigest);
    tu::writeFile(dir / "f.jpg", orig);
    tu::Run run = tu::tarvo({"-ds9999:12:31", "-ta+1", "f.jpg"}, dir.path, {"TZ=UTC"});
    // The message shows the file's own date, not the one it would have been moved to.
    EXPECT_EQ(run.out, "Error: Time '2005:12:31 23:00:00' cannot be moved there, file 'f.jpg' not changed\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(tu::readFile(dir / "f.jpg") == orig);
}

// Three more characters are needed, but the packet has one blank of padding and the line end
// before it. Both are used up, and the missing third byte makes the segment longer.
TEST(DateCopies, PacketGrowsWhenItsPaddingIsTooSmall)
{
    Moments m = kBefore;
    m.xmp = {{"exif:DateTimeOriginal", "2005-12-31T23:00"}};
    Moments after = m;
    after.exif = "2005:12:31 23:00:01";
    after.xmp = {{"exif:DateTimeOriginal", "2005-12-31T23:00:01"}};
    after.time = "230001+0200";
    after.digitalTime = "230000";
    tu::TempDir dir;
    // A padding of 1 is a single blank; the line end in front of it comes from the packet's
    // closing tags.
    Bytes orig = Picture(m, true, false, NoDigest, 1);
    tu::writeFile(dir / "f.jpg", orig);
    tu::Run run = tu::tarvo({"-ta+0:0:1", "f.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The blanks before the packet's end (the line end before them too)
    // are given up, and the segment is one byte longer.
    Bytes got = tu::readFile(dir / "f.jpg");
    std::string text(got.begin(), got.end());
    std::string packet = XmpPacket(after.xmp, true, 0);
    // With no padding one line end still stands before the trailer. The program takes that too, so
    // it is removed from the wanted text.
    packet.replace(packet.find("\n<?xpacket end"), 1, "");
    EXPECT_NE(text.find(packet), std::string::npos) << text;
    // Three bytes gained less two given up. The Exif and IPTC values keep their lengths, so the
    // file grows by this one byte.
    EXPECT_EQ(got.size(), orig.size() + 1);
    if (tu::haveTool("exiftool")) {
        tu::Run x = tu::run({"exiftool", "-s3", "-XMP-exif:DateTimeOriginal", dir / "f.jpg"});
        EXPECT_EQ(x.out, "2005:12:31 23:00:01\n");
    }
}

//--------------------------------------------------------------------------
// Real pictures: after a shift and a set, every date ExifTool reads in XMP,
// IPTC and Exif has moved, and every other tag is as it was.

typedef std::map<std::string, std::string> Tags;

// The System and File groups are left out because they describe the file on disk, such as its
// name, times and size, and differ for a changed copy anyway.
Tags AllTags(const std::string &file)
{
    return tu::exiftoolTags({"-m", "-All", "--System:all", "--File:all"}, file);
}

// A key shorter than the prefix just compares unequal. The '#' that ends a tag name in the lists
// below keeps a name from matching a longer one that begins with it.
bool Starts(const std::string &key, const char *prefix) { return key.compare(0, strlen(prefix), prefix) == 0; }

// The copies of the moment, as ExifTool names them; the IPTC pairs are
// judged as the one moment ExifTool composes of each.
bool IsMomentTag(const std::string &key)
{
    // A tag missing here, such as the XMP MetadataDate, falls under the rule that its value must
    // not change.
    for (const char *name : {"[IFD0] ModifyDate#", "[IFD1] ModifyDate#", "[ExifIFD] DateTimeOriginal#", "[ExifIFD] CreateDate#",
                             "[XMP-xmp] CreateDate#", "[XMP-xmp] ModifyDate#", "[XMP-exif] DateTimeOriginal#",
                             "[XMP-exif] DateTimeDigitized#", "[XMP-photoshop] DateCreated#",
                             "[XMP-tiff] ModifyDate#", "[Composite] DateTimeCreated#",
                             "[Composite] DigitalCreationDateTime#"}) {
        if (Starts(key, name)) return true;
    }
    return false;
}

bool IsDerived(const std::string &key)
{
    // These follow from other values or are halves of a pair judged elsewhere, so they are not
    // compared. The caller must ask IsMomentTag first: "[Composite]" here also covers the two
    // composed moments that have to be checked.
    for (const char *name : {"[IPTC] DateCreated#", "[IPTC] TimeCreated#", "[IPTC] DigitalCreationDate#",
                             "[IPTC] DigitalCreationTime#", "[Photoshop] IPTCDigest#", "[Composite]",
                             "[ExifTool] Warning#"}) {
        if (Starts(key, name)) return true;
    }
    // Positions in the file; the packet may have grown.
    return key.find("Offset#") != std::string::npos || key.find("Start#") != std::string::npos;
}

// "YYYY:MM:DD hh:mm[:ss]" at the start, moved by the seconds (or set);
// "" when the value has no time or is outside 1970..9999. A value without
// seconds gets them only when the new moment has some.
std::string Moved(const std::string &v, long long seconds, const char *set)
{
    struct tm t = {};
    // Setting gives a date alone the ten characters of the new date. A shift leaves such a value
    // to the length test below, which returns "".
    if (set && v.size() == 10 && v[4] == ':') return std::string(set, 10);   // a date alone
    if (v.size() < 16 || v < "1970" || sscanf(v.c_str(), "%4d:%2d:%2d %2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                              &t.tm_hour, &t.tm_min) != 5) {
        return "";
    }
    // Position 16 follows "YYYY:MM:DD hh:mm". A ':' there starts the seconds; in a value without
    // them a zone sign may stand there.
    bool hasSeconds = v.size() >= 19 && v[16] == ':';
    if (hasSeconds && sscanf(v.c_str() + 17, "%2d", &t.tm_sec) != 1) return "";
    // The fraction and the zone are carried over as text: of "2005:12:31 23:00:00.5+02:00" the
    // rest is ".5+02:00".
    std::string rest = v.substr(hasSeconds ? 19 : 16);
    if (set) return set + rest;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm knows no zone or summer time, so the shift is plain clock arithmetic, with days,
    // months and years carried. "2005:12:31 23:00" plus 5400 becomes "2006:01:01 00:30", still
    // without seconds.
    time_t s = timegm(&t) + seconds;
    gmtime_r(&s, &t);
    char buf[40];
    snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min);
    std::string out = buf;
    if (hasSeconds || t.tm_sec != 0) {
        snprintf(buf, sizeof buf, ":%02d", t.tm_sec);
        out += buf;
    }
    return out + rest;
}

// Each usable picture is copied and changed twice, by a shift and by a set. The tags read before
// and after are then walked side by side: moments must equal what Moved works out, derived tags
// are passed over, the rest must be equal.
TEST(DateCopiesCorpus, EveryCopyMovesAndNothingElse)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int moved = 0;
    for (const std::string &src : files) {
        // A file that already fails without a date option is left out, so that a later failure
        // comes from the date change.
        if (tu::tarvo({"-se", src}).status != 0) continue;
        Tags before = AllTags(src);
        struct Case {
            std::string arg;
            long long seconds;
            const char *set;
        } cases[] = {{"-ta+1:30", 5400, nullptr}, {"-ts2001:02:03-04:05:06", 0, "2001:02:03 04:05:06"}};
        for (const Case &c : cases) {
            SCOPED_TRACE(src + " " + c.arg);
            tu::TempDir dir;
            tu::writeFile(dir / "c.jpg", tu::readFile(src));
            tu::Run run = tu::tarvo({"-se", c.arg, "c.jpg"}, dir.path, {"TZ=UTC"});
            if (run.status != 0) {
                // Only a date that cannot be converted may fail, and then
                // nothing changes or only what could be.
                EXPECT_NE(run.out.find("cannot convert"), std::string::npos) << run.out;
                continue;
            }
            Tags after = AllTags(dir / "c.jpg");
            // Both maps are walked in step, so equal sizes and, below, equal keys are asserted
            // before values are compared.
            ASSERT_EQ(after.size(), before.size());
            auto a = after.begin();
            for (auto b = before.begin(); b != before.end(); ++b, ++a) {
                ASSERT_EQ(a->first, b->first);
                if (IsMomentTag(b->first)) {
                    std::string want = Moved(b->second, c.seconds, c.set);
                    EXPECT_EQ(a->second, want.empty() ? b->second : want) << a->first;
                    // The letter after '[' tells the groups apart: 'I' and 'E' are the Exif
                    // directories, so what is counted are the XMP and composed IPTC moments. The
                    // count is printed, not checked.
                    if (!want.empty() && b->first[1] != 'I' && b->first[1] != 'E') moved++;
                } else if (!IsDerived(b->first)) {
                    EXPECT_EQ(a->second, b->second) << a->first;
                }
            }
        }
    }
    std::cout << moved << " XMP and IPTC moments moved\n";
}

}  // namespace

namespace {

//--------------------------------------------------------------------------
// The moment of the taking from XMP or IPTC where Exif has no
// DateTimeOriginal: the report, renaming and the file time use it.

Bytes WithoutTakingDate(const std::string &xmpProps, const Bytes &iptcSets)
{
    // The Exif block has a ModifyDate but no DateTimeOriginal, so a moment of the taking can come
    // from XMP or IPTC alone. An empty argument leaves out its segment. The XMP properties may use
    // just the two prefixes declared below.
    fx::Exif e;
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010f, "Editor");
    e.ascii(ifd0, 0x0132, "2008:05:09 10:00:00");   // the last edit
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff());
    if (!xmpProps.empty()) {
        j.segment(0xE1, XmpPayload("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                   "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                   "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
                                   " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' " +
                                   xmpProps + "/></rdf:RDF></x:xmpmeta>"));
    }
    if (!iptcSets.empty()) j.segment(0xED, IptcPayload(iptcSets, NoDigest, {}));
    j.image(16, 16);
    return j.b;
}

TEST(CaptureMoment, FromXmpOrIptcBeforeTheLastEdit)
{
    // Where several sources are present they hold different years, so the result shows which one
    // won: 2003 over 2001 and 1999 in the first row. The zone is dropped, not applied, and a date
    // alone counts as midnight.
    struct Row {
        const char *what;
        std::string xmp;
        Bytes iptc;
        std::string moment;
    } rows[] = {
        {"xmp exif:DateTimeOriginal first", "exif:DateTimeOriginal='2003-08-30T14:15:16+02:00' photoshop:DateCreated='2001-01-01'",
         fx::cat({DataSet(55, "19990101"), DataSet(60, "000000+0000")}), "2003:08:30 14:15:16"},
        {"then photoshop:DateCreated", "photoshop:DateCreated='2003-08-30'",
         fx::cat({DataSet(55, "19990101")}), "2003:08:30 00:00:00"},
        {"then IPTC", "", fx::cat({DataSet(55, "20030830"), DataSet(60, "141516+0200")}), "2003:08:30 14:15:16"},
        {"else the last edit", "", {}, "2008:05:09 10:00:00"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        tu::TempDir dir;
        tu::writeFile(dir / "1234.jpg", WithoutTakingDate(r.xmp, r.iptc));
        tu::Run report = tu::tarvo({"-nofinfo", "1234.jpg"}, dir.path);
        EXPECT_NE(report.out.find("Date/Time    : " + r.moment + "\n"), std::string::npos) << report.out;

        tu::Run ft = tu::tarvo({"-ft", "1234.jpg"}, dir.path, {"TZ=UTC"});
        EXPECT_EQ(ft.out, "1234.jpg\n");
        struct stat st;
        ASSERT_EQ(stat((dir / "1234.jpg").c_str(), &st), 0);
        struct tm t;
        time_t m = st.st_mtime;
        gmtime_r(&m, &t);
        char buf[32];
        strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &t);
        EXPECT_EQ(buf, r.moment);

        // Renaming comes last because the runs before it need the picture under its old name.
        tu::Run n = tu::tarvo({"-n%Y%m%d-%H%M%S", "1234.jpg"}, dir.path);
        // "2003:08:30 14:15:16" becomes "20030830-141516.jpg".
        std::string name = r.moment.substr(0, 4) + r.moment.substr(5, 2) + r.moment.substr(8, 2) + "-" +
                           r.moment.substr(11, 2) + r.moment.substr(14, 2) + r.moment.substr(17, 2) + ".jpg";
        EXPECT_TRUE(tu::exists(dir / name)) << n.out;
    }
}

// Shift and renaming in one run: the new name must come from the XMP value after the shift,
// 14:15:16 plus an hour, and not from the old value or the Exif date of the last edit.
TEST(CaptureMoment, FollowsTheShiftedCopy)
{
    tu::TempDir dir;
    tu::writeFile(dir / "1234.jpg", WithoutTakingDate("exif:DateTimeOriginal='2003-08-30T14:15:16'", {}));
    tu::Run run = tu::tarvo({"-ta+1", "-n%Y%m%d-%H%M%S", "1234.jpg"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(tu::exists(dir / "20030830-151516.jpg")) << run.out;
}

}  // namespace

// The GPS directory: coordinate and altitude texts, the verbose dump, and
// damaged or unusual directories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "exif.h"
#include "gpsinfo.h"
#include "testutil.h"

namespace {

using fx::Bytes;
using Rationals = std::vector<std::pair<uint32_t, uint32_t>>;

// Feeds small GPS directories to ProcessGpsInfo and checks the texts it leaves in the global
// ImageInfo, along with what it prints on stdout and stderr. A test fills a directory through
// fx::Exif, walkDir turns it into a TIFF block, and walk runs the parser on a copy of that block
// and returns the captured streams in an Output. Byte order, verbosity, file name and results are
// globals, so state has to be reset before each walk whose result must not depend on the last one.
// The final test takes its blocks from real pictures instead and compares the results with
// exiftool.
struct Output {
    std::string out, err;
};

class GpsTest : public testing::Test {
protected:
    // Also called by hand inside the table loops: the framework runs it once per test, and without
    // another call a text from one case would still be there in the next.
    void SetUp() override
    {
        ResetBase();
        ResetExif();
        // Error messages quote this name, and nonfatal() has the same one built in, so the two
        // must change together.
        CurrentFile = "gps.jpg";
    }
    void TearDown() override
    {
        ResetBase();
        ResetExif();
    }

    // Walks the directory at dirOff of the first len bytes of block. The
    // bytes are copied into a buffer of exactly len bytes, so that the
    // sanitizer build catches any read past the block.
    Output walk(const Bytes &block, uint32_t dirOff, size_t len, bool motorola)
    {
        // len may be smaller than the block, which is how tests cut a directory short, but must
        // not be larger, or the copy itself would read past the end.
        std::vector<unsigned char> buf(block.begin(), block.begin() + long(len));
        // ProcessGpsInfo takes no byte order argument. This global must match the order in which
        // the block was written, or counts, tags and offsets come out byte-swapped.
        MotorolaOrder = motorola;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The first pointer is the directory, the second the start of the block, from which value
        // offsets are counted, and the last argument is the size of the block, not of the
        // directory.
        ProcessGpsInfo(buf.data() + dirOff, buf.data(), unsigned(len));
        fflush(stdout);
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
    // A block whose only directory is the GPS directory built by fill.
    Output walkDir(bool motorola, const std::function<void(fx::Exif &, int)> &fill,
                   bool dropNextLink = false)
    {
        fx::Exif e(motorola);
        int g = e.ifd();
        fill(e, g);
        Bytes t = e.tiff();
        // A directory ends with a 4-byte link to the next one. With one entry it takes 2 + 12 + 4
        // = 18 bytes; dropping the link leaves 14, so an inline value is the last thing in the
        // buffer. This works only if no value is stored outside its entry, since the last four
        // bytes would otherwise belong to that value.
        return walk(t, e.dirOffset(g), dropNextLink ? t.size() - 4 : t.size(), motorola);
    }
};

std::string nonfatal(const std::string &msg) { return "Nonfatal Error : 'gps.jpg' " + msg + "\n"; }

}  // namespace

TEST_F(GpsTest, CoordinateTexts)
{
    struct Case {
        const char *what;
        Rationals dms;
        const char *text;
    };
    // The expected decimals follow the denominator: one for each division by ten until it is 1 or
    // less. 100 gives two, and so does 60 (60, 6, 0), hence 1799/60 = 29.983 reads 29.98. The
    // width is 2 without decimals, otherwise decimals plus 3, so 10^6 gives width 9. The
    // 28-character limit applies to the part after the reference and its blank.
    const Case cases[] = {
        {"hundredths of seconds", {{48, 1}, {51, 1}, {2934, 100}}, "48d 51m 29.34s"},
        {"single digit padded to width 2", {{2, 1}, {17, 1}, {4013, 100}}, " 2d 17m 40.13s"},
        {"denominator 60 gives two decimals", {{48, 1}, {51, 1}, {1799, 60}}, "48d 51m 29.98s"},
        {"zero denominator shows 0", {{48, 1}, {0, 0}, {7, 0}}, "48d  0m  0s"},
        {"degrees over 10^6: width 9", {{48856614, 1000000}, {0, 1}, {0, 1}}, "48.856614d  0m  0s"},
        {"all over 10^6: cut to 28 characters", {{48856614, 1000000}, {51123456, 1000000}, {29123456, 1000000}},
         "48.856614d 51.123456m 29.123"},
        // Seven and eight divisions by ten: width 10 and 11, as many cameras
        // store the seconds.
        {"seconds over 10^7", {{48, 1}, {51, 1}, {50000000, 10000000}}, "48d 51m  5.0000000s"},
        {"seconds over 10^8", {{43, 1}, {28, 1}, {281400000, 100000000}}, "43d 28m  2.81400000s"},
        {"minutes over 10^8", {{43, 1}, {281400000, 100000000}, {0, 1}}, "43d  2.81400000m  0s"},
    };
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            // Clears the previous coordinate, so that a walk that stored nothing can't pass on an
            // old text.
            SetUp();
            Output o = walkDir(mm, [&](fx::Exif &e, int g) {
                e.ascii(g, 1, "N");
                e.rationals(g, 2, c.dms);
            });
            EXPECT_EQ(ImageInfo.GpsLatitude, std::string("N ") + c.text) << c.what << (mm ? " MM" : " II");
            EXPECT_EQ(o.err, "") << c.what;
            // ShowTags is not switched on here, so the walk must print nothing.
            EXPECT_EQ(o.out, "") << c.what;
        }
    }
}

TEST_F(GpsTest, ReferencesAndMissingParts)
{
    struct Case {
        const char *what;
        std::function<void(fx::Exif &, int)> fill;
        // Byte 0 of each text is the reference letter and the coordinate starts at byte 2. Either
        // can be present without the other, and a question mark holds the place of the missing
        // one.
        const char *lat, *lon;
    };
    const Case cases[] = {
        {"both coordinates",
         [](fx::Exif &e, int g) {
             e.ascii(g, 1, "N");
             e.rationals(g, 2, {{48, 1}, {51, 1}, {2934, 100}});
             e.ascii(g, 3, "E");
             e.rationals(g, 4, {{2, 1}, {17, 1}, {4013, 100}});
         },
         "N 48d 51m 29.34s", "E  2d 17m 40.13s"},
        {"coordinate without reference",
         [](fx::Exif &e, int g) { e.rationals(g, 2, {{48, 1}, {51, 1}, {2934, 100}}); },
         "? 48d 51m 29.34s", "? ?"},
        {"reference without coordinate", [](fx::Exif &e, int g) { e.ascii(g, 3, "W"); }, "? ?", "W ?"},
        {"empty directory", [](fx::Exif &, int) {}, "? ?", "? ?"},
    };
    for (const Case &c : cases) {
        SetUp();
        Output o = walkDir(false, c.fill);
        // The flag reports that a directory was walked, not that it held a position: the empty
        // directory sets it too.
        EXPECT_EQ(ImageInfo.HasGps, 1) << c.what;
        EXPECT_STREQ(ImageInfo.GpsLatitude, c.lat) << c.what;
        EXPECT_STREQ(ImageInfo.GpsLongitude, c.lon) << c.what;
        EXPECT_STREQ(ImageInfo.GpsAltitude, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
}

TEST_F(GpsTest, AltitudeTexts)
{
    struct Case {
        const char *what;
        int ref;  // -1: no AltitudeRef entry
        int format;  // FMT_URATIONAL or FMT_SRATIONAL
        // 64 bits wide, so that one column can hold both 0xFFFFFFFF and negative numerators.
        std::pair<int64_t, int64_t> altitude;
        const char *text;
        // The sign in byte 0 comes from the reference entry and the digits from byte 1 on come
        // from the altitude entry. Without a reference byte 0 stays NUL, so the string reads as
        // empty although the digits are stored behind it.
        const char *behindSign;  // the text from byte 1
    };
    // Values are rounded to whole metres with halves going away from zero: 105532/165 = 639.59
    // gives 640, 5/2 gives 3 and -5/2 gives -3. A negative rational keeps its own minus sign
    // behind the blank of reference 0, and -7/-2 = 3.5 gives a plain 4.
    const Case cases[] = {
        {"tenths of a metre", 0, FMT_URATIONAL, {1234, 10}, " 123m", "123m"},
        {"a phone's 639.6 m", 0, FMT_URATIONAL, {105532, 165}, " 640m", "640m"},
        {"below sea level", 1, FMT_URATIONAL, {1234, 10}, "-123m", "123m"},
        {"any non-zero reference is below", 7, FMT_URATIONAL, {5, 1}, "-5m", "5m"},
        {"half rounds up", 0, FMT_URATIONAL, {5, 2}, " 3m", "3m"},
        {"just under half rounds down", 0, FMT_URATIONAL, {2499, 1000}, " 2m", "2m"},
        {"under one metre", 0, FMT_URATIONAL, {1, 3}, " 0m", "0m"},
        {"largest unsigned numerator", 0, FMT_URATIONAL, {0xFFFFFFFF, 1}, " 4294967295m", "4294967295m"},
        {"signed numerator", 0, FMT_SRATIONAL, {-5, 1}, " -5m", "-5m"},
        {"signed half rounds away from zero", 0, FMT_SRATIONAL, {-5, 2}, " -3m", "-3m"},
        {"both negative", 0, FMT_SRATIONAL, {-7, -2}, " 4m", "4m"},
        {"zero denominator: no text", 0, FMT_URATIONAL, {1234, 0}, " ", ""},
        {"no reference: reads as empty", -1, FMT_URATIONAL, {1234, 10}, "", "123m"},
    };
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            Output o = walkDir(mm, [&](fx::Exif &e, int g) {
                if (c.ref >= 0) e.bytes(g, 5, {uint8_t(c.ref)});
                if (c.format == FMT_SRATIONAL) {
                    // Narrowed to the signed 32-bit pair that an SRATIONAL stores; the other
                    // branch does the same for unsigned values.
                    e.srationals(g, 6, {{int32_t(c.altitude.first), int32_t(c.altitude.second)}});
                } else {
                    e.rationals(g, 6, {{uint32_t(c.altitude.first), uint32_t(c.altitude.second)}});
                }
            });
            EXPECT_STREQ(ImageInfo.GpsAltitude, c.text) << c.what << (mm ? " MM" : " II");
            EXPECT_STREQ(ImageInfo.GpsAltitude + 1, c.behindSign) << c.what << (mm ? " MM" : " II");
            EXPECT_EQ(o.err, "") << c.what;
        }
    }

    // A value that is not a rational holds no denominator: no text, and
    // nothing read past its four bytes.
    for (bool mm : {false, true}) {
        SetUp();
        walkDir(mm, [&](fx::Exif &e, int g) {
            e.bytes(g, 5, {0});
            // This entry comes last and its LONG is inline, so with the link dropped the buffer
            // ends right behind it. A read of a denominator would leave the buffer. The blank
            // expected below comes from the reference entry alone.
            e.longs(g, 6, {100});
        }, true);
        EXPECT_STREQ(ImageInfo.GpsAltitude, " ") << (mm ? " MM" : " II");
    }
}

TEST_F(GpsTest, VerboseDump)
{
    // Turns on the dump, which shares one walk with the parsing; the latitude check at the end
    // shows that dumping does not disturb the stored text.
    ShowTags = 1;
    std::vector<unsigned> seventeen;
    for (unsigned i = 1; i <= 17; i++) seventeen.push_back(i);
    Output o = walkDir(true, [&](fx::Exif &e, int g) {
        e.bytes(g, 0, {2, 2, 0, 0});
        e.ascii(g, 1, "N");
        e.rationals(g, 2, {{48, 1}, {51, 1}, {2934, 100}});
        e.shorts(g, 13, seventeen);  // no limit of 16 values here
        // The 0x01 and the final NUL must leave no trace in the printed text, which reads ASCII.
        e.undefined(g, 27, {'A', 'S', 0x01, 'C', 'I', 'I', 0x00});
        e.ascii(g, 29, "2004:05:06");
        e.shorts(g, 30, {1});
        // Tag 31 is 0x1f, which has no name in the dump; it is labelled with its number and its
        // value is still printed.
        e.ascii(g, 31, "x");
        e.add(g, 7, 5, 0, {});  // no components: one value from the empty field
    });
    // Lines appear in the order the entries were added, not in tag order, so tag 7 comes last.
    // Labels fill 20 columns to keep the equals signs aligned.
    EXPECT_EQ(o.out,
              "(dir has 9 entries)\n"
              "        GPSVersionID        =02, 02, 00, 00\n"
              "        GPSLatitudeRef      =\"N\"\n"
              "        GPSLatitude         =48/1, 51/1, 2934/100\n"
              "        GPSSpeed            =1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17\n"
              "        GPSProcessingMethod =\"ASCII\"\n"
              "        GPSDateStamp        =\"2004:05:06\"\n"
              "        GPSDifferential     =1\n"
              "        Illegal GPS tag 001f=\"x\"\n"
              "        GPSTimeStamp        =0/0\n");
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(ImageInfo.GpsLatitude, "N 48d 51m 29.34s");
}

TEST_F(GpsTest, DamagedDirectories)
{
    struct Case {
        const char *what;
        std::function<void(fx::Exif &, int)> fill;
        std::string err;
        const char *lat;
    };
    // A bad entry costs only itself. The two wrapping cases must be refused although 32-bit
    // arithmetic would place the end of the value at 8 + 0 = 8 or at 16, both of which look like
    // valid positions.
    const Case cases[] = {
        {"format code 0 is rejected",
         [](fx::Exif &e, int g) {
             e.add(g, 2, 0, 3, {});
             // Added behind the bad entry on purpose: the N in the result shows that the walk went
             // on to the next entry.
             e.ascii(g, 1, "N");
         },
         nonfatal("Illegal number format 0 for tag 0002"), "N ?"},
        {"format code 13",
         [](fx::Exif &e, int g) {
             e.add(g, 2, 13, 3, {});
             e.ascii(g, 1, "N");
         },
         nonfatal("Illegal number format 13 for tag 0002"), "N ?"},
        {"value past the block",
         [](fx::Exif &e, int g) {
             // Three RATIONALs take 24 bytes, so from offset 20 the value would end at 44. The
             // block has 38 bytes: 8 for the header, 2 for the count, 24 for two entries and 4 for
             // the link.
             e.addOffset(g, 2, 5, 3, 20);
             e.ascii(g, 1, "S");
         },
         nonfatal("Illegal value pointer for tag 0002"), "S ?"},
        // 0x20000000 RATIONALs are 2^32 bytes: zero when the product wraps.
        {"component count whose byte count wraps",
         [](fx::Exif &e, int g) { e.addOffset(g, 2, 5, 0x20000000, 8); },
         nonfatal("Illegal value pointer for tag 0002"), "? ?"},
        // Offset plus 24 wraps to 16 in 32 bits.
        {"value offset whose end wraps",
         [](fx::Exif &e, int g) { e.addOffset(g, 2, 5, 3, 0xFFFFFFF8u); },
         nonfatal("Illegal value pointer for tag 0002"), "? ?"},
    };
    for (const Case &c : cases) {
        SetUp();
        Output o = walkDir(false, c.fill);
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_STREQ(ImageInfo.GpsLatitude, c.lat) << c.what;
        // Rejected entries do not take back the flag, since the directory itself was readable.
        EXPECT_EQ(ImageInfo.HasGps, 1) << c.what;
    }
}

TEST_F(GpsTest, DirectoryPastTheBlock)
{
    // One byte left for the entry count: nothing is set.
    fx::Exif e;
    int g = e.ifd();
    e.ascii(g, 1, "N");
    Bytes t = e.tiff();
    // The two-byte entry count would start on the last byte of the block, so the walk has to give
    // up before it reads the count.
    Output o = walk(t, uint32_t(t.size() - 1), t.size(), false);
    EXPECT_EQ(o.err, nonfatal("GPS info directory goes past end of exif"));
    EXPECT_EQ(ImageInfo.HasGps, 0);
    EXPECT_STREQ(ImageInfo.GpsLatitude, "");

    // The count claims three entries, the block ends after the first: that
    // one keeps its effect.
    SetUp();
    fx::Exif e2;
    g = e2.ifd();
    e2.ascii(g, 1, "N");
    t = e2.tiff();
    uint32_t d = e2.dirOffset(g);
    // The block is little-endian, so this is the low byte of the count, which changes from 1 to 3.
    t[d] = 3;
    // Keeps the count and one entry. The second entry then starts exactly at the end of the
    // buffer, which shows that the limit is tested entry by entry and not only once at the start.
    o = walk(t, d, d + 2 + 12, false);
    EXPECT_EQ(o.err, nonfatal("GPS info directory goes past end of exif"));
    EXPECT_EQ(ImageInfo.HasGps, 1);
    EXPECT_STREQ(ImageInfo.GpsLatitude, "N ?");
}

// Values that are not three RATIONALs, each the last thing in its block,
// so that reading past their own bytes would leave the block.
TEST_F(GpsTest, OddCoordinateValuesReadOnlyTheirOwnBytes)
{
    struct Case {
        const char *what;
        std::function<void(fx::Exif &, int)> fill;
        bool dropNextLink;
        const char *lat;
        std::string err;
    };
    // In the LONG case 48 takes 51 as its denominator and 51 takes 29; both reach zero after two
    // divisions by ten, hence 48.00 and 51.00. The last LONG has no follower and gets no decimals.
    // ASCII can't be converted to a number, so each of the three parts reports an error and reads
    // as 0.
    const Case cases[] = {
        {"two RATIONALs: seconds missing",
         [](fx::Exif &e, int g) { e.rationals(g, 2, {{48, 1}, {51, 1}}); }, false, "? 48d 51m  0s", ""},
        {"inline SHORTs",
         [](fx::Exif &e, int g) { e.shorts(g, 2, {48, 51}); }, true, "? 48d 51m  0s",
         nonfatal("Inappropriate format (3) for GPS coordinates!")},
        // Each LONG's "denominator" is the next LONG, as far as there is one.
        {"three LONGs",
         [](fx::Exif &e, int g) { e.longs(g, 2, {48, 51, 29}); }, false, "? 48.00d 51.00m 29s",
         nonfatal("Inappropriate format (4) for GPS coordinates!")},
        {"inline ASCII",
         [](fx::Exif &e, int g) { e.ascii(g, 2, "ab"); }, true, "?  0d  0m  0s",
         nonfatal("Inappropriate format (2) for GPS coordinates!") + nonfatal("Illegal format code 2") +
             nonfatal("Illegal format code 2") + nonfatal("Illegal format code 2")},
        {"no components: left as it was",
         [](fx::Exif &e, int g) { e.add(g, 2, 5, 0, {}); }, true, "? ?", ""},
    };
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            ShowTags = 1;  // the dump reads the value too
            // The dump's own text is not compared. It is switched on so that its reads also run
            // against the exactly sized buffer.
            Output o = walkDir(mm, c.fill, c.dropNextLink);
            ShowTags = 0;
            EXPECT_STREQ(ImageInfo.GpsLatitude, c.lat) << c.what;
            EXPECT_EQ(o.err, c.err) << c.what;
        }
    }
}

// Real camera files: the texts agree with ExifTool's reading of the same
// GPS directory.
TEST_F(GpsTest, CorpusAgreesWithExiftool)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty() || !tu::haveTool("exiftool")) GTEST_SKIP() << "no corpus or no exiftool";
    int compared = 0;
    for (const std::string &f : files) {
        SetUp();
        Bytes jpg = tu::readFile(f);
        // Find the Exif APP1 segment, then the GPS link in the first
        // directory; files without one are not for this test.
        size_t p = 2, tiff = 0, len = 0;
        // Starts behind the two SOI bytes. A segment's length is big-endian and counts its own two
        // bytes but not the marker, so the next marker is at p + 2 + seg.
        while (p + 4 <= jpg.size() && jpg[p] == 0xFF) {
            size_t seg = size_t(jpg[p + 2]) << 8 | jpg[p + 3];
            if (jpg[p + 1] == 0xE1 && p + 2 + seg <= jpg.size() && seg > 8 &&
                memcmp(&jpg[p + 4], "Exif\0\0", 6) == 0) {
                // Two marker bytes, two length bytes and the six-byte Exif signature come before
                // the TIFF block. That is also why the length shrinks by 8: the marker is not
                // counted in it.
                tiff = p + 10;
                len = seg - 8;
                break;
            }
            // Behind the start of scan comes coded image data, which has no segment lengths to
            // follow.
            if (jpg[p + 1] == 0xDA) break;
            p += 2 + seg;
        }
        if (tiff == 0 || len < 8) continue;
        Bytes block(jpg.begin() + long(tiff), jpg.begin() + long(tiff + len));
        // Has to be set before the first Get32u or Get16u, which depend on this global for the
        // byte order.
        MotorolaOrder = block[0] == 'M';
        uint32_t ifd0 = Get32u(&block[4]);
        // Compares by subtraction: ifd0 comes from the file, and ifd0 + 2 could wrap for a value
        // near 2^32.
        if (ifd0 > len || len - ifd0 < 2) continue;
        int n = Get16u(&block[ifd0]);
        uint32_t gps = 0;
        // Stops at the last entry that lies wholly inside the block, whatever the count claims.
        for (int i = 0; i < n && ifd0 + 2 + 12 * (i + 1) <= len; i++) {
            const unsigned char *ent = &block[ifd0 + 2 + 12 * i];
            // 0x8825 is the tag that links to the GPS directory; its value field, at byte 8 of the
            // entry, holds the offset. If the tag is repeated, the last one counts.
            if (Get16u(ent) == 0x8825) gps = Get32u(ent + 8);
        }
        if (gps == 0 || gps >= len) continue;
        SCOPED_TRACE(f);
        Output o = walk(block, gps, len, MotorolaOrder);
        if (!o.err.empty()) {
            std::cout << "not compared (GPS errors): " << f << "\n" << o.err;
            continue;   // damaged: ExifTool may recover more
        }

        // One line per tag, "-" for a missing one.
        tu::Run r = tu::run({"exiftool", "-n", "-s3", "-f", "-GPS:GPSLatitude", "-GPS:GPSLongitude",
                             "-GPS:GPSLatitudeRef", "-GPS:GPSLongitudeRef", "-GPS:GPSAltitudeRef",
                             "-GPS:GPSAltitude", f});
        std::vector<std::string> v;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        // Ends the test unless there is one line per requested tag, because the values are picked
        // by position below.
        ASSERT_EQ(v.size(), 6u) << r.out;
        for (std::string &x : v) {
            if (x.empty()) x = "-";
        }
        // These point into the strings of v, so v must not change from here on.
        const char *lat = v[0].c_str(), *lon = v[1].c_str(), *latRef = v[2].c_str(), *lonRef = v[3].c_str(),
                   *altRef = v[4].c_str(), *alt = v[5].c_str();
        compared++;
        auto degrees = [](const char *text) {
            double d = 0, m = 0, s = 0;
            // Skips the reference letter and the blank. " 2d 17m 40.13s" gives 2 + 17/60 +
            // 40.13/3600 = 2.29448. If a part can't be read, -1000 lies outside any coordinate and
            // makes the comparison fail.
            if (sscanf(text + 2, "%lfd %lfm %lfs", &d, &m, &s) != 3) return -1000.0;
            return d + m / 60 + s / 3600;
        };
        if (strcmp(lat, "-") != 0) {
            // The tolerance of 1e-5 degrees is 0.036 seconds, more than the 0.005 lost when
            // seconds are shown with two decimals. The hemisphere is checked separately through
            // the reference letter.
            EXPECT_NEAR(degrees(ImageInfo.GpsLatitude), atof(lat), 1e-5) << f;
        }
        if (strcmp(lon, "-") != 0) {
            EXPECT_NEAR(degrees(ImageInfo.GpsLongitude), atof(lon), 1e-5) << f;
        }
        if (strcmp(latRef, "-") != 0) {
            EXPECT_EQ(ImageInfo.GpsLatitude[0], latRef[0]) << f;
        }
        if (strcmp(lonRef, "-") != 0) {
            EXPECT_EQ(ImageInfo.GpsLongitude[0], lonRef[0]) << f;
        }
        // Without a reference byte 0 is NUL and there is no sign to compare, so the altitude is
        // checked only when exiftool reports one.
        if (strcmp(altRef, "-") != 0) {
            EXPECT_EQ(ImageInfo.GpsAltitude[0], atoi(altRef) ? '-' : ' ') << f;
            // Whole metres, rounded half away from zero.
            std::string metres = strcmp(alt, "-") != 0 && strcmp(alt, "inf") != 0 && strcmp(alt, "undef") != 0
                                     ? std::to_string(std::llround(atof(alt))) + "m"
                                     : "";
            // Starts at byte 1, behind the sign. For a zero denominator exiftool prints inf or
            // undef, and the expected text is then empty.
            EXPECT_EQ(ImageInfo.GpsAltitude + 1, metres) << f << " " << alt;
        }
    }
    // For information only: a count of zero does not fail the test.
    std::cout << "GPS directories compared in " << compared << " files\n";
}

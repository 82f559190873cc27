// The Exif directory walk: header checks, directory bounds, tag actions,
// recorded positions, the verbose dump and the block map.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "exif.h"
#include "fixture.h"

using fx::Bytes;

namespace {

// Option and record state as a run starts, around each parse.
struct WalkState {
    // Resetting at both ends means a test neither inherits settings such as ShowTags from an
    // earlier one nor leaves its own behind, even if an ASSERT ends it early.
    WalkState()
    {
        ResetBase();
        Clear();
    }
    ~WalkState()
    {
        ResetBase();
        ResetExif();
    }
    // For tests that parse many blocks under one WalkState; the damage test calls it between
    // blocks and then sets the dump options again for each.
    static void Clear() { ResetExif(); }
};

// A section as the store holds it: length bytes, "Exif\0\0", the block.
Bytes Section(const Bytes &tiff)
{
    // The length counts itself (2 bytes), the six-byte mark and the block, and is big-endian
    // whatever the block's order. The block therefore starts at byte 8 of the section, which is
    // why the tests add 8 to recorded positions. The explicit size 6 keeps the two zero bytes of
    // the mark.
    Bytes s = fx::cat({fx::be16(unsigned(tiff.size() + 8)), fx::str(std::string("Exif\0\0", 6)), tiff});
    return s;
}

// The object must outlive any use of ExifPosOwner, which points into sec. Returning a Parse by
// value keeps that pointer good, because moving a vector keeps its buffer; a copy would have a
// different address.
struct Parse {
    Bytes sec;   // the parsed section (the walk may change it)
    std::string out, err;
};

// Parses the section in place (positions then point into p.sec).
void ParseSection(Parse &p)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The length passed is the real size of the buffer, so for hand-made sections it does not
    // depend on the length bytes stored in front.
    process_EXIF(p.sec.data(), unsigned(p.sec.size()));
    fflush(stdout);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
}

// Wraps the block in a new section and parses that, so the caller's bytes stay as they were even
// if the walk changes its copy. Tests that need damaged section headers call ParseSection
// themselves.
Parse Walk(const Bytes &tiff)
{
    Parse p;
    p.sec = Section(tiff);
    ParseSection(p);
    return p;
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Moves on by one character after a match, so overlapping matches would count too; the texts
// searched for here cannot overlap themselves.
int Count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace

// Runs the same tree in both byte orders, each with a fresh record. The second directory hangs off
// the first through 0x8769, so the exposure fields are also proof that the link was followed.
TEST(ExifWalk, FillsCameraAndExposureFieldsInBothOrders)
{
    for (bool mm : {false, true}) {
        WalkState st;
        fx::Exif e(mm);
        int ifd0 = e.ifd(), sub = e.ifd();
        e.ascii(ifd0, 0x010f, "Maker Inc");
        e.ascii(ifd0, 0x0110, "Model 7");
        e.shorts(ifd0, 0x0112, {3});
        e.link(ifd0, 0x8769, sub);
        e.rationals(sub, 0x829a, {{1, 250}});
        e.rationals(sub, 0x829d, {{28, 10}});
        e.shorts(sub, 0x8827, {200});
        e.rationals(sub, 0x920a, {{63, 10}});
        e.srationals(sub, 0x9204, {{-2, 3}});
        // The unsigned 0xFFFFFFFF is converted with a signed numerator and becomes -1, which is
        // why the distance is expected to be negative.
        e.rationals(sub, 0x9206, {{0xFFFFFFFF, 1}});
        e.rationals(sub, 0xa404, {{3, 2}});
        e.shorts(sub, 0x9209, {25});
        e.shorts(sub, 0x9207, {5});
        e.shorts(sub, 0x9208, {9});
        e.shorts(sub, 0xa403, {1});
        e.shorts(sub, 0x8822, {3});
        e.shorts(sub, 0xa402, {2});
        e.shorts(sub, 0xa40c, {3});
        e.shorts(sub, 0xa405, {35});
        e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(MotorolaOrder, mm ? 1 : 0);
        EXPECT_EQ(ExifPosMotorola, mm ? 1 : 0);
        EXPECT_STREQ(ImageInfo.CameraMake, "Maker Inc");
        EXPECT_STREQ(ImageInfo.CameraModel, "Model 7");
        EXPECT_STREQ(ImageInfo.DateTime, "2004:05:06 07:08:09");
        EXPECT_EQ(ImageInfo.Orientation, 3);
        EXPECT_FLOAT_EQ(ImageInfo.ExposureTime, 0.004f);
        EXPECT_FLOAT_EQ(ImageInfo.Aperture, 2.8f);
        EXPECT_EQ(ImageInfo.IsoEquivalent, 200);
        EXPECT_FLOAT_EQ(ImageInfo.FocalLength, 6.3f);
        EXPECT_FLOAT_EQ(ImageInfo.ExposureBias, -2.0f / 3);
        EXPECT_LT(ImageInfo.FocusDistance, 0);  // "infinity"
        EXPECT_FLOAT_EQ(ImageInfo.DigitalZoom, 1.5f);
        EXPECT_EQ(ImageInfo.FlashUsed, 25);
        EXPECT_EQ(ImageInfo.MeteringMode, 5);
        EXPECT_EQ(ImageInfo.LightSource, 9);
        EXPECT_EQ(ImageInfo.WhiteBalance, 1);
        EXPECT_EQ(ImageInfo.ExposureProgram, 3);
        EXPECT_EQ(ImageInfo.ExposureMode, 2);
        EXPECT_EQ(ImageInfo.FocusRange, 3);
        EXPECT_EQ(ImageInfo.FocalLength35mm, 35);
        ASSERT_EQ(ImageInfo.DateTimeTagCount, 1);
        // Recorded positions count from the start of the block, not of the section. Comparing the
        // bytes there shows that the position is that of the text itself and not of its directory
        // entry.
        EXPECT_EQ(memcmp(p.sec.data() + 8 + ImageInfo.DateTimeTagPos[0], "2004:05:06 07:08:09", 19), 0);
        ASSERT_EQ(NumOrientations, 1);
        EXPECT_EQ(OrientationNumFormat[0], FMT_USHORT);
        // Reads with the global order the walk left behind, so this would fail if the walk set the
        // position but not MotorolaOrder.
        EXPECT_EQ(Get16u(p.sec.data() + 8 + OrientationPos[0]), 3);
        EXPECT_EQ(ExifPosOwner, p.sec.data());
    }
}

TEST(ExifWalk, VerboseDumpOfATree)
{
    // Compares the whole dump as one string, so a changed indent, order or line break fails. Each
    // level adds four blanks, and the continued directory is indented like a subdirectory. In tag
    // c000 the bytes 00 01 00 between B and D come out as a single question mark and the final
    // zero as nothing; tag 9999 stops at its zero byte.
    WalkState st;
    fx::Exif e;
    int ifd0 = e.ifd(), sub = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Cam");
    e.shorts(ifd0, 0x0112, {6});
    e.link(ifd0, 0x8769, sub);
    e.next(ifd0, ifd1);
    e.rationals(sub, 0x829a, {{1, 125}});
    e.undefined(sub, 0xc000, {0x41, 0x42, 0x00, 0x01, 0x00, 0x44, 0x00});
    e.bytes(sub, 0x9999, fx::str(std::string("Hi\0there", 8)));
    e.shorts(sub, 0x0102, {8, 8, 8});
    Bytes thumb = fx::tinyJpeg(8, 8, 1);
    e.thumbnail(ifd1, thumb);
    Bytes tiff = e.tiff();
    ShowTags = 1;
    Parse p = Walk(tiff);
    std::string n = std::to_string(thumb.size());
    std::string want = "Exif header " + std::to_string(tiff.size() + 8) + " bytes long\n"
                       "Exif section in Intel order\n"
                       "(dir has 3 entries)\n"
                       "    Make = \"Cam\"\n"
                       "    Orientation = 6\n"
                       "    ExifOffset = " + std::to_string(e.dirOffset(sub)) + "\n"
                       "    Exif Dir:(dir has 4 entries)\n"
                       "        ExposureTime = 1/125\n"
                       "        Unknown Tag c000 Value = \"AB?D\"\n"
                       "        Unknown Tag 9999 Value = Hi\n"
                       "        BitsPerSample = 8, 8, 8\n"
                       "    Continued directory (dir has 2 entries)\n"
                       "        ThumbnailOffset = " + std::to_string(e.thumbnailOffset()) + "\n"
                       "        ThumbnailLength = " + n + "\n"
                       "Thumbnail size: " + n + " bytes\n";
    EXPECT_EQ(p.out, want);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(ImageInfo.ThumbnailOffset, e.thumbnailOffset());
    EXPECT_EQ(ImageInfo.ThumbnailSize, thumb.size());
    EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 1);
    // The position is that of the stored length value, so reading it back must give the
    // thumbnail's size.
    EXPECT_EQ(Get32u(p.sec.data() + 8 + ImageInfo.ThumbnailSizePos), thumb.size());
}

TEST(ExifWalk, ExifMapAndHexDump)
{
    WalkState st;
    // An empty directory at 8 and padding up to 25 bytes.
    Bytes tiff = fx::cat({fx::str("II"), fx::le16(42), fx::le32(8), fx::le16(0), fx::le32(0), Bytes(11, 0xAB)});
    // 8 header bytes, a 2-byte count, a 4-byte link and 11 of padding make 25. The directory thus
    // runs from 8 to 14, and the hex dump, ten bytes to a row, ends in a short row of five.
    ASSERT_EQ(tiff.size(), 25u);
    DumpExifMap = 1;
    Parse p = Walk(tiff);
    EXPECT_EQ(p.out,
              "Map: 00008-00014: Directory\n"
              "Map: 00025- End of exif\n"
              "Map: 00000  49 49 2a 00 08 00 00 00 00 00\n"
              "Map: 00010  00 00 00 00 ab ab ab ab ab ab\n"
              "Map: 00020  ab ab ab ab ab\n");

    // One entry makes the first directory 2 + 12 + 4 = 18 bytes, from 8 to 26. The make has 11
    // characters and a zero, too long for the four bytes inside the entry, so its data is mapped
    // separately from 26 to 38.
    fx::Exif e;
    int ifd0 = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Longer make");
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, Bytes(4, 0xFF));
    p = Walk(e.tiff());
    uint32_t d1 = e.dirOffset(ifd1), t = e.thumbnailOffset();
    EXPECT_TRUE(Has(p.out, "Map: 00008-00026: Directory\nMap: 00026-00038:   Data for tag 010f\n")) << p.out;
    char line[80];
    // The thumbnail's directory holds two entries, offset and length: 2 + 24 + 4 = 30 bytes.
    snprintf(line, sizeof line, "Map: %05u-%05u: Directory\nMap: %05u-%05u: Thumbnail\n", d1, d1 + 30, t, t + 4);
    EXPECT_TRUE(Has(p.out, line)) << p.out;
}

TEST(ExifWalk, HeaderChecks)
{
    // Sections are written out by hand, because Section would give them a correct mark. The third
    // case stores 42 in little-endian order after MM, so it reads as 0x2a00. The last has a
    // complete header whose first directory would begin exactly at the block's end.
    struct Case {
        Bytes sec;
        const char *err;
    } cases[] = {
        {fx::cat({fx::be16(20), fx::str("Exix"), Bytes(2, 0), fx::str("II"), fx::le16(42), fx::le32(8), Bytes(4, 0)}),
         "Incorrect Exif header"},
        {fx::cat({fx::be16(20), fx::str("Exif"), Bytes(2, 0), fx::str("IM"), fx::le16(42), fx::le32(8), Bytes(4, 0)}),
         "Invalid Exif alignment marker."},
        {fx::cat({fx::be16(20), fx::str("Exif"), Bytes(2, 0), fx::str("MM"), fx::le16(42), fx::le32(8), Bytes(4, 0)}),
         "Invalid Exif start (1)"},
        // Short sections: each check fails on the bytes it lacks.
        {fx::cat({fx::be16(6), fx::str("Exif")}), "Incorrect Exif header"},
        {fx::cat({fx::be16(9), fx::str("Exif"), Bytes(2, 0), fx::str("I")}), "Invalid Exif alignment marker."},
        {fx::cat({fx::be16(11), fx::str("Exif"), Bytes(2, 0), fx::str("II"), Bytes(1, 42)}), "Invalid Exif start (1)"},
        {fx::cat({fx::be16(15), fx::str("Exif"), Bytes(2, 0), fx::str("II"), fx::le16(42), Bytes(3, 8)}),
         "Illegally sized directory"},
        {fx::cat({fx::be16(16), fx::str("Exif"), Bytes(2, 0), fx::str("II"), fx::le16(42), fx::le32(8)}),
         "Illegally sized directory"},
    };
    for (const Case &c : cases) {
        WalkState st;
        Parse p;
        p.sec = c.sec;
        ParseSection(p);
        // Equality, not a search: a section refused by one check must not go on to produce a
        // second message.
        EXPECT_EQ(p.err, std::string("Nonfatal Error : ") + c.err + "\n") << c.err << " " << c.sec.size();
        EXPECT_EQ(ImageInfo.CameraMake[0], 0);
    }
    // A wrong marker leaves the byte order alone; a wrong 42 comes after it is set.
    WalkState st;
    // The order of the two parses matters. The first, MM with a wrong 42, has to move this 0 to 1;
    // the second, with the mark IM, then has a 1 to leave alone.
    MotorolaOrder = 0;
    Parse p;
    p.sec = cases[2].sec;
    ParseSection(p);
    EXPECT_EQ(MotorolaOrder, 1);
    p.sec = cases[1].sec;
    ParseSection(p);
    EXPECT_EQ(MotorolaOrder, 1);
}

TEST(ExifWalk, FirstDirectoryOffset)
{
    // An offset outside the usual range is reported but still followed: at 20 the warning appears
    // and the make is read all the same.
    struct {
        uint32_t offset;
        bool suspicious;
    } cases[] = {{8, false}, {16, false}, {20, true}, {7, true}};
    for (auto &c : cases) {
        WalkState st;
        fx::Exif e;
        e.firstIfdOffset(c.offset);
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x010f, "Here");
        Bytes tiff = e.tiff();
        // At 7 the little-endian count is made of the header's last byte, 0, and the low byte of
        // the real count, 1: 256 entries instead of one. The make is therefore not checked for
        // this case.
        if (c.offset < 8) {
            // The directory is laid out at 8; point one byte before it.
            tiff[4] = uint8_t(c.offset);
        }
        Parse p = Walk(tiff);
        EXPECT_EQ(Has(p.err, "Suspicious offset of first IFD value"), c.suspicious) << c.offset;
        if (c.offset >= 8) {
            EXPECT_STREQ(ImageInfo.CameraMake, "Here") << c.offset;
        }
    }
    // The two largest offsets would wrap to 1 and 0 if the two bytes of the count were added in 32
    // bits, and so look as if they lay inside the block. Both messages are expected, the second
    // because no directory is read.
    for (uint32_t far : {1000u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        WalkState st;
        fx::Exif e;
        e.ifd();
        Bytes tiff = e.tiff();
        memcpy(tiff.data() + 4, fx::le32(far).data(), 4);
        Parse p = Walk(tiff);
        EXPECT_EQ(p.err, "Nonfatal Error : Suspicious offset of first IFD value\n"
                         "Nonfatal Error : Illegally sized directory\n");
    }
}

// A directory cut short: the entries must be whole; the next-directory
// link may be missing or cut to two bytes, and is then not followed.
TEST(ExifWalk, DirectoryEndingAtTheBlockEnd)
{
    // With 4 bytes the link is whole, with 2 or 0 the entries are walked without it. With 3 or 1
    // the whole directory is refused, so not even the make is filled.
    struct {
        int cut;        // bytes kept after the last entry
        bool walked;
    } cases[] = {{4, true}, {3, false}, {2, true}, {1, false}, {0, true}};
    for (int showTags : {0, 1}) {
        for (auto &c : cases) {
            WalkState st;
            ShowTags = showTags;
            fx::Exif e;
            int ifd0 = e.ifd();
            e.ascii(ifd0, 0x010f, "Cut");
            // Zero components of an eight-byte format as the last entry: its
            // value would be read from the bytes after the entry.
            e.add(ifd0, 0x829d, FMT_URATIONAL, 0, {});
            e.add(ifd0, 0x9999, FMT_DOUBLE, 0, {});
            Bytes tiff = e.tiff();
            // Header, count and three entries end at 46. The make "Cut" with its zero fits inside
            // its entry, so the cut removes nothing but link bytes.
            size_t end = 8 + 2 + 12 * 3;
            tiff.resize(end + size_t(c.cut));
            Parse p = Walk(tiff);
            EXPECT_EQ(Has(p.err, "Illegally sized directory"), !c.walked) << c.cut;
            EXPECT_STREQ(ImageInfo.CameraMake, c.walked ? "Cut" : "") << c.cut;
            EXPECT_EQ(ImageInfo.Aperture, 0);
            if (showTags && c.walked) {
                // The value's eight bytes are not there to read, yet the printer shows a first
                // value even for zero components; it comes out as 0.
                EXPECT_TRUE(Has(p.out, "    Unknown Tag 9999 Value = 0.000000\n")) << p.out;
            }
        }
    }
}

TEST(ExifWalk, EntryChecks)
{
    // The count is checked before the value's place. 0x20000000 components of 8 bytes are 2 to the
    // 32nd bytes, which would shrink to 0 in 32 bits and pass as an inline value. The offset
    // 0xFFFFFFFC plus 8 would likewise wrap to 4. 65536 is the largest count accepted, so that
    // case fails on its pointer instead.
    struct Case {
        uint16_t format;
        uint32_t count;
        uint32_t offset;    // used when the value is out of line
        const char *err;    // "" when accepted
    } cases[] = {
        {FMT_BYTE, 65536, 26, "Illegal value pointer for tag 9209"},      // count accepted
        {FMT_BYTE, 65537, 26, "Illegal number of components 65537 for tag 9209"},
        {FMT_DOUBLE, 0x20000000, 26, "Illegal number of components 536870912 for tag 9209"},
        {FMT_BYTE, 0xFFFFFFFF, 26, "Illegal number of components -1 for tag 9209"},
        {13, 1, 0, "Illegal number format 13 for tag 9209"},
        {0xFFFF, 1, 0, "Illegal number format 65535 for tag 9209"},
        {FMT_URATIONAL, 1, 0xFFFFFFFC, "Illegal value pointer for tag 9209"},  // wraps in 32 bits
        {FMT_URATIONAL, 1, 0xFFFFFFF8, "Illegal value pointer for tag 9209"},
        {FMT_URATIONAL, 1, 31, "Illegal value pointer for tag 9209"},  // one byte past the end
        {FMT_URATIONAL, 1, 30, ""},                                     // the last 8 bytes
        {0, 5, 0, "Illegal format code 0"},                            // zero bytes, inline
    };
    for (const Case &c : cases) {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        e.addOffset(ifd0, 0x9209, c.format, c.count, c.offset);
        Bytes tiff = e.tiff();   // 8 + 18 = 26 bytes
        // Eight value bytes after the directory: 3/1 in the block's order.
        Bytes value = fx::cat({Bytes(4, 0), fx::le32(3), fx::le32(1)});
        // The added bytes run from 26 to 38 and the rational 3/1 starts at 30, so offset 30 is the
        // last that fits; 31 would need byte 39.
        tiff.insert(tiff.end(), value.begin(), value.end());
        ASSERT_EQ(tiff.size(), 38u);
        Parse p = Walk(tiff);
        if (*c.err) {
            EXPECT_EQ(p.err, std::string("Nonfatal Error : ") + c.err + "\n");
        } else {
            EXPECT_EQ(p.err, "");
        }
        // Three results tell the cases apart: 3 was read from the value, -1 means the refused
        // entry never reached the field, and 0 is what converting format 0 gives, since that entry
        // is accepted and fails only at the conversion.
        EXPECT_EQ(ImageInfo.FlashUsed, *c.err == 0 ? 3 : (c.format == 0 ? 0 : -1)) << c.err;
    }
    // Format code 0 in the dump.
    WalkState st;
    // With the dump on, the entry goes through the value printer, which names the format on
    // stdout.
    ShowTags = 1;
    fx::Exif e;
    e.add(e.ifd(), 0x9209, 0, 1, {});
    Parse p = Walk(e.tiff());
    EXPECT_TRUE(Has(p.out, "    Flash = Unknown format 0:\n")) << p.out;
}

TEST(ExifWalk, DatePrecedenceAndPositions)
{
    {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd(), sub = e.ifd();
        e.ascii(ifd0, 0x0132, "2003:01:01 10:00:00");
        e.link(ifd0, 0x8769, sub);
        e.ascii(sub, 0x9003, "2003:01:02 11:00:00");
        // Tag 0x9003 replaces the date already taken from 0x0132, but both places are recorded, so
        // that a later date change can reach each of them.
        Parse p = Walk(e.tiff());
        EXPECT_STREQ(ImageInfo.DateTime, "2003:01:02 11:00:00");
        ASSERT_EQ(ImageInfo.DateTimeTagCount, 2);
        EXPECT_EQ(memcmp(p.sec.data() + 8 + ImageInfo.DateTimeTagPos[0], "2003:01:01", 10), 0);
        EXPECT_EQ(memcmp(p.sec.data() + 8 + ImageInfo.DateTimeTagPos[1], "2003:01:02", 10), 0);
    }
    {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        // A blank value does not count as a date, so 0x9004 still fills the field; the later
        // 0x0132 finds a date there and leaves it. All three are long enough to be recorded as
        // positions.
        e.ascii(ifd0, 0x0132, std::string(20, ' '));
        e.ascii(ifd0, 0x9004, "2003:01:03 12:00:00");
        e.ascii(ifd0, 0x0132, "2009:09:09 09:09:09");   // a date is there already
        Walk(e.tiff());
        EXPECT_STREQ(ImageInfo.DateTime, "2003:01:03 12:00:00");
        EXPECT_EQ(ImageInfo.DateTimeTagCount, 3);
    }
    {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        // The days run from 00 to 09 and the eleventh entry is 00 again. The list of positions
        // stops at ten, yet the final text is 00 and not 09, so the copy does not depend on a free
        // place in the list.
        for (int i = 0; i < 11; i++) e.ascii(ifd0, 0x9003, "2003:01:0" + std::to_string(i % 10) + " 12:00:00");
        Parse p = Walk(e.tiff());
        EXPECT_EQ(ImageInfo.DateTimeTagCount, 10);
        EXPECT_EQ(p.err, "Nonfatal Error : More than 10 date fields!  This is nuts\n");
        EXPECT_STREQ(ImageInfo.DateTime, "2003:01:00 12:00:00");   // the 11th was still copied
    }
    {
        // A longer value is cut to 19 characters; a short one fills the rest with zeros.
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x9003, "2003:01:02 11:00:00 and more");
        Walk(e.tiff());
        EXPECT_STREQ(ImageInfo.DateTime, "2003:01:02 11:00:00");
        WalkState fresh;
        fx::Exif f;
        f.ascii(f.ifd(), 0x9003, "2003");
        Walk(f.tiff());
        // Compares all 20 bytes of the field, as a string comparison would stop at the first zero
        // and miss leftovers behind it.
        EXPECT_EQ(memcmp(ImageInfo.DateTime, "2003\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
        // A value too short for the 19 characters a date change writes is
        // not offered to it: the bytes after it are not its to overwrite.
        EXPECT_EQ(ImageInfo.DateTimeTagCount, 0);
    }
}

TEST(ExifWalk, DerivedExposureValues)
{
    // den 0 is a marker for the test's builder loop, not a stored denominator: {0x8827, 2, 0} is
    // written as the SHORT 2.
    struct Tag {
        uint16_t tag;
        uint32_t num, den;   // as an unsigned rational, or a SHORT when den is 0
    };
    // The 0x920x tags hold logarithms to base 2. 0x9201 of 5 gives 2^-5 = 0.03125 s; 0x9202 of 4
    // gives 2^(4/2) = 4.0 and 0x9205 of 6 gives 8.0. The directly stored 0x829a and 0x829d win in
    // either order of the entries. 0xa215 serves as the ISO value only while 0x8827 has given
    // none.
    struct Case {
        std::vector<Tag> tags;
        float exposure, aperture;
        int iso;
    } cases[] = {
        {{{0x829a, 1, 100}, {0x9201, 5, 1}}, 0.01f, 0, 0},
        {{{0x9201, 5, 1}, {0x829a, 1, 100}}, 0.01f, 0, 0},
        {{{0x9201, 5, 1}}, 0.03125f, 0, 0},
        {{{0x9202, 4, 1}}, 0, 4.0f, 0},
        {{{0x9202, 4, 1}, {0x829d, 28, 10}}, 0, 2.8f, 0},
        {{{0x829d, 28, 10}, {0x9202, 4, 1}}, 0, 2.8f, 0},
        {{{0x9205, 6, 1}, {0x9202, 4, 1}}, 0, 8.0f, 0},   // the first of them met
        {{{0x8827, 2, 0}}, 0, 0, 400},
        {{{0x8827, 50, 0}}, 0, 0, 50},
        {{{0x8827, 0, 0}, {0xa215, 3, 0}}, 0, 0, 3},
        {{{0xa215, 3, 0}, {0x8827, 100, 0}}, 0, 0, 100},
        {{{0x8827, 100, 0}, {0xa215, 3, 0}}, 0, 0, 100},
    };
    for (const Case &c : cases) {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        for (const Tag &t : c.tags) {
            if (t.den) {
                e.rationals(ifd0, t.tag, {{t.num, t.den}});
            } else {
                e.shorts(ifd0, t.tag, {t.num});
            }
        }
        Walk(e.tiff());
        EXPECT_FLOAT_EQ(ImageInfo.ExposureTime, c.exposure) << c.tags[0].tag;
        EXPECT_FLOAT_EQ(ImageInfo.Aperture, c.aperture) << c.tags[0].tag;
        EXPECT_EQ(ImageInfo.IsoEquivalent, c.iso) << c.tags[0].tag;
    }
}

// ISOSpeedRatings as stored; only 1 to 9 count in units of 200 (no camera
// shoots below ISO 10, while phones go down to ISO 25).
TEST(ExifWalk, IsoSpeedRatings)
{
    // With several values the first counts. The step lies between 9, which gives 9 * 200 = 1800,
    // and 10, which stays 10. The largest LONG ends up as -1 in the signed field.
    struct Case {
        int format;   // FMT_USHORT or FMT_ULONG
        std::vector<uint32_t> values;
        int iso;
    } cases[] = {
        {FMT_USHORT, {1}, 200},       {FMT_USHORT, {9}, 1800},  {FMT_USHORT, {10}, 10},
        {FMT_USHORT, {25}, 25},       {FMT_USHORT, {32}, 32},   {FMT_USHORT, {40}, 40},
        {FMT_USHORT, {49}, 49},       {FMT_USHORT, {64}, 64},   {FMT_USHORT, {65535}, 65535},
        {FMT_USHORT, {100, 0}, 100},  {FMT_ULONG, {25}, 25},    {FMT_ULONG, {102400}, 102400},
        {FMT_ULONG, {0xFFFFFFFF}, -1},
    };
    // Both orders matter for a SHORT in the four-byte value field. In Motorola order 25 is stored
    // as 00 19 00 00, and reading it as a LONG would give 1638400; in Intel order the same mistake
    // would still give 25.
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            WalkState st;
            fx::Exif e(mm);
            int ifd0 = e.ifd(), sub = e.ifd();
            e.link(ifd0, 0x8769, sub);
            if (c.format == FMT_USHORT) {
                e.shorts(sub, 0x8827, std::vector<unsigned>(c.values.begin(), c.values.end()));
            } else {
                e.longs(sub, 0x8827, c.values);
            }
            Parse p = Walk(e.tiff());
            EXPECT_EQ(p.err, "");
            EXPECT_EQ(ImageInfo.IsoEquivalent, c.iso) << c.values[0] << (mm ? " MM" : " II");
        }
    }
}

TEST(ExifWalk, ExtremeNumbersStayDefined)
{
    // Values far outside the fields' ranges: no undefined conversions.
    WalkState st;
    fx::Exif e;
    int ifd0 = e.ifd();
    e.longs(ifd0, 0x9209, {0xFFFFFFFF});
    // The smallest 32-bit number, written as a difference because 2147483648 alone does not fit an
    // int. Its result is not compared; the walk just has to get through it.
    e.slongs(ifd0, 0x8827, {-2147483647 - 1});
    e.longs(ifd0, 0xa405, {0xFFFFFFF0});
    double big = 1e300;
    Bytes d(8);
    memcpy(d.data(), &big, 8);
    e.add(ifd0, 0x920a, FMT_DOUBLE, 1, d);
    // 0x9201 is a negated exponent, so -2000 asks for 2 to the 2000th, far above what a float can
    // hold. Like 1e300 above it must end as infinity.
    e.srationals(ifd0, 0x9201, {{-2000, 1}});   // 2 to the 2000th
    e.rationals(ifd0, 0x9202, {{0x7FFFFFFF, 1}});
    Walk(e.tiff());
    EXPECT_EQ(ImageInfo.FlashUsed, -1);
    // Values above the int range keep their low 32 bits: 0xFFFFFFF0 becomes -16.
    EXPECT_EQ(ImageInfo.FocalLength35mm, int(0xFFFFFFF0u - 0x100000000LL));
    EXPECT_TRUE(std::isinf(ImageInfo.FocalLength));
    EXPECT_TRUE(std::isinf(ImageInfo.ExposureTime));
    EXPECT_TRUE(std::isinf(ImageInfo.Aperture));
}

TEST(ExifWalk, Orientation)
{
    {
        WalkState st;
        fx::Exif e;
        // The defined rotations run from 1 to 8. With 9 the image counts as unrotated (0), but the
        // entry's place is kept.
        e.shorts(e.ifd(), 0x0112, {9});
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, "Nonfatal Error : Undefined rotation value 9\n");
        EXPECT_EQ(ImageInfo.Orientation, 0);
        ASSERT_EQ(NumOrientations, 1);
        EXPECT_EQ(Get16u(p.sec.data() + 8 + OrientationPos[0]), 9);   // still recorded for the reset
    }
    {
        WalkState st;
        fx::Exif e(true);
        int ifd0 = e.ifd(), ifd1 = e.ifd();
        // IFD0's 6 is met first and stays the image's orientation. IFD1's 8 is recorded as a
        // second place only, and the third tag exceeds the two places there are, so it is reported
        // and dropped.
        e.shorts(ifd0, 0x0112, {6});
        e.next(ifd0, ifd1);
        e.longs(ifd1, 0x0112, {8});
        e.shorts(ifd1, 0x0112, {3});
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, "Nonfatal Error : More than two orientation tags!\n");
        EXPECT_EQ(ImageInfo.Orientation, 6);
        ASSERT_EQ(NumOrientations, 2);
        // The format is kept beside the position, because a LONG takes four bytes there and a
        // SHORT two; a write of the wrong width would hit the wrong bytes in Motorola order.
        EXPECT_EQ(OrientationNumFormat[1], FMT_ULONG);
        ASSERT_GE(OrientationPos[1], 0);
        ASSERT_LE(8 + size_t(OrientationPos[1]) + 4, p.sec.size());
        EXPECT_EQ(Get32u(p.sec.data() + 8 + OrientationPos[1]), 8u);
    }
}

TEST(ExifWalk, UserComment)
{
    // Trailing blanks are left out of Comment; the block keeps every byte.
    struct Case {
        // A null comment stands for the 300-character value, cut to 199. After the ASCII mark,
        // blanks and zeros are passed over, and text directly behind the mark is taken as well.
        // Trimming goes back from the value's end and stops at a zero byte, so "Text  " keeps the
        // two blanks in front of its zero.
        Bytes value;
        const char *comment;
    } cases[] = {
        {fx::cat({fx::str("ASCII"), Bytes(3, 0), fx::str("Hello   ")}), "Hello"},
        {fx::cat({Bytes(8, 0), fx::str("text")}), ""},
        {fx::cat({fx::str("UNICODE"), Bytes(1, 0), fx::str("x\0y\0")}), "UNICODE"},
        {fx::cat({fx::str("ASCII  "), fx::str("  Hi")}), "Hi"},
        {fx::cat({fx::str("ASCIIxyz")}), "xyz"},
        {fx::str("ASCII     "), "old"},   // all blanks: the comment stays
        {fx::str("      "), ""},
        {fx::str(std::string("Text  \0  ", 9)), "Text  "},
        {fx::str("ASCII\0\0\0\0\0Later"), "old"},  // only bytes 5 to 9 are looked at
        {fx::str(std::string(300, 'c')), nullptr},
    };
    for (const Case &c : cases) {
        WalkState st;
        // A known earlier text shows the difference between a comment that was replaced by nothing
        // and one that was left alone.
        strcpy(ImageInfo.Comment, "old");
        fx::Exif e;
        e.undefined(e.ifd(), 0x9286, c.value);
        const Bytes tiff = e.tiff();
        Parse p = Walk(tiff);
        if (c.comment) {
            EXPECT_STREQ(ImageInfo.Comment, c.comment);
        } else {
            EXPECT_EQ(std::string(ImageInfo.Comment), std::string(199, 'c'));
        }
        // Trimming must happen on the copy: the block's bytes are still what the builder produced.
        EXPECT_EQ(Bytes(p.sec.begin() + 8, p.sec.end()), tiff);
    }
}

TEST(ExifWalk, MakeAndModelCopies)
{
    WalkState st;
    fx::Exif e;
    int ifd0 = e.ifd();
    e.undefined(ifd0, 0x010f, fx::cat({fx::str("CAMERA MAKER LTD"), Bytes(1, 0)}));
    // Sixty characters without a zero byte. The model field keeps 39 and the make field 31, each
    // followed by a terminating zero.
    e.undefined(ifd0, 0x0110, fx::str(std::string(60, 'M')));
    Walk(e.tiff());
    EXPECT_STREQ(ImageInfo.CameraMake, "CAMERA MAKER LTD");
    EXPECT_EQ(std::string(ImageInfo.CameraModel), std::string(39, 'M'));

    fx::Exif f;
    ifd0 = f.ifd();
    f.undefined(ifd0, 0x010f, fx::str(std::string(40, 'X')));
    // The record is not cleared between the two walks, so the model still holds 39 M's. A copy
    // without its own terminating zero would show some of them after "AB".
    f.undefined(ifd0, 0x0110, fx::str("AB"));   // no zero byte: only the value's bytes
    Walk(f.tiff());
    EXPECT_EQ(std::string(ImageInfo.CameraMake), std::string(31, 'X'));
    EXPECT_STREQ(ImageInfo.CameraModel, "AB");
}

TEST(ExifWalk, SensorWidthAnd35mmEquivalent)
{
    // Width in mm is pixels * 25.4 / resolution: 2000 * 25.4 / 1000 = 50.8. The equivalent is
    // focal length * 36 / width, rounded: 10 * 36 / 50.8 gives 7, and with 7.11 mm it gives 51.
    // Widths below 1 mm or above 100 mm are dropped, as is the equivalent computed from them; one
    // stored by the camera stays.
    struct Case {
        const char *what;
        uint32_t xres;     // FocalPlaneXResolution, pixels per inch
        bool unit, given35;
        uint32_t width;    // ExifImageWidth
        float ccd;
        int f35;
    } cases[] = {
        {"from the resolution", 1000, true, false, 2000, 50.8f, 7},
        {"the camera's own equivalent kept", 1000, true, true, 2000, 50.8f, 28},
        {"no resolution unit", 1000, false, false, 2000, 0, 0},
        {"a compact's sensor", 8114, true, false, 2272, 2272 * 25.4f / 8114, 51},
        // An editor scaled the picture to 100 pixels: 0.57 mm.
        {"below 1 mm: not believed", 4438, true, false, 100, 0, 0},
        {"below 1 mm, the camera's own equivalent kept", 4438, true, true, 100, 0, 28},
        {"exactly 1 mm", 254, true, false, 10, 1.0f, 360},
        {"above 100 mm: not believed", 10, true, false, 2000, 0, 0},
        {"above 100 mm, the camera's own equivalent kept", 10, true, true, 2000, 0, 28},
    };
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            WalkState st;
            fx::Exif e(mm);
            int ifd0 = e.ifd();
            e.rationals(ifd0, 0xa20e, {{c.xres, 1}});
            // Without this tag the resolution has no length to refer to, and no width is worked
            // out.
            if (c.unit) e.shorts(ifd0, 0xa210, {2});
            e.longs(ifd0, 0xa002, {c.width});
            e.longs(ifd0, 0xa003, {c.width * 3 / 4});
            e.rationals(ifd0, 0x920a, {{10, 1}});
            if (c.given35) e.shorts(ifd0, 0xa405, {28});
            Walk(e.tiff());
            EXPECT_FLOAT_EQ(ImageInfo.CcdWidth, c.ccd) << c.what << (mm ? " MM" : " II");
            EXPECT_EQ(ImageInfo.FocalLength35mm, c.f35) << c.what << (mm ? " MM" : " II");
        }
    }
}

TEST(ExifWalk, ThumbnailBounds)
{
    // The block is stretched to 6000 bytes. A thumbnail from 5000 that claims 3000 is cut to the
    // 1000 that exist. One that starts exactly at the end keeps its offset with size 0, and one
    // that starts beyond it is not recorded at all, without a note in the dump.
    struct Case {
        uint32_t offset, length;
        bool withOffset;
        unsigned wantOffset, wantSize;
        bool cutNote;
    } cases[] = {
        {5000, 3000, true, 5000, 1000, true},
        {5000, 1000, true, 5000, 1000, false},
        {6000, 10, true, 6000, 0, true},
        {7000, 10, true, 0, 0, false},
        {0, 500, false, 0, 0, false},
    };
    for (const Case &c : cases) {
        WalkState st;
        ShowTags = 1;
        fx::Exif e;
        int ifd0 = e.ifd();
        if (c.withOffset) e.longs(ifd0, 0x0201, {c.offset});
        e.longs(ifd0, 0x0202, {c.length});
        Bytes tiff = e.tiff();
        tiff.resize(6000);
        Parse p = Walk(tiff);
        EXPECT_EQ(ImageInfo.ThumbnailOffset, c.wantOffset) << c.offset;
        EXPECT_EQ(ImageInfo.ThumbnailSize, c.wantSize) << c.offset;
        EXPECT_EQ(Has(p.out, "Thumbnail incorrectly placed in header\n"), c.cutNote) << c.offset;
        // Only the record is cut; the length stored in the block stays as it was, and its place is
        // known even when the thumbnail was not accepted.
        EXPECT_EQ(Get32u(p.sec.data() + 8 + ImageInfo.ThumbnailSizePos), c.length);
        EXPECT_EQ(p.err, "");
    }
}

TEST(ExifWalk, ThumbnailAtEnd)
{
    {
        WalkState st;
        fx::Exif e;
        e.shorts(e.ifd(), 0x0112, {1});
        Walk(e.tiff());
        // No thumbnail: its offset 0 lies in front of the directory.
        EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 0);
    }
    {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd(), ifd1 = e.ifd();
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, Bytes(100, 0xFF));
        Bytes tiff = e.tiff();
        Walk(tiff);
        // The end mark is the end of the furthest directory or value: here
        // the thumbnail's directory, right in front of the thumbnail.
        EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 1);
        // Count, two entries of 12 bytes and the link: the directory ends 30 bytes after its
        // start, which is just where the thumbnail begins.
        EXPECT_EQ(ImageInfo.ExifDataEnd, e.dirOffset(ifd1) + 2 + 2 * 12 + 4);
        EXPECT_EQ(ImageInfo.ExifDataEnd, e.thumbnailOffset());
    }
    {
        // A value stored behind the thumbnail.
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd(), ifd1 = e.ifd();
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, Bytes(100, 0xFF));
        Bytes tiff = e.tiff();
        // Taken before the new entry is added. That entry makes everything behind the first
        // directory move by 12, so the text appended later lies at behind + 12.
        uint32_t behind = uint32_t(tiff.size());
        e.addOffset(ifd0, 0x010e, FMT_STRING, 6, behind + 12);   // the directory grows by 12
        tiff = e.tiff();
        // Six bytes do not fit into the entry's four, so the value is really read from its offset.
        // It ends after the thumbnail, which therefore no longer counts as the last thing in the
        // block.
        Bytes text = fx::str(std::string("after\0", 6));
        tiff.insert(tiff.end(), text.begin(), text.end());
        Walk(tiff);
        EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 0);
        EXPECT_EQ(ImageInfo.ExifDataEnd, behind + 12 + 6);
    }
}

TEST(ExifWalk, ContinuationLinks)
{
    // A link less than 20 bytes past the end is taken for the trace of a removed thumbnail and is
    // only mentioned in the dump; from 20 on it is an error. The block has 14 bytes, so the links
    // are 24, 33 and 34.
    struct Case {
        int beyond;   // link minus block length
        const char *note, *err;
    } cases[] = {{10, "Thumbnail removed with Tarvo 1.3 or earlier\n", ""},
                 {19, "Thumbnail removed with Tarvo 1.3 or earlier\n", ""},
                 {20, "", "Nonfatal Error : Illegal subdirectory link\n"}};
    for (int showTags : {0, 1}) {
        for (const Case &c : cases) {
            WalkState st;
            ShowTags = showTags;
            fx::Exif e;
            e.ifd();
            Bytes tiff = e.tiff();
            uint32_t link = uint32_t(tiff.size()) + uint32_t(c.beyond);
            // The directory has no entries, so its link follows directly after the two-byte count
            // at 8.
            memcpy(tiff.data() + 8 + 2, fx::le32(link).data(), 4);
            Parse p = Walk(tiff);
            EXPECT_EQ(Has(p.out, "Thumbnail removed"), showTags && *c.note) << c.beyond;
            EXPECT_EQ(p.err, c.err);
            // The end mark moves to the link's target in each case, even though that lies outside
            // the block and no directory is read there.
            EXPECT_EQ(ImageInfo.ExifDataEnd, link);
        }
    }
}

// The block is far shorter than 1000 bytes, so each kind of link is refused before a directory is
// looked for. Exif and interoperability links share one message, GPS has its own.
TEST(ExifWalk, SubdirectoryLinks)
{
    struct Case {
        uint16_t tag;
        const char *err;
    } cases[] = {{0x8769, "Illegal exif or interop ofset directory link"},
                 {0xa005, "Illegal exif or interop ofset directory link"},
                 {0x8825, "Illegal GPS directory link"}};
    for (const Case &c : cases) {
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        e.longs(ifd0, c.tag, {1000});
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, std::string("Nonfatal Error : ") + c.err + "\n");
    }
    // A link to the block's very end: no room for a count.
    WalkState st;
    fx::Exif e;
    int ifd0 = e.ifd();
    // 26 is exactly the block's length. The link itself is accepted, and it is the directory that
    // is refused for lack of two bytes for its count, hence a different message.
    e.longs(ifd0, 0x8769, {8 + 18});
    Parse p = Walk(e.tiff());
    EXPECT_EQ(p.err, "Nonfatal Error : Illegally sized directory\n");
}

TEST(ExifWalk, LoopsAreBounded)
{
    {
        // A directory that continues into itself is walked once.
        WalkState st;
        ShowTags = 1;
        fx::Exif e;
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x010f, "Loop");
        // The link is whole and points inside the block, so bounds checks cannot stop it; the walk
        // has to know that it has been there.
        e.next(ifd0, ifd0);
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, "Nonfatal Error : Illegal subdirectory link\n");
        EXPECT_EQ(Count(p.out, "Make = \"Loop\""), 1);
    }
    {
        // A chain of distinct directories: five levels, then stop.
        WalkState st;
        ShowTags = 1;
        fx::Exif e;
        // Seven different directories, so the check for repeated ones does not help and the depth
        // limit must act. The fifth is printed with 5 * 4 = 20 blanks, and the two after it are
        // not read.
        int dirs[7];
        for (int &d : dirs) d = e.ifd();
        for (int i = 0; i < 7; i++) e.ascii(dirs[i], 0x010f, "Chain");
        for (int i = 0; i + 1 < 7; i++) e.next(dirs[i], dirs[i + 1]);
        Parse p = Walk(e.tiff());
        EXPECT_EQ(p.err, "Nonfatal Error : Maximum directory nesting exceeded (corrupt exif header)\n");
        EXPECT_EQ(Count(p.out, "Make = \"Chain\""), 5);
        EXPECT_TRUE(Has(p.out, "                    Make = \"Chain\"\n")) << p.out;
    }
    {
        // Many links from one directory back to itself, and a self link:
        // the directory is walked once and the link reported once.
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd();
        // The depth limit alone would not be enough: 400 links on each of five levels would lead
        // to 400^4, about 25 billion, visits to the deepest one. The tags alternate, so the check
        // must go by the directory and not by the tag.
        for (int i = 0; i < 400; i++) e.link(ifd0, i % 2 ? 0x8769 : 0xa005, ifd0);
        e.next(ifd0, ifd0);
        auto t0 = std::chrono::steady_clock::now();
        Parse p = Walk(e.tiff());
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 5.0);
        EXPECT_EQ(p.err, "Nonfatal Error : Illegal subdirectory link\n");
    }
    {
        // The same for GPS directories and maker notes.
        WalkState st;
        fx::Exif e;
        int ifd0 = e.ifd(), gps = e.ifd(), sub = e.ifd();
        e.ascii(ifd0, 0x010f, "Canon");
        // Again the cost lies in the product. 300 GPS links to 300 entries are 90000 steps, and 50
        // links to a directory with 300 maker notes of 300 entries each would be 4.5 million. Only
        // the time is checked, not the messages.
        for (int i = 0; i < 300; i++) e.shorts(gps, 0x0005, {1});
        for (int i = 0; i < 300; i++) e.link(ifd0, 0x8825, gps);
        for (int i = 0; i < 50; i++) e.link(ifd0, 0x8769, sub);
        for (int i = 0; i < 300; i++) e.embed(sub, 0x927c, gps);
        auto t0 = std::chrono::steady_clock::now();
        Walk(e.tiff());
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 5.0);
    }
}

TEST(ExifWalk, SecondBlockDoesNotMoveThePositions)
{
    WalkState st;
    fx::Exif a(false);
    int a0 = a.ifd(), a1 = a.ifd();
    a.ascii(a0, 0x010f, "First");
    a.shorts(a0, 0x0112, {6});
    a.ascii(a0, 0x0132, "2001:01:01 01:01:01");
    a.next(a0, a1);
    a.thumbnail(a1, Bytes(50, 0xFF));
    // pa has to stay alive to the end of the test: its section is the owner of the recorded
    // positions, and the second walk must leave them pointing there.
    Parse pa = Walk(a.tiff());
    const unsigned thumbOff = ImageInfo.ThumbnailOffset;
    const int sizePos = ImageInfo.ThumbnailSizePos;
    const int orient = OrientationPos[0];

    // The second block uses the other byte order, so the later checks can tell whether the owner's
    // order was put back. It also has two orientation tags and one more date, which must not be
    // added to the lists.
    fx::Exif b(true);
    int b0 = b.ifd(), b1 = b.ifd();
    b.ascii(b0, 0x010f, "Second");
    b.shorts(b0, 0x0112, {3});
    b.shorts(b0, 0x0112, {8});
    b.ascii(b0, 0x9003, "2002:02:02 02:02:02");
    b.ascii(b0, 0x0010, std::string(40, 'p'));
    b.next(b0, b1);
    b.thumbnail(b1, Bytes(20, 0xFF));
    Parse pb = Walk(b.tiff());   // ExifPosOwner is not cleared between the two

    EXPECT_EQ(ExifPosOwner, pa.sec.data());
    // What is read as text or number comes from the latest block, while positions, counts and
    // thumbnail data stay with the owner. Mixing them would have later edits write into the first
    // block at the second one's offsets.
    EXPECT_STREQ(ImageInfo.CameraMake, "Second");
    EXPECT_STREQ(ImageInfo.DateTime, "2002:02:02 02:02:02");
    EXPECT_EQ(ImageInfo.Orientation, 3);
    EXPECT_EQ(ImageInfo.DateTimeTagCount, 1);
    EXPECT_EQ(memcmp(pa.sec.data() + 8 + ImageInfo.DateTimeTagPos[0], "2001", 4), 0);
    EXPECT_EQ(NumOrientations, 1);
    EXPECT_EQ(OrientationPos[0], orient);
    EXPECT_EQ(ImageInfo.ThumbnailOffset, thumbOff);
    EXPECT_EQ(ImageInfo.ThumbnailSize, 50u);
    EXPECT_EQ(ImageInfo.ThumbnailSizePos, sizePos);
    EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 1);
    // The positions belong to an Intel block, so the global order must fit that block again once
    // the Motorola one has been read.
    EXPECT_EQ(MotorolaOrder, 0);   // back to the owner's order
    EXPECT_EQ(ExifPosMotorola, 0);
    EXPECT_EQ(pb.err, "");
}

// Random damage to a realistic block: the walk must stay inside it (run
// under the sanitizers to see that).
TEST(ExifWalk, DamagedBlocksDoNotCrash)
{
    fx::Exif e(true);
    int ifd0 = e.ifd(), sub = e.ifd(), ifd1 = e.ifd(), gps = e.ifd(), interop = e.ifd();
    e.ascii(ifd0, 0x010f, "Canon");
    e.ascii(ifd0, 0x0110, "Model");
    e.shorts(ifd0, 0x0112, {1});
    e.link(ifd0, 0x8769, sub);
    e.link(ifd0, 0x8825, gps);
    e.next(ifd0, ifd1);
    e.rationals(sub, 0x829a, {{1, 60}});
    e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
    e.undefined(sub, 0x9286, fx::cat({fx::str("ASCII"), Bytes(3, 0), fx::str("comment   ")}));
    e.link(sub, 0xa005, interop);
    e.shorts(interop, 0x0001, {1});
    e.rationals(gps, 0x0002, {{1, 1}, {2, 1}, {3, 1}});
    e.ascii(gps, 0x0001, "N");
    e.thumbnail(ifd1, Bytes(64, 0xFF));
    const Bytes good = e.tiff();
    // A fixed seed repeats the same damage on each run, so a failing round can be reproduced. The
    // arithmetic is unsigned and may wrap.
    uint32_t seed = 12345;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    WalkState st;
    // Most damaged blocks give messages, which would only slow down and clutter thousands of
    // parses.
    SupressNonFatalErrors = 1;
    // Every prefix of the block, with the dump and the map on.
    for (size_t len = 0; len <= good.size(); len++) {
        WalkState::Clear();
        ShowTags = DumpExifMap = 1;
        Parse p;
        // The section's length is made anew for each prefix, so the walk is told the true size and
        // the cut falls inside the block's own structures, from no bytes at all up to the whole.
        p.sec = Section(Bytes(good.begin(), good.begin() + long(len)));
        ParseSection(p);
    }
    for (int round = 0; round < 3000; round++) {
        Bytes t = good;
        int hits = 1 + int(rnd() % 6);
        for (int h = 0; h < hits; h++) {
            size_t at = rnd() % t.size();
            // Half of the hits are random bytes, the others 0xFF or 0x00 in equal parts, as these
            // turn counts and offsets into extreme values more often than chance would.
            t[at] = (rnd() & 1) ? uint8_t(rnd()) : uint8_t(rnd() & 1 ? 0xFF : 0x00);
        }
        // The new size may be 0. The remainder is still defined, because t is a full copy of the
        // good block at this point.
        if (round % 7 == 0) t.resize(rnd() % t.size());
        WalkState::Clear();
        ShowTags = round % 3 == 0;
        DumpExifMap = round % 5 == 0;
        Parse p;
        p.sec = Section(t);
        ParseSection(p);
        // Whatever the damage, the lists stay within their size and the recorded places inside the
        // block. Edits write 19 characters at a date position, so all 19 must fit, not just the
        // first.
        ASSERT_LE(NumOrientations, 2);
        ASSERT_LE(ImageInfo.Orientation, 8);
        for (int i = 0; i < ImageInfo.DateTimeTagCount; i++) {
            ASSERT_LE(size_t(ImageInfo.DateTimeTagPos[i]) + 19, t.size());
        }
        ASSERT_LE(size_t(ImageInfo.ThumbnailOffset) + ImageInfo.ThumbnailSize, t.size());
    }
}

// The walk of the block that owns the positions records each directory and
// each value outside its entry, with the directory it belongs to; the GPS
// directory's values are its own, a value another directory also points at
// is shared.
TEST(ExifWalk, LayoutRecord)
{
    WalkState st;
    fx::Exif e(true);
    int ifd0 = e.ifd(), g = e.ifd();
    // 13 characters and a zero make 14 bytes, and the three rationals below 24. The two values are
    // told apart in the record by these sizes.
    e.ascii(ifd0, 0x010e, "A description");
    e.link(ifd0, 0x8825, g);
    e.rationals(g, 0x0002, {{43, 1}, {28, 1}, {281, 100}});
    Bytes tiff = e.tiff();
    Parse p = Walk(tiff);
    ASSERT_EQ(p.err, "");
    const uint64_t d0 = e.dirOffset(ifd0), dg = e.dirOffset(g);
    int dirs = 0, values = 0;
    uint64_t descAt = 0, latAt = 0;
    for (const LayoutPiece &P : BlockLayout) {
        if (P.Kind == PieceDirectory) {
            dirs++;
            // A directory's piece names itself as its owner; a value's piece names the offset of
            // the directory whose entry points at it.
            EXPECT_EQ(P.Dir, P.Offset);
        } else if (P.Kind == PieceValue) {
            values++;
            if (P.Size == 14) {
                descAt = P.Offset;
                EXPECT_EQ(P.Dir, d0);
            }
            if (P.Size == 24) {
                latAt = P.Offset;
                EXPECT_EQ(P.Dir, dg);
            }
        }
    }
    EXPECT_EQ(dirs, 2);
    EXPECT_EQ(values, 2);
    ASSERT_NE(descAt, 0u);
    ASSERT_NE(latAt, 0u);
    EXPECT_FALSE(LayoutSharedOutside(latAt, 24, dg));    // only the GPS directory's
    EXPECT_TRUE(LayoutSharedOutside(descAt, 14, dg));    // IFD0's
    // Starts on the description's last byte, so a single shared byte is enough. The empty range
    // right behind it, checked next, shares nothing.
    EXPECT_TRUE(LayoutSharedOutside(descAt + 13, 4, dg));
    EXPECT_FALSE(LayoutSharedOutside(descAt + 14, 0, dg));
    // The GPS value is the last piece and ends at the block's end. The comparison is strict: a
    // piece that ends exactly at the given offset does not count as ending after it.
    EXPECT_TRUE(LayoutEndsAfter(tiff.size() - 1));
    EXPECT_FALSE(LayoutEndsAfter(tiff.size()));

    // A block walked without recording leaves the record alone; a new file
    // starts a new one.
    const size_t pieces = BlockLayout.size();
    // The walk gets a new section while ExifPosOwner still names the first, so it is not the
    // owner's and adds no pieces.
    Walk(tiff);
    EXPECT_EQ(BlockLayout.size(), pieces);
    ResetExif();
    EXPECT_TRUE(BlockLayout.empty());
}

// After an edit moved bytes inside the owner's block, the quiet walk takes
// the positions from the block as it is now and leaves the image record and
// the older pieces of the layout as they were.
TEST(ExifWalk, RewalkAfterAMove)
{
    for (bool motorola : {false, true}) {
        SCOPED_TRACE(motorola ? "motorola" : "intel");
        WalkState st;
        fx::Exif e(motorola);
        int ifd0 = e.ifd(), g = e.ifd(), ifd1 = e.ifd();
        e.ascii(ifd0, 0x010f, "Maker");
        e.link(ifd0, 0x8825, g);
        // Its entry stands behind the GPS entry, so taking that one out moves it up by one entry,
        // 12 bytes. This is the position that goes stale and that the second walk has to correct.
        e.shorts(ifd0, 0x0112, {6});   // after the GPS entry
        e.ascii(g, 0x0001, "N");
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, Bytes(30, 0xFF));
        Parse p = Walk(e.tiff());
        ASSERT_EQ(NumOrientations, 1);
        const int orient = OrientationPos[0];
        const unsigned end = ImageInfo.ExifDataEnd, thumb = ImageInfo.ThumbnailOffset;
        const int sizePos = ImageInfo.ThumbnailSizePos;
        const size_t pieces = BlockLayout.size();
        ASSERT_EQ(ImageInfo.HasGps, 1);

        // The edit takes the block, 8 bytes into the section, whereas the rewalk below takes the
        // section from its start.
        ASSERT_EQ(RemoveGpsDirectory(p.sec.data() + 8, unsigned(p.sec.size() - 8), 1), 1);
        // The dump is switched on here to show that the rewalk stays silent in spite of it and
        // hands the setting back unchanged.
        ShowTags = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RewalkExifBlock(p.sec.data(), unsigned(p.sec.size()));
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(ShowTags, 1);
        EXPECT_EQ(SupressNonFatalErrors, 0);

        EXPECT_EQ(OrientationPos[0], orient - 12);   // moved up with the entry
        EXPECT_EQ(ImageInfo.Orientation, 6);
        EXPECT_EQ(ImageInfo.ThumbnailOffset, thumb);
        EXPECT_EQ(ImageInfo.ThumbnailSizePos, sizePos);   // IFD1 did not move
        EXPECT_EQ(ImageInfo.HasGps, 1);                   // the record is the first walk's
        EXPECT_STREQ(ImageInfo.CameraMake, "Maker");
        EXPECT_EQ(ImageInfo.ExifDataEnd, end);
        // The new walk adds its pieces to the older ones instead of replacing them, so space used
        // before the edit remains known.
        EXPECT_GT(BlockLayout.size(), pieces);
        EXPECT_EQ(ExifPosOwner, p.sec.data());
    }
}

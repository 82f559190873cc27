// Maker notes: the Canon directory and its decoded values, the generic hex
// dump of other makers' notes, and damaged Canon directories.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exif.h"
#include "makernote.h"
#include "testutil.h"

namespace {

using fx::Bytes;

// Text printed by one call, with the two streams kept apart so that a test can require dumps on
// one and warnings on the other.
struct Output {
    std::string out, err;
};

// The tests call the parser directly on blocks made in memory, with no JPEG around them. Input
// reaches it partly through arguments and partly through globals: CameraMake picks the kind of
// note, MotorolaOrder the byte order, and ShowTags and DumpExifMap the printing. Decoded values
// come back in ImageInfo. SetUp therefore restores a known state with Canon as the make, and tests
// with several cases call it again before each one.
class MakerNoteTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetBase();
        ResetExif();
        strcpy(ImageInfo.CameraMake, "Canon");
        // The file name appears in the warnings, and nonfatal() expects exactly this one.
        CurrentFile = "mn.jpg";
    }
    void TearDown() override
    {
        ResetBase();
        ResetExif();
    }

    // ProcessMakerNote on the value at noteOff (byteCount bytes) of the
    // first len bytes of block, copied to a buffer of exactly that size so
    // that the sanitizer build sees any read past the block.
    Output note(const Bytes &block, size_t noteOff, int byteCount, size_t len, bool motorola)
    {
        std::vector<unsigned char> buf(block.begin(), block.begin() + long(len));
        MotorolaOrder = motorola;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ProcessMakerNote(buf.data() + noteOff, byteCount, buf.data(), unsigned(len));
        fflush(stdout);
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
    // A block whose first directory holds a maker note laid out as the
    // directory filled by fill; the note is the last thing in the block.
    Output canon(bool motorola, const std::function<void(fx::Exif &, int)> &fill,
                 uint32_t *dirOff = nullptr)
    {
        fx::Exif e(motorola);
        int ifd0 = e.ifd();
        int mn = e.ifd();
        e.embed(ifd0, 0x927c, mn);
        fill(e, mn);
        Bytes t = e.tiff();
        if (dirOff) *dirOff = e.dirOffset(mn);
        // The byte count runs from the note's directory to the end of the block, so it also covers
        // the values stored after the directory.
        return note(t, e.dirOffset(mn), int(t.size() - e.dirOffset(mn)), t.size(), motorola);
    }
};

std::string nonfatal(const std::string &msg) { return "Nonfatal Error : 'mn.jpg' " + msg + "\n"; }

// Builds an array of zeros with one value set, so a test can place a code at the index the decoder
// reads. The index must be below count, as it is not checked.
std::vector<unsigned> shortsWith(size_t count, size_t index, unsigned value)
{
    std::vector<unsigned> v(count, 0);
    v[index] = value;
    return v;
}

}  // namespace

TEST_F(MakerNoteTest, CanonDecodedValues)
{
    // Each row gives the three decoded fields before and after the call. Fields a row is not about
    // are listed too, so a tag that changes the wrong field fails as well.
    struct Case {
        const char *what;
        std::function<void(fx::Exif &, int)> fill;
        int isoBefore, iso;
        int lightBefore, light;
        float focusBefore, focus;
    };
    // Tag 1 holds the ISO code at index 16. In these rows each step doubles the speed from code 16
    // at 50, so 24 gives 50 * 256 = 12800. The 33-byte row has more than 17 components but falls
    // one byte short of 17 shorts. Tag 4 holds the white balance at index 7 and the focus distance
    // at index 19, where 250 centimetres become 2.5.
    const Case cases[] = {
        {"ISO code 17 gives 100", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 17)); },
         200, 100, 0, 0, 0, 0},
        {"ISO code 16 gives 50", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 16)); },
         0, 50, 0, 0, 0, 0},
        {"ISO code 24 gives 12800", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(30, 16, 24)); },
         0, 12800, 0, 0, 0, 0},
        {"ISO code 15 keeps the Exif value", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 15)); },
         200, 200, 0, 0, 0, 0},
        {"ISO code 25 keeps the Exif value", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 25)); },
         200, 200, 0, 0, 0, 0},
        {"ISO needs 17 components", [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(16, 15, 17)); },
         200, 200, 0, 0, 0, 0},
        {"ISO needs 34 bytes", [](fx::Exif &e, int d) { e.bytes(d, 1, Bytes(33, 17)); },
         200, 200, 0, 0, 0, 0},
        {"white balance 1 is daylight", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 1)); },
         0, 0, 0, 1, 0, 0},
        {"white balance 2 is daylight", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 2)); },
         0, 0, 0, 1, 0, 0},
        {"white balance 3 is incandescent", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 3)); },
         0, 0, 0, 3, 0, 0},
        {"white balance 4 is fluorescent", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 4)); },
         0, 0, 0, 2, 0, 0},
        {"white balance 5 is flash", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 5)); },
         0, 0, 0, 4, 0, 0},
        {"white balance 6 keeps the Exif value", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(8, 7, 6)); },
         0, 0, 9, 9, 0, 0},
        {"white balance needs 8 components", [](fx::Exif &e, int d) { e.shorts(d, 4, {0, 0, 0, 0, 0, 0, 1}); },
         0, 0, 9, 9, 0, 0},
        {"focus 0xFFFF is infinity", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(20, 19, 0xFFFF)); },
         0, 0, 0, 0, 0, -1},
        {"focus in centimetres", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(20, 19, 250)); },
         0, 0, 0, 0, 0, 2.5f},
        {"Exif infinity is replaced", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(20, 19, 250)); },
         0, 0, 0, 0, -1, 2.5f},
        {"a positive Exif distance stays", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(20, 19, 250)); },
         0, 0, 0, 0, 3, 3},
        {"focus needs 20 components", [](fx::Exif &e, int d) { e.shorts(d, 4, shortsWith(19, 18, 250)); },
         0, 0, 0, 0, 0, 0},
        {"tag 4 as LONGs is ignored",
         [](fx::Exif &e, int d) {
             std::vector<uint32_t> v(20, 250);
             // Read as shorts or longs alike, these numbers could pass for a white balance and a
             // distance. The expected 9 and 0 show that the format is checked before either is
             // used.
             v[7] = 3;
             e.longs(d, 4, v);
         },
         0, 0, 9, 9, 0, 0},
    };
    for (bool mm : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            ImageInfo.IsoEquivalent = c.isoBefore;
            ImageInfo.LightSource = c.lightBefore;
            ImageInfo.FocusDistance = c.focusBefore;
            Output o = canon(mm, c.fill);
            EXPECT_EQ(ImageInfo.IsoEquivalent, c.iso) << c.what;
            EXPECT_EQ(ImageInfo.LightSource, c.light) << c.what;
            EXPECT_FLOAT_EQ(ImageInfo.FocusDistance, c.focus) << c.what;
            // Without ShowTags the values are decoded silently, and a code outside the known range
            // is no reason for a warning.
            EXPECT_EQ(o.out, "") << c.what;
            EXPECT_EQ(o.err, "") << c.what;
        }
    }
}

TEST_F(MakerNoteTest, ChoiceByMake)
{
    struct Case {
        const char *make;
        bool canon;
    };
    // The make is searched for "Canon" anywhere in the field and with exact case. The note is a
    // valid Canon directory in every row, so the ISO value alone tells which path was taken.
    const Case cases[] = {{"Canon", true}, {"XCanonY", true}, {"CANON", false}, {"NIKON", false}, {"", false}};
    for (const Case &c : cases) {
        SetUp();
        strcpy(ImageInfo.CameraMake, c.make);
        Output o = canon(false, [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 17)); });
        EXPECT_EQ(ImageInfo.IsoEquivalent, c.canon ? 100 : 0) << c.make;
        EXPECT_EQ(o.out, "") << c.make;  // no -v: nothing shown either way
    }
    // A make filling the whole field without a terminator is still searched
    // only inside the field.
    SetUp();
    memset(ImageInfo.CameraMake, 'x', sizeof(ImageInfo.CameraMake));
    // The name takes the last 5 bytes of the field, leaving no room for a terminating zero. A
    // search that stopped early would miss it, and the ISO value would stay 0.
    memcpy(ImageInfo.CameraMake + sizeof(ImageInfo.CameraMake) - 5, "Canon", 5);
    canon(false, [](fx::Exif &e, int d) { e.shorts(d, 1, shortsWith(17, 16, 17)); });
    EXPECT_EQ(ImageInfo.IsoEquivalent, 100);
}

TEST_F(MakerNoteTest, GenericHexDump)
{
    struct Case {
        size_t bytes;
        const char *out;
    };
    // Up to 11 bytes are shown in full. From 12 on the dump stops after the eleventh and adds
    // dots, while the count in brackets stays the real size.
    const Case cases[] = {
        {0, " (0 bytes)\n"},
        {5, " 01 02 03 04 05 (5 bytes)\n"},
        {11, " 01 02 03 04 05 06 07 08 09 0a 0b (11 bytes)\n"},
        {12, " 01 02 03 04 05 06 07 08 09 0a 0b... (12 bytes)\n"},
        {300, " 01 02 03 04 05 06 07 08 09 0a 0b... (300 bytes)\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        strcpy(ImageInfo.CameraMake, "NIKON");
        ShowTags = 1;
        Bytes block(c.bytes);
        // The values wrap to 0 after 255 in the 300-byte case, which does not matter because the
        // dump shows only the first 11.
        for (size_t i = 0; i < c.bytes; i++) block[i] = uint8_t(i + 1);
        // The note is the whole block, ending at its very end.
        Output o = note(block, 0, int(c.bytes), c.bytes, false);
        EXPECT_EQ(o.out, c.out) << c.bytes;
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(MakerNoteTest, CanonVerboseAndMap)
{
    ShowTags = 1;
    DumpExifMap = 1;
    uint32_t d = 0;
    Output o = canon(false,
                     [](fx::Exif &e, int mn) {
                         e.ascii(mn, 6, "Ab\ncd");  // line feed left out
                         // Two shorts take 4 bytes and fit in the entry itself, so the expected
                         // text has no map line for this tag.
                         e.shorts(mn, 4, {1, 2});
                         e.add(mn, 9, 5, 0, {});  // no components
                         // A zero byte between the letters does not end the text, and the three
                         // unprintable bytes leave a single question mark in all.
                         e.undefined(mn, 0x0a, {'x', 0x00, 'y', 0x1f, 0x7f});
                     },
                     &d);
    // A directory is a 2-byte entry count followed by 12 bytes for each entry, here four.
    uint32_t end = d + 2 + 12 * 4;
    uint32_t v0 = end + 4;  // the values follow the next-directory link
    char expect[1024];
    snprintf(expect, sizeof(expect),
             "Map: %05u-%05u: Directory (makernote)\n"
             "(dir has 4 entries)\n"
             "Map: %05u-%05u:   Data for makernote tag 0006\n"
             "            Canon maker tag 0006 Value = \"Abcd\"\n"
             "            Canon maker tag 0004 Value = 1, 2\n"
             "            Canon maker tag 0009 Value = 0/0\n"
             "Map: %05u-%05u:   Data for makernote tag 000a\n"
             "            Canon maker tag 000a Value = \"xy?\"\n",
             d, end, v0, v0 + 6, v0 + 6, v0 + 11);
    EXPECT_EQ(o.out, expect);
    EXPECT_EQ(o.err, "");
}

TEST_F(MakerNoteTest, DamagedCanonDirectories)
{
    struct Case {
        const char *what;
        std::function<void(fx::Exif &, int)> fill;
        std::string err;
        int iso;
    };
    // Where a good ISO entry follows the damaged one, the expected ISO value shows that reading
    // went on after the warning. A row with only a damaged entry expects 0, the value left by the
    // reset.
    const Case cases[] = {
        {"format 13 skips the entry",
         [](fx::Exif &e, int d) {
             e.add(d, 3, 13, 1, {0, 0, 0, 0});
             e.shorts(d, 1, shortsWith(17, 16, 17));
         },
         nonfatal("Illegal number format 13 for tag 0003"), 100},
        {"format 0 passes",
         [](fx::Exif &e, int d) {
             e.add(d, 3, 0, 5, {0, 0, 0, 0});
             e.shorts(d, 1, shortsWith(17, 16, 17));
         },
         "", 100},
        {"65537 components",
         [](fx::Exif &e, int d) {
             // 65537 is one more than 16 bits can hold and would become 1 if cut to a short. The
             // good entry after it uses code 18, giving 50 * 4 = 200.
             e.addOffset(d, 1, 3, 65537, 8);
             e.shorts(d, 1, shortsWith(17, 16, 18));
         },
         nonfatal("Illegal number of components 65537 for tag 0001"), 200},
        {"value past the block", [](fx::Exif &e, int d) { e.addOffset(d, 1, 3, 17, 60); },
         nonfatal("Illegal value pointer for tag 0001"), 0},
        // Offset plus 34 wraps to 26 in 32 bits.
        {"value offset whose end wraps", [](fx::Exif &e, int d) { e.addOffset(d, 1, 3, 17, 0xFFFFFFF8u); },
         nonfatal("Illegal value pointer for tag 0001"), 0},
    };
    for (const Case &c : cases) {
        SetUp();
        Output o = canon(true, c.fill);
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(ImageInfo.IsoEquivalent, c.iso) << c.what;
    }
}

TEST_F(MakerNoteTest, CanonDirectoryMustFitTheBlock)
{
    // The entry count makes the directory run one byte past the block: no
    // entry is read, although the maker note's own byte count is larger.
    fx::Exif e;
    int ifd0 = e.ifd();
    int mn = e.ifd();
    e.embed(ifd0, 0x927c, mn);
    e.shorts(mn, 1, shortsWith(17, 16, 17));
    Bytes t = e.tiff();
    uint32_t d = e.dirOffset(mn);
    // The block is cut one byte before the end of the only entry: 2 bytes of count and 12 of
    // entry, less 1. The byte count of 1000 must not be believed over the block's length.
    Output o = note(t, d, 1000, d + 2 + 12 - 1, false);
    EXPECT_EQ(o.err, nonfatal("Illegally sized directory"));
    EXPECT_EQ(ImageInfo.IsoEquivalent, 0);

    // Ending exactly at the block's end is fine.
    SetUp();
    ShowTags = 1;
    o = note(t, d, 1000, t.size(), false);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ImageInfo.IsoEquivalent, 100);

    // A note that starts on the block's last byte, or at its end, has no room
    // for the entry count.
    for (size_t at : {t.size() - 1, t.size()}) {
        SetUp();
        o = note(t, at, 0, t.size(), false);
        EXPECT_EQ(o.err, nonfatal("Illegally sized directory")) << at;
        EXPECT_EQ(o.out, "");
    }

    // The last entry, with no components of an 8-byte format, ends the block:
    // its dump must not read the 4 bytes after its value field.
    SetUp();
    ShowTags = 1;
    fx::Exif e2(true);
    ifd0 = e2.ifd();
    mn = e2.ifd();
    e2.embed(ifd0, 0x927c, mn);
    // Format 12 is an 8-byte double, but no components make 0 bytes of data, so the value counts
    // as stored in the 4-byte field inside the entry.
    e2.add(mn, 9, 12, 0, {});
    t = e2.tiff();
    d = e2.dirOffset(mn);
    // The buffer stops right after the entry, without the link to a next directory, though the
    // byte count of 18 includes that link. Printing a whole double from the field would read 4
    // bytes too many.
    o = note(t, d, 18, d + 2 + 12, true);
    EXPECT_EQ(o.out, "(dir has 1 entries)\n            Canon maker tag 0009 Value = 0.000000\n");
    EXPECT_EQ(o.err, "");
}

//--------------------------------------------------------------------------
// Sony's PreviewImage pointer past the end of the block.

TEST_F(MakerNoteTest, SonyPreviewPointingPastTheBlock)
{
    // A 64-byte block holding, at offset 16, a maker note of nBytes with the
    // given header and one entry.
    auto block = [](const std::string &header, uint16_t tag, uint16_t format, uint32_t count, uint32_t offset,
                    bool motorola) {
        fx::Exif e(motorola);
        Bytes b(16, 0);
        Bytes note = fx::str(header);
        note = fx::cat({note, e.u16(1), e.u16(tag), e.u16(format), e.u32(count), e.u32(offset), e.u32(0)});
        b.insert(b.end(), note.begin(), note.end());
        b.resize(64, 0);
        return b;
    };
    // The explicit length keeps the three zero bytes, which a plain C string conversion would
    // drop.
    const std::string dsc("SONY DSC \0\0\0", 12);
    struct Row {
        const char *what;
        const char *make;
        std::string header;
        uint16_t tag, format;
        uint32_t count, offset;
        uint64_t noteSize;
        // The position is that of the entry's offset field within the block. With the header it is
        // 16 for the note's start, 12 for the header, 2 for the count and 8 into the entry, so 38;
        // without the header it is 26.
        unsigned found;   // 0, or the expected field position
    } rows[] = {
        {"SONY DSC header", "SONY", dsc, 0x2001, 7, 5000, 100000, 30, 16 + 12 + 2 + 8},
        {"other make, same header", "Other", dsc, 0x2001, 7, 5000, 100000, 30, 16 + 12 + 2 + 8},
        {"no header, Sony make", "SONY", "", 0x2001, 7, 5000, 100000, 18, 16 + 2 + 8},
        {"no header, other make", "Other", "", 0x2001, 7, 5000, 100000, 18, 0},
        {"Olympus-made note", "SONY", std::string("SONY PI\0\0\0\0\0", 12), 0x2001, 7, 5000, 100000, 30, 0},
        {"value inside the block", "SONY", dsc, 0x2001, 7, 20, 40, 30, 0},
        {"value starting inside and running out", "SONY", dsc, 0x2001, 7, 5000, 60, 30, 0},
        {"inline value", "SONY", dsc, 0x2001, 7, 4, 100000, 30, 0},
        {"another tag", "SONY", dsc, 0x2002, 7, 5000, 100000, 30, 0},
        {"another format", "SONY", dsc, 0x2001, 4, 5000, 100000, 30, 0},
        {"directory longer than the note", "SONY", dsc, 0x2001, 7, 5000, 100000, 20, 0},
        {"note past the block", "SONY", dsc, 0x2001, 7, 5000, 100000, 49, 0},
    };
    for (bool motorola : {false, true}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << " motorola " << motorola);
            // The loop does not reset between rows; the make and byte order it sets here are the
            // state that changes from row to row.
            strcpy(ImageInfo.CameraMake, r.make);
            Bytes b = block(r.header, r.tag, r.format, r.count, r.offset, motorola);
            std::vector<unsigned char> buf(b.begin(), b.end());
            MotorolaOrder = motorola;
            unsigned pos = 0, offset = 0, size = 0;
            int got = FindSonyPreviewRef(buf.data(), unsigned(buf.size()), 16, r.noteSize, &pos, &offset, &size);
            // A headerless note starting 01 00 (one entry in Intel order) is
            // another kind, as ExifTool reads them.
            bool other = r.header.empty() && !motorola;
            EXPECT_EQ(got, r.found && !other ? 1 : 0);
            // The three results are compared only after a hit, so nothing is required of them when
            // the function returns 0.
            if (got) {
                EXPECT_EQ(pos, r.found);
                EXPECT_EQ(offset, r.offset);
                EXPECT_EQ(size, r.count);
            }
        }
    }
}

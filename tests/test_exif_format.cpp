// Byte-order access, number conversion, the value printer and tag names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif.h"

namespace {

// Puts the global MotorolaOrder back when a test leaves its scope, also when a failed ASSERT
// returns early, so one test's byte order cannot leak into the next.
struct OrderGuard {
    int saved = MotorolaOrder;
    ~OrderGuard() { MotorolaOrder = saved; }
};

// count is a number of bytes, not of values: two SHORTs need 4. The C stream buffers what it
// prints, so it is flushed before the captured text is taken.
std::string printed(const std::vector<unsigned char> &bytes, int format, int count)
{
    testing::internal::CaptureStdout();
    PrintFormatNumber(bytes.data(), format, count);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ExifFormat, ByteOrderAccess)
{
    OrderGuard g;
    const unsigned char two[2] = {0x01, 0x02};
    const unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char four[4] = {0x01, 0x02, 0x03, 0x04};
    MotorolaOrder = 1;
    EXPECT_EQ(Get16u(two), 258);
    EXPECT_EQ(Get32u(four), 0x01020304u);
    MotorolaOrder = 0;
    EXPECT_EQ(Get16u(two), 513);
    EXPECT_EQ(Get32u(four), 0x04030201u);
    EXPECT_EQ(Get32u(ones), 4294967295u);
    EXPECT_EQ(Get32s(ones), -1);
    // A round trip alone would also pass if reader and writer shared the same wrong order. The
    // first byte pins it: 0xA1 leads in Motorola order, 0xD4 in Intel order.
    for (int mm : {0, 1}) {
        MotorolaOrder = mm;
        unsigned char buf[4];
        Put32u(buf, 0xA1B2C3D4u);
        EXPECT_EQ(Get32u(buf), 0xA1B2C3D4u);
        EXPECT_EQ(buf[0], mm ? 0xA1 : 0xD4);
    }
}

TEST(ExifFormat, ConvertAnyFormat)
{
    OrderGuard g;
    MotorolaOrder = 1;
    // One buffer serves the integer formats and the rational: its first one, two or four bytes are
    // all ones, and the last four hold a denominator of 1.
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_ULONG), 4294967295.0);
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_SLONG), -1.0);
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_USHORT), 65535.0);
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_SSHORT), -1.0);
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_BYTE), 255.0);
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_SBYTE), -1.0);
    // Unsigned rationals take a signed numerator: "infinity" is negative.
    EXPECT_EQ(ConvertAnyFormat(ones, FMT_URATIONAL), -1.0);
    // A zero denominator gives 0.0 instead of a division by zero.
    const unsigned char oneOverZero[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(ConvertAnyFormat(oneOverZero, FMT_URATIONAL), 0.0);
    const unsigned char threeHalves[8] = {0, 0, 0, 3, 0, 0, 0, 2};
    EXPECT_EQ(ConvertAnyFormat(threeHalves, FMT_SRATIONAL), 1.5);

    // FLOAT and DOUBLE are little-endian in either block order.
    float f = 1.5f;
    double d = -2.25;
    unsigned char fb[4], db[8];
    memcpy(fb, &f, 4);
    memcpy(db, &d, 8);
    for (int mm : {0, 1}) {
        MotorolaOrder = mm;
        EXPECT_EQ(ConvertAnyFormat(fb, FMT_SINGLE), 1.5);
        EXPECT_EQ(ConvertAnyFormat(db, FMT_DOUBLE), -2.25);
    }
}

TEST(ExifFormat, ConvertNonNumericFormatReports)
{
    int savedSe = SupressNonFatalErrors;
    // Messages must be on, since the text on stderr is what is checked. The loop uses EXPECT, not
    // ASSERT, so a failure still reaches the line that restores the setting.
    SupressNonFatalErrors = 0;
    const unsigned char b[8] = {'1', '2', 0, 0, 0, 0, 0, 0};
    for (int fmt : {0, FMT_STRING, FMT_UNDEFINED, 13}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConvertAnyFormat(b, fmt), 0.0);
        std::string err = testing::internal::GetCapturedStderr();
        // The newline ends the number in the searched text, so code 2 cannot be satisfied by a
        // message about code 20.
        EXPECT_NE(err.find("Illegal format code " + std::to_string(fmt) + "\n"), std::string::npos) << err;
    }
    SupressNonFatalErrors = savedSe;
}

TEST(ExifFormat, PrintFormatNumber)
{
    OrderGuard g;
    MotorolaOrder = 1;
    std::vector<unsigned char> shorts;
    for (int i = 1; i <= 20; i++) {
        shorts.push_back(0);
        shorts.push_back((unsigned char)i);
    }
    float fl[2] = {1.5f, 2.5f};
    std::vector<unsigned char> floats(8);
    memcpy(floats.data(), fl, 8);
    double dv = 0.125;
    std::vector<unsigned char> dbl(8);
    memcpy(dbl.data(), &dv, 8);

    // count is in bytes. At most 16 values are printed, and ", ..." follows if more remain: 34
    // bytes are 17 SHORTs and get it, 32 bytes are 16 and do not. BYTE and SBYTE come out as hex
    // pairs, ULONG as a signed number, and a rational as its two parts, so 1/0 is printed without
    // dividing.
    struct Case {
        std::vector<unsigned char> bytes;
        int format, count;
        const char *want;
    } cases[] = {
        {shorts, FMT_USHORT, 40, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, ..."},
        {shorts, FMT_USHORT, 34, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, ..."},
        {shorts, FMT_USHORT, 32, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16"},
        {shorts, FMT_USHORT, 2, "1"},
        {shorts, FMT_USHORT, 0, "1"},          // the first value is always printed
        {{0xFF, 0xFF}, FMT_USHORT, 2, "65535"},
        {{0xFF, 0xFF}, FMT_SSHORT, 2, "-1"},
        {{0xFF, 0x0A}, FMT_SBYTE, 2, "ff, 0a"},
        {{0x00, 0x7F, 0x10}, FMT_BYTE, 3, "00, 7f, 10"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, FMT_ULONG, 4, "-1"},
        {{0xFF, 0xFF, 0xFF, 0xFE}, FMT_SLONG, 4, "-2"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, FMT_URATIONAL, 8, "-1/1"},
        {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2}, FMT_URATIONAL, 16, "1/0, 5/2"},
        {{0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 4}, FMT_SRATIONAL, 8, "-3/4"},
        {floats, FMT_SINGLE, 8, "1.500000, 2.500000"},
        {dbl, FMT_DOUBLE, 8, "0.125000"},
        {{'a', 'b'}, FMT_UNDEFINED, 2, "Unknown format 7:"},
        {{'a', 'b'}, FMT_STRING, 2, "Unknown format 2:"},
        {{0, 0}, 0, 0, "Unknown format 0:"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.bytes, c.format, c.count), c.want) << "format " << c.format;
    }
    // Floats ignore the block order.
    MotorolaOrder = 0;
    EXPECT_EQ(printed(floats, FMT_SINGLE, 8), "1.500000, 2.500000");
    // The SHORT does follow the order: bytes 01 02 now read as 2 * 256 + 1 = 513.
    EXPECT_EQ(printed({0x01, 0x02}, FMT_USHORT, 2), "513");
}

TEST(ExifFormat, TagNames)
{
    struct {
        int tag;
        const char *name;
    } cases[] = {
        {0x0001, "InteropIndex"}, {0xa302, "CFA Pattern"}, {0x83bb, "IPTC/NAA"},
        {0x8825, "GPS Dir offset"}, {0xa40c, "SubjectDistanceRange"}, {0x0132, "DateTime"},
        {0x927c, "MakerNote"}, {0x9286, "UserComment"}, {0xa005, "InteroperabilityOffset"},
    };
    for (auto &c : cases) {
        ASSERT_NE(LookupTagName(c.tag), nullptr) << std::hex << c.tag;
        EXPECT_STREQ(LookupTagName(c.tag), c.name);
    }
    // 0xa40b lies right before the known 0xa40c, so a lookup that settled for a neighbouring tag
    // would fail here.
    for (int tag : {0xa40b, 0x0000, 0xffff, 0x0003, 0x9999}) EXPECT_EQ(LookupTagName(tag), nullptr) << tag;
}

// Writes through the view land in the block's order and only inside it;
// the view's reads ignore MotorolaOrder.
TEST(ExifFormat, BlockViewWritesAreChecked)
{
    OrderGuard g;
    for (int mm : {0, 1}) {
        // The global is set against the view's own order. A read that consulted it would return
        // 0x3412 for the 0x1234 written below.
        MotorolaOrder = !mm;
        unsigned char buf[8];
        memset(buf, 0xEE, sizeof buf);
        // The view covers 6 of the 8 bytes; the last two keep the 0xEE fill and show a write past
        // its end.
        const ExifBlock b(buf, 6, mm);
        EXPECT_TRUE(b.Put16(0, 0x1234));
        EXPECT_TRUE(b.Put32(2, 0xA1B2C3D4u));
        EXPECT_EQ(buf[0], mm ? 0x12 : 0x34);
        EXPECT_EQ(buf[2], mm ? 0xA1 : 0xD4);
        EXPECT_EQ(b.U16(0), 0x1234u);
        EXPECT_EQ(b.U32(2), 0xA1B2C3D4u);
        // Past the end, or at an offset that would wrap: nothing written.
        EXPECT_FALSE(b.Put16(5, 0));
        EXPECT_FALSE(b.Put32(3, 0));
        // Offset plus four wraps to 2 in 64 bits, so a bounds check done by adding would take this
        // for an offset inside the view.
        EXPECT_FALSE(b.Put32(UINT64_MAX - 1, 0));
        EXPECT_FALSE(b.Put16(6, 0));
        // Last byte of the accepted Put32 at 2. The refused writes carry zeros, so a partial write
        // would show here.
        EXPECT_EQ(buf[5], mm ? 0xD4 : 0xA1);
        EXPECT_EQ(buf[6], 0xEE);
        // Bytes 4 to 7 are needed but the view ends at 6; such a read gives 0.
        EXPECT_EQ(b.U32(4), 0u);
    }
}

// One reader of the TIFF header for the walk and the edits: what it finds
// and what it refuses, in the order a reader checks.
TEST(ExifFormat, TiffHeader)
{
    // The fields are compared after a refusal too. A bad order mark leaves them at 0, while a
    // wrong 42 still reports the first directory if the header has all 8 bytes.
    struct Case {
        std::vector<unsigned char> bytes;
        TiffHeaderCheck check;
        int motorola, hasFirst;
        uint32_t first;
    } cases[] = {
        {{'I', 'I', 0x2a, 0, 8, 0, 0, 0}, TiffOk, 0, 1, 8},
        {{'M', 'M', 0, 0x2a, 0, 0, 0, 10}, TiffOk, 1, 1, 10},
        {{'M', 'I', 0, 0x2a, 0, 0, 0, 8}, TiffBadOrder, 0, 0, 0},
        {{'I'}, TiffBadOrder, 0, 0, 0},
        {{'I', 'I', 0, 0x2a, 8, 0, 0, 0}, TiffBadMagic, 0, 1, 8},   // 42 in the other order
        {{'M', 'M', 0}, TiffBadMagic, 1, 0, 0},
        {{'I', 'I', 0x2a, 0, 8, 0}, TiffNoFirstIfd, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TiffHeader h;
        EXPECT_EQ(ReadTiffHeader(c.bytes.data(), c.bytes.size(), &h), c.check) << c.bytes.size();
        EXPECT_EQ(h.Motorola, c.motorola);
        EXPECT_EQ(h.HasFirstIfd, c.hasFirst);
        EXPECT_EQ(h.FirstIfd, c.first);
    }
}

// The entry decoder says why it refused and prints nothing; the walkers
// print the message.
TEST(ExifFormat, EntryRefusals)
{
    // offset counts from the end of the 12-byte entry, where 12 more bytes of block follow. Eight
    // characters at 4 end exactly at the block's end (12 + 4 + 8 = 24); at 5 they would need 25.
    // The count 0x10001 is one above the limit of 0x10000 given to the decoder.
    struct Case {
        unsigned format;
        uint32_t count, offset;
        EntryCheck check;
        const char *message;
    } cases[] = {
        {FMT_USHORT, 2, 0, EntryOk, ""},
        {FMT_STRING, 8, 4, EntryOk, ""},
        {13, 1, 0, EntryBadFormat, "Illegal number format 13 for tag 0110"},
        {0, 1, 0, EntryBadFormat, "Illegal number format 0 for tag 0110"},
        {FMT_BYTE, 0x10001, 0, EntryBadComponents, "Illegal number of components 65537 for tag 0110"},
        {FMT_STRING, 8, 5, EntryBadPointer, "Illegal value pointer for tag 0110"},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> block(12 + 12, 0);
        const ExifBlock b(block.data(), block.size(), 1);
        b.Put16(0, 0x0110);
        b.Put16(2, c.format);
        b.Put32(4, c.count);
        b.Put32(8, c.offset + 12);
        DirEntry e;
        testing::internal::CaptureStderr();
        EntryCheck got = DecodeDirEntry(b, 0, 1, 0x10000, &e);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(got, c.check) << c.message;
        testing::internal::CaptureStderr();
        ReportRefusedEntry(got, e);
        std::string err = testing::internal::GetCapturedStderr();
        // An empty message is found in any text, so for EntryOk this line proves nothing; the next
        // one demands that nothing was printed.
        EXPECT_EQ(err.find(c.message) != std::string::npos, true) << err;
        EXPECT_EQ(err.empty(), got == EntryOk) << err;
    }
}

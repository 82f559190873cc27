// Section store: the marker-stream reader, the section list and its edits,
// and the writer. Files are assembled byte by byte with the fixture builder
// and read through ReadJpegFile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exif.h"
#include "fixture.h"
#include "jpgfile.h"
#include "testutil.h"

using fx::Bytes;

namespace {

// The 18 bytes the writer puts in front of a list that does not start with
// an APP0 or APP1 section.
const Bytes kJfifHead = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
                         0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

class JpgStore : public testing::Test {
protected:
    tu::TempDir dir;

    void SetUp() override
    {
        DiscardData();
        ResetJpgfile();
        ResetExif();
        ResetBase();
    }
    void TearDown() override
    {
        DiscardData();
        ShowTags = 0;
    }

    std::string put(const Bytes &b, const std::string &name = "in.jpg")
    {
        std::string p = dir / name;
        tu::writeFile(p, b);
        return p;
    }
    int read(const Bytes &b, int mode, const std::string &name = "in.jpg")
    {
        return ReadJpegFile(put(b, name).c_str(), mode);
    }
    // Reads a headers-only list of the given segment types, each with a
    // distinct payload byte, and a SOS header last.
    void readTypes(const std::vector<int> &types);
};

Bytes EmptyExif()
{
    fx::Exif e;
    e.ifd();
    return e.app1Payload();
}

void JpgStore::readTypes(const std::vector<int> &types)
{
    fx::Jpeg j;
    j.soi();
    for (size_t i = 0; i < types.size(); i++) {
        if (types[i] == 0xE1) {
            j.segment(0xE1, fx::cat({EmptyExif(), {uint8_t(i)}}));
        } else {
            j.segment(types[i], {uint8_t(i), 0});
        }
    }
    j.sos(1).raw({0, 0xFF, 0xD9});
    ASSERT_EQ(read(j.b, ReadFlagMeta, "types.jpg"), 1);
}

std::vector<int> Types()
{
    std::vector<int> t;
    for (int i = 0; i < SectionCount(); i++) t.push_back(SectionAt(i)->Type);
    return t;
}

Bytes SectionBytes(const JpegSection *s) { return Bytes(s->Data, s->Data + s->Size); }

Bytes Payload(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7);
    return b;
}

// The marker segments of a decodable picture after SOI, and its types in
// the list after a read with both flags.
Bytes Picture()
{
    fx::Jpeg j;
    j.image(16, 8);
    return j.b;
}
const std::vector<int> kPictureTypes = {0xDB, 0xC4, 0xC4, 0xC0, 0xDA, 0x123};

class JpgRead : public JpgStore {};
class JpgEdit : public JpgStore {};
class JpgWrite : public JpgStore {};

//--------------------------------------------------------------------------
// Reader

TEST_F(JpgRead, RefusesFilesThatAreNotJpegAndClearsTheList)
{
    fx::Jpeg exifOnly;
    exifOnly.soi().segment(0xE1, EmptyExif()).eoi();
    fx::Jpeg fillToEnd;
    fillToEnd.soi().segment(0xDB, Bytes(5, 1)).fill(9);
    struct Case {
        const char *name;
        Bytes bytes;
        std::string before;   // printed ahead of "Not JPEG"
    } cases[] = {
        {"empty", {}, ""},
        {"one byte", {0xFF}, ""},
        {"gif", fx::str("GIF89a"), ""},
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xD8}, ""},
        {"fill bytes to the end of the file", fillToEnd.b, "too many padding bytes\n"},
        {"one 0xFF at the end of the file", {0xFF, 0xD8, 0xFF}, "too many padding bytes\n"},
        {"EOI before scan", exifOnly.b, "No image in jpeg!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sections already in the list go as well.
        ASSERT_EQ(read(fx::tinyJpeg(), ReadFlagMeta, "good.jpg"), 1);
        ImageInfo.Orientation = 3;
        std::string path = put(c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadJpegFile(path.c_str(), ReadFlagMeta | ReadFlagImage), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.before + "Not JPEG: " + path + "\n");
        EXPECT_EQ(SectionCount(), 0);
        EXPECT_EQ(HaveAllSections(), 0);
        EXPECT_EQ(ImageInfo.Orientation, 0);
        EXPECT_EQ(ImageInfo.Width, 0);
        EXPECT_EQ(ExifPosOwner, nullptr);
    }
}

TEST_F(JpgRead, MissingFileLeavesEverythingAsItWas)
{
    ASSERT_EQ(read(fx::tinyJpeg(), ReadFlagMeta), 1);
    int before = SectionCount();
    std::string path = dir / "missing.jpg";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadJpegFile(path.c_str(), ReadFlagMeta), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open '" + path + "'\n");
    EXPECT_EQ(SectionCount(), before);
    EXPECT_EQ(ImageInfo.Width, 16);
}

TEST_F(JpgRead, BrokenStreamsAreFatal)
{
    struct Case {
        const char *name;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"length 0", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x00}, "invalid marker"},
        {"length 1", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0x00}, "invalid marker"},
        {"end inside length", {0xFF, 0xD8, 0xFF, 0xDB, 0x00}, "invalid marker"},
        {"end before SOS", fx::cat({{0xFF, 0xD8}, fx::Jpeg().segment(0xDB, Bytes(65, 1)).b}), "invalid marker"},
        {"end inside payload", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x10, 1, 2, 3}, "Premature end of file\\?"},
        // A long segment whose end is read past the input buffer.
        {"end inside long payload",
         fx::cat({{0xFF, 0xD8}, fx::Jpeg().segment(0xE2, Bytes(60000, 2)).b,
                  {0xFF, 0xE3, 0xFF, 0xFF}, Bytes(20000, 3)}),
         "Premature end of file\\?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = put(c.bytes);
        EXPECT_EXIT(ReadJpegFile(path.c_str(), ReadFlagMeta | ReadFlagImage), testing::ExitedWithCode(1),
                    std::string("Error : ") + c.message);
    }
}

TEST_F(JpgRead, FillBytesAndStrayMarkerCodes)
{
    // Any number of 0xFF bytes may stand before a code (real Polaroid files
    // carry seven); the stream needed no guess.
    for (int fill : {0, 6, 7, 300}) {
        SCOPED_TRACE(fill);
        SetUp();
        fx::Jpeg j;
        j.soi().fill(fill).segment(0xDB, Bytes(65, 1)).fill(fill).raw(Picture());
        ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
        EXPECT_EQ(Types(), (std::vector<int>{0xDB, 0xDB, 0xC4, 0xC4, 0xC0, 0xDA}));
        EXPECT_EQ(MarkerStreamGuessed(), 0);
        DiscardData();
    }

    // A byte that is not 0xFF where a marker belongs is taken as the code
    // itself, and the list is marked as guessed until the next file.
    SetUp();
    fx::Jpeg j;
    j.soi().fill(5).segment(0xDB, Bytes(65, 1)).raw({0x12, 0x00, 0x04, 0xAB, 0xCD}).raw(Picture());
    ShowTags = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Jpeg section marker 0x12 size 4\n"), std::string::npos) << out;
    std::vector<int> want = {0xDB, 0x12, 0xDB, 0xC4, 0xC4, 0xC0, 0xDA};
    EXPECT_EQ(Types(), want);
    EXPECT_EQ(SectionBytes(SectionAt(1)), (Bytes{0x00, 0x04, 0xAB, 0xCD}));
    EXPECT_EQ(MarkerStreamGuessed(), 1);
    DiscardData();
    EXPECT_EQ(MarkerStreamGuessed(), 0);
}

TEST_F(JpgRead, SectionsHoldLengthAndPayloadExactly)
{
    // Segments large enough to cross the input buffer, a length-2 segment
    // with no payload, and an image with bytes after its EOI.
    Bytes a = Payload(65533, 1), b = Payload(65533, 2), c = Payload(40000, 3);
    fx::Jpeg j;
    j.soi().segment(0xE2, a).segment(0xE3, {}).segment(0xE4, b).segment(0xEE, c);
    Bytes head = j.b;
    j.raw(Picture());
    Bytes trailer = Payload(200000, 9);
    j.raw(trailer);
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);

    std::vector<int> want = {0xE2, 0xE3, 0xE4, 0xEE};
    want.insert(want.end(), kPictureTypes.begin(), kPictureTypes.end());
    ASSERT_EQ(Types(), want);
    EXPECT_EQ(SectionBytes(SectionAt(0)), fx::cat({{0xFF, 0xFF}, a}));
    EXPECT_EQ(SectionBytes(SectionAt(1)), (Bytes{0x00, 0x02}));
    EXPECT_EQ(SectionBytes(SectionAt(2)), fx::cat({{0xFF, 0xFF}, b}));
    EXPECT_EQ(SectionBytes(SectionAt(3)), fx::cat({fx::be16(40002), c}));
    EXPECT_EQ(HaveAllSections(), 1);

    // The image data is everything after the SOS header, EOI and trailer
    // included. A regular file's image data stays in the file until it is
    // written: the written file ends with exactly those bytes.
    const JpegSection *sos = SectionAt(8), *image = SectionAt(9);
    ASSERT_GT(image->Size, trailer.size() + 2);
    size_t at = j.b.size() - image->Size - sos->Size - 2;
    ASSERT_GT(at, head.size());
    EXPECT_EQ(j.b[at], 0xFF);
    EXPECT_EQ(j.b[at + 1], 0xDA);
    EXPECT_TRUE(std::equal(sos->Data, sos->Data + sos->Size, j.b.begin() + long(at + 2)));
    const std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    const Bytes written = tu::readFile(out);
    ASSERT_GE(written.size(), image->Size);
    EXPECT_TRUE(std::equal(j.b.end() - long(image->Size), j.b.end(), written.end() - long(image->Size)));
}

TEST_F(JpgRead, OnlyRegularFilesAreRead)
{
    // A FIFO without a writer would block an ordinary open for ever; it is
    // refused at once, as a directory is. Nothing stays open.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, dir.path}) {
        SCOPED_TRACE(name);
        int probe = dup(0);
        close(probe);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadJpegFile(name.c_str(), ReadFlagMeta | ReadFlagImage), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error : Not a regular file\nin file '" + name + "'\n");
        EXPECT_EQ(SectionCount(), 0);
        int next = dup(0);
        EXPECT_EQ(next, probe) << "a descriptor was left open";
        close(next);
    }
}

TEST_F(JpgRead, WhichSegmentsStayDependsOnTheMode)
{
    fx::Exif e;
    e.ifd();
    fx::Jpeg j;
    j.soi()
        .jfif()
        .segment(0xE1, fx::str(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)))
        .segment(0xE1, fx::str("Ex"))   // too short to be Exif
        .com("first")
        .app1Exif(e.tiff())
        .com("second")
        .segment(0xED, fx::str(std::string("Photoshop 3.0\0", 14)))
        .segment(0xE2, Bytes(10, 5))
        .raw(Picture());

    // Every segment stays; the first Exif block is the one parsed, the
    // first comment the one taken.
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);
    std::vector<int> meta = {0xE0, 0xE1, 0xE1, 0xFE, 0xE1, 0xFE, 0xED, 0xE2};
    meta.insert(meta.end(), kPictureTypes.begin(), kPictureTypes.end());
    EXPECT_EQ(Types(), meta);
    EXPECT_STREQ(ImageInfo.Comment, "first");
    EXPECT_EQ(ExifPosOwner, SectionAt(4)->Data);
    EXPECT_EQ(SectionBytes(SectionAt(5)), fx::cat({fx::be16(8), fx::str("second")}));

    DiscardData();
    ResetJpgfile();
    // The image only (an outside program's output): its APP0 stays too.
    ASSERT_EQ(read(j.b, ReadFlagImage), 1);
    std::vector<int> image = {0xE0, 0xE2};
    image.insert(image.end(), kPictureTypes.begin(), kPictureTypes.end());
    EXPECT_EQ(Types(), image);
    EXPECT_STREQ(ImageInfo.Comment, "");
    EXPECT_EQ(ImageInfo.Width, 16);
    EXPECT_EQ(ImageInfo.Height, 8);
    EXPECT_EQ(ExifPosOwner, nullptr);

    // Headers only: the SOS header ends the list, which cannot be written.
    DiscardData();
    ResetJpgfile();
    ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
    EXPECT_EQ(Types().back(), 0xDA);
    EXPECT_EQ(HaveAllSections(), 0);
}

TEST_F(JpgRead, FrameHeaderFields)
{
    struct Case {
        int marker, width, height, comps, isColor;
    } cases[] = {
        {0xC0, 640, 480, 3, 1},
        {0xC2, 300, 7000, 1, 0},
        {0xC1, 65535, 1, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker);
        SetUp();
        fx::Jpeg j;
        j.soi().sof(c.marker, c.width, c.height, c.comps).sos(c.comps).raw({1, 2, 0xFF, 0xD9});
        ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
        EXPECT_EQ(ImageInfo.Width, c.width);
        EXPECT_EQ(ImageInfo.Height, c.height);
        EXPECT_EQ(ImageInfo.IsColor, c.isColor);
        EXPECT_EQ(ImageInfo.JpegProcess, c.marker);
        DiscardData();
    }

    // A frame header too short for its fields gives none of them; the
    // segment stays. A later frame header overwrites an earlier one.
    fx::Jpeg j;
    j.soi().segment(0xC0, {8, 0, 16}).raw(Picture());
    ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
    EXPECT_EQ(Types().front(), 0xC0);
    EXPECT_EQ(SectionAt(0)->Size, 5u);
    EXPECT_EQ(ImageInfo.Width, 16);   // from the picture's own frame header
    EXPECT_EQ(ImageInfo.Height, 8);
}

TEST_F(JpgRead, CommentIsCleanedAndCut)
{
    struct Case {
        const char *name;
        std::string text, want;
    } cases[] = {
        {"CR LF pairs", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR, NUL, controls", std::string("a\rb\0c\x01\x7f", 7), "a?b?c?\x7f"},
        {"tab and high bytes", "\t\x80\xe4\xff", "\t\x80\xe4\xff"},
        {"CR at the end", "ab\r", "ab?"},
        {"long", std::string(2500, 'x'), std::string(1998, 'x')},
        // The last CR inside the window is followed by an LF just outside
        // it, still inside the segment.
        {"CR LF across the cut", std::string(1997, 'y') + "\r\n" + std::string(10, 'z'), std::string(1997, 'y')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fx::Jpeg j;
        j.soi().com(c.text).raw(Picture());
        ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
        EXPECT_EQ(std::string(ImageInfo.Comment), c.want);
        // The section keeps every byte.
        EXPECT_EQ(SectionBytes(FindSection(0xFE)), fx::cat({fx::be16(unsigned(c.text.size() + 2)), fx::str(c.text)}));
        DiscardData();
    }
}

TEST_F(JpgRead, VerboseLines)
{
    fx::Jpeg j;
    j.soi()
        .jfif()
        .segment(0xED, Bytes(20, 0))
        .com("hello")
        .segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/"))
        .com("again")
        .segment(0xDD, {0, 4})
        .sof(0xC0, 32, 24, 3, 8)
        .sos(3)
        .raw({0, 0xFF, 0xD9});
    ShowTags = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(read(j.b, ReadFlagMeta), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Jpeg section marker 0xe0 size 16\n"
              "Image cotains IPTC section, 22 bytes long\n"
              "COM marker comment: hello\n"
              "Jpeg section marker 0xe1 size 30\n"
              "Jpeg section marker 0xfe size 7\n"
              "Jpeg section marker 0xdd size 4\n"
              "JPEG image is 32w * 24h, 3 color components, 8 bits per sample\n");

    // Without the meta flag only the structure and the APP0 segments are
    // reported.
    DiscardData();
    ResetJpgfile();
    testing::internal::CaptureStdout();
    ASSERT_EQ(read(j.b, ReadFlagImage), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Jpeg section marker 0xe0 size 16\n"
              "Jpeg section marker 0xdd size 4\n"
              "JPEG image is 32w * 24h, 3 color components, 8 bits per sample\n");
}

TEST_F(JpgRead, ScanHeaderAtTheVeryEnd)
{
    fx::Jpeg j;
    j.soi().sof(0xC0, 8, 8, 1).sos(1);
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);
    EXPECT_EQ(HaveAllSections(), 1);
    ASSERT_EQ(SectionCount(), 3);
    EXPECT_EQ(SectionAt(2)->Type, 0x123);
    EXPECT_EQ(SectionAt(2)->Size, 0u);
    std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    EXPECT_EQ(tu::readFile(out), fx::cat({{0xFF, 0xD8}, kJfifHead, Bytes(j.b.begin() + 2, j.b.end())}));
}

TEST_F(JpgRead, ListGrowsByHalves)
{
    fx::Jpeg j;
    j.soi();
    for (int i = 0; i < 40; i++) j.segment(0xE2 + i % 10, Bytes(3, uint8_t(i)));
    j.raw(Picture());
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);
    EXPECT_EQ(SectionCount(), 46);
    // The array is kept from file to file, so only its size steps are known.
    std::vector<int> steps = {5};
    while (steps.back() < 1000) steps.push_back(steps.back() + steps.back() / 2);
    EXPECT_NE(std::find(steps.begin(), steps.end(), SectionsCapacity()), steps.end()) << SectionsCapacity();
    EXPECT_GE(SectionsCapacity(), 46);
    for (int i = 0; i < 40; i++) ASSERT_EQ(SectionAt(i)->Data[2], uint8_t(i));
}

TEST_F(JpgRead, SecondReadAppendsBehindKeptHeaders)
{
    fx::Exif e(true);
    int d0 = e.ifd();
    e.ascii(d0, 0x110, "Donor");
    fx::Jpeg donor;
    donor.soi().com("donor comment").app1Exif(e.tiff()).segment(0xED, Bytes(8, 1)).raw(Picture());
    fx::Jpeg target;
    target.soi().com("target comment").segment(0xE1, fx::Exif().app1Payload()).segment(0xE5, Bytes(4, 2));
    target.image(24, 16, 1);

    ASSERT_EQ(read(donor.b, ReadFlagMeta, "donor.jpg"), 1);
    unsigned char *owner = ExifPosOwner;
    DiscardAllButExif();
    EXPECT_EQ(ExifPosOwner, owner);
    ASSERT_EQ(read(target.b, ReadFlagImage, "target.jpg"), 1);
    std::vector<int> want = {0xE1, 0xFE, 0xED, 0xE5};
    want.insert(want.end(), kPictureTypes.begin(), kPictureTypes.end());
    EXPECT_EQ(Types(), want);
    EXPECT_STREQ(ImageInfo.CameraModel, "Donor");
    EXPECT_EQ(ImageInfo.Width, 24);
    EXPECT_EQ(ImageInfo.IsColor, 0);
    EXPECT_EQ(ExifPosSection(), FindSection(0xE1));
    EXPECT_EQ(HaveAllSections(), 1);
}

// -cmd and -autorot: the file's Exif block, XMP, comments and IPTC from the
// first read, everything else from the program's output, whose APP0
// segments go first.
TEST_F(JpgRead, TwoReadsTakeApp0FromTheOutput)
{
    fx::Jpeg file;
    file.soi().segment(0xE0, fx::str(std::string("JFIF\0old", 8))).app1Exif(EmptyExif());
    file.segment(0xE2, Bytes(6, 1)).com("kept").segment(0xED, Bytes(8, 1)).raw(Picture());
    fx::Jpeg output;
    output.soi().segment(0xE0, fx::str(std::string("JFIF\0new", 8))).segment(0xE0, fx::str(std::string("JFXX\0", 5)));
    output.app1Exif(EmptyExif()).segment(0xE2, Bytes(6, 2)).com("dropped").segment(0xED, Bytes(8, 2)).raw(Picture());

    ASSERT_EQ(read(file.b, ReadFlagMeta, "a.jpg"), 1);
    DiscardAllButExif();
    ASSERT_EQ(read(output.b, ReadFlagImage, "a.jpg"), 1);
    std::vector<int> want = {0xE0, 0xE0, 0xE1, 0xFE, 0xED, 0xE2};
    want.insert(want.end(), kPictureTypes.begin(), kPictureTypes.end());
    ASSERT_EQ(Types(), want);
    EXPECT_EQ(SectionAt(0)->Data[7], 'n');
    EXPECT_EQ(SectionAt(1)->Data[5], 'X');
    EXPECT_EQ(SectionAt(3)->Data[2], 'k');
    EXPECT_EQ(SectionAt(4)->Data[2], 1);
    EXPECT_EQ(SectionAt(5)->Data[2], 2);
    EXPECT_EQ(ExifPosSection(), SectionAt(2));
}

//--------------------------------------------------------------------------
// Edits

TEST_F(JpgEdit, RemoveSectionTypeTakesTheFirstAndNeverTheLast)
{
    readTypes({0xED, 0xDB, 0xED});
    EXPECT_EQ(RemoveSectionType(0xDA), 0);   // the last entry
    EXPECT_NE(FindSection(0xDA), nullptr);
    EXPECT_EQ(RemoveSectionType(0xFE), 0);
    EXPECT_EQ(RemoveSectionType(0xED), 1);
    EXPECT_EQ(Types(), (std::vector<int>{0xDB, 0xED, 0xDA}));
    EXPECT_EQ(FindSection(0xED)->Data[2], 2);
    EXPECT_EQ(RemoveSectionType(0xED), 1);
    EXPECT_EQ(RemoveSectionType(0xED), 0);
    EXPECT_EQ(Types(), (std::vector<int>{0xDB, 0xDA}));
}

TEST_F(JpgEdit, RemoveUnknownSections)
{
    readTypes({0xE2, 0xEE, 0xCC, 0xDB, 0xE2, 0xC8, 0x05, 0xF0, 0xC4, 0xFE, 0xED, 0xE1, 0xDD, 0xC2, 0xEF});
    EXPECT_EQ(RemoveUnknownSections(), 1);
    EXPECT_EQ(Types(), (std::vector<int>{0xDB, 0xC4, 0xFE, 0xED, 0xE1, 0xDD, 0xC2, 0xDA}));
    EXPECT_EQ(RemoveUnknownSections(), 0);
    EXPECT_EQ(Types(), (std::vector<int>{0xDB, 0xC4, 0xFE, 0xED, 0xE1, 0xDD, 0xC2, 0xDA}));
}

TEST_F(JpgEdit, DiscardAllButExifKeepsApp1CommentsAndIptc)
{
    // Every APP1 first, then every comment and IPTC segment, each in file
    // order; the rest goes.
    readTypes({0xFE, 0xED, 0xE1, 0xDB, 0xC0, 0xC4, 0xED, 0xE1, 0xE2});
    unsigned char *owner = ExifPosOwner;
    ASSERT_NE(owner, nullptr);
    DiscardAllButExif();
    ASSERT_EQ(Types(), (std::vector<int>{0xE1, 0xE1, 0xFE, 0xED, 0xED}));
    EXPECT_EQ(SectionAt(0)->Data, owner);
    EXPECT_EQ(SectionAt(0)->Data[SectionAt(0)->Size - 1], 2);   // the first Exif
    EXPECT_EQ(SectionAt(1)->Data[SectionAt(1)->Size - 1], 7);
    const int order[] = {0, 1, 6};
    for (int i = 0; i < 3; i++) EXPECT_EQ(SectionAt(2 + i)->Data[2], order[i]) << i;
    EXPECT_EQ(HaveAllSections(), 0);

    DiscardData();
    ResetJpgfile();
    readTypes({0xDB, 0xC0});
    DiscardAllButExif();
    EXPECT_EQ(SectionCount(), 0);
}

TEST_F(JpgEdit, CreateSectionPlaces)
{
    auto Make = [](int type) {
        unsigned char *d = static_cast<unsigned char *>(malloc(3));
        d[0] = 0;
        d[1] = 2;
        d[2] = 0;
        return CreateSection(type, d, 2);
    };
    JpegSection *s = Make(0xE1);
    EXPECT_EQ(Types(), (std::vector<int>{0xE1}));
    EXPECT_EQ(s, SectionAt(0));
    DiscardData();
    s = Make(0xFE);
    EXPECT_EQ(Types(), (std::vector<int>{0xFE}));
    DiscardData();

    // A comment goes after the leading run of APP0 and APP1 segments, an
    // Exif block after the leading APP0 segments.
    struct Case {
        std::vector<int> before;
        int type;
        std::vector<int> after;
    } cases[] = {
        {{0xDB, 0xC0}, 0xFE, {0xFE, 0xDB, 0xC0, 0xDA}},
        {{0xE1, 0xDB, 0xC0}, 0xFE, {0xE1, 0xFE, 0xDB, 0xC0, 0xDA}},
        {{0xE0, 0xE1, 0xE0, 0xE1, 0xE2, 0xE2}, 0xFE, {0xE0, 0xE1, 0xE0, 0xE1, 0xFE, 0xE2, 0xE2, 0xDA}},
        {{0xE2, 0xE0, 0xDB}, 0xFE, {0xFE, 0xE2, 0xE0, 0xDB, 0xDA}},
        {{0xDB}, 0xFE, {0xFE, 0xDB, 0xDA}},
        {{0xDB, 0xC0}, 0xE1, {0xE1, 0xDB, 0xC0, 0xDA}},
        {{0xE0, 0xE1, 0xDB}, 0xE1, {0xE0, 0xE1, 0xE1, 0xDB, 0xDA}},
        {{0xE0, 0xE0, 0xDB}, 0xE1, {0xE0, 0xE0, 0xE1, 0xDB, 0xDA}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        SetUp();
        readTypes(c.before);
        // Make room growth part of the insertion.
        JpegSection *n = Make(c.type);
        EXPECT_EQ(Types(), c.after);
        EXPECT_EQ(n->Type, c.type);
        EXPECT_EQ(n->Size, 2u);
        DiscardData();
    }

    // A complete list that is only a scan: the comment goes in front of it,
    // and the file written stays a JPEG file.
    SetUp();
    fx::Jpeg j;
    j.soi().sos(1).raw({0x12, 0x34, 0xFF, 0xD9});
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);
    Make(0xFE);
    EXPECT_EQ(Types(), (std::vector<int>{0xFE, 0xDA, 0x123}));
    std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    EXPECT_EQ(tu::readFile(out), fx::cat({{0xFF, 0xD8}, kJfifHead, {0xFF, 0xFE, 0, 2}, Bytes(j.b.begin() + 2, j.b.end())}));
}

TEST_F(JpgEdit, FreeingTheExifOwnerForgetsItsPositions)
{
    fx::Exif e;
    int d0 = e.ifd();
    e.shorts(d0, 0x112, {6});
    fx::Jpeg j;
    j.soi().segment(0xE2, {1}).app1Exif(e.tiff()).com("c").raw(Picture());
    std::string path = put(j.b);

    struct Case {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        {"RemoveSectionType", [] { RemoveSectionType(0xE1); }},
        {"DiscardData", [] { DiscardData(); }},
        {"failed read", [&] {
             std::string bad = put({0xFF, 0xD8, 0xFF, 0xD9}, "bad.jpg");
             testing::internal::CaptureStderr();
             ReadJpegFile(bad.c_str(), ReadFlagMeta);
             testing::internal::GetCapturedStderr();
         }},
        // Other removals leave the owner alone, although entries move.
        {"other removals", [] {
             RemoveSectionType(0xE2);
             RemoveUnknownSections();
             DiscardAllButExif();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiscardData();
        SetUp();
        ASSERT_EQ(ReadJpegFile(path.c_str(), ReadFlagMeta | ReadFlagImage), 1);
        ASSERT_EQ(ExifPosSection(), FindSection(0xE1));
        ASSERT_EQ(NumOrientations, 1);
        c.act();
        bool kept = std::string(c.name) == "other removals";
        if (kept) {
            EXPECT_EQ(ExifPosSection(), FindSection(0xE1));
            EXPECT_EQ(NumOrientations, 1);
        } else {
            EXPECT_EQ(ExifPosOwner, nullptr);
            EXPECT_EQ(ExifPosSection(), nullptr);
            EXPECT_EQ(NumOrientations, 0);
        }
    }
}

//--------------------------------------------------------------------------
// Writer

TEST_F(JpgWrite, OutputIsTheListWithOneFillBytePerMarker)
{
    fx::Exif e;
    e.ifd();
    Bytes exif = e.app1Payload();
    Bytes trailer = fx::str("after the end");
    struct Case {
        const char *name;
        Bytes in, out;
    } cases[] = {
        {"Exif first, fill bytes, every segment kept",
         fx::Jpeg().soi().fill(3).segment(0xE1, exif).fill(1).com("one").jfif().com("two").fill(2).raw(Picture()).raw(trailer).b,
         fx::Jpeg().soi().segment(0xE1, exif).com("one").jfif().com("two").raw(Picture()).raw(trailer).b},
        {"the file's own JFIF first",
         fx::Jpeg().soi().segment(0xE0, fx::str(std::string("JFIF\0\1\2\0\0\x48\0\x48\0\0", 14))).com("c").raw(Picture()).b,
         fx::Jpeg().soi().segment(0xE0, fx::str(std::string("JFIF\0\1\2\0\0\x48\0\x48\0\0", 14))).com("c").raw(Picture()).b},
        {"XMP first",
         fx::Jpeg().soi().segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/")).raw(Picture()).b,
         fx::Jpeg().soi().segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/")).raw(Picture()).b},
        {"no APP0 or APP1",
         fx::Jpeg().soi().segment(0xDB, Bytes(65, 4)).raw(Picture()).b,
         fx::cat({{0xFF, 0xD8}, kJfifHead, fx::Jpeg().segment(0xDB, Bytes(65, 4)).raw(Picture()).b})},
        // An RGB or CMYK picture is named by its Adobe segment; a JFIF header
        // would make readers take it for YCbCr.
        {"an Adobe segment anywhere",
         fx::Jpeg().soi().com("c").segment(0xEE, fx::str(std::string("Adobe\0\x64\0\0\0\0\0", 12))).raw(Picture()).b,
         fx::Jpeg().soi().com("c").segment(0xEE, fx::str(std::string("Adobe\0\x64\0\0\0\0\0", 12))).raw(Picture()).b},
        {"an APP14 of another kind",
         fx::Jpeg().soi().segment(0xEE, fx::str("Other")).raw(Picture()).b,
         fx::cat({{0xFF, 0xD8}, kJfifHead, fx::Jpeg().segment(0xEE, fx::str("Other")).raw(Picture()).b})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(read(c.in, ReadFlagMeta | ReadFlagImage), 1);
        std::string out = dir / "out.jpg";
        ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
        EXPECT_EQ(tu::readFile(out), c.out);
        // The list is unchanged by the write: a second one gives the same.
        std::string again = dir / "again.jpg";
        ASSERT_EQ(WriteJpegFile(again.c_str()), 1);
        EXPECT_EQ(tu::readFile(again), c.out);
        DiscardData();
    }
}

TEST_F(JpgWrite, LargeSectionsAroundTheOutputBuffer)
{
    // Segment sizes that fill the 64 KiB output buffer exactly, leave one
    // byte in it, and do not fit in it.
    const size_t Buf = 65536;
    fx::Jpeg j;
    j.soi().segment(0xE1, fx::cat({EmptyExif(), Payload(65000, 1)}));
    size_t used = j.b.size();
    j.segment(0xE2, Payload(Buf - used - 4, 2));           // full
    j.segment(0xE3, {});                                    // 4 bytes buffered
    j.segment(0xE4, Payload(Buf - 4 - 4 - 1, 3));          // one byte left
    j.segment(0xE5, Payload(8, 4)).segment(0xE6, Payload(65533, 5));
    for (int i = 0; i < 30; i++) j.segment(0xE6, Payload(size_t(i * 997), uint8_t(i)));
    j.raw(Picture()).raw(Payload(1 << 20, 5));
    ASSERT_EQ(read(j.b, ReadFlagMeta | ReadFlagImage), 1);
    std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    EXPECT_TRUE(tu::readFile(out) == j.b);
}

// The image data stays in the file it was read from until it is written;
// writing over that very file must not lose it.
TEST_F(JpgWrite, WritingOverTheFileReadFromKeepsTheImageData)
{
    fx::Jpeg j;
    j.soi().com("note").raw(Picture()).raw(fx::str("trailer"));
    const std::string in = put(j.b);
    ASSERT_EQ(ReadJpegFile(in.c_str(), ReadFlagMeta | ReadFlagImage), 1);
    const std::string copy = dir / "copy.jpg";
    ASSERT_EQ(WriteJpegFile(copy.c_str()), 1);
    ASSERT_EQ(WriteJpegFile(in.c_str()), 1);
    EXPECT_EQ(tu::readFile(in), tu::readFile(copy));
    EXPECT_EQ(tu::readFile(in).size(), j.b.size() + 18);   // a JFIF segment added
}

TEST_F(JpgWrite, RefusesAnIncompleteList)
{
    ASSERT_EQ(read(fx::tinyJpeg(), ReadFlagMeta), 1);
    std::string out = dir / "out.jpg";
    EXPECT_EXIT(WriteJpegFile(out.c_str()), testing::ExitedWithCode(1), "Error : Can't write back - didn't read all");
    EXPECT_FALSE(tu::exists(out));
    // The list kept after DiscardAllButExif has no image data either.
    DiscardData();
    ResetJpgfile();
    ASSERT_EQ(read(fx::Jpeg().soi().com("x").raw(Picture()).b, ReadFlagMeta | ReadFlagImage), 1);
    DiscardAllButExif();
    EXPECT_EXIT(WriteJpegFile(out.c_str()), testing::ExitedWithCode(1), "Error : Can't write back - didn't read all");
}

TEST_F(JpgWrite, FailuresAreReported)
{
    ASSERT_EQ(read(fx::tinyJpeg(), ReadFlagMeta | ReadFlagImage), 1);
    std::string noDir = dir / "no/such/dir.jpg";
    EXPECT_EXIT(WriteJpegFile(noDir.c_str()), testing::ExitedWithCode(1), "Error : Could not open file for write");

    // A symlink under the name (here to a device that refuses the bytes) is
    // neither written through nor replaced.
    struct stat st;
    std::string full = dir / "full.jpg";
    if (stat("/dev/full", &st) == 0 && symlink("/dev/full", full.c_str()) == 0) {
        EXPECT_EXIT(WriteJpegFile(full.c_str()), testing::ExitedWithCode(1), "Error : Could not open file for write");
        EXPECT_EQ(lstat(full.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST_F(JpgWrite, FullDiskRemovesThePartialFile)
{
    // A file size limit makes the write of the image data fail half way.
    fx::Jpeg j;
    j.soi().com("c").raw(Picture()).raw(Payload(300000, 1));
    std::string in = put(j.b);
    std::string out = dir / "out.jpg";
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        ResetJpgfile();
        if (ReadJpegFile(in.c_str(), ReadFlagMeta | ReadFlagImage) != 1) _exit(2);
        int r = WriteJpegFile(out.c_str());
        _exit(r == 0 && access(out.c_str(), F_OK) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(tu::exists(out));
}

TEST_F(JpgWrite, CorpusFilesDecodeToTheSamePixels)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty() || !tu::haveTool("djpeg")) GTEST_SKIP() << "no corpus or djpeg";
    int compared = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        tu::Run orig = tu::run({"djpeg", "-pnm", f});
        if (orig.status != 0) continue;
        std::string out = dir / "out.jpg";
        unlink(out.c_str());
        // In a child, so that a damaged file ending the run does not end
        // the test.
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stderr)) _exit(5);
            if (!freopen("/dev/null", "w", stdout)) _exit(5);
            ResetJpgfile();
            if (ReadJpegFile(f.c_str(), ReadFlagMeta | ReadFlagImage) != 1) _exit(3);
            _exit(WriteJpegFile(out.c_str()) == 1 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // A damaged file may end the run while it is read (status 1) or
            // be refused (3); the write itself must not fail.
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "write failed";
            continue;
        }
        tu::Run back = tu::run({"djpeg", "-pnm", out});
        EXPECT_EQ(back.status, 0);
        EXPECT_TRUE(back.out == orig.out) << "pixels differ";
        compared++;
    }
    EXPECT_GT(compared, 0);
}

// The end of the primary image is found through coded 0xFF bytes, restart
// markers, fill bytes and the segments between the scans of a progressive
// picture, whatever bytes those hold.
TEST_F(JpgRead, DataAfterTheImageIsFound)
{
    const Bytes head = fx::Jpeg().soi().app1Exif(EmptyExif()).tables().sof(0xC2, 16, 8, 1).sos(1).b;
    const Bytes eoi = {0xFF, 0xD9};
    // A DHT segment whose table bytes hold FF D9, then the next scan.
    const Bytes between = fx::cat({fx::Jpeg().segment(0xC4, {0x10, 0xFF, 0xD9, 0xFF, 0xD9}).b, fx::Jpeg().sos(1).b});
    const Bytes coded = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0x00, 0x78};
    struct Row {
        const char *what;
        Bytes after;   // behind the first SOS header
        int follows;
    } rows[] = {
        {"the image ends the file", fx::cat({coded, eoi}), 0},
        {"a trailer", fx::cat({coded, eoi, fx::str("trailer")}), 1},
        {"a second image", fx::cat({coded, eoi, fx::tinyJpeg()}), 1},
        {"one byte", fx::cat({coded, eoi, {0}}), 1},
        {"more scans", fx::cat({coded, between, coded, between, coded, eoi}), 0},
        {"more scans, then a trailer", fx::cat({coded, between, coded, eoi, eoi}), 1},
        {"no EOI", coded, 0},
        {"cut inside a segment", fx::cat({coded, {0xFF, 0xC4, 0x00, 0x40, 0xFF, 0xD9}}), 0},
        {"a segment length below 2", fx::cat({coded, {0xFF, 0xC4, 0x00, 0x01}, eoi, {0}}), 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        DiscardData();
        ResetJpgfile();
        const Bytes file = fx::cat({head, r.after});
        ASSERT_EQ(read(file, ReadFlagMeta, "a.jpg"), 1);
        int fd = open((dir / "a.jpg").c_str(), O_RDONLY);
        EXPECT_EQ(DataFollowsImage(fd), r.follows);
        close(fd);
    }
    // Nothing read: nothing to tell.
    DiscardData();
    ResetJpgfile();
    int fd = open((dir / "a.jpg").c_str(), O_RDONLY);
    EXPECT_EQ(DataFollowsImage(fd), 0);
    close(fd);
}

}  // namespace

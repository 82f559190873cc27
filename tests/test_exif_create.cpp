// The minimal Exif block that replaces a file's Exif data.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "exif.h"
#include "jpgfile.h"
#include "tarvo.h"
#include "testutil.h"

using fx::Bytes;

namespace {

// The 126 bytes with the given date text: IFD0 (DateTime, ExifOffset,
// linked to IFD1), the text, the Exif sub-directory (ExifVersion), IFD1
// (Compression 6, ThumbnailOffset to the end, ThumbnailLength 0).
Bytes MinimalBlock(const std::string &date)
{
    Bytes b = {0x00, 0x7E, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
               2, 0, 0x32, 0x01, 2, 0, 20, 0, 0, 0, 38, 0, 0, 0,
               0x69, 0x87, 4, 0, 1, 0, 0, 0, 58, 0, 0, 0, 76, 0, 0, 0};
    Bytes text = fx::str(date);
    text.resize(20, 0);
    b.insert(b.end(), text.begin(), text.end());
    Bytes sub = {1, 0, 0x00, 0x90, 7, 0, 4, 0, 0, 0, '0', '2', '3', '0', 0, 0, 0, 0};
    b.insert(b.end(), sub.begin(), sub.end());
    Bytes ifd1 = {3, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                  0x01, 0x02, 4, 0, 1, 0, 0, 0, 118, 0, 0, 0,
                  0x02, 0x02, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), ifd1.begin(), ifd1.end());
    return b;
}

// Loading fills globals, so the driver is reset before it and again when the test leaves, also
// through a failed ASSERT.
struct Loaded {
    Loaded(const std::string &path)
    {
        ResetDriver();
        ok = ReadJpegFile(path.c_str(), ReadFlagMeta | ReadFlagImage);
    }
    ~Loaded()
    {
        ResetDriver();
    }
    int ok;
};

Bytes SectionBytes(const JpegSection *s) { return Bytes(s->Data, s->Data + s->Size); }

}  // namespace

TEST(ExifCreate, FileWithoutExifGetsItsFileTime)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", fx::tinyJpeg());
    Loaded l(dir / "a.jpg");
    ASSERT_TRUE(l.ok);
    struct tm tm = {};
    tm.tm_year = 104;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    ImageInfo.FileDate = mktime(&tm);
    create_EXIF();
    JpegSection *s = FindSection(M_EXIF);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SectionBytes(s), MinimalBlock("2004:05:06 07:08:09"));
    EXPECT_EQ(ExifPosOwner, s->Data);
    EXPECT_STREQ(ImageInfo.DateTime, "2004:05:06 07:08:09");
    ASSERT_EQ(ImageInfo.DateTimeTagCount, 1);
    EXPECT_EQ(ImageInfo.DateTimeTagPos[0], 38);
    EXPECT_EQ(ImageInfo.ThumbnailOffset, 118u);
    EXPECT_EQ(ImageInfo.ThumbnailSize, 0u);
    EXPECT_EQ(ImageInfo.ThumbnailSizePos, 110);
    EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 1);

    // Written out, the block is first after the start of image and others read it.
    ASSERT_TRUE(WriteJpegFile((dir / "b.jpg").c_str()));
    Bytes out = tu::readFile(dir / "b.jpg");
    ASSERT_GE(out.size(), 130u);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xE1);
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 130), MinimalBlock("2004:05:06 07:08:09"));
    if (tu::haveTool("exiftool")) {
        tu::Run r = tu::run({"exiftool", "-m", "-s", "-s", "-s", "-ModifyDate", "-ExifByteOrder#", dir / "b.jpg"});
        EXPECT_EQ(r.out, "2004:05:06 07:08:09\nII\n");
    }
}

TEST(ExifCreate, ReplacesAMotorolaBlockAndKeepsItsDate)
{
    fx::Exif e(true);
    int ifd0 = e.ifd(), sub = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.shorts(ifd0, 0x0112, {6});
    e.link(ifd0, 0x8769, sub);
    e.next(ifd0, ifd1);
    e.ascii(sub, 0x9003, "2003:01:02 11:00:00");
    e.undefined(sub, 0x9999, Bytes(400, 7));   // pushes the value mark past 118
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    fx::Jpeg j;
    j.soi().com("note").app1Exif(e.tiff()).image(16, 16);
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", j.b);
    Loaded l(dir / "a.jpg");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(MotorolaOrder, 1);
    ASSERT_GT(ImageInfo.ExifDataEnd, 118u);
    create_EXIF();
    JpegSection *s = FindSection(M_EXIF);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SectionBytes(s), MinimalBlock("2003:01:02 11:00:00"));
    EXPECT_EQ(MotorolaOrder, 0);
    EXPECT_EQ(ExifPosMotorola, 0);
    EXPECT_EQ(ExifPosOwner, s->Data);
    ASSERT_EQ(ImageInfo.DateTimeTagCount, 1);
    EXPECT_EQ(ImageInfo.DateTimeTagPos[0], 38);
    EXPECT_EQ(ImageInfo.ThumbnailOffset, 118u);
    EXPECT_EQ(ImageInfo.ThumbnailAtEnd, 1);   // the old block's mark is gone
    EXPECT_EQ(NumOrientations, 0);
    EXPECT_STREQ(ImageInfo.CameraMake, "Maker");   // the record keeps what it had

    // The written file: one APP1, the new one, right after the start of image.
    ASSERT_TRUE(WriteJpegFile((dir / "b.jpg").c_str()));
    Bytes out = tu::readFile(dir / "b.jpg");
    int app1 = 0;
    size_t at = 2;
    while (at + 4 <= out.size() && out[at] == 0xFF && out[at + 1] != M_SOS) {
        if (out[at + 1] == M_EXIF) {
            app1++;
            EXPECT_EQ(at, 2u);
        }
        at += 2 + size_t(out[at + 2] << 8 | out[at + 3]);
    }
    EXPECT_EQ(app1, 1);
}

// A thumbnail added to the new block (-mkexif -rt) is where readers look for
// one: ExifTool and Exiv2 both find it, byte for byte.
TEST(ExifCreate, AddedThumbnailIsSeenByReaders)
{
    const bool exiftool = tu::haveTool("exiftool"), exiv2 = tu::haveTool("exiv2");
    if (!exiftool && !exiv2) GTEST_SKIP() << "exiftool and exiv2 missing";
    tu::TempDir dir;
    const Bytes thumb = fx::tinyJpeg(8, 8, 1);
    tu::writeFile(dir / "a.jpg", fx::tinyJpeg(32, 16));
    tu::writeFile(dir / "thumb.jpg", thumb);
    tu::Run r = tu::tarvo({"-mkexif", "-rt", "thumb.jpg", "a.jpg"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    if (exiftool) {
        tu::Run t = tu::run({"exiftool", "-b", "-ThumbnailImage", dir / "a.jpg"});
        EXPECT_TRUE(fx::str(t.out) == thumb) << "ExifTool does not find the thumbnail";
    }
    if (exiv2) {
        // -et writes the thumbnail beside the file as a-thumb.jpg (its
        // exit status is not telling).
        tu::run({"exiv2", "-f", "-et", dir / "a.jpg"});
        EXPECT_TRUE(tu::exists(dir / "a-thumb.jpg")) << "Exiv2 does not find the thumbnail";
        if (tu::exists(dir / "a-thumb.jpg")) {
            EXPECT_TRUE(tu::readFile(dir / "a-thumb.jpg") == thumb);
        }
    }
    // tarvo reads it back as well.
    tu::Run st = tu::tarvo({"-st", "back.jpg", "a.jpg"}, dir.path);
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_TRUE(tu::readFile(dir / "back.jpg") == thumb);
}

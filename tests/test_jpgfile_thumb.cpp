// Exif thumbnail: saving it to a file or standard output, replacing and
// removing it inside the Exif segment held in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif.h"
#include "fixture.h"
#include "jpgfile.h"
#include "testutil.h"

using fx::Bytes;

namespace {

// Each test builds a small JPEG in memory, loads it through load() and then calls the thumbnail
// functions, which work on global state: the section list, ImageInfo, MotorolaOrder and the
// recorded positions. That state outlives a test, so SetUp resets it and both SetUp and TearDown
// discard loaded sections. Tests that loop over cases call SetUp and DiscardData by hand for the
// same reason.
class JpgThumb : public testing::Test {
protected:
    tu::TempDir dir;
    std::string path;

    void SetUp() override
    {
        DiscardData();
        ResetJpgfile();
        ResetExif();
        ResetBase();
    }
    void TearDown() override { DiscardData(); }

    // A camera-like file: IFD0 with make and orientation, IFD1 with the
    // thumbnail, which ends the block.
    static Bytes CameraFile(bool motorola, const Bytes &thumb)
    {
        fx::Exif e(motorola);
        int d0 = e.ifd();
        e.ascii(d0, 0x10F, "Maker");
        e.shorts(d0, 0x112, {6});
        int d1 = e.ifd();
        e.next(d0, d1);
        if (!thumb.empty()) e.thumbnail(d1, thumb);
        fx::Jpeg j;
        j.soi().app1Exif(e.tiff()).com("c").image(32, 16);
        return j.b;
    }

    // The ASSERT checks return from load() alone, not from the calling test, so after a failed
    // load the test body still runs on.
    void load(const Bytes &file)
    {
        path = dir / "img.jpg";
        tu::writeFile(path, file);
        ASSERT_EQ(ReadJpegFile(path.c_str(), ReadFlagMeta | ReadFlagImage), 1);
        ASSERT_NE(ExifPosSection(), nullptr);
    }
    // Returns a copy, so a snapshot taken before ReplaceThumbnail stays valid when the section's
    // data changes. The bytes start with the segment's two length bytes.
    static Bytes Exif() { return Bytes(FindSection(0xE1)->Data, FindSection(0xE1)->Data + FindSection(0xE1)->Size); }
    // Reads the thumbnail's length straight from the segment in the order the caller names, not in
    // the order MotorolaOrder holds. ThumbnailSizePos counts from the TIFF header, which lies 8
    // bytes into Data: 2 length bytes and the 6-byte Exif signature.
    static uint32_t LengthValue(bool motorola)
    {
        const unsigned char *p = ExifPosSection()->Data + 8 + ImageInfo.ThumbnailSizePos;
        // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
        // int.
        return motorola ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                        : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    }
};

const Bytes kThumb = fx::tinyJpeg(8, 8);

//--------------------------------------------------------------------------
// Saving

TEST_F(JpgThumb, SaveWritesExactlyTheThumbnail)
{
    load(CameraFile(false, kThumb));
    std::string out = dir / "t.jpg";
    tu::writeFile(out, Bytes(100000, 1));   // an older, longer file is replaced
    EXPECT_EQ(SaveThumbnail(out.c_str()), 1);
    EXPECT_EQ(tu::readFile(out), kThumb);
}

TEST_F(JpgThumb, SaveWithoutThumbnailCreatesNoFile)
{
    struct Case {
        const char *name;
        // A null pointer stands for a file built without a thumbnail. The other cases load a good
        // file and then damage a single piece of the recorded state.
        void (*spoil)();
    } cases[] = {
        {"no thumbnail", nullptr},
        {"length 0", [] { ImageInfo.ThumbnailSize = 0; }},
        {"length past the segment", [] { ImageInfo.ThumbnailSize = ExifPosSection()->Size; }},
        {"offset past the segment", [] { ImageInfo.ThumbnailOffset = ExifPosSection()->Size; }},
        {"no block owns the positions", [] { ForgetExifPositions(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A null spoil passes an empty Bytes, which makes CameraFile leave the thumbnail out of
        // IFD1 altogether.
        load(CameraFile(false, c.spoil ? kThumb : Bytes()));
        if (c.spoil) c.spoil();
        std::string out = dir / "t.jpg";
        testing::internal::CaptureStderr();
        EXPECT_EQ(SaveThumbnail(out.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image contains no thumbnail\n");
        // The cases share one output name, so a file created by one of them would also fail the
        // ones after it.
        EXPECT_FALSE(tu::exists(out));
        DiscardData();
    }
}

TEST_F(JpgThumb, SaveFailuresAreFatal)
{
    load(CameraFile(true, kThumb));
    std::string bad = dir / "no/dir/t.jpg";
    // EXPECT_EXIT runs the call in a child process. The loaded image therefore survives in this
    // one and serves the second exit check below.
    EXPECT_EXIT(SaveThumbnail(bad.c_str()), testing::ExitedWithCode(1), "Error : Could not write thumbnail file");
    // A device that refuses the bytes, through a link of our own.
    struct stat st;
    // Opening /dev/full succeeds but writing to it fails with no space left, which reaches the
    // write error rather than the open error. Systems without the device skip this part.
    std::string full = dir / "full.jpg";
    if (stat("/dev/full", &st) == 0 && symlink("/dev/full", full.c_str()) == 0) {
        EXPECT_EXIT(SaveThumbnail(full.c_str()), testing::ExitedWithCode(1), "Error : Could not write thumbnail file");
        // lstat looks at the link itself, so this shows that the failed save did not delete the
        // output name.
        EXPECT_EQ(lstat(full.c_str(), &st), 0);
    }
}

TEST_F(JpgThumb, SaveToStandardOutputIsTheThumbnailAlone)
{
    // Text output is silenced for the rest of the run once a thumbnail went
    // to standard output, so this runs in a separate process: the built
    // program. The thumbnails of several files follow each other, with no
    // report line or "Created" line between them.
    std::string file = dir / "img.jpg", other = dir / "other.jpg";
    const Bytes otherThumb = fx::tinyJpeg(16, 16, 1);
    tu::writeFile(file, CameraFile(true, kThumb));
    tu::writeFile(other, CameraFile(false, otherThumb));
    tu::Run r = tu::tarvo({"-st", "-", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing inside EXPECT_TRUE keeps a failure message to the byte count instead of a dump of
    // binary data.
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == kThumb) << r.out.size() << " bytes";

    r = tu::tarvo({"-st", "-", file, other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == fx::cat({kThumb, otherThumb})) << r.out.size() << " bytes";
}

//--------------------------------------------------------------------------
// Replacing and removing

TEST_F(JpgThumb, ReplaceInBothByteOrders)
{
    const Bytes newThumb = fx::tinyJpeg(24, 16);
    std::string thumbFile = dir / "new.jpg";
    tu::writeFile(thumbFile, newThumb);
    for (bool motorola : {false, true}) {
        SCOPED_TRACE(motorola ? "Motorola" : "Intel");
        SetUp();
        load(CameraFile(motorola, kThumb));
        // Offset, orientation position and segment bytes are noted before the replacement, since
        // they are what the new block is compared with.
        const unsigned T = ImageInfo.ThumbnailOffset;
        ASSERT_EQ(NumOrientations, 1);
        const int orientAt = OrientationPos[0];
        Bytes before = Exif();
        // Another block may have left the other byte order behind.
        MotorolaOrder = !motorola;

        ASSERT_EQ(ReplaceThumbnail(thumbFile.c_str()), 1);
        EXPECT_EQ(MotorolaOrder, int(!motorola));
        const JpegSection *s = FindSection(0xE1);
        const unsigned N = unsigned(newThumb.size());
        // The thumbnail ends the block, so the size is fixed by its start: T bytes of TIFF data
        // before it, 8 bytes in front of the TIFF header and N new bytes.
        ASSERT_EQ(s->Size, T + 8 + N);
        // A JPEG segment length is stored high byte first whatever the TIFF byte order, so these
        // two checks do not depend on motorola.
        EXPECT_EQ(s->Data[0], (T + 8 + N) / 256);
        EXPECT_EQ(s->Data[1], (T + 8 + N) % 256);
        EXPECT_EQ(LengthValue(motorola), N);
        EXPECT_EQ(ImageInfo.ThumbnailSize, N);
        EXPECT_TRUE(std::equal(newThumb.begin(), newThumb.end(), s->Data + 8 + T));
        // Everything in front of the thumbnail but its length is unchanged.
        Bytes after = Exif();
        // Bytes 0 and 1 hold the segment length and change with the thumbnail. The 4 bytes from 8
        // + ThumbnailSizePos hold the thumbnail's length and are skipped below.
        for (size_t i = 2; i < 8 + T; i++) {
            if (i >= 8 + size_t(ImageInfo.ThumbnailSizePos) && i < 12 + size_t(ImageInfo.ThumbnailSizePos)) continue;
            ASSERT_EQ(after[i], before[i]) << i;
        }
        // The positions follow the block to its new place.
        EXPECT_EQ(ExifPosSection(), s);
        ASSERT_EQ(NumOrientations, 1);
        EXPECT_EQ(OrientationPos[0], orientAt);

        // The file written from it carries the new thumbnail.
        std::string out = dir / "out.jpg";
        ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
        if (tu::haveTool("exiftool")) {
            tu::Run r = tu::run({"exiftool", "-b", "-ThumbnailImage", out});
            EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == newThumb) << r.err;
        }
        // Reading the written file from a clean state shows that the offset and length come from
        // the file and are not left over in ImageInfo.
        DiscardData();
        SetUp();
        load(tu::readFile(out));
        EXPECT_EQ(ImageInfo.ThumbnailOffset, T);
        EXPECT_EQ(ImageInfo.ThumbnailSize, N);
        DiscardData();
    }
    // The flag is global and was set by hand above, so it is put back for the tests that follow.
    MotorolaOrder = 0;
}

TEST_F(JpgThumb, SizeLimit)
{
    load(CameraFile(false, kThumb));
    const unsigned T = ImageInfo.ThumbnailOffset;
    std::string fits = dir / "fits.jpg", over = dir / "over.jpg";
    // The filler is no JPEG, and the replacement takes it all the same. With the 8 bytes before
    // the TIFF header the segment comes to 65516 - T + T + 8 = 65524 bytes, or 0xFFF4; the second
    // file makes it 65525.
    tu::writeFile(fits, Bytes(65516 - T, 0x5A));
    tu::writeFile(over, Bytes(65516 - T + 1, 0x5A));
    // The refusal ends the child process only, so the block here is still the original one when
    // the fitting file goes in.
    EXPECT_EXIT(ReplaceThumbnail(over.c_str()), testing::ExitedWithCode(1),
                "Error : Thumbnail is too large to insert into exif header");
    ASSERT_EQ(ReplaceThumbnail(fits.c_str()), 1);
    EXPECT_EQ(FindSection(0xE1)->Size, 65524u);
    EXPECT_EQ(FindSection(0xE1)->Data[0], 0xFF);
    EXPECT_EQ(FindSection(0xE1)->Data[1], 0xF4);
    std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    // Decoding the main image shows that a segment of the largest accepted size does not disturb
    // the data after it.
    if (tu::haveTool("djpeg")) {
        EXPECT_EQ(tu::run({"djpeg", "-pnm", out}).status, 0);
    }
}

TEST_F(JpgThumb, RemoveAndEmptyReplacement)
{
    load(CameraFile(true, kThumb));
    const unsigned T = ImageInfo.ThumbnailOffset;
    const unsigned oldSize = FindSection(0xE1)->Size;
    ASSERT_EQ(oldSize, T + 8 + kThumb.size());

    ASSERT_EQ(ReplaceThumbnail(nullptr), 1);
    // Removal cuts the segment where the thumbnail began and zeroes its length, while the
    // directory entries stay in place.
    EXPECT_EQ(FindSection(0xE1)->Size, T + 8);
    EXPECT_EQ(LengthValue(true), 0u);
    EXPECT_EQ(ImageInfo.ThumbnailSize, 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReplaceThumbnail(nullptr), 0);   // nothing left to remove
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An empty file cuts the block the same way, also when the thumbnail
    // is empty already.
    std::string empty = dir / "empty.jpg";
    tu::writeFile(empty, {});
    // An empty file counts as a replacement and returns 1 even with nothing to cut, whereas the
    // null name above returned 0.
    EXPECT_EQ(ReplaceThumbnail(empty.c_str()), 1);
    EXPECT_EQ(FindSection(0xE1)->Size, T + 8);

    // The written file still names the thumbnail's place, with length 0, so
    // a later run can fill it again and a removal does nothing.
    std::string out = dir / "out.jpg";
    ASSERT_EQ(WriteJpegFile(out.c_str()), 1);
    DiscardData();
    SetUp();
    load(tu::readFile(out));
    EXPECT_EQ(ImageInfo.ThumbnailOffset, T);
    EXPECT_EQ(ImageInfo.ThumbnailSize, 0u);
    EXPECT_EQ(ReplaceThumbnail(nullptr), 0);
    std::string thumbFile = dir / "new.jpg";
    tu::writeFile(thumbFile, kThumb);
    EXPECT_EQ(ReplaceThumbnail(thumbFile.c_str()), 1);
    // Filling the emptied place with the first thumbnail brings the segment back to its original
    // size, so nothing before it was lost or added on the way.
    EXPECT_EQ(FindSection(0xE1)->Size, oldSize);
}

TEST_F(JpgThumb, RefusedReplacementChangesNothing)
{
    std::string thumbFile = dir / "new.jpg";
    tu::writeFile(thumbFile, fx::tinyJpeg(24, 16));
    // Each spoil breaks one condition for a replacement. A length tag at offset - 3 covers four
    // bytes and so overlaps the thumbnail's first byte; an offset of Size - 7 starts at 8 + Size -
    // 7, one byte past the segment's end.
    struct Case {
        const char *name;
        void (*spoil)();
    } cases[] = {
        {"no thumbnail offset", [] { ImageInfo.ThumbnailOffset = 0; }},
        {"data after the thumbnail", [] { ImageInfo.ThumbnailAtEnd = 0; }},
        {"no length tag", [] { ImageInfo.ThumbnailSizePos = 0; }},
        {"length tag in the TIFF header", [] { ImageInfo.ThumbnailSizePos = 4; }},
        {"length tag at the thumbnail", [] { ImageInfo.ThumbnailSizePos = int(ImageInfo.ThumbnailOffset) - 3; }},
        {"offset past the segment", [] { ImageInfo.ThumbnailOffset = ExifPosSection()->Size - 7; }},
        {"no block owns the positions", [] { ForgetExifPositions(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused replacement reports why, but a refused removal is silent, because a file
        // without a thumbnail is already in the wanted state.
        for (bool withName : {true, false}) {
            SetUp();
            load(CameraFile(false, kThumb));
            c.spoil();
            // Taken after spoil, so the comparison covers what ReplaceThumbnail did and not the
            // damage made on purpose.
            ImageInfoRecord info = ImageInfo;
            Bytes before = Exif();
            testing::internal::CaptureStderr();
            EXPECT_EQ(ReplaceThumbnail(withName ? thumbFile.c_str() : nullptr), 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      withName ? "Image contains no thumbnail to replace - add is not possible\n" : "");
            EXPECT_EQ(Exif(), before);
            EXPECT_EQ(memcmp(&info, &ImageInfo, sizeof info), 0);
            DiscardData();
        }
    }
}

TEST_F(JpgThumb, MissingThumbnailFileIsFatal)
{
    load(CameraFile(false, kThumb));
    std::string missing = dir / "missing.jpg";
    // The image does have a thumbnail to replace, so the call gets as far as opening the named
    // file, and failing there ends the program instead of returning 0.
    EXPECT_EXIT(ReplaceThumbnail(missing.c_str()), testing::ExitedWithCode(1), "Error : Could not read thumbnail file");
}

}  // namespace

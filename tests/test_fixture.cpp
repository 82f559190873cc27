// The fixture builder itself must produce what independent tools accept.
#include <gtest/gtest.h>

#include "testutil.h"

// Builds small JPEGs in memory, writes them to a temporary directory and runs djpeg or exiftool on
// them, so that the builder is judged by outside programs. Each test skips itself when its tool is
// not installed.
TEST(Fixture, TinyJpegDecodesWithDjpeg)
{
    if (!tu::haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    tu::TempDir dir;
    for (int comps : {1, 3}) {
        tu::writeFile(dir / "t.jpg", fx::tinyJpeg(24, 16, comps));
        tu::Run r = tu::run({"djpeg", "-pnm", "-outfile", dir / "t.pnm", dir / "t.jpg"});
        EXPECT_EQ(r.status, 0) << r.err;
        // djpeg reports damage it can work around as warnings on stderr, so a clean status alone
        // would not be enough.
        EXPECT_EQ(r.err, "");
    }
}

TEST(Fixture, ExifBlockReadByExiftool)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    tu::TempDir dir;
    for (bool mm : {false, true}) {
        fx::Exif e(mm);
        int ifd0 = e.ifd();
        int sub = e.ifd();
        int ifd1 = e.ifd();
        e.ascii(ifd0, 0x010f, "Maker");
        e.ascii(ifd0, 0x0110, "Model X");
        // exiftool reaches the exposure time and date only through this link, and the thumbnail
        // only through the next-directory link below.
        e.link(ifd0, 0x8769, sub);
        e.next(ifd0, ifd1);
        e.rationals(sub, 0x829a, {{1, 125}});
        e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
        e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
        fx::Jpeg j;
        j.soi().app1Exif(e.tiff()).image(16, 16);
        tu::writeFile(dir / "e.jpg", j.b);
        tu::Run r = tu::run({"exiftool", "-s", "-s", "-s", "-Make", "-Model", "-ExposureTime",
                             "-DateTimeOriginal", "-ThumbnailLength", dir / "e.jpg"});
        // Three -s options print bare values, one per line, in the order the tags were asked for.
        EXPECT_EQ(r.out, "Maker\nModel X\n1/125\n2004:05:06 07:08:09\n" +
                             std::to_string(fx::tinyJpeg(8, 8, 1).size()) + "\n");
    }
}

// Files with more than the primary image: the MP index of a multi-picture
// file and a Sony preview after the primary image are found again after a
// rewrite that moves them, a damaged index is carried unchanged, and data
// after the primary image's EOI stays byte for byte. ExifTool is the
// independent reader that judges where the images are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// An Exif block with a thumbnail at its end (for -rt, which grows it).
Bytes exifWithThumb(bool motorola)
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.ascii(ifd0, 0x0110, "Cam");
    int ifd1 = e.ifd();
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    return e.tiff();
}

Bytes exifSegment(const Bytes &tiff) { return fx::Jpeg().app1Exif(tiff).b; }

// A second and a third image, as phones store a gain map and cameras a
// preview.
std::vector<Bytes> furtherImages() { return {fx::tinyJpeg(32, 16), fx::tinyJpeg(8, 8, 1)}; }

std::string exiftool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"exiftool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::run(argv).out;
}

// The bytes of a file after its first size bytes.
Bytes tail(const Bytes &file, size_t size) { return Bytes(file.begin() + long(file.size() - size), file.end()); }

struct MpfRow {
    const char *what;
    Bytes file;
    std::vector<std::string> args;   // a.jpg is appended
};

// Every edit that changes the bytes before the primary image's end: the
// further images are found again and the primary image's size is right.
TEST(MultiPicture, IndexFollowsTheImages)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    const std::vector<Bytes> further = furtherImages();
    const size_t furtherSize = further[0].size() + further[1].size();
    const Bytes com = fx::Jpeg().com("x").b;
    const std::vector<MpfRow> rows = {
        {"a longer comment behind the MPF segment",
         fx::multiPicture(exifSegment(exifWithThumb(false)), com, 48, 32, further), {"-cl", "a longer comment"}},
        {"the same, Motorola order",
         fx::multiPicture(exifSegment(exifWithThumb(true)), com, 48, 32, further, true), {"-cl", "a longer one"}},
        {"the comment behind the MPF segment removed",
         fx::multiPicture(exifSegment(exifWithThumb(false)), com, 48, 32, further), {"-dc"}},
        {"a new comment", fx::multiPicture(exifSegment(exifWithThumb(false)), {}, 48, 32, further),
         {"-cl", "new"}},
        {"a new comment, no Exif", fx::multiPicture({}, {}, 48, 32, further), {"-cl", "new"}},
        {"the Exif block grows (a larger thumbnail)",
         fx::multiPicture(exifSegment(exifWithThumb(false)), com, 48, 32, further), {"-rt", "big.jpg"}},
        {"the Exif block shrinks (thumbnail removed)",
         fx::multiPicture(exifSegment(exifWithThumb(true)), com, 48, 32, further, true), {"-dt"}},
        {"the Exif block is replaced by a minimal one",
         fx::multiPicture(exifSegment(exifWithThumb(false)), com, 48, 32, further), {"-mkexif"}},
    };
    for (const MpfRow &row : rows) {
        tu::TempDir dir;
        tu::writeFile(dir / "a.jpg", row.file);
        tu::writeFile(dir / "big.jpg", fx::tinyJpeg(64, 64));
        const std::string image2 = exiftool({"-b", "-MPImage2", dir / "a.jpg"});
        const std::string image3 = exiftool({"-b", "-MPImage3", dir / "a.jpg"});
        ASSERT_EQ(image2.size(), further[0].size()) << row.what;   // the fixture is right
        auto warnings = [&] { return exiftool({"-q", "-q", "-validate", "-warning", "-a", "-s", dir / "a.jpg"}); };
        const std::string warned = warnings();

        std::vector<std::string> args = row.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << row.what << r.err;
        const Bytes after = tu::readFile(dir / "a.jpg");
        ASSERT_NE(after, row.file) << row.what;
        EXPECT_EQ(tail(after, furtherSize), tail(row.file, furtherSize)) << row.what;
        EXPECT_EQ(exiftool({"-b", "-MPImage2", dir / "a.jpg"}), image2) << row.what;
        EXPECT_EQ(exiftool({"-b", "-MPImage3", dir / "a.jpg"}), image3) << row.what;
        // The primary image runs from SOI to its EOI, just before the others.
        const std::string lengths = exiftool({"-s3", "-a", "-MPImageLength", dir / "a.jpg"});
        EXPECT_EQ(lengths, std::to_string(after.size() - furtherSize) + "\n" + std::to_string(further[0].size()) +
                               "\n" + std::to_string(further[1].size()) + "\n")
            << row.what;
        if (row.args[0] != std::string("-mkexif") && row.args[0] != std::string("-dt")) {
            EXPECT_EQ(warnings(), warned) << row.what;
        }
    }
}

// An index that is damaged, or whose entries point outside the file, is
// carried byte for byte; so is everything after the primary image.
TEST(MultiPicture, DamagedIndexAndTrailingDataStayAsTheyAre)
{
    const Bytes exif = exifSegment(exifWithThumb(false));
    const Bytes good = fx::multiPicture(exif, {}, 16, 8, furtherImages());
    // The MPF segment of good: FF E2, length, payload.
    const size_t at = 2 + exif.size();
    const size_t len = size_t(good[at + 2]) << 8 | good[at + 3];
    auto withMpf = [&](const Bytes &payload) {
        Bytes f(good.begin(), good.begin() + long(at));
        fx::Jpeg j;
        j.segment(0xE2, payload);
        f.insert(f.end(), j.b.begin(), j.b.end());
        f.insert(f.end(), good.begin() + long(at + 2 + len), good.end());
        return f;
    };
    const uint32_t furtherAt = uint32_t(good.size() - furtherImages()[0].size() - furtherImages()[1].size());
    const uint32_t header = uint32_t(at + 8);
    struct Row {
        const char *what;
        Bytes mpf;
    } rows[] = {
        {"an image beyond the end of the file",
         fx::mpfPayload({{furtherAt, 0}, {100, uint32_t(good.size())}})},
        {"an image running past the end", fx::mpfPayload({{furtherAt, 0}, {100000, furtherAt - header}})},
        {"an image inside the primary one", fx::mpfPayload({{furtherAt, 0}, {16, 4}})},
        {"a primary image larger than the file", fx::mpfPayload({{uint32_t(good.size() + 1), 0}, {16, furtherAt - header}})},
        {"a primary image with an offset", fx::mpfPayload({{furtherAt, 4}, {16, furtherAt - header}})},
        {"the entries past the segment",
         [] {
             Bytes p = fx::mpfPayload({{1, 0}, {1, 1}});
             p[4 + 8 + 2 + 24 + 8] = 0xF0;   // MPEntry's offset
             return p;
         }()},
        {"no MP header", fx::str(std::string("MPF\0", 4) + "XX")},
    };
    for (const Row &row : rows) {
        tu::TempDir dir;
        const Bytes file = withMpf(row.mpf);
        tu::writeFile(dir / "a.jpg", file);
        tu::Run r = tu::tarvo({"-cl", "a comment that moves everything behind it", "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 0) << row.what << r.err;
        const Bytes after = tu::readFile(dir / "a.jpg");
        fx::Jpeg seg;
        seg.segment(0xE2, row.mpf);
        EXPECT_NE(std::search(after.begin(), after.end(), seg.b.begin(), seg.b.end()), after.end()) << row.what;
        EXPECT_EQ(tail(after, file.size() - furtherAt), tail(file, file.size() - furtherAt)) << row.what;
    }

    // Data after the EOI of a file without an index.
    tu::TempDir dir;
    const Bytes trailer = fx::cat({fx::str("TRAILER"), Bytes{0xFF, 0xD9, 0x00, 0xFF}, fx::tinyJpeg()});
    const Bytes file = fx::cat({fx::Jpeg().soi().app1Exif(exifWithThumb(true)).com("x").image(16, 8).b, trailer});
    tu::writeFile(dir / "a.jpg", file);
    for (const char *edit : {"-dt", "-dc"}) {
        tu::Run r = tu::tarvo({edit, "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 0) << edit << r.err;
        EXPECT_EQ(tail(tu::readFile(dir / "a.jpg"), trailer.size()), trailer) << edit;
    }
}

// A Sony maker note points at its preview, which lies in the second image,
// after the primary image; the pointer moves with the images.
TEST(MultiPicture, SonyPreviewIsFoundAgain)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    // The preview as Sony stores it: a 32-byte header, then a JPEG whose
    // first byte is 0.
    Bytes preview(32, 0);
    Bytes jpeg = fx::tinyJpeg(16, 16);
    jpeg[0] = 0;
    preview.insert(preview.end(), jpeg.begin(), jpeg.end());
    const Bytes rest = fx::tinyJpeg();
    const Bytes second = fx::cat({fx::Jpeg().soi().segment(0xE3, fx::str("pad")).b, preview,
                                  Bytes(rest.begin() + 2, rest.end())});

    auto build = [&](uint32_t previewOffset, bool motorola) {
        fx::Exif e(motorola);
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x010f, "SONY");
        e.ascii(ifd0, 0x0110, "SLT-A55V");
        int exif = e.ifd();
        e.link(ifd0, 0x8769, exif);
        int note = e.ifd();
        e.embed(exif, 0x927c, note);
        e.longs(note, 0x2002, {3});   // Rating
        e.addOffset(note, 0x2001, 7, uint32_t(preview.size()), previewOffset);
        return fx::multiPicture(exifSegment(e.tiff()), fx::Jpeg().com("x").b, 32, 16, {second}, motorola);
    };
    for (bool motorola : {false, true}) {
        // TIFF header at file offset 12; the preview 10 bytes into the
        // second image (after its SOI and the padding segment).
        Bytes probe = build(0, motorola);
        const uint32_t previewOffset = uint32_t(probe.size() - second.size() + 9 - 12);
        const Bytes file = build(previewOffset, motorola);
        tu::TempDir dir;
        tu::writeFile(dir / "a.jpg", file);
        const std::string before = exiftool({"-b", "-PreviewImage", dir / "a.jpg"});
        ASSERT_EQ(before.size(), jpeg.size()) << motorola;

        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-cl", "a comment much longer than the one before"},
              std::vector<std::string>{"-dc"}}) {
            std::vector<std::string> a = args;
            a.push_back("a.jpg");
            tu::Run r = tu::tarvo(a, dir.path);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(exiftool({"-b", "-PreviewImage", dir / "a.jpg"}), before) << args[0] << motorola;
            EXPECT_EQ(exiftool({"-b", "-MPImage2", dir / "a.jpg"}), std::string(second.begin(), second.end()))
                << args[0] << motorola;
        }
    }
}

}  // namespace

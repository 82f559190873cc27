// The writer's copy of the image data: whatever the sizes of the header in
// front of it and of the data itself (several buffers full, a header too
// big to share the first buffer, nothing at all), the new file holds the
// old image data byte for byte behind the new header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// Offset of the first byte after the SOS segment of a marker stream.
size_t afterSos(const Bytes &b)
{
    size_t p = 2;
    while (p + 4 <= b.size() && b[p] == 0xFF) {
        size_t len = (size_t)b[p + 2] << 8 | b[p + 3];
        if (b[p + 1] == 0xDA) return p + 2 + len;
        p += 2 + len;
    }
    return b.size();
}

TEST(WriteCopy, ImageDataArrivesWholeBehindHeadersOfAnySize)
{
    struct Case {
        const char *what;
        int appSegments;   // APP2 segments of 60,000 bytes before the picture
        size_t trailer;    // bytes after the picture's end, copied with it
    } cases[] = {
        {"small header, tiny image", 0, 0},
        {"small header, image over three copy buffers", 0, 3 * 1048576 + 12345},
        {"header larger than half a buffer", 10, 2 * 1048576 + 1},
        {"header larger than a buffer", 20, 777},
    };
    tu::TempDir dir;
    for (const Case &c : cases) {
        fx::Jpeg j;
        j.soi().jfif();   // so that the writer adds none
        for (int i = 0; i < c.appSegments; i++) j.segment(0xE2, Bytes(60000, (unsigned char)(i + 1)));
        j.image(16, 16);
        for (size_t i = 0; i < c.trailer; i++) j.b.push_back((unsigned char)(i * 7 + i / 4096));
        const Bytes in = j.b;
        std::string path = dir / "copy.jpg";
        tu::writeFile(path, in);

        const std::string comment = "copied";
        tu::Run r = tu::tarvo({"-q", "-cl", comment, path});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        Bytes out = tu::readFile(path);
        // The new comment segment is the only addition.
        ASSERT_EQ(out.size(), in.size() + 4 + comment.size()) << c.what;
        size_t image = in.size() - afterSos(in);
        EXPECT_TRUE(std::equal(in.end() - (long)image, in.end(), out.end() - (long)image)) << c.what;
        EXPECT_EQ(afterSos(out), out.size() - image) << c.what;
    }
}

}  // namespace

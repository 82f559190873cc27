// -du and -purejpg keep an APP0 segment only when it is JFIF or JFXX; any
// other APP0 block (Canon's CIFF, with the owner's name) goes like every
// other unknown segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

Bytes App0(const Bytes &payload) { return fx::Jpeg().segment(0xE0, payload).b; }

const Bytes kJfif = App0(fx::cat({fx::str("JFIF"), {0, 1, 2, 1, 0, 72, 0, 72, 0, 0}}));
const Bytes kJfxx = App0(fx::cat({fx::str("JFXX"), {0, 0x13}}));
// The start of a CIFF heap as Canon cameras store it in APP0.
const Bytes kCiff = App0(fx::cat({fx::str("II"), {0x1a, 0, 0, 0}, fx::str("HEAPJPGM"), fx::str("Owner Name")}));

TEST(App0, OnlyJfifAndJfxxStay)
{
    const Bytes soi = {0xFF, 0xD8};
    const Bytes pic = fx::Jpeg().image(16, 16).b;
    const Bytes com = fx::Jpeg().com("kept by -du").b;
    struct Row {
        const char *option;
        Bytes before, after;
    } rows[] = {
        {"-du", fx::cat({soi, kJfif, kJfxx, kCiff, com, pic}), fx::cat({soi, kJfif, kJfxx, com, pic})},
        {"-du", fx::cat({soi, kCiff, kJfif, pic}), fx::cat({soi, kJfif, pic})},
        {"-purejpg", fx::cat({soi, kJfif, kCiff, com, pic}), fx::cat({soi, kJfif, pic})},
        // Nothing of APP0 or APP1 left: the generic JFIF segment comes in.
        {"-purejpg", fx::cat({soi, kCiff, com, pic}), Bytes()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.option);
        tu::TempDir dir;
        tu::writeFile(dir / "f.jpg", r.before);
        tu::Run run = tu::tarvo({r.option, "f.jpg"}, dir.path);
        EXPECT_EQ(run.out, "Modified: f.jpg\n");
        EXPECT_EQ(run.status, 0);
        Bytes got = tu::readFile(dir / "f.jpg");
        if (!r.after.empty()) {
            EXPECT_TRUE(got == r.after);
        }
        std::string text(got.begin(), got.end());
        EXPECT_EQ(text.find("HEAPJPGM"), std::string::npos);
        EXPECT_EQ(text.find("Owner Name"), std::string::npos);
    }
}

}  // namespace

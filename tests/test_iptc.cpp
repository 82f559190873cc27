// The IPTC listing of a Photoshop APP13 segment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iptc.h"
#include "testutil.h"

namespace {

using fx::Bytes;

// Feeds hand-built APP13 segments to show_IPTC and compares what it prints on stdout and stderr
// with expected text. The builders nest from the inside out: data sets go into an 8BIM resource,
// and resources go into a segment that starts with its length bytes. The fixture captures both
// streams of one call and returns them in this struct. One test covers listings that print no
// error, the other breaks chosen bytes at fixed offsets, so changing a builder's layout also moves
// those offsets. Both loops reset the shared globals before each row and then set ShowTags.
struct Output {
    std::string out, err;
};

class IptcTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetBase();
        // The error texts quote this name, so it must stay equal to the one spelled out in
        // kCorrupt and the mismatch rows.
        CurrentFile = "iptc.jpg";
    }
    void TearDown() override { ResetBase(); }

    // show_IPTC on a copy of exactly the segment's bytes, so that the
    // sanitizer build sees any read past them.
    Output show(const Bytes &segment)
    {
        std::vector<unsigned char> buf(segment);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The length passed is the real buffer size, not the one stored in the first two bytes;
        // the two differ when a test drops a byte without adjusting the stored length.
        show_IPTC(buf.data(), unsigned(buf.size()));
        // Pushes text still held in the stdio buffer into the capture before it is collected.
        fflush(stdout);
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
};

// One IPTC data set.
Bytes dataSet(int record, int number, const std::string &value)
{
    // The header takes 5 bytes: marker, record, number and a two-byte length. The length field
    // limits a value to 65535 bytes.
    return fx::cat({{0x1C, uint8_t(record), uint8_t(number)}, fx::be16(unsigned(value.size())), fx::str(value)});
}

// One Photoshop image resource: "8BIM", its id, its name padded to even
// length, the data size and the data padded to even length.
Bytes resource(unsigned id, const Bytes &data, const std::string &name = "")
{
    // The length byte counts towards the padding: "abc" gives 4 bytes and needs none, "abcd" gives
    // 5 and gets one, and an empty name takes 2 bytes in all.
    Bytes nameField = fx::cat({{uint8_t(name.size())}, fx::str(name)});
    if (nameField.size() % 2) nameField.push_back(0);
    // The size field holds the unpadded size, so a reader has to step over the padding byte of odd
    // data by itself.
    Bytes r = fx::cat({fx::str("8BIM"), fx::be16(id), nameField, fx::be32(uint32_t(data.size())), data});
    if (data.size() % 2) r.push_back(0);
    return r;
}

// A stored APP13 segment (length bytes first) holding the resources.
Bytes resources(const Bytes &all)
{
    Bytes body = fx::cat({fx::str("Photoshop 3.0"), {0}, all});
    // The stored length includes its own two bytes, hence the + 2; the body may therefore hold at
    // most 65533 bytes.
    return fx::cat({fx::be16(unsigned(body.size() + 2)), body});
}

// A stored APP13 segment whose only resource is resource `id` with the
// given name, holding `data`.
Bytes segment(const Bytes &data, const std::string &name = "", unsigned id = 0x0404)
{
    return resources(resource(id, data, name));
}

const std::string kHeader = "======= IPTC data: =======\n";
const std::string kCorrupt = "Nonfatal Error : 'iptc.jpg' Pointer corruption in IPTC\n\n";

// The segment without its last byte (the padding byte of an odd last
// resource), its length bytes made to fit.
Bytes unpadded(Bytes seg)
{
    // Only fits a segment whose last resource has odd data, such as the 9 bytes of the "Bern" data
    // set; with even data this would cut off a data byte.
    seg.pop_back();
    seg[0] = uint8_t(seg.size() >> 8);
    seg[1] = uint8_t(seg.size());
    return seg;
}

}  // namespace

TEST_F(IptcTest, Listing)
{
    // Here `out` leaves out the header line, which the loop puts in front of each expectation.
    struct Case {
        const char *what;
        Bytes segment;
        bool verbose;
        std::string out;
    };
    // Labels fill 13 columns, so "City" gets 9 blanks before its colon. In the zero byte row the
    // value is 5 bytes long but its text stops after "ab", so the text sits at the right edge of 5
    // columns with 3 blanks in front. That string needs its explicit length of 5, or it would end
    // at the zero.
    const Case cases[] = {
        {"label padded to 13 columns", segment(dataSet(2, 90, "Paris")), false, "City         : Paris\n"},
        {"longer labels take the colon directly",
         segment(fx::cat({dataSet(2, 20, "a"), dataSet(2, 103, "ref")})), false,
         "SuplementalCategories: a\nOriginalTransmissionReference: ref\n"},
        {"repeated data sets, in stored order",
         segment(fx::cat({dataSet(2, 25, "sea"), dataSet(2, 5, "title"), dataSet(2, 25, "sand")})), false,
         "Keywords     : sea\nObjectName   : title\nKeywords     : sand\n"},
        {"bytes after a zero byte become blanks",
         segment(dataSet(2, 120, std::string("ab\0cd", 5))), false, "Caption      :    ab\n"},
        {"control bytes shown as '?'", segment(dataSet(2, 120, "one\ntwo")), false,
         "Caption      : one?two\n"},
        {"empty value", segment(fx::cat({dataSet(2, 122, ""), dataSet(2, 116, "(c) me")})), false,
         "Author       : \n(C)Notice    : (c) me\n"},
        {"unrecognised data set, quiet", segment(fx::cat({dataSet(2, 200, "x"), dataSet(2, 90, "Rome")})), false,
         "City         : Rome\n"},
        {"unrecognised data set, verbose", segment(fx::cat({dataSet(2, 200, "x"), dataSet(2, 90, "Rome")})), true,
         "Unrecognised IPTC tag: 0xc8 \nCity         : Rome\n"},
        // Many writers put the envelope record's coded character set first.
        {"other records are skipped",
         segment(fx::cat({dataSet(1, 90, "\x1b%G"), dataSet(2, 90, "Oslo"), dataSet(3, 90, "no"),
                          dataSet(2, 101, "Norway")})),
         false, "City         : Oslo\nCountry      : Norway\n"},
        {"anything but a data-set marker ends the listing",
         segment(fx::cat({dataSet(2, 90, "Oslo"), {0x00}, dataSet(2, 101, "Norway")})), false,
         "City         : Oslo\n"},
        {"a last data set of 5 bytes is not read",
         segment(fx::cat({dataSet(2, 90, "Oslo"), dataSet(2, 101, "")})), false, "City         : Oslo\n"},
        {"odd resource name", segment(dataSet(2, 90, "Lima"), "abc"), false, "City         : Lima\n"},
        {"even resource name, padded", segment(dataSet(2, 90, "Lima"), "abcd"), false, "City         : Lima\n"},
        {"40000-byte value", segment(dataSet(2, 120, std::string(40000, 'z'))), false,
         "Caption      : " + std::string(40000, 'z') + "\n"},
        {"empty IPTC resource", segment({}), false, ""},
        // Photoshop writes other resources before the IPTC one.
        {"after other resources",
         resources(fx::cat({resource(0x03ED, Bytes(16, 1)), resource(0x0425, Bytes(16, 2), "odd"),
                            resource(0x040A, {1}), resource(0x0404, dataSet(2, 120, "Goalie"), "IPTC"),
                            resource(0x0406, Bytes(4, 3))})),
         false, "Caption      : Goalie\n"},
        {"data sets end with their resource",
         resources(fx::cat({resource(0x0404, dataSet(2, 90, "Oslo")), resource(0x0404, dataSet(2, 101, "No"))})),
         false, "City         : Oslo\n"},
        {"odd IPTC resource without its padding byte at the end", unpadded(segment(dataSet(2, 90, "Bern"))), false,
         "City         : Bern\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        // Set after SetUp, so that the reset cannot override the row's choice.
        ShowTags = c.verbose;
        Output o = show(c.segment);
        EXPECT_EQ(o.out, kHeader + c.out) << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
}

TEST_F(IptcTest, DamagedSegments)
{
    Bytes city = dataSet(2, 90, "Paris");
    // With an empty name the layout is: length at 0, signature at 2, "8BIM" at 16, id at 20, name
    // length at 22, its padding at 23, data size at 24 and data from 28. The data set has 10
    // bytes, so the segment has 38 and no padding at the end.
    Bytes whole = segment(city);
    // Ends right before the data size field.
    Bytes first24(whole.begin(), whole.begin() + 24);
    // The caption's length says one byte more than its resource holds; a
    // resource follows, so the segment itself would have the byte.
    Bytes caption = dataSet(2, 120, "caption");
    // Low byte of the value length, which goes from 7 to 8.
    caption[4]++;
    Bytes tooLong = resources(fx::cat({resource(0x0404, fx::cat({city, caption})),
                                       resource(0x03ED, Bytes(16, 0))}));
    Bytes skippedCaption = dataSet(1, 90, "xyz");
    skippedCaption[4]++;
    Bytes skippedTooLong = resources(fx::cat({resource(0x0404, fx::cat({city, skippedCaption})),
                                              resource(0x03ED, Bytes(16, 0))}));
    Bytes nameTooLong = segment(city);
    nameTooLong[22] = 200;
    Bytes dataTooLong = segment(city);
    dataTooLong.pop_back();  // the data runs one byte past the segment
    Bytes sizeHuge = segment(city);
    // Top byte of the big-endian size, turning 10 into 0xFF00000A; adding that to an offset in 32
    // bits could wrap round.
    sizeHuge[24] = 0xFF;     // a size near 4 GB
    // A resource before the IPTC one that runs past the segment.
    Bytes earlierTooLong = resources(fx::cat({resource(0x03ED, Bytes(16, 0)), resource(0x0404, city)}));
    // Low byte of the first resource's size: 16 for the segment's start, 8 for signature, id and
    // empty name, 3 for the upper size bytes. The size goes from 16 to 200 in a segment of 66
    // bytes.
    earlierTooLong[16 + 8 + 3] = 200;
    // The second resource stops after its id, with neither name nor size.
    Bytes headerCut = resources(fx::cat({resource(0x03ED, Bytes(16, 0)), fx::str("8BIM\x04\x04")}));
    Bytes signature = segment(city);
    signature[5] = 'X';
    Bytes mark = segment(city);
    mark[19] = 'X';

    // Unlike in the listing test, `out` is the complete text: damage found before the data sets
    // are listed leaves even the header unprinted.
    struct Case {
        const char *what;
        Bytes segment;
        bool verbose;
        std::string out, err;
    };
    // Corruption is reported with ShowTags off, a signature mismatch only with it on, as the quiet
    // and verbose resolution rows show. The unpadded row checks that a missing final padding byte
    // counts as the end of the resources, not as corruption.
    const Case cases[] = {
        {"24 bytes", first24, false, "", kCorrupt},
        {"resource name past the end", nameTooLong, false, "", kCorrupt},
        {"resource data past the end", dataTooLong, false, "", kCorrupt},
        {"resource size near 4 GB", sizeHuge, false, "", kCorrupt},
        {"earlier resource past the end", earlierTooLong, false, "", kCorrupt},
        {"resource header cut by the end", headerCut, false, "", kCorrupt},
        {"value past its resource, after the lines printed", tooLong, false,
         kHeader + "City         : Paris\n", kCorrupt},
        {"skipped value past its resource", skippedTooLong, false, kHeader + "City         : Paris\n",
         kCorrupt},
        {"only a resolution resource, quiet", segment(city, "", 0x03ED), false, "", ""},
        {"no IPTC resource, the last one unpadded",
         unpadded(resources(fx::cat({resource(0x03ED, Bytes(16, 0)), resource(0x040A, {1})}))), true, "", "Nonfatal Error : 'iptc.jpg' IPTC type signature mismatch\n\n"},
        {"only a resolution resource, verbose", segment(city, "", 0x03ED), true, "",
         "Nonfatal Error : 'iptc.jpg' IPTC type signature mismatch\n\n"},
        {"not Photoshop 3.0", signature, true, "", "Nonfatal Error : 'iptc.jpg' IPTC type signature mismatch\n\n"},
        {"not 8BIM", mark, true, "", "Nonfatal Error : 'iptc.jpg' IPTC type signature mismatch\n\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        ShowTags = c.verbose;
        Output o = show(c.segment);
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
}

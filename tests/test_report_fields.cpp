// The list of fields that the report and the concise line print from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif.h"
#include "report.h"
#include "reportrecord.h"
#include "testutil.h"

namespace {

const unsigned All = FIELD_REPORT | FIELD_FILE_LINE | FIELD_CONCISE;

using rr::ClearRecord;
using rr::FillRecord;

struct Row {
    unsigned shown;
    std::string label, text;
    bool present;
};

std::vector<Row> Rows(unsigned wanted)
{
    std::vector<ReportField> fields;
    ListReportFields(wanted, &fields);
    std::vector<Row> rows;
    for (const ReportField &f : fields) rows.push_back({f.Shown, f.Label, f.Text, f.Present});
    return rows;
}

std::string Show(const Row &r)
{
    return std::to_string(r.shown) + " '" + r.label + "' '" + r.text + "' " +
           (r.present ? "present" : "absent");
}

void ExpectRows(const std::vector<Row> &actual, const std::vector<Row> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(Show(actual[i]), Show(expected[i])) << "field " << i;
    }
}

// The first field with the label (a concise word: the first one, the file name).
Row Find(const std::vector<Row> &rows, const std::string &label)
{
    for (const Row &r : rows) {
        if (r.label == label) return r;
    }
    ADD_FAILURE() << "no field '" << label << "'";
    return {};
}

// The concise line's words, present or not.
std::vector<Row> Words(const std::vector<Row> &rows)
{
    std::vector<Row> words;
    for (const Row &r : rows) {
        if (r.shown == FIELD_CONCISE) words.push_back(r);
    }
    return words;
}

const unsigned R = FIELD_REPORT, F = FIELD_FILE_LINE, C = FIELD_CONCISE;

}  // namespace

// The whole list, in order: every field is there, absent or not, and an
// absent field has no text.
TEST(ReportFields, EveryFieldInOrder)
{
    tu::TzScope tz("UTC");
    ClearRecord();
    ExpectRows(Rows(All), {
        {F, "File name    : ", "img.jpg", true},
        {F, "File size    : ", "12345 bytes", true},
        {F, "File date    : ", "2001:09:09 01:46:40", true},
        {R, "Camera make  : ", "", false},
        {R, "Camera model : ", "", false},
        {R, "Date/Time    : ", "", false},
        {R, "Time zone    : ", "", false},
        {R, "Resolution   : ", "640 x 480", true},
        {R, "Orientation  : ", "", false},
        {R, "Color/bw     : ", "", false},
        {R, "Flash used   : ", "", false},
        {R, "Focal length : ", "", false},
        {R, "Digital Zoom : ", "", false},
        {R, "CCD width    : ", "", false},
        {R, "Exposure time: ", "", false},
        {R, "Aperture     : ", "", false},
        {R, "Focus dist.  : ", "", false},
        {R, "ISO equiv.   : ", "", false},
        {R, "Exposure bias: ", "", false},
        {R, "Whitebalance : ", "", false},
        {R, "Light Source : ", "", false},
        {R, "Metering Mode: ", "", false},
        {R, "Exposure     : ", "", false},
        {R, "Exposure Mode: ", "", false},
        {R, "Focus range  : ", "", false},
        {R, "Jpeg process : ", "", false},
        {R, "GPS Latitude : ", "", false},
        {R, "GPS Longitude: ", "", false},
        {R, "GPS Altitude : ", "", false},
        {R, "Comment      : ", "", false},
        {C, "", "\"img.jpg\"", true},
        {C, "", "640x480", true},
        {C, "", "", false},   // exposure time
        {C, "", "", false},   // aperture
        {C, "", "", false},   // 35mm focal length
        {C, "", "", false},   // flash fired
        {C, "", "", false},   // black and white
    });

    // Filled, the same fields in the same places, all present; the comment
    // has a field for each of its lines.
    std::vector<Row> empty = Rows(All);
    FillRecord();
    std::vector<Row> rows = Rows(All);
    ASSERT_EQ(rows.size(), empty.size() + 1);
    for (size_t i = 0, j = 0; i < rows.size(); i++) {
        EXPECT_TRUE(rows[i].present) << Show(rows[i]);
        EXPECT_EQ(rows[i].shown, empty[j].shown) << Show(rows[i]);
        EXPECT_EQ(rows[i].label, empty[j].label) << Show(rows[i]);
        if (!(rows[i].label == "Comment      : " && rows[i].text == "first\tline")) j++;
    }
    EXPECT_EQ(Find(rows, "Time zone    : ").text, "+01:00");
    EXPECT_EQ(Find(rows, "GPS Altitude : ").text, " 35.00m");
    EXPECT_EQ(Find(rows, "Comment      : ").text, "first\tline");
    EXPECT_EQ(Words(rows).back().text, "(bw)");
}

// A printer that asks for fewer fields gets exactly those of the whole
// list, in the same order.
TEST(ReportFields, EachPrinterGetsItsOwnFields)
{
    tu::TzScope tz("UTC");
    for (void (*fill)() : {ClearRecord, FillRecord}) {
        fill();
        std::vector<Row> all = Rows(All);
        for (unsigned wanted : {R, F, C, R | F, R | C, F | C, 0u}) {
            std::vector<Row> part;
            for (const Row &r : all) {
                if (r.shown & wanted) part.push_back(r);
            }
            ExpectRows(Rows(wanted), part);
        }
    }
}

// A list made into the elements of the last file's list holds nothing of
// it: not its texts, not its extra comment lines.
TEST(ReportFields, ListMadeAgainHoldsNothingOfTheLast)
{
    tu::TzScope tz("UTC");
    std::vector<ReportField> fields;
    FillRecord();
    strcpy(ImageInfo.Comment, "1\n2\n3\n4\n");
    ListReportFields(All, &fields);
    ClearRecord();
    ListReportFields(All, &fields);
    std::vector<Row> again;
    for (const ReportField &f : fields) again.push_back({f.Shown, f.Label, f.Text, f.Present});
    ExpectRows(again, Rows(All));
}

// The report's lines line up: a label is 15 bytes, the colon at the 14th.
// Only the bare line after a comment's final line feed has none.
TEST(ReportFields, ReportLabelsLineUp)
{
    FillRecord();
    strcpy(ImageInfo.Comment, "a\nb\n");
    std::vector<Row> rows = Rows(R | F);
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        ASSERT_EQ(rows[i].label.size(), 15u) << Show(rows[i]);
        EXPECT_EQ(rows[i].label.substr(13), ": ") << Show(rows[i]);
    }
    EXPECT_EQ(Show(rows.back()), Show({R, "", "", true}));
    EXPECT_EQ(Show(rows[rows.size() - 2]), Show({R, "Comment      : ", "b", true}));
}

// The values both printers show are present in both or in neither: one rule
// decides. Each case changes one value of the filled record; the concise
// word is at its place in the concise list.
TEST(ReportFields, ReportAndConciseLineAgreeOnWhatIsKnown)
{
    struct Case {
        const char *what;
        void (*set)();
        const char *label;   // the report line
        size_t word;         // the concise word, counted from the file name
        bool present;
    } cases[] = {
        {"exposure", [] { ImageInfo.ExposureTime = 0; }, "Exposure time: ", 2, false},
        {"long exposure", [] { ImageInfo.ExposureTime = 4; }, "Exposure time: ", 2, true},
        {"aperture", [] { ImageInfo.Aperture = 0; }, "Aperture     : ", 3, false},
        {"colour", [] { ImageInfo.IsColor = 1; }, "Color/bw     : ", 6, false},
        {"no flash tag", [] { ImageInfo.FlashUsed = -1; }, "Flash used   : ", 5, false},
        {"flash fired", [] { ImageInfo.FlashUsed = 1; }, "Flash used   : ", 5, true},
    };
    for (const Case &c : cases) {
        FillRecord();
        c.set();
        std::vector<Row> report = Rows(R);
        std::vector<Row> concise = Rows(C);
        bool found = false;
        for (const Row &r : report) {
            if (r.label != c.label) continue;
            found = true;
            EXPECT_EQ(r.present, c.present) << c.what;
        }
        EXPECT_TRUE(found) << c.what;
        ASSERT_GT(concise.size(), c.word);
        EXPECT_EQ(concise[c.word].present, c.present) << c.what;
    }
    // A flash that did not fire has its report line but no concise word.
    FillRecord();
    ImageInfo.FlashUsed = 0x18;
    EXPECT_EQ(Show(Find(Rows(R), "Flash used   : ")), Show({R, "Flash used   : ", "No (auto)", true}));
    EXPECT_FALSE(Rows(C)[5].present);
}

// Some fields are present with an empty text, and the report prints their
// labels alone.
TEST(ReportFields, PresentWithoutText)
{
    tu::TzScope tz("UTC");
    ClearRecord();
    strcpy(ImageInfo.CameraMake, "Maker");
    ImageInfo.FocusRange = 9;
    ImageInfo.FileDate = 253402300800;   // year 10000: no date text
    std::vector<Row> rows = Rows(R | F);
    for (const char *label : {"File date    : ", "Camera model : ", "Focus range  : "}) {
        Row r = Find(rows, label);
        EXPECT_TRUE(r.present && r.text.empty()) << Show(r);
    }
}

// Every text is safe for a terminal, whatever the record holds, so that
// any printer may show it as it is.
TEST(ReportFields, TextsAreTerminalSafe)
{
    FillRecord();
    strcpy(ImageInfo.FileName, "a\x1b]0;x\x07.jpg");
    strcpy(ImageInfo.CameraMake, "\x1b[2J");
    strcpy(ImageInfo.CameraModel, "M\xc2\x9b" "1");
    strcpy(ImageInfo.GpsLatitude, "N\r1");
    strcpy(ImageInfo.Comment, "x\x1b[1my\tz");
    std::vector<Row> rows = Rows(All);
    EXPECT_EQ(Find(rows, "File name    : ").text, "a?]0;x?.jpg");
    EXPECT_EQ(Find(rows, "Camera make  : ").text, "?[2J");
    EXPECT_EQ(Find(rows, "Camera model : ").text, "M??1");
    EXPECT_EQ(Find(rows, "GPS Latitude : ").text, "N?1");
    EXPECT_EQ(Find(rows, "Comment      : ").text, "x?[1my\tz");
    EXPECT_EQ(Words(rows).front().text, "\"a?]0;x?.jpg\"");
}

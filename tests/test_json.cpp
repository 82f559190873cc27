// The JSON output (-j): the string and number forms, whole objects of
// byte-built files, the objects of files that cannot be read, the filters and
// the refused combinations, and real camera files against `exiftool -j -n`.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json.h"
#include "testutil.h"

namespace {

using fx::Bytes;

// The length goes in explicitly and the result is cut to the count JsonQuote returns, so zero
// bytes in the text survive and no terminator is relied on. The returned text includes the
// surrounding quote marks.
std::string quote(const std::string &text)
{
    // The bound has to leave room for the two quote marks even when the text is empty, since the
    // "empty" row expects a two-character result.
    std::vector<char> out(JSON_QUOTED_MAX(text.size()));
    size_t n = JsonQuote(out.data(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return std::string(out.data(), n);
}

// U+FFFD, the replacement character, in UTF-8. It is a std::string so that the rows below can join
// literals to it with +.
const std::string FFFD = "\xEF\xBF\xBD";

// Each byte that cannot be part of valid UTF-8 becomes its own replacement character, so the cut
// sequence E2 82 gives two and the surrogate ED A0 80 gives three. Controls are escaped even when
// validly encoded: C2 9F is U+009F and is escaped, while C2 A0, the next code point, is kept as it
// is.
TEST(JsonQuote, EscapesControlsAndRepairsUtf8)
{
    struct Case {
        const char *name;
        // Strings rather than char pointers, because the row of C0 controls starts with a zero
        // byte and needs its explicit length of 4.
        std::string in, out;
    } cases[] = {
        {"plain", "Canon EOS", "\"Canon EOS\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other C0 controls", std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
        {"DEL", "\x7f", "\"\\u007f\""},
        {"C1 control", "\xC2\x85\xC2\x9F", "\"\\u0085\\u009f\""},
        {"valid UTF-8 kept", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", "\"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7\""},
        {"stray continuation byte", "a\x80z", "\"a" + FFFD + "z\""},
        {"Latin-1 byte", "caf\xE9", "\"caf" + FFFD + "\""},
        {"cut sequence", "\xE2\x82", "\"" + FFFD + FFFD + "\""},
        {"overlong form", "\xC0\xAF", "\"" + FFFD + FFFD + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + FFFD + FFFD + FFFD + "\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + FFFD + FFFD + FFFD + FFFD + "\""},
        {"bytes F5 to FF", "\xF5\xFF", "\"" + FFFD + FFFD + "\""},
        {"control after a bad byte", "\xFF\n", "\"" + FFFD + "\\n\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quote(c.in), c.out) << c.name;
    }
}

TEST(JsonQuote, WorstCaseFitsItsBound)
{
    std::string in(100, '\x01');
    EXPECT_EQ(quote(in).size(), JSON_QUOTED_MAX(in.size()));
}

// Decides whether a text value is printed as a bare JSON number or as a quoted string. Being a
// valid JSON number is not enough: 15 digits before the point pass but 16 do not, 17 decimals are
// too many, and the four-digit exponent of 1e1234 is refused. Forms that JSON itself forbids, such
// as 012, .5 and +1, must be refused or the output would not parse.
TEST(JsonPlainNumber, FormsExifToolPrintsBare)
{
    struct Case {
        const char *text;
        int bare;
    } cases[] = {
        {"0", 1}, {"7", 1}, {"-3", 1}, {"100", 1}, {"0.00625", 1}, {"-0.5", 1}, {"43.4674483333333", 1},
        {"1e-05", 1}, {"2.5E+20", 1}, {"123456789012345", 1},
        {"1234567890123456", 0},   // 16 digits before the point
        {"0.00602426103674977", 0},  // 17 after it
        {"012", 0}, {"1.", 0}, {".5", 0}, {"+1", 0}, {"1e", 0}, {"1e1234", 0}, {"", 0}, {"-", 0},
        {"inf", 0}, {"1 2", 0}, {"0x10", 0}, {"2008:05:30", 0},
    };
    for (const Case &c : cases) {
        // The result is compared with 0 or 1 exactly, so another nonzero value for "yes" would
        // fail here.
        EXPECT_EQ(JsonPlainNumber(c.text, strlen(c.text)), c.bare) << c.text;
    }
}

//--------------------------------------------------------------------------
// Whole objects of byte-built files.

const char JsonCheck[] = TARVO_SOURCE_DIR "/tests/jsoncheck.py";

// Where ExifTool and python3 are there: tarvo's output for the files parses
// strictly, and ExifTool gives every key the same value. Empty when it does
// (or cannot be asked), else the differences.
std::string exiftoolDisagrees(const std::vector<std::string> &files, const std::string &cwd = "")
{
    // Without the tools the answer is the same as for agreement, so callers pass on such a machine
    // and rest on their own expectations alone.
    if (!tu::haveTool("exiftool") || !tu::haveTool("python3")) return "";
    // The "--" ends the options, so a file name that starts with a dash is still taken as a file.
    std::vector<std::string> args = {"-j", "-q", "--"};
    args.insert(args.end(), files.begin(), files.end());
    // Both programs run with the same time zone, otherwise the local time and offset in
    // FileModifyDate would differ.
    tu::Run mine = tu::tarvo(args, cwd, {"TZ=UTC"});
    // With -n ExifTool prints raw values instead of its readable forms, and the doubled -q
    // silences its warnings too.
    std::vector<std::string> et = {"exiftool", "-j", "-n", "-q", "-q", "--"};
    et.insert(et.end(), files.begin(), files.end());
    tu::Run theirs = tu::run(et, cwd, {"TZ=UTC"});
    // Empty output counts as a difference, with ExifTool's own message as the reason, rather than
    // going on to the comparison.
    if (theirs.out.empty()) return "exiftool read nothing: " + theirs.err;
    // A directory of its own keeps the two JSON files out of cwd, where the pictures under test
    // are.
    tu::TempDir dir;
    tu::writeText(dir / "tarvo.json", mine.out);
    tu::writeText(dir / "exiftool.json", theirs.out);
    tu::Run check = tu::run({"python3", JsonCheck, dir / "tarvo.json", dir / "exiftool.json"});
    // tarvo's whole output follows the differences, so a failed expectation shows what was
    // compared.
    return check.status == 0 ? "" : check.out + check.err + "\n" + mine.out;
}


// One IPTC data set: the marker 1C, record, number, a two-byte length and the value. dataSet(2,
// 0x5A, "Oslo") gives 1C 02 5A 00 04 and then the four letters. Values must stay below 32768
// bytes, because the top bit of the length marks the extended form.
Bytes dataSet(int record, int number, const std::string &value)
{
    return fx::cat({{0x1C, uint8_t(record), uint8_t(number)}, fx::be16(unsigned(value.size())), fx::str(value)});
}

// An APP13 payload: "Photoshop 3.0", one IPTC resource holding the data sets.
Bytes photoshopIptc(const Bytes &sets)
{
    // The two zero bytes are an empty resource name: a length byte of 0 and one byte of padding to
    // an even size. The four-byte size after them counts the data sets alone.
    Bytes r = fx::cat({fx::str("8BIM"), fx::be16(0x0404), {0, 0}, fx::be32(uint32_t(sets.size())), sets});
    // Resource data is padded to an even length, and the padding byte is not included in the size
    // written above.
    if (sets.size() % 2) r.push_back(0);
    return fx::cat({fx::str("Photoshop 3.0"), {0}, r});
}

// A file dated 2024-05-06 07:08:09 UTC.
void writeDated(const std::string &path, const Bytes &bytes)
{
    // The content is written before the time is set, because writing would move the modification
    // time to now.
    tu::writeFile(path, bytes);
    struct utimbuf t = {1714979289, 1714979289};
    // ASSERT needs a function that returns void, and on failure it leaves this helper but not the
    // test that called it.
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

// Exif with text that needs every kind of escape, exposure values, GPS south
// and west, below sea level, and a thumbnail.
Bytes cameraFile(int width, int height, const std::string &model, bool motorola = false)
{
    // The values are chosen together with CameraObject, which spells out what each must print as.
    // A change to a tag here needs the same change there.
    fx::Exif e(motorola);
    int ifd0 = e.ifd(), exif = e.ifd(), gps = e.ifd(), ifd1 = e.ifd();
    // The two spaces at the end must not show up in the output, while the tab, the quote and the
    // escape byte before them must be escaped.
    e.ascii(ifd0, 0x010f, "Tab\tQuote\"Esc\x1b  ");
    e.ascii(ifd0, 0x0110, model);
    e.shorts(ifd0, 0x0112, {6});
    e.ascii(ifd0, 0x0132, "2020:01:02 03:04:05");
    e.link(ifd0, 0x8769, exif);
    e.link(ifd0, 0x8825, gps);
    // 1/60 is expected as 0.01666666667, that is, rounded to ten significant digits. In the same
    // way the -2/3 of tag 0x9204 becomes -0.6666666667.
    e.rationals(exif, 0x829a, {{1, 60}});
    e.rationals(exif, 0x829d, {{28, 10}});
    e.shorts(exif, 0x8822, {2});
    e.shorts(exif, 0x8827, {400});
    e.ascii(exif, 0x9003, "2020:01:02 03:04:05");
    e.ascii(exif, 0x9011, "+02:00");
    e.srationals(exif, 0x9204, {{-2, 3}});
    e.shorts(exif, 0x9209, {16});
    e.rationals(exif, 0x920a, {{1050, 100}});
    // The first eight bytes are the character code, "ASCII" filled up with zeros, and are not part
    // of the text. Byte FF becomes U+FFFD and the spaces at the end are dropped.
    e.undefined(exif, 0x9286, fx::cat({fx::str("ASCII"), {0, 0, 0}, fx::str("line1\nline2\xff   ")}));
    e.shorts(exif, 0xa405, {35});
    e.ascii(gps, 0x0001, "S");
    // 12 degrees, 30 minutes and 57.75 seconds are 12 + 30/60 + 57.75/3600 = 12.5160416666667, and
    // the reference "S" makes it negative.
    e.rationals(gps, 0x0002, {{12, 1}, {30, 1}, {5775, 100}});
    e.ascii(gps, 0x0003, "W");
    e.rationals(gps, 0x0004, {{45, 1}, {0, 1}, {0, 1}});
    // Reference 1 means below sea level, so the 125/10 of the next tag is expected as -12.5.
    e.bytes(gps, 0x0005, {1});
    e.rationals(gps, 0x0006, {{125, 10}});
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8));
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff());
    // The two sets 0x19 are gathered into the Keywords list. The caption, set 0x78, has the lone
    // byte E9 and no set declares a character set, and CameraObject expects no key for it.
    j.segment(0xED, photoshopIptc(fx::cat({dataSet(2, 0x19, "sea"), dataSet(2, 0x19, "rock\x01"),
                                            dataSet(2, 0x5A, "Oslo"), dataSet(2, 0x78, "caf\xe9")})));
    j.com(std::string("Comment \xe9\x80 bell\x07\xc2\x9b[2J"));
    j.image(width, height);
    return j.b;
}

// The expected object as exact text, so the order of keys, the indentation and the digits are all
// checked. The four %s stand for the file name, its size, the model and the thumbnail length, in
// that order. Width and height are fixed at 24 and 16, and a test with another size has to replace
// them.
const char CameraObject[] =
    "{\n"
    "  \"SourceFile\": \"%s\",\n"
    "  \"FileSize\": %s,\n"
    "  \"FileModifyDate\": \"2024:05:06 07:08:09+00:00\",\n"
    "  \"ImageWidth\": 24,\n"
    "  \"ImageHeight\": 16,\n"
    "  \"Make\": \"Tab\\tQuote\\\"Esc\\u001b\",\n"
    "  \"Model\": \"%s\",\n"
    "  \"Orientation\": 6,\n"
    "  \"ModifyDate\": \"2020:01:02 03:04:05\",\n"
    "  \"ExposureTime\": 0.01666666667,\n"
    "  \"FNumber\": 2.8,\n"
    "  \"ExposureProgram\": 2,\n"
    "  \"ISO\": 400,\n"
    "  \"DateTimeOriginal\": \"2020:01:02 03:04:05\",\n"
    "  \"OffsetTimeOriginal\": \"+02:00\",\n"
    "  \"ExposureCompensation\": -0.6666666667,\n"
    "  \"Flash\": 16,\n"
    "  \"FocalLength\": 10.5,\n"
    "  \"UserComment\": \"line1\\nline2\xEF\xBF\xBD\",\n"
    "  \"FocalLengthIn35mmFormat\": 35,\n"
    "  \"GPSLatitude\": -12.5160416666667,\n"
    "  \"GPSLongitude\": -45,\n"
    "  \"GPSAltitude\": -12.5,\n"
    "  \"ThumbnailLength\": %s,\n"
    "  \"Comment\": \"Comment \xEF\xBF\xBD\xEF\xBF\xBD bell\\u0007\\u009b[2J\",\n"
    "  \"Keywords\": [\"sea\",\"rock\\u0001\"],\n"
    "  \"City\": \"Oslo\"\n"
    "}";

// Fills the %s marks from left to right. Inserted text is not scanned again, so a %s inside an
// argument stays as it is.
std::string format(const char *pattern, const std::vector<std::string> &args)
{
    std::string out;
    size_t i = 0;
    for (const char *p = pattern; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            // at() throws when there are more marks than arguments, while surplus arguments are
            // ignored.
            out += args.at(i++);
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// The file must already be written, since its size is read from disk. The name and model go in
// unescaped, so they must be texts that need no JSON escapes.
std::string cameraObject(const tu::TempDir &dir, const std::string &name, const std::string &model)
{
    Bytes b = tu::readFile(dir / name);
    // The thumbnail length comes from the same tinyJpeg(8, 8) call that cameraFile embeds, so the
    // two must change together.
    return format(CameraObject, {name, std::to_string(b.size()), model, std::to_string(fx::tinyJpeg(8, 8).size())});
}

TEST(JsonOutput, ObjectHoldsEscapedValuesInExifToolsForm)
{
    tu::TempDir dir;
    // The byte order must not show in the output: both rounds expect the same object, with the
    // file size measured anew.
    for (bool motorola : {false, true}) {
        SCOPED_TRACE(motorola ? "big-endian" : "little-endian");
        writeDated(dir / "a.jpg", cameraFile(24, 16, "Model 1", motorola));
        tu::Run r = tu::tarvo({"-j", "a.jpg"}, dir.path, {"TZ=UTC"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "[" + cameraObject(dir, "a.jpg", "Model 1") + "]\n");
        EXPECT_EQ(exiftoolDisagrees({"a.jpg"}, dir.path), "");
    }
}

TEST(JsonOutput, OnlyTheFileKeysWithoutHeaders)
{
    tu::TempDir dir;
    writeDated(dir / "plain.jpg", fx::tinyJpeg(16, 8));
    // Helsinki has summer time in May, so 07:08:09 UTC must print as 10:08:09 with the offset
    // +03:00. This checks that the time is local and that its offset follows the date.
    tu::Run r = tu::tarvo({"-j", "plain.jpg"}, dir.path, {"TZ=Europe/Helsinki"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[{\n  \"SourceFile\": \"plain.jpg\",\n  \"FileSize\": " +
                         std::to_string(fx::tinyJpeg(16, 8).size()) +
                         ",\n  \"FileModifyDate\": \"2024:05:06 10:08:09+03:00\",\n"
                         "  \"ImageWidth\": 16,\n  \"ImageHeight\": 8\n}]\n");
}

// A maker note of an unknown kind, an XMP packet that names a key, or a
// segment tarvo does not read may give the same keys other values: those keys
// are left out.
TEST(JsonOutput, KeysOtherPartsMayNameAreLeftOut)
{
    tu::TempDir dir;
    // Three keys act as probes. The unknown maker note costs Make and ExposureMode but not
    // OffsetTime, the XMP packet costs just the ExposureMode it names, and an APP12 segment or a
    // second Exif block costs all three.
    auto exifBlock = [](bool makerNote) {
        fx::Exif e;
        int ifd0 = e.ifd(), exif = e.ifd();
        e.ascii(ifd0, 0x010f, "Acme");
        e.link(ifd0, 0x8769, exif);
        e.shorts(exif, 0xa402, {1});
        e.ascii(exif, 0x9010, "+01:00");
        if (makerNote) e.undefined(exif, 0x927c, fx::str("unknown maker note"));
        return e.tiff();
    };
    const Bytes plain = exifBlock(false), noted = exifBlock(true);
    // The zero byte that ends the XMP header is added as a character, because inside the literal
    // it would end the string early.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                            "<x:xmpmeta><rdf:Description exif:ExposureMode=\"0\"/></x:xmpmeta>";
    struct Case {
        const char *name;
        Bytes file;
        std::string keys;
    } cases[] = {
        {"nothing else", fx::Jpeg().soi().app1Exif(plain).image(8, 8).b, "Make ExposureMode OffsetTime "},
        {"maker note of no known kind", fx::Jpeg().soi().app1Exif(noted).image(8, 8).b, "OffsetTime "},
        {"XMP", fx::Jpeg().soi().app1Exif(plain).segment(0xE1, fx::str(xmp)).image(8, 8).b, "Make OffsetTime "},
        {"APP12", fx::Jpeg().soi().app1Exif(plain).segment(0xEC, fx::str("Ducky")).image(8, 8).b, ""},
        {"two Exif blocks", fx::Jpeg().soi().app1Exif(plain).app1Exif(plain).image(8, 8).b, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeDated(dir / "m.jpg", c.file);
        tu::Run r = tu::tarvo({"-j", "m.jpg"}, dir.path, {"TZ=UTC"});
        EXPECT_EQ(r.status, 0);
        std::string keys;
        for (const char *k : {"Make", "ExposureMode", "OffsetTime"}) {
            // The quote marks are part of the search, so OffsetTime does not match a longer key
            // such as OffsetTimeOriginal.
            if (r.out.find(std::string("\"") + k + "\"") != std::string::npos) keys += std::string(k) + " ";
        }
        EXPECT_EQ(keys, c.keys) << r.out;
        // The picture size must still be printed, which shows that an empty list of probes does
        // not come from an empty or failed output.
        EXPECT_NE(r.out.find("\"ImageWidth\": 8"), std::string::npos);
        EXPECT_EQ(exiftoolDisagrees({"m.jpg"}, dir.path), "");
    }
}

// The keys of a top-level object, in order (the values are not parsed:
// this is for byte-built objects whose keys need no escapes).
std::string keysOf(const std::string &out)
{
    std::string keys;
    // A key is recognised by a newline, two spaces and a quote mark. A newline inside a value is
    // printed as \n, so text in a value cannot match. The step of 4 lands on the first letter of
    // the key.
    for (size_t p = 0; (p = out.find("\n  \"", p)) != std::string::npos;) {
        p += 4;
        size_t e = out.find('"', p);
        std::string k = out.substr(p, e - p);
        if (k != "SourceFile" && k != "FileSize" && k != "FileModifyDate" && k != "ImageWidth" && k != "ImageHeight") {
            // Every key is followed by a space, the last one too, which is why the expected lists
            // end in one.
            keys += k + " ";
        }
        p = e;
    }
    return keys;
}

// Values at the edges of what is printed: each row's file, the keys printed
// (the file's own left out) and their values as ExifTool gives them.
TEST(JsonOutput, EdgeValuesAgreeWithExifTool)
{
    tu::TempDir dir;
    // Builds a file with one Exif block. The directories are linked before fill runs, so a row
    // need only add its tags, and a directory may stay empty.
    auto one = [](std::function<void(fx::Exif &, int, int, int)> fill, bool motorola = false) {
        fx::Exif e(motorola);
        int ifd0 = e.ifd(), exif = e.ifd(), gps = e.ifd();
        e.link(ifd0, 0x8769, exif);
        e.link(ifd0, 0x8825, gps);
        fill(e, ifd0, exif, gps);
        return fx::Jpeg().soi().app1Exif(e.tiff()).image(8, 8).b;
    };
    // Builds a file whose metadata is IPTC alone. In these rows a set that may repeat, such as
    // ReferenceService, is printed when met twice, but City met twice is left out altogether.
    auto iptc = [](const Bytes &sets) { return fx::Jpeg().soi().segment(0xED, photoshopIptc(sets)).image(8, 8).b; };
    struct Case {
        const char *name;
        Bytes file;
        const char *keys;
    } cases[] = {
        {"zero denominators", one([](fx::Exif &e, int, int x, int) {
             // Neither 1/0 nor 0/0 has a value to print, so both keys are left out instead of
             // giving inf or nan, which JSON does not know.
             e.rationals(x, 0x829a, {{1, 0}});
             e.rationals(x, 0x829d, {{0, 0}});
         }), ""},
        {"two components", one([](fx::Exif &e, int, int x, int) { e.shorts(x, 0x8827, {100, 0}); }), ""},
        {"text in another format", one([](fx::Exif &e, int i, int, int) { e.undefined(i, 0x010f, fx::str("Acme")); }), ""},
        {"trailing white space and a zero inside", one([](fx::Exif &e, int i, int x, int) {
             e.ascii(i, 0x010f, "Acme \n\t ");
             // The literal has 19 characters, counting the zero in the middle, and its terminator
             // makes the twentieth. The explicit length keeps both zeros, to match the count of 20
             // given to add.
             e.add(x, 0x9003, 2, 20, fx::str(std::string("2020:01:02\0 03:04:0", 20)));
         }), "Make DateTimeOriginal "},
        {"text that reads as a number or a literal", one([](fx::Exif &e, int i, int, int) {
             e.ascii(i, 0x010f, "TRUE");
             e.ascii(i, 0x0110, "300");
         }), "Make Model "},
        {"rationals to 10 digits", one([](fx::Exif &e, int, int x, int) {
             // 4294967295 has exactly ten digits and so needs no rounding, 1/3 does, and 1/300000
             // is small enough for the exponent form. SubjectDistance is added last but expected
             // before FocalLength.
             e.rationals(x, 0x829d, {{4294967295u, 1}});
             e.rationals(x, 0x920a, {{1, 3}});
             e.rationals(x, 0x9206, {{1, 300000}});
         }), "FNumber SubjectDistance FocalLength "},
        {"exposure compensation read as signed", one([](fx::Exif &e, int, int x, int) {
             // The tag is stored as unsigned here. Read as signed, FFFFFFFF is -1 and the value is
             // -1/3.
             e.rationals(x, 0x9204, {{0xFFFFFFFFu, 3}});
         }), "ExposureCompensation "},
        {"signed integers", one([](fx::Exif &e, int i, int x, int) {
             e.sshorts(i, 0x0112, {-2});
             e.slongs(x, 0x8827, {-70000});
         }, true), "Orientation ISO "},
        {"GPS without references", one([](fx::Exif &e, int, int, int g) {
             e.rationals(g, 0x0002, {{12, 1}, {3, 1}, {1, 3}});
             e.rationals(g, 0x0004, {{1, 1}, {0, 1}, {0, 1}});
             e.rationals(g, 0x0006, {{55, 10}});
         }), "GPSLatitude GPSLongitude GPSAltitude "},
        {"GPS with lower-case references", one([](fx::Exif &e, int, int, int g) {
             // keysOf checks just that the keys are there. The signs that "s" and "west" give are
             // checked by the comparison with ExifTool.
             e.ascii(g, 0x0001, "s");
             e.rationals(g, 0x0002, {{12, 1}, {3, 1}, {1, 3}});
             e.ascii(g, 0x0003, "west");
             e.rationals(g, 0x0004, {{100, 1}, {59, 1}, {5999, 100}});
             e.bytes(g, 0x0005, {0});
             e.rationals(g, 0x0006, {{0, 10}});
         }, true), "GPSLatitude GPSLongitude GPSAltitude "},
        {"GPS with a part missing", one([](fx::Exif &e, int, int, int g) {
             // The latitude has two parts instead of three and the longitude has minutes of 3/0.
             // Neither gives a position, so both keys are left out.
             e.rationals(g, 0x0002, {{12, 1}, {3, 1}});
             e.rationals(g, 0x0004, {{12, 1}, {3, 0}, {1, 1}});
         }), ""},
        {"a tag met in two directories", one([](fx::Exif &e, int i, int x, int) {
             // ISO stands in both directories with different values and is left out. Flash shows
             // that the rest of the directory is still printed.
             e.shorts(i, 0x8827, {100});
             e.shorts(x, 0x8827, {200});
             e.shorts(x, 0x9209, {1});
         }), "Flash "},
        {"user comment codes", one([](fx::Exif &e, int, int x, int) {
             e.undefined(x, 0x9286, fx::cat({{0, 0, 0, 0, 0, 0, 0, 0}, fx::str("text  ")}));
         }), "UserComment "},
        {"user comment cut at a zero byte", one([](fx::Exif &e, int, int x, int) {
             e.undefined(x, 0x9286, fx::cat({fx::str("ASCII"), {0, 0, 0}, fx::str("abc"), {0}, fx::str("def")}));
         }), "UserComment "},
        {"user comment in Unicode", one([](fx::Exif &e, int, int x, int) {
             // "UNICODE" and one zero fill the eight bytes of the code. The two-byte text after it
             // is not converted, and the key is left out.
             e.undefined(x, 0x9286, fx::cat({fx::str("UNICODE"), {0}, {'a', 0, 'b', 0}}));
         }), ""},
        {"user comment shorter than its code", one([](fx::Exif &e, int, int x, int) {
             e.undefined(x, 0x9286, fx::str("ASCII"));
         }), ""},
        {"IPTC in UTF-8, as declared", iptc(fx::cat({dataSet(1, 90, "\x1b%G"), dataSet(2, 0x78, "caf\xc3\xa9"),
                                                  dataSet(2, 0x50, std::string("Ann\0\0", 5))})),
         "By-line Caption-Abstract "},
        {"IPTC urgency, reference services and date", iptc(fx::cat({dataSet(2, 0x0A, "5"), dataSet(2, 0x2D, "AP"),
                                                                   dataSet(2, 0x2D, "UPI"), dataSet(2, 0x37, "20240506")})),
         "Urgency ReferenceService DateCreated "},
        {"IPTC date not of eight digits", iptc(dataSet(2, 0x37, "2024-05-06")), ""},
        {"IPTC set met twice that does not repeat", iptc(fx::cat({dataSet(2, 0x5A, "Oslo"), dataSet(2, 0x5A, "Bergen"),
                                                                  dataSet(2, 0x19, "one")})),
         "Keywords "},
        {"comment with zero bytes at its end", fx::Jpeg().soi().com(std::string("note\0\0", 6)).image(8, 8).b,
         "Comment "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeDated(dir / "e.jpg", c.file);
        tu::Run r = tu::tarvo({"-j", "-se", "e.jpg"}, dir.path, {"TZ=UTC"});
        EXPECT_EQ(r.status, 0);
        // The list must match exactly, so an extra key fails as well as a missing one, and so does
        // another order.
        EXPECT_EQ(keysOf(r.out), c.keys) << r.out;
        EXPECT_EQ(exiftoolDisagrees({"e.jpg"}, dir.path), "");
    }
}

TEST(JsonOutput, FilesThatCannotBeReadGiveErrorObjects)
{
    tu::TempDir dir;
    writeDated(dir / "a.jpg", cameraFile(24, 16, "M"));
    tu::writeText(dir / "text.jpg", "not a picture\n");
    // Cut inside the Exif segment.
    Bytes cut = cameraFile(24, 16, "M");
    // Forty bytes reach past the start of the Exif segment, but its stated length runs far beyond
    // the end of the file.
    cut.resize(40);
    tu::writeFile(dir / "cut.jpg", cut);
    ASSERT_EQ(mkdir((dir / "sub.jpg").c_str(), 0755), 0);
    // This file is never created. Its error object shows that the name itself is escaped and
    // repaired like any other text.
    const std::string odd = "odd\"\n\xff.jpg";
    tu::Run r = tu::tarvo({"-j", "missing.jpg", "text.jpg", "cut.jpg", "sub.jpg", odd, "a.jpg"}, dir.path, {"TZ=UTC"});
    // One unreadable file is enough for status 1, even though a.jpg, the last in the list, is read
    // and printed in full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[{\n  \"SourceFile\": \"missing.jpg\",\n  \"Error\": \"File not found\"\n},\n"
                     "{\n  \"SourceFile\": \"text.jpg\",\n  \"Error\": \"File format error\"\n},\n"
                     "{\n  \"SourceFile\": \"cut.jpg\",\n  \"Error\": \"File format error\"\n},\n"
                     "{\n  \"SourceFile\": \"sub.jpg\",\n  \"Error\": \"Not a regular file\"\n},\n"
                     "{\n  \"SourceFile\": \"odd\\\"\\n\xEF\xBF\xBD.jpg\",\n  \"Error\": \"File not found\"\n},\n" +
                         cameraObject(dir, "a.jpg", "M") + "]\n");
    // The usual messages still go to standard error.
    EXPECT_NE(r.err.find("missing.jpg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("text.jpg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut.jpg"), std::string::npos) << r.err;
}

TEST(JsonOutput, FiltersDashDashAndQuiet)
{
    tu::TempDir dir;
    writeDated(dir / "wide.jpg", cameraFile(24, 16, "Alpha"));
    writeDated(dir / "tall.jpg", cameraFile(16, 24, "Beta"));
    writeDated(dir / "-plain.jpg", fx::tinyJpeg(16, 8));
    // Orientation 6 turns the stored picture: the filters go by the picture
    // as shown, as in the report.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {{"-j", "--", "wide.jpg", "tall.jpg", "-plain.jpg"}, {"wide.jpg", "tall.jpg", "-plain.jpg"}},
        {{"-j", "-q", "--", "wide.jpg", "tall.jpg", "-plain.jpg"}, {"wide.jpg", "tall.jpg", "-plain.jpg"}},
        {{"-j", "-model", "Bet", "--", "wide.jpg", "tall.jpg", "-plain.jpg"}, {"tall.jpg"}},
        {{"-j", "-exonly", "--", "wide.jpg", "-plain.jpg"}, {"wide.jpg"}},
        {{"-j", "-orp", "--", "wide.jpg", "tall.jpg", "-plain.jpg"}, {"wide.jpg"}},
        {{"-j", "-orl", "--", "wide.jpg", "tall.jpg", "-plain.jpg"}, {"tall.jpg", "-plain.jpg"}},
        {{"-j", "-model", "nothing", "wide.jpg"}, {}},
    };
    for (const Case &c : cases) {
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        SCOPED_TRACE(args);
        tu::Run r = tu::tarvo(c.args, dir.path, {"TZ=UTC"});
        std::string expected = "[";
        for (size_t i = 0; i < c.shown.size(); i++) {
            if (i) expected += ",\n";
            const std::string &n = c.shown[i];
            if (n == "-plain.jpg") {
                expected += "{\n  \"SourceFile\": \"-plain.jpg\",\n  \"FileSize\": " +
                            std::to_string(fx::tinyJpeg(16, 8).size()) +
                            ",\n  \"FileModifyDate\": \"2024:05:06 07:08:09+00:00\",\n"
                            "  \"ImageWidth\": 16,\n  \"ImageHeight\": 8\n}";
            } else {
                std::string obj = cameraObject(dir, n, n == "wide.jpg" ? "Alpha" : "Beta");
                if (n == "tall.jpg") {
                    // The keys hold the stored size, not the turned one. The counts 16 and 17 are
                    // the lengths of the replaced texts, from the opening quote mark to the last
                    // digit.
                    obj.replace(obj.find("\"ImageWidth\": 24"), 16, "\"ImageWidth\": 16");
                    obj.replace(obj.find("\"ImageHeight\": 16"), 17, "\"ImageHeight\": 24");
                }
                expected += obj;
            }
        }
        // When no file passes the filters this leaves "[]", still valid JSON, and the status below
        // is 1 although nothing is written to standard error.
        expected += "]\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.shown.empty() ? 1 : 0);
    }
}

TEST(JsonOutput, RefusedWithEditsConciseAndVerbose)
{
    tu::TempDir dir;
    writeDated(dir / "a.jpg", cameraFile(24, 16, "M"));
    Bytes before = tu::readFile(dir / "a.jpg");
    // The rows put -j both before and after the other option, since the refusal must not depend on
    // the order.
    const std::vector<std::vector<std::string>> rows = {
        {"-j", "-dc", "a.jpg"}, {"-dt", "-j", "a.jpg"},        {"-j", "-cl", "x", "a.jpg"},
        {"-j", "-ta+1", "a.jpg"}, {"-j", "-autorot", "a.jpg"}, {"-j", "-c", "a.jpg"},
        {"-v", "-j", "a.jpg"},  {"-j", "-exifmap", "a.jpg"},   {"-j", "-st", "t.jpg", "a.jpg"},
        {"-j", "-cs", "c.txt", "a.jpg"}, {"-j", "-n", "a.jpg"}, {"-j", "-ft", "a.jpg"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(args[1]);
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: -j cannot be combined with edits, -c, -v or -exifmap\n");
    }
    // Checked after all the rows: no refused edit may have changed the picture, and the names
    // given to -st and -cs must not have appeared as files.
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
    EXPECT_EQ(tu::listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

//--------------------------------------------------------------------------
// Real camera files.

// Every file of the corpus: tarvo's output parses as JSON, and every key it
// prints has the value `exiftool -j -n` prints for that file.
TEST(JsonCorpus, EveryKeyHasExifToolsValue)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    if (!tu::haveTool("python3")) GTEST_SKIP() << "python3 not installed";
    std::vector<std::string> args = {"-j", "-q", "--"};
    // All files go into a single run, so this also checks that the separators between many objects
    // give one valid array.
    args.insert(args.end(), files.begin(), files.end());
    tu::Run mine = tu::tarvo(args);
    // The exit status is not checked, because a file that cannot be read gives an error object and
    // a nonzero status without being a failure here.
    ASSERT_NE(mine.out, "");
    std::vector<std::string> et = {"exiftool", "-j", "-n", "-q", "-q", "--"};
    et.insert(et.end(), files.begin(), files.end());
    tu::Run theirs = tu::run(et);
    ASSERT_NE(theirs.out, "") << theirs.err;
    tu::TempDir dir;
    tu::writeText(dir / "tarvo.json", mine.out);
    tu::writeText(dir / "exiftool.json", theirs.out);
    tu::Run check = tu::run({"python3", JsonCheck, dir / "tarvo.json", dir / "exiftool.json"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // One object per file, whether it could be read or not.
    size_t objects = 0;
    // Starting the next search one character after the last match keeps the loop from finding the
    // same key again.
    for (size_t p = 0; (p = mine.out.find("\n  \"SourceFile\": ", p)) != std::string::npos; p++) objects++;
    EXPECT_EQ(objects, files.size());
}

}  // namespace

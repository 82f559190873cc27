// Header edits and the write-back, through the built program: comments,
// deletions, the Exif transfer, filters, the write-back's care for the
// picture (permissions, time, failed writes, unwritable directories, long
// names), commands run over files, and the thumbnail regeneration.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace drv {
// test_cli.cpp: tarvo with a file-size limit and/or as the user nobody.
tu::Run tarvoLimited(const std::vector<std::string> &args, const std::string &cwd,
                     long fileSizeLimit, bool asNobody);
}  // namespace drv

namespace {

using fx::Bytes;

// The APP0 segment the writer puts in front of a list that does not start
// with APP0 or APP1.
const Bytes kJfif = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                     0x01, 0x01, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

// The segments of a marker stream after SOI, each with its FF and marker,
// up to and including SOS; the last element is everything after SOS.
std::vector<Bytes> segmentsOf(const Bytes &file)
{
    // Offset 2 skips SOI, which has no length field. From there each segment is FF, marker, a
    // two-byte big-endian length and the payload.
    std::vector<Bytes> out;
    size_t p = 2;
    while (p + 4 <= file.size()) {
        // The length counts its own two bytes but not the FF and marker before it, so a segment
        // takes 2 + len bytes. kJfif shows it: its length is 0x0010 = 16 and the array holds 18
        // bytes.
        size_t len = size_t(file[p + 2]) << 8 | file[p + 3];
        out.emplace_back(file.begin() + long(p), file.begin() + long(p + 2 + len));
        int marker = file[p + 1];
        p += 2 + len;
        // The compressed data after SOS has no length fields, so walking on would read picture
        // data as headers.
        if (marker == 0xDA) break;
    }
    // The tail is added even when it is empty or no SOS was met, so the result always has at least
    // one element and the last one is never a header segment.
    out.emplace_back(file.begin() + long(p), file.end());
    return out;
}

// Without soi() the builder holds just this one segment, so the result can be joined with others
// through fx::cat or compared with one element of segmentsOf().
Bytes comSegment(const std::string &text) { return fx::Jpeg().com(text).b; }

// The picture part (tables, frame, scan, EOI) of a w x h image.
Bytes picture(int w, int h) { return fx::Jpeg().image(w, h).b; }

// The list starts with a COM segment and has no APP0, so the fixture also tells whether tarvo
// wrote the file: an untouched file still equals withComment(), a rewritten one equals written()
// with kJfif in front.
Bytes withComment(const std::string &text, int w = 16, int h = 8)
{
    return fx::Jpeg().soi().com(text).image(w, h).b;
}

// What the writer makes of a file without Exif whose list holds `headers`
// in front of the picture.
Bytes written(const Bytes &headers, int w = 16, int h = 8)
{
    return fx::cat({fx::Jpeg().soi().b, kJfif, headers, picture(w, h)});
}

// An Exif block with a camera model, a date and, when given, a thumbnail at
// its end.
Bytes exifTiff(const std::string &model, const Bytes &thumb = {})
{
    // True selects the Motorola byte order. The tags are Make, Model and DateTime of IFD0.
    fx::Exif e(true);
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.ascii(ifd0, 0x0110, model);
    e.ascii(ifd0, 0x0132, "2004:05:06 07:08:09");
    if (!thumb.empty()) {
        // A thumbnail belongs to the second directory, IFD1, which readers reach only through the
        // link that next() puts into IFD0.
        int ifd1 = e.ifd();
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, thumb);
    }
    return e.tiff();
}

// An empty comment means no COM segment at all, not an empty one. Because the list starts with
// APP1, a rewrite adds no kJfif, and the expected bytes after an edit are built without it.
Bytes withExif(const std::string &model, int w, int h, const std::string &comment = "",
               const Bytes &thumb = {})
{
    fx::Jpeg j;
    j.soi().app1Exif(exifTiff(model, thumb));
    if (!comment.empty()) j.com(comment);
    j.image(w, h);
    return j.b;
}

using tu::listDir;

struct timespec mtimeOf(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mtim;
}

// Access and modification time get the same value. Call it after the last write to the file, since
// writing sets the modification time again.
void setTimes(const std::string &path, time_t sec, long nsec)
{
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// A comment edit: a fixture, the arguments, the exact expected output and
// the bytes of a.jpg afterwards.
struct EditRow {
    // Names the row in the failure messages, as all rows of a test share the same checks.
    const char *what;
    Bytes before;
    std::vector<std::string> args;   // a.jpg is appended
    // Both streams are compared whole, so an unexpected extra message fails the row as much as a
    // missing one.
    std::string out, err;
    Bytes after;
    // Pairs of file name and text, written beside a.jpg before the run. The default lets rows
    // without input files leave it out.
    std::vector<std::pair<std::string, std::string>> files = {};   // extra input files
};

// Every row must end with status 0, so an edit that is expected to fail needs a test of its own.
// The checks do not abort, and a failing row does not hide the ones after it.
void runEditRows(const std::vector<EditRow> &rows)
{
    for (const EditRow &row : rows) {
        // A fresh directory for each row keeps rows independent: no comment file or edited picture
        // is carried over to the next one.
        tu::TempDir dir;
        tu::writeFile(dir / "a.jpg", row.before);
        for (const auto &f : row.files) tu::writeText(dir / f.first, f.second);
        std::vector<std::string> args = row.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << row.what;
        EXPECT_EQ(r.out, row.out) << row.what;
        EXPECT_EQ(r.err, row.err) << row.what;
        EXPECT_EQ(tu::readFile(dir / "a.jpg"), row.after) << row.what;
        // The name a.jpg.t must not appear as a by-product of the write-back.
        EXPECT_FALSE(tu::exists(dir / "a.jpg.t")) << row.what;
    }
}

}  // namespace

//--------------------------------------------------------------------------
TEST(EditComment, ReplaceInsertAndMessages)
{
    const std::string longText(1500, 'L');
    const std::string fileText(5000, 'F');
    // A new comment goes after the leading APP0/APP1 segments: here, first.
    const Bytes inserted = written(comSegment("new"));
    runEditRows({
        {"-cl replaces the comment", withComment("old"), {"-cl", "new"}, "Modified: a.jpg\n", "",
         written(comSegment("new"))},
        {"-q drops the message", withComment("old"), {"-q", "-cl", "new"}, "", "", written(comSegment("new"))},
        {"-cl with the same text", withComment("same"), {"-cl", "same"}, "Comment not modified\n", "",
         withComment("same")},
        {"-cl on a file without comment", fx::Jpeg().soi().image(16, 8).b, {"-cl", "new"},
         "Modified: a.jpg\n", "", inserted},
        {"-cl with an empty text and no comment", fx::Jpeg().soi().image(16, 8).b, {"-cl", ""},
         "Comment not modified\n", "", fx::Jpeg().soi().image(16, 8).b},
        {"-cl with an empty text", withComment("old"), {"-cl", ""}, "Modified: a.jpg\n", "",
         written(comSegment(""))},
        {"a long comment is truncated, then replaced", withComment(longText), {"-cl", "x"},
         "Modified: a.jpg\n", "Truncating comment at 1000 chars\n", written(comSegment("x"))},
        {"a long literal keeps 1000 characters", withComment("old"), {"-cl", std::string(1200, 'c')},
         "Modified: a.jpg\n", "Comment cut to 1000 characters\n", written(comSegment(std::string(1000, 'c')))},
        {"a literal of 1000 characters is whole", withComment("old"), {"-cl", std::string(1000, 'c')},
         "Modified: a.jpg\n", "", written(comSegment(std::string(1000, 'c')))},
        {"-ci reads at most 999 bytes", withComment("old"), {"-ci", "c.txt"}, "Modified: a.jpg\n",
         "Comment cut to 999 characters\n", written(comSegment(std::string(999, 'F'))), {{"c.txt", fileText}}},
        {"-ci of 999 bytes is whole", withComment("old"), {"-ci", "c.txt"}, "Modified: a.jpg\n", "",
         written(comSegment(std::string(999, 'F'))), {{"c.txt", std::string(999, 'F')}}},
        {"-ci with &i", withComment("old"), {"-ci", "&i.txt"}, "Modified: a.jpg\n", "",
         written(comSegment("from file")), {{"a.jpg.txt", "from file"}}},
        {"-ci wins over -cl", withComment("old"), {"-cl", "lit", "-ci", "c.txt"}, "Modified: a.jpg\n", "",
         written(comSegment("file")), {{"c.txt", "file"}}},
        {"the deletion comes after the comment step", withComment("same"), {"-dc", "-cl", "same"},
         "Comment not modified\nModified: a.jpg\n", "", written({})},
    });
}

// A comment file of -ci that cannot be read (missing, a FIFO, a folder) is
// an error of the picture, which is left as it is (its other edits too);
// the run goes on with the next file.
TEST(EditComment, UnreadableCommentFileIsAnErrorOfTheFile)
{
    const Bytes before = withComment("old");
    for (const char *kind : {"missing", "fifo", "folder"}) {
        SCOPED_TRACE(kind);
        tu::TempDir dir;
        tu::writeFile(dir / "a.jpg", before);
        tu::writeFile(dir / "b.jpg", before);
        tu::writeText(dir / "b.jpg.txt", "new");
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(mkfifo((dir / "a.jpg.txt").c_str(), 0644), 0);
        } else if (std::string(kind) == "folder") {
            ASSERT_EQ(mkdir((dir / "a.jpg.txt").c_str(), 0755), 0);
        }
        tu::Run r = tu::tarvo({"-dc", "-ci", "&i.txt", "a.jpg", "b.jpg"}, dir.path);
        EXPECT_EQ(r.out, "Modified: b.jpg\n");
        EXPECT_EQ(r.err, "Error : Could not open 'a.jpg.txt'\nin file 'a.jpg'\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
    }
}

TEST(EditComment, EditorRunsOnTheTextFile)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withComment("old text"));
    tu::Run r = tu::tarvo({"-ce", "a.jpg"}, dir.path, {"EDITOR=sed -i s/old/new/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), written(comSegment("new text")));
    EXPECT_FALSE(tu::exists(dir / "a.jpg.txt"));

    // A text longer than a comment may be is cut, with a word.
    tu::writeFile(dir / "b.jpg", withComment("old text"));
    r = tu::tarvo({"-ce", "b.jpg"}, dir.path, {"EDITOR=sed -i s/old.*/" + std::string(1200, 'w') + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Comment cut to 999 characters\n");
    EXPECT_EQ(tu::readFile(dir / "b.jpg"), written(comSegment(std::string(999, 'w'))));
}

TEST(EditComment, SaveComment)
{
    tu::TempDir dir;
    const Bytes before = withComment("kept\r\ntext");
    tu::writeFile(dir / "a.jpg", before);
    tu::writeFile(dir / "b.jpg", fx::Jpeg().soi().image(16, 8).b);

    // -cs alone: the comment's exact bytes; the file is not written.
    tu::Run r = tu::tarvo({"-cs", "&i.txt", "a.jpg", "b.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("File 'b.jpg' contains no comment section\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Modified"), std::string::npos);
    EXPECT_EQ(tu::readFile(dir / "a.jpg.txt"), fx::str("kept\r\ntext"));
    EXPECT_FALSE(tu::exists(dir / "b.jpg.txt"));
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);

    // With -cl the new comment is saved.
    r = tu::tarvo({"-cl", "fresh", "-cs", "c.txt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
    EXPECT_EQ(tu::readFile(dir / "c.txt"), fx::str("fresh"));

    // "-": standard output, as for -st; no file of that name.
    r = tu::tarvo({"-q", "-cl", "to the pipe", "-cs", "-", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "to the pipe");
    EXPECT_FALSE(tu::exists(dir / "-"));

    // A comment file that cannot be created.
    r = tu::tarvo({"-cs", "nodir/c.txt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error : Could not write comment file\nin file 'a.jpg'\n");
}

//--------------------------------------------------------------------------
TEST(EditDelete, DeletionsRemoveEveryCopy)
{
    // The copies of a kind carry different contents (Cam and Copy, 8BIM and second, note and
    // second note), so the expected lists show which copy was removed and not just how many.
    const Bytes exif = fx::Jpeg().app1Exif(exifTiff("Cam")).b;
    const Bytes exif2 = fx::Jpeg().app1Exif(exifTiff("Copy")).b;
    // XMP shares the marker 0xE1 with Exif and is told apart by its payload. The explicit length
    // is needed because of the NUL inside: 28 characters of name, the NUL and 4 characters of
    // "<x/>" make 33.
    const Bytes xmp = fx::Jpeg().segment(0xE1, fx::str(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33))).b;
    const Bytes jfif = fx::Jpeg().jfif().b;
    const Bytes iptc = fx::Jpeg().segment(0xED, fx::str("Photoshop 3.0\0" "8BIM")).b;
    const Bytes iptc2 = fx::Jpeg().segment(0xED, fx::str("Photoshop 3.0\0" "second")).b;
    const Bytes app2 = fx::Jpeg().segment(0xE2, fx::str("ICC_PROFILE")).b;
    // The length is given for the same reason: 5 letters and 7 more bytes make 12. Decoders take
    // the colour transform from this segment, so dropping it could change how the picture looks.
    const Bytes adobe = fx::Jpeg().segment(0xEE, fx::str(std::string("Adobe\0\x64\0\0\0\0\1", 12))).b;
    const Bytes com = comSegment("note"), com2 = comSegment("second note");
    const Bytes soi = fx::Jpeg().soi().b;
    const Bytes pic = picture(16, 8);
    // Exif comes first here, so deletions that keep it need no kJfif, while -de and -purejpg
    // expose a list that does.
    const Bytes full = fx::cat({soi, exif, iptc, app2, com, iptc2, pic});
    // This list already starts with APP0, so no deletion adds kJfif to it.
    const Bytes rich = fx::cat({soi, jfif, exif, xmp, iptc, app2, com, exif2, iptc2, adobe, com2, pic});
    // Each expected list is the fixture minus the removed segments, in unchanged order. With
    // nothing to delete there is no message and no rewrite. -di takes the first APP13 segment and
    // leaves iptc2 in both fixtures, while -purejpg drops both; combined with -di it gives the
    // same result in either order. The last row shows that a list starting with the Adobe segment
    // gets no kJfif.
    runEditRows({
        {"-dc", full, {"-dc"}, "Modified: a.jpg\n", "", fx::cat({soi, exif, iptc, app2, iptc2, pic})},
        {"-de", full, {"-de"}, "Modified: a.jpg\n", "", fx::cat({soi, kJfif, iptc, app2, com, iptc2, pic})},
        {"-di removes only the first IPTC", full, {"-di"}, "Modified: a.jpg\n", "",
         fx::cat({soi, exif, app2, com, iptc2, pic})},
        {"-du", full, {"-du"}, "Modified: a.jpg\n", "", fx::cat({soi, exif, iptc, com, iptc2, pic})},
        {"-purejpg leaves no IPTC", full, {"-purejpg"}, "Modified: a.jpg\n", "", fx::cat({soi, kJfif, pic})},
        {"-dc without comment", fx::cat({soi, exif, pic}), {"-dc"}, "", "", fx::cat({soi, exif, pic})},
        {"-de without Exif", withComment("c"), {"-de", "-di"}, "", "", withComment("c")},
        {"-de on XMP alone", fx::cat({soi, xmp, pic}), {"-de"}, "", "", fx::cat({soi, xmp, pic})},
        // With every kind of segment: each deletion takes all copies of its
        // kind and nothing else.
        {"-dc takes every comment", rich, {"-dc"}, "Modified: a.jpg\n", "",
         fx::cat({soi, jfif, exif, xmp, iptc, app2, exif2, iptc2, adobe, pic})},
        {"-de takes every Exif copy and keeps XMP", rich, {"-de"}, "Modified: a.jpg\n", "",
         fx::cat({soi, jfif, xmp, iptc, app2, com, iptc2, adobe, com2, pic})},
        {"-di", rich, {"-di"}, "Modified: a.jpg\n", "",
         fx::cat({soi, jfif, exif, xmp, app2, com, exif2, iptc2, adobe, com2, pic})},
        {"-du takes XMP, keeps the Adobe segment", rich, {"-du"}, "Modified: a.jpg\n", "",
         fx::cat({soi, jfif, exif, iptc, com, exif2, iptc2, adobe, com2, pic})},
        {"-purejpg", rich, {"-purejpg"}, "Modified: a.jpg\n", "", fx::cat({soi, jfif, adobe, pic})},
        {"-di -purejpg", rich, {"-di", "-purejpg"}, "Modified: a.jpg\n", "", fx::cat({soi, jfif, adobe, pic})},
        {"-purejpg -di", rich, {"-purejpg", "-di"}, "Modified: a.jpg\n", "", fx::cat({soi, jfif, adobe, pic})},
        {"-purejpg on CMYK without APP0", fx::cat({soi, adobe, com, pic}), {"-purejpg"}, "Modified: a.jpg\n", "",
         fx::cat({soi, adobe, pic})},
    });
}

// A Photoshop resource block holding IPTC data sets, split over two APP13
// segments the way writers split a block larger than one segment: the
// second goes on in the middle of the first resource. Adobe_CM is an APP13
// segment of another kind.
struct Photoshop {
    Bytes first, second, adobeCm;
    Photoshop()
    {
        Bytes iptc;
        for (int i = 0; i < 3; i++) {
            const std::string caption = "caption number " + std::to_string(i);
            iptc = fx::cat({iptc, {0x1C, 0x02, 0x78}, fx::be16(unsigned(caption.size())), fx::str(caption)});
        }
        const Bytes header = fx::str(std::string("Photoshop 3.0\0", 14));
        const Bytes resource = fx::cat({fx::str("8BIM"), fx::be16(0x0404), {0, 0}, fx::be32(uint32_t(iptc.size())), iptc});
        const size_t cut = 20;
        first = fx::Jpeg().segment(0xED, fx::cat({header, Bytes(resource.begin(), resource.begin() + cut)})).b;
        second = fx::Jpeg().segment(0xED, fx::cat({header, Bytes(resource.begin() + cut, resource.end())})).b;
        adobeCm = fx::Jpeg().segment(0xED, fx::cat({fx::str("Adobe_CM"), {0, 1, 2, 3}})).b;
    }
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// -di takes the whole Photoshop block, however many segments it fills, and
// nothing else: no fragment is left for a reader to find broken.
TEST(EditDelete, IptcHolderGoesWholeOtherApp13Stays)
{
    const Photoshop ps;
    const Bytes soi = fx::Jpeg().soi().b;
    const Bytes exif = fx::Jpeg().app1Exif(exifTiff("Cam")).b;
    const Bytes com = comSegment("note");
    const Bytes pic = picture(16, 8);
    const Bytes split = fx::cat({soi, exif, ps.first, ps.second, com, pic});
    const Bytes withCm = fx::cat({soi, exif, ps.adobeCm, ps.first, ps.second, com, pic});
    runEditRows({
        {"a block over two segments", split, {"-di"}, "Modified: a.jpg\n", "", fx::cat({soi, exif, com, pic})},
        {"Adobe_CM stays", withCm, {"-di"}, "Modified: a.jpg\n", "", fx::cat({soi, exif, ps.adobeCm, com, pic})},
        {"Adobe_CM alone is no IPTC", fx::cat({soi, exif, ps.adobeCm, pic}), {"-di"}, "", "",
         fx::cat({soi, exif, ps.adobeCm, pic})},
        {"-purejpg still takes every APP13", withCm, {"-purejpg"}, "Modified: a.jpg\n", "", fx::cat({soi, kJfif, pic})},
    });
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
    // ExifTool's checks find in the result what they find in the same file
    // made without any Photoshop segment, and the split block itself reads
    // as the three data sets.
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", split);
    tu::writeFile(dir / "none.jpg", fx::cat({soi, exif, com, pic}));
    tu::Run before = tu::run({"exiftool", "-a", "-s3", "-IPTC:Caption-Abstract", dir / "a.jpg"});
    EXPECT_EQ(before.out, "caption number 0\ncaption number 1\ncaption number 2\n");
    ASSERT_EQ(tu::tarvo({"-di", "a.jpg"}, dir.path).status, 0);
    const std::vector<std::string> validate = {"exiftool", "-validate", "-warning", "-a", "-s3", "-IPTC:All"};
    tu::Run after = tu::run(plus(validate, {dir / "a.jpg"}));
    tu::Run clean = tu::run(plus(validate, {dir / "none.jpg"}));
    EXPECT_EQ(after.out, clean.out);
}

//--------------------------------------------------------------------------
// A file written under a given name (-cs, -st, a -n result) that would be
// the picture itself, by any spelling of its name or through another hard
// link of it, is refused: the picture keeps its bytes and its name.
TEST(EditWriteBack, OutputsThatAreThePictureAreRefused)
{
    const Bytes file = withExif("Cam", 16, 8, "the comment", fx::tinyJpeg(8, 8, 1));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *out, *err;   // out: null for the report that -cs alone prints
        int status;
    } cases[] = {
        {"-cs &i", {"-cs", "&i"}, nullptr, "Error : Could not write comment file\nin file 'a.jpg'\n", 1},
        {"-cs ./&i", {"-cs", "./&i"}, nullptr, "Error : Could not write comment file\nin file 'a.jpg'\n", 1},
        {"-cs through a hard link", {"-cs", "2004.jpg"}, nullptr, "Error : Could not write comment file\nin file 'a.jpg'\n", 1},
        {"-st ./&i", {"-st", "./&i"}, "", "Error : Could not write thumbnail file\nin file 'a.jpg'\n", 1},
        {"-st through a hard link", {"-st", "2004.jpg"}, "", "Error : Could not write thumbnail file\nin file 'a.jpg'\n", 1},
        {"-nf to another spelling of its name", {"-nf./%f"}, "", "", 0},
        {"-nf to its other hard link", {"-nf%Y"}, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tu::TempDir dir;
        tu::writeFile(dir / "a.jpg", file);
        ASSERT_EQ(link((dir / "a.jpg").c_str(), (dir / "2004.jpg").c_str()), 0);
        std::vector<std::string> args = c.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(tu::readFile(dir / "a.jpg"), file);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"2004.jpg", "a.jpg"}));
    }
}

//--------------------------------------------------------------------------
TEST(EditWriteBack, KeepsPermissionsAndTime)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withComment("old"));
    // Created before the run so that a write-back using this name would overwrite or remove it.
    tu::writeText(dir / "a.jpg.t", "stale backup");
    // An unusual mode: a file newly created under a common umask would not get 0604 by chance, so
    // the check below proves that the mode was carried over.
    chmod((dir / "a.jpg").c_str(), 0604);
    // The nanoseconds are set too, so a write-back that restores whole seconds only is caught.
    setTimes(dir / "a.jpg", 1000000000, 123456789);
    tu::Run r = tu::tarvo({"-cl", "new", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // The times have to be taken before readFile() below, because reading the picture may update
    // its access time.
    ASSERT_EQ(stat((dir / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), written(comSegment("new")));
    // No backup name is used: a file of that name is someone else's.
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "a.jpg.t"}));
    EXPECT_EQ(tu::readFile(dir / "a.jpg.t"), fx::str("stale backup"));
}

TEST(EditWriteBack, FailedWriteRestoresTheOriginal)
{
    tu::TempDir dir;
    const Bytes before = withComment("old", 64, 64);
    tu::writeFile(dir / "a.jpg", before);
    tu::writeFile(dir / "b.jpg", withComment("b"));
    setTimes(dir / "a.jpg", 1000000000, 0);
    // Writes past 100 bytes fail with EFBIG.
    ASSERT_GT(before.size(), 200u);
    tu::Run r = drv::tarvoLimited({"-cl", "a much longer comment than before", "a.jpg", "b.jpg"},
                                  dir.path, 100, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error : Could not write file, original restored\nin file 'a.jpg'\n");
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
    EXPECT_EQ(mtimeOf(dir / "a.jpg").tv_sec, 1000000000);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(tu::readFile(dir / "b.jpg"), withComment("b"));   // the run stopped
}

TEST(EditWriteBack, UnwritableDirectoryLeavesFileUntouched)
{
    if (geteuid() != 0 && access("/", W_OK) == 0) GTEST_SKIP() << "cannot drop write permission";
    tu::TempDir dir;
    mkdir((dir / "ro").c_str(), 0755);
    const Bytes before = withComment("old");
    tu::writeFile(dir / "ro/a.jpg", before);
    chmod((dir / "ro/a.jpg").c_str(), 0666);
    chmod((dir / "ro").c_str(), 0555);
    chmod(dir.path.c_str(), 0755);
    tu::Run r = drv::tarvoLimited({"-cl", "new", "ro/a.jpg"}, dir.path, -1, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error : Could not open file for write\nin file 'ro/a.jpg'\n");
    EXPECT_EQ(tu::readFile(dir / "ro/a.jpg"), before);
    EXPECT_EQ(listDir(dir / "ro"), std::vector<std::string>{"a.jpg"});
}

TEST(EditWriteBack, LongNamesAreEditedBuiltNamesMustFit)
{
    tu::TempDir dir;
    // A name part of 255 characters: the temporary beside it gets a shorter
    // one.
    const std::string name = std::string(251, 'n') + ".jpg";
    const Bytes before = withComment("old");
    tu::writeFile(dir / name, before);
    tu::Run r = tu::tarvo({"-cl", "new", name}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tu::readFile(dir / name), written(comSegment("new")));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{name});

    // A pattern whose result is longer than 255 characters.
    tu::writeFile(dir / "a.jpg", before);
    // The pattern grows to 250 + 5 for "a.jpg" + 4 for ".txt" = 259 characters. It is refused with
    // a message of its own instead of being cut.
    r = tu::tarvo({"-cs", std::string(250, 'p') + "&i.txt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error : Name too long\nin file 'a.jpg'\n");
    // Exactly 255 is allowed.
    r = tu::tarvo({"-cs", std::string(245, 'p') + "&i.txt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tu::exists(dir / (std::string(245, 'p') + "a.jpg.txt")));
}

//--------------------------------------------------------------------------
TEST(EditPipeline, FiltersAndCounting)
{
    tu::TempDir dir;
    tu::writeFile(dir / "land.jpg", withComment("c", 16, 8));
    tu::writeFile(dir / "port.jpg", withComment("c", 8, 16));
    tu::writeFile(dir / "square.jpg", withComment("c", 16, 16));
    tu::writeFile(dir / "exif.jpg", withExif("PowerShot S40", 16, 8, "c"));
    tu::writeText(dir / "text.jpg", "not a picture");
    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> files;
        // The names in the order of processing, each followed by a space, as the loop below
        // collects them.
        std::string modified;   // the Modified: lines
        int status;
    };
    // A square passes both shape filters. -model looks for a part of the name and minds the case:
    // "Shot" is found in "PowerShot S40", "shot" is not, and an empty text lets even a file
    // without Exif pass. The status is 1 when no file got through, and also when one file was in
    // error although another was edited.
    const std::vector<Case> cases = {
        {{"-orp"}, {"land.jpg", "port.jpg", "square.jpg"}, "port.jpg square.jpg ", 0},
        {{"-orl"}, {"land.jpg", "port.jpg", "square.jpg"}, "land.jpg square.jpg ", 0},
        {{"-orp"}, {"land.jpg"}, "", 1},
        {{"-exonly"}, {"land.jpg", "exif.jpg"}, "exif.jpg ", 0},
        {{"-model", "Shot"}, {"land.jpg", "exif.jpg"}, "exif.jpg ", 0},
        {{"-model", "shot"}, {"land.jpg", "exif.jpg"}, "", 1},
        {{"-model", ""}, {"land.jpg", "exif.jpg"}, "land.jpg exif.jpg ", 0},
        {{}, {"text.jpg", "land.jpg"}, "land.jpg ", 1},   // a file that is no JPEG is an error
        {{}, {"text.jpg"}, "", 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.filter;
        args.insert(args.end(), {"-cl", "x"});
        args.insert(args.end(), c.files.begin(), c.files.end());
        tu::Run r = tu::tarvo(args, dir.path);
        std::string got;
        size_t p = 0;
        // "Modified: " has 10 characters, so the name starts at p + 10 and ends before the newline
        // at e. The line "Modified: port.jpg" adds "port.jpg " to got. Going on from e keeps the
        // search from finding the same line again.
        while ((p = r.out.find("Modified: ", p)) != std::string::npos) {
            size_t e = r.out.find('\n', p);
            got += r.out.substr(p + 10, e - p - 10) + " ";
            p = e;
        }
        std::string what = (c.filter.empty() ? "" : c.filter[0]) + " " + c.files[0];
        EXPECT_EQ(got, c.modified) << what;
        EXPECT_EQ(r.status, c.status) << what;
        // Restore the comments for the next case.
        tu::writeFile(dir / "land.jpg", withComment("c", 16, 8));
        // Without this the next case would find the text x already in place, and -cl would report
        // no modification for files that passed the filter.
        tu::writeFile(dir / "port.jpg", withComment("c", 8, 16));
        tu::writeFile(dir / "square.jpg", withComment("c", 16, 16));
        tu::writeFile(dir / "exif.jpg", withExif("PowerShot S40", 16, 8, "c"));
    }
}

// -orp and -orl judge the picture as shown: an Orientation of 5 to 8 turns
// the stored 16 x 8 (landscape) pixels into a portrait.
TEST(EditPipeline, ShapeFiltersReadTheOrientation)
{
    tu::TempDir dir;
    // The tag value is stored in the byte order of the block, so both orders have to lead to the
    // same decision.
    for (bool mm : {false, true}) {
        // 0 stands for a block without the tag, 1 to 8 are the values Exif defines, and 9 lies
        // outside them. The first and the last have to count as not turned.
        for (int orientation = 0; orientation <= 9; orientation++) {
            SCOPED_TRACE(std::to_string(orientation) + (mm ? " motorola" : " intel"));
            fx::Exif e(mm);
            int ifd0 = e.ifd();
            if (orientation) e.shorts(ifd0, 0x0112, {unsigned(orientation)});
            tu::writeFile(dir / "a.jpg", fx::Jpeg().soi().app1Exif(e.tiff()).image(16, 8).b);
            bool turned = orientation >= 5 && orientation <= 8;
            // The size in the report stays the stored 16x8 even for a turned picture; only the
            // filter's decision follows the Orientation. As the picture is not square, exactly one
            // of the two runs lets it through.
            tu::Run p = tu::tarvo({"-c", "-se", "-orp", "a.jpg"}, dir.path);
            tu::Run l = tu::tarvo({"-c", "-se", "-orl", "a.jpg"}, dir.path);
            EXPECT_EQ(p.out, turned ? "\"a.jpg\" 16x8\n" : "");
            EXPECT_EQ(l.out, turned ? "" : "\"a.jpg\" 16x8\n");
            EXPECT_EQ(p.status, turned ? 0 : 1);
            EXPECT_EQ(l.status, turned ? 1 : 0);
        }
    }
}

TEST(EditPipeline, ReadOnlyFiles)
{
    tu::TempDir dir;
    // The runs below are made as nobody, who has to create t.jpg and c.txt here.
    chmod(dir.path.c_str(), 0777);
    // The thumbnail is a complete small JPEG, so the saved file can be compared with it byte for
    // byte.
    const Bytes thumb = fx::tinyJpeg(8, 8, 1);
    tu::writeFile(dir / "ro.jpg", withExif("Cam", 16, 8, "note", thumb));
    chmod((dir / "ro.jpg").c_str(), 0444);
    // An edit is refused; saving the thumbnail or the comment is not.
    tu::Run r = drv::tarvoLimited({"-dc", "ro.jpg"}, dir.path, -1, true);
    EXPECT_EQ(r.out, "Skipping readonly file 'ro.jpg'\n");
    // The skipped file does not count as processed, and it was the only one.
    EXPECT_EQ(r.status, 1);
    r = drv::tarvoLimited({"-st", "t.jpg", "-cs", "c.txt", "ro.jpg"}, dir.path, -1, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Created: 't.jpg'\n");
    EXPECT_EQ(tu::readFile(dir / "t.jpg"), thumb);
    EXPECT_EQ(tu::readFile(dir / "c.txt"), fx::str("note"));
}

// Who may change a file is answered as access(W_OK) answers it, for the
// user running tarvo: the owner by the owner's write bit, others through
// the group and other bits (and ACLs), root whatever the bits, and nobody
// when the file is immutable.
TEST(EditPipeline, ReadOnlyAsAccessAnswers)
{
    const bool root = geteuid() == 0;
    if (!root) std::cout << "[ SKIPPED  ] other users' files: the tests do not run as root\n";
    struct Case {
        const char *what;
        bool asNobody;
        bool ownedByNobody;
        mode_t mode;
        bool immutable;
        bool refused;
        bool ownerLost;   // the edit would give the file to the user who runs it
    } cases[] = {
        {"own file", true, true, 0644, false, false, false},
        {"own file without write bit", true, true, 0444, false, true, false},
        {"another's, writable by all", true, false, 0666, false, false, true},
        {"another's, not writable", true, false, 0644, false, true, false},
        {"root, no write bit", false, false, 0444, false, false, false},
        {"immutable", false, false, 0644, true, true, false},
    };
    const Bytes file = withExif("Cam", 16, 8, "note", fx::tinyJpeg(8, 8, 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without root the user running tarvo owns every file it makes.
        if (!root && (!c.asNobody || !c.ownedByNobody)) continue;
        tu::TempDir dir;
        chmod(dir.path.c_str(), 0777);
        tu::writeFile(dir / "a.jpg", file);
        if (root && c.ownedByNobody) {
            ASSERT_EQ(chown((dir / "a.jpg").c_str(), 65534, 65534), 0);
        }
        chmod((dir / "a.jpg").c_str(), c.mode);
        if (c.immutable && tu::run({"chattr", "+i", dir / "a.jpg"}, "").status != 0) {
            std::cout << "[ SKIPPED  ] chattr +i is not possible here\n";
            continue;
        }
        tu::Run r = drv::tarvoLimited({"-dc", "a.jpg"}, dir.path, -1, c.asNobody);
        if (c.immutable) tu::run({"chattr", "-i", dir / "a.jpg"}, "");
        if (c.ownerLost) {
            // Left alone: it keeps its owner, mode and contents.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error : Could not keep the owner of file, left unchanged\nin file 'a.jpg'\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(tu::readFile(dir / "a.jpg") == file);
            struct stat st;
            ASSERT_EQ(stat((dir / "a.jpg").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
            continue;
        }
        EXPECT_EQ(r.out, c.refused ? "Skipping readonly file 'a.jpg'\n" : "Modified: a.jpg\n") << r.err;
        EXPECT_EQ(r.status, c.refused ? 1 : 0);
        EXPECT_EQ(tu::readFile(dir / "a.jpg") == file, c.refused);
    }
}

TEST(EditPipeline, SaveThumbnail)
{
    tu::TempDir dir;
    const Bytes thumb = fx::tinyJpeg(8, 8, 1);
    tu::writeFile(dir / "a.jpg", withExif("Cam", 16, 8, "", thumb));
    mkdir((dir / "th").c_str(), 0755);
    // The &i stands for the picture's name, so the pattern becomes th/a.jpg; the directory has to
    // exist already, hence the mkdir above.
    tu::Run r = tu::tarvo({"-st", "th/&i", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Created: 'th/a.jpg'\n");
    EXPECT_EQ(tu::readFile(dir / "th/a.jpg"), thumb);
    // To standard output: the thumbnail's bytes and nothing else.
    r = tu::tarvo({"-st", "-", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0);
    // Comparing the whole output also shows that the "Created" message is not mixed into the
    // picture data.
    EXPECT_EQ(fx::str(r.out), thumb);
}

TEST(EditPipeline, TransferExifHeader)
{
    tu::TempDir dir;
    const Bytes donorExif = exifTiff("Donor");
    // The name follows from the pattern &i.src. The donor differs in picture size and comment too,
    // so anything taken over besides the Exif block would show in the result.
    tu::writeFile(dir / "a.jpg.src", withExif("Donor", 32, 32, "donor note"));
    tu::writeFile(dir / "a.jpg", withExif("Own", 16, 8, "own note"));
    tu::Run r = tu::tarvo({"-te", "&i.src", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
    // The donor's Exif block in the place of this file's own; everything
    // else stays.
    EXPECT_EQ(tu::readFile(dir / "a.jpg"),
              fx::Jpeg().soi().app1Exif(donorExif).com("own note").image(16, 8).b);

    const Bytes xmp = fx::str("http://ns.adobe.com/xap/1.0/");
    const Bytes iptc = fx::str("Photoshop 3.0\0" "8BIM");
    const Bytes noExif = fx::Jpeg().soi().com("no exif").image(32, 32).b;
    // In the first case the block goes right behind APP0 and before the XMP segment, although both
    // are APP1. In the second it keeps the place of the old block behind XMP. In the third the
    // list still starts with an APP1 segment, so no kJfif is added.
    struct Case {
        const char *what;
        Bytes donor, before, after;
    } cases[] = {
        {"no Exif of its own: the block goes after the leading APP0", withExif("Donor", 32, 32, "donor note"),
         fx::Jpeg().soi().jfif().segment(0xE1, xmp).segment(0xED, iptc).com("own").image(16, 8).b,
         fx::Jpeg().soi().jfif().app1Exif(donorExif).segment(0xE1, xmp).segment(0xED, iptc).com("own").image(16, 8).b},
        {"XMP first, Exif later", withExif("Donor", 32, 32),
         fx::Jpeg().soi().segment(0xE1, xmp).app1Exif(exifTiff("Own")).com("own").image(16, 8).b,
         fx::Jpeg().soi().segment(0xE1, xmp).app1Exif(donorExif).com("own").image(16, 8).b},
        {"a donor without Exif takes the file's away", noExif,
         fx::Jpeg().soi().app1Exif(exifTiff("Own")).segment(0xE1, xmp).com("own").image(16, 8).b,
         fx::Jpeg().soi().segment(0xE1, xmp).com("own").image(16, 8).b},
    };
    for (const Case &c : cases) {
        tu::writeFile(dir / "d.jpg", c.donor);
        tu::writeFile(dir / "t.jpg", c.before);
        r = tu::tarvo({"-q", "-te", "d.jpg", "t.jpg"}, dir.path);
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(tu::readFile(dir / "t.jpg"), c.after) << c.what;
    }

    // A donor that cannot be read: the file is dropped, the run goes on.
    tu::writeFile(dir / "b.jpg", withComment("b"));
    r = tu::tarvo({"-te", "none.jpg", "b.jpg"}, dir.path);
    // No transfer also means no edit: b.jpg keeps its bytes and nothing is printed to standard
    // output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tu::readFile(dir / "b.jpg"), withComment("b"));
}

//--------------------------------------------------------------------------
// Commands run over each file keep the header sections.
TEST(EditCommand, HeadersSurviveTheCommand)
{
    if (!tu::haveTool("jpegtran")) GTEST_SKIP() << "jpegtran not installed";
    tu::TempDir dir;
    const Bytes exif = fx::Jpeg().app1Exif(exifTiff("Cam")).b;
    tu::writeFile(dir / "a.jpg", withExif("Cam", 16, 8, "note"));
    tu::Run r = tu::tarvo({"-cmd", "jpegtran -rotate 90 &i > &o", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The output goes to a new file beside the picture, named after it.
    const std::string head = "Cmd:jpegtran -rotate 90 'a.jpg' > '.a.jpg.tarvo-";
    const std::string tail = ".jpg'\nModified: a.jpg\n";
    // Six characters between head and tail change from run to run. The size is checked first, so
    // the two substr() comparisons below cover everything except these six.
    ASSERT_EQ(r.out.size(), head.size() + 6 + tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(head.size() + 6), tail);
    Bytes after = tu::readFile(dir / "a.jpg");
    std::vector<Bytes> segs = segmentsOf(after);
    // jpegtran's JFIF header first (the output's APP0 is kept), then the
    // file's own sections.
    ASSERT_GE(segs.size(), 4u);
    // Index 0 of a segment is the FF, index 1 the marker code.
    EXPECT_EQ(segs[0][1], 0xE0);
    EXPECT_EQ(segs[1], exif);
    EXPECT_EQ(segs[2], comSegment("note"));
    tu::Run id = tu::run({"djpeg", "-pnm", dir / "a.jpg"});
    // The first 8 characters are the PNM header: "P6", a newline, then width and height. The
    // stored 16 x 8 has become 8 x 16.
    EXPECT_EQ(id.out.substr(0, 8), "P6\n8 16\n");   // turned
    // The command's output file has replaced the picture or been removed; none is left beside it.
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

TEST(EditCommand, FailingTheSecondFilterKeepsTheHeaders)
{
    if (!tu::haveTool("jpegtran")) GTEST_SKIP() << "jpegtran not installed";
    tu::TempDir dir;
    const Bytes exif = fx::Jpeg().app1Exif(exifTiff("Cam")).b;
    tu::writeFile(dir / "a.jpg", withExif("Cam", 16, 8, "note"));
    // Landscape before the command, portrait after it.
    tu::Run r = tu::tarvo({"-q", "-orl", "-cmd", "jpegtran -rotate 90 &i > &o", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);   // not counted
    std::vector<Bytes> segs = segmentsOf(tu::readFile(dir / "a.jpg"));
    ASSERT_GE(segs.size(), 4u);
    EXPECT_EQ(segs[0][1], 0xE0);
    EXPECT_EQ(segs[1], exif);
    EXPECT_EQ(segs[2], comSegment("note"));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

TEST(EditCommand, RemovedFileIsSkipped)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withComment("c"));
    // A command that deletes its picture is no error: no message follows, the file is just not
    // counted, which gives status 1.
    tu::Run r = tu::tarvo({"-q", "-cmd", "rm &i", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(tu::exists(dir / "a.jpg"));
}

//--------------------------------------------------------------------------
// Thumbnail regeneration through mogrify, on a copy of the file.
namespace {

// djpeg is needed too, since the tests compare decoded pixels around the mogrify run.
bool haveMogrify() { return tu::haveTool("mogrify") && tu::haveTool("djpeg"); }

std::string decoded(const std::string &path)
{
    tu::Run r = tu::run({"djpeg", "-pnm", path});
    // On failure the text of the error takes the place of the pixels, so a comparison with a good
    // picture fails and shows the cause.
    return r.status == 0 ? r.out : "djpeg failed: " + r.err;
}

// The picture's size from the frame header of a JPEG held in bytes.
std::pair<int, int> jpegSize(const Bytes &b)
{
    // The condition guarantees that p + 8, the last byte read below, lies inside the data. The
    // step to the next segment is made at the end of the body.
    for (size_t p = 2; p + 9 < b.size();) {
        // Anything but FF means that the walk has lost the segment borders. 0 x 0 is the answer
        // for this and for data without a frame header, such as an empty thumbnail.
        if (b[p] != 0xFF) return {0, 0};
        int m = b[p + 1];
        size_t len = size_t(b[p + 2]) << 8 | b[p + 3];
        // The frame headers for baseline, extended and progressive pictures. They store the height
        // at offset 5 before the width at offset 7, while the pair is returned with the width
        // first.
        if (m == 0xC0 || m == 0xC1 || m == 0xC2)
            return {b[p + 7] << 8 | b[p + 8], b[p + 5] << 8 | b[p + 6]};
        p += 2 + len;
    }
    return {0, 0};
}

// The Exif thumbnail as an independent reader sees it.
Bytes exifThumbnail(const std::string &path)
{
    tu::Run r = tu::run({"exiftool", "-b", "-ThumbnailImage", path});
    return fx::str(r.out);
}

}  // namespace

TEST(EditRegen, ThumbnailIsRebuiltAndPictureKept)
{
    if (!haveMogrify() || !tu::haveTool("exiftool")) GTEST_SKIP() << "mogrify/djpeg/exiftool missing";
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withExif("Cam", 128, 64, "", fx::tinyJpeg(8, 8, 1)));
    const std::string pixels = decoded(dir / "a.jpg");
    tu::Run r = tu::tarvo({"-rgt40", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
    EXPECT_EQ(decoded(dir / "a.jpg"), pixels);
    EXPECT_EQ(jpegSize(exifThumbnail(dir / "a.jpg")), std::make_pair(40, 20));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});

    // A picture smaller than the thumbnail size: never enlarged.
    tu::writeFile(dir / "a.jpg", withExif("Cam", 32, 16, "", fx::tinyJpeg(8, 8, 1)));
    r = tu::tarvo({"-rgt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jpegSize(exifThumbnail(dir / "a.jpg")), std::make_pair(32, 16));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

TEST(EditRegen, NothingWithoutThumbnail)
{
    if (!haveMogrify()) GTEST_SKIP() << "mogrify not installed";
    tu::TempDir dir;
    const Bytes before = withExif("Cam", 64, 32);
    tu::writeFile(dir / "a.jpg", before);
    // A missing thumbnail is not created and is no error; the status stays 0 and the file is not
    // rewritten.
    tu::Run r = tu::tarvo({"-rgt", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
}

TEST(EditRegen, FailingMogrifyLeavesTheFileWhole)
{
    tu::TempDir dir;
    const Bytes before = withExif("Cam", 64, 32, "", fx::tinyJpeg(8, 8, 1));
    tu::writeFile(dir / "a.jpg", before);
    // With this PATH mogrify cannot be found even where it is installed, so the test needs no
    // check for the tool.
    tu::Run r = tu::tarvo({"-rgt", "a.jpg"}, dir.path, {"PATH=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    // Text in front of "Error", such as a shell's own complaint about the missing command, varies
    // between systems and is cut off.
    EXPECT_EQ(r.err.substr(r.err.find("Error")), "Error : Unable to run 'mogrify' command\nin file 'a.jpg'\n");
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

TEST(EditRegen, HostileNamesReachMogrifyAsOneWord)
{
    if (!haveMogrify()) GTEST_SKIP() << "mogrify not installed";
    tu::TempDir dir;
    // The first name is full of shell syntax, including a newline. The others mean something to
    // ImageMagick: a leading dash marks an option, @ a list of files, a prefix with a colon a
    // format, %d a numbered series and [1] a frame of the picture. The last one would split at its
    // space.
    const std::vector<std::string> hostile = {
        "d '$(touch M1)`touch M2`;touch M3&x|touch M4\n-y\\\"",
        "-lead",
        "@list",
        "fmt:x",
        "p%d",
        "x[1]",
        "sp ace",
    };
    const Bytes before = withExif("Cam", 64, 32, "", fx::tinyJpeg(8, 8, 1));
    tu::writeFile(dir / "plain.jpg", before);
    tu::writeFile(dir / "abs.jpg", before);
    // An ordinary relative name and an absolute path go through the same run as the unusual ones.
    std::vector<std::string> args = {"-rgt32", "plain.jpg", dir / "abs.jpg"};
    for (const std::string &d : hostile) {
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        // The file name has its own leading dash, both kinds of quotes, a variable and backquotes,
        // so directory part and name part are each put to the test.
        const std::string file = d + "/-" + "a'\"$HOME;`x`.jpg";
        tu::writeFile(dir / file, before);
        args.push_back(file);
    }
    const std::string pixels = decoded(dir / "plain.jpg");
    tu::Run r = tu::tarvo(args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string &d : hostile) {
        const std::string file = d + "/-" + "a'\"$HOME;`x`.jpg";
        EXPECT_NE(tu::readFile(dir / file), before) << d;   // regenerated
        // All copies started with the same bytes, so one decoded reference serves for every file.
        EXPECT_EQ(decoded(dir / file), pixels) << d;
        EXPECT_EQ(listDir(dir / d).size(), 1u) << d;
    }
    EXPECT_NE(tu::readFile(dir / "abs.jpg"), before);
    EXPECT_EQ(decoded(dir / "abs.jpg"), pixels);
    // A shell acting on the first directory name would run touch and leave these files, either in
    // the working directory or in /tmp if the command ran there.
    for (const char *m : {"M1", "M2", "M3", "M4"}) {
        EXPECT_FALSE(tu::exists(dir / m)) << m;
        EXPECT_FALSE(tu::exists(std::string("/tmp/") + m)) << m;
    }
}

// Every edit over the corpus, with what it keeps: test_edit_lossless.cpp.

TEST(EditComment, EarlierChangeSilencesTheMessage)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withComment("same"));
    // The new Exif block (an earlier step) already changed the file.
    tu::Run r = tu::tarvo({"-mkexif", "-cl", "same", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // -cl with an unchanged text normally prints "Comment not modified"; here that line must be
    // missing, and the single "Modified" line covers the whole run.
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
}

//--------------------------------------------------------------------------
// Which report an edit or a read action leaves: compared with the plain
// reports of an identical copy, printed before any change.
TEST(EditPipeline, ReportSelection)
{
    tu::TempDir dir;
    const Bytes file = withExif("PowerShot S40", 16, 8, "note", fx::tinyJpeg(8, 8, 1));
    tu::writeFile(dir / "a.jpg", file);
    // The reports are compared as text, so the file's date has to be the same whenever the fixture
    // is written again.
    setTimes(dir / "a.jpg", 1100000000, 0);
    const std::string concise = tu::tarvo({"-c", "a.jpg"}, dir.path).out;
    const std::string full = tu::tarvo({"a.jpg"}, dir.path).out;
    // An empty reference would turn the cases built on it into weaker checks without anyone
    // noticing.
    ASSERT_FALSE(concise.empty());
    ASSERT_FALSE(full.empty());
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool suffixOnly;   // with -v the verbose lines come first
    };
    // An edit or a saved thumbnail drops the report unless -c or -v asks for one. -cs on its own
    // keeps the full report. Where a report is left, it comes before the action's message and
    // describes the file as it was.
    const std::vector<Case> cases = {
        {{"-cl", "x"}, "Modified: a.jpg\n", false},
        {{"-c", "-cl", "x"}, concise + "Modified: a.jpg\n", false},
        {{"-c", "-st", "t.jpg"}, concise + "Created: 't.jpg'\n", false},
        {{"-st", "t.jpg"}, "Created: 't.jpg'\n", false},
        {{"-cs", "c.txt"}, full, false},
        {{"-v", "-cl", "x"}, full + "Modified: a.jpg\n", true},
    };
    for (const Case &c : cases) {
        tu::writeFile(dir / "a.jpg", file);
        setTimes(dir / "a.jpg", 1100000000, 0);
        std::vector<std::string> args = c.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
        if (c.suffixOnly) {
            // Guards the subtraction below: with a shorter output the unsigned difference would
            // wrap around and substr() would throw.
            ASSERT_GE(r.out.size(), c.out.size());
            EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << c.args[0];
        } else {
            EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        }
    }
}

TEST(EditCommand, AutoRotateAndTagReset)
{
    if (!tu::haveTool("jpegtran") || !tu::haveTool("exiftool")) GTEST_SKIP() << "jpegtran/exiftool missing";
    tu::TempDir dir;
    // Fixtures made by this lambda differ in nothing but the Orientation value, which lets a
    // whole-file comparison prove that only the tag was reset.
    auto oriented = [](unsigned orientation) {
        fx::Exif e(true);
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x0110, "Cam");
        e.shorts(ifd0, 0x0112, {orientation});
        return fx::Jpeg().soi().app1Exif(e.tiff()).com("note").image(16, 8).b;
    };
    // 1 is upright; 6 and 8 ask for a quarter turn in opposite directions.
    tu::writeFile(dir / "a.jpg", oriented(6));
    tu::writeFile(dir / "b.jpg", oriented(1));
    tu::writeFile(dir / "c.jpg", oriented(8));
    tu::Run r = tu::tarvo({"-autorot", "a.jpg", "b.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
    EXPECT_EQ(tu::readFile(dir / "b.jpg"), oriented(1));   // upright already: untouched
    tu::Run tags = tu::run({"exiftool", "-s3", "-n", "-Orientation", "-Model", "-Comment", "-ImageWidth",
                            "-ImageHeight", dir / "a.jpg"});
    // Values only, one per line in the order requested. The tag is back to 1 and the stored 16 x 8
    // is now 8 x 16, so a viewer does not turn the picture a second time, while model and comment
    // are still there.
    EXPECT_EQ(tags.out, "1\nCam\nnote\n8\n16\n");

    // -norot only resets the tag: the picture bytes stay.
    r = tu::tarvo({"-norot", "c.jpg"}, dir.path);
    EXPECT_EQ(r.out, "Modified: c.jpg\n");
    const Bytes after = tu::readFile(dir / "c.jpg");
    // Equal to the fixture with Orientation 1 down to the last byte, so the value 8 became 1 and
    // the pixels were left unturned.
    EXPECT_EQ(after, oriented(1));
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST(EditWriteBack, KeepsTheOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", withComment("old"));
    // tarvo runs as root here, and a replacement file made by root would belong to root unless the
    // owner is carried over.
    ASSERT_EQ(chown((dir / "a.jpg").c_str(), 65534, 65534), 0);
    tu::Run r = tu::tarvo({"-q", "-cl", "new", "a.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), written(comSegment("new")));
}

// A date that cannot be converted ends the file's processing before the
// write-back: nothing of the earlier edits reaches the disk, and a
// regenerated thumbnail never leaves the picture shrunk.
TEST(EditPipeline, DateErrorStopsBeforeTheWriteBack)
{
    tu::TempDir dir;
    fx::Exif e(true);
    int ifd0 = e.ifd();
    // Month 0 and day 0 form no calendar date, so the shift asked for by -ta+1 has no time to
    // start from.
    e.ascii(ifd0, 0x0132, "0000:00:00 00:00:00");
    int ifd1 = e.ifd();
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    const Bytes before = fx::Jpeg().soi().app1Exif(e.tiff()).com("old").image(64, 32).b;
    tu::writeFile(dir / "a.jpg", before);
    std::vector<std::string> args = {"-cl", "new", "-ta+1", "a.jpg"};
    // Put at the front so that a.jpg stays the last argument. Where mogrify is missing, the
    // comment edit alone still shows that nothing is written.
    if (tu::haveTool("mogrify")) args.insert(args.begin(), "-rgt");
    tu::Run r = tu::tarvo(args, dir.path);
    EXPECT_EQ(r.status, 1) << r.err;   // an error of the file
    EXPECT_EQ(r.out.find("Modified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot convert"), std::string::npos) << r.out;
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
    // No temporary from the thumbnail step or the write-back may be left either.
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

// A marker stream that needed a guess (here a stray byte between two
// segments, read as a marker code) is reported as before but never
// rewritten: the guess would become a real segment of the picture.
TEST(EditPipeline, GuessedMarkerStreamIsNotRewritten)
{
    tu::TempDir dir;
    // Read as marker 0x12, the next two bytes give a length of 4: themselves and the data AB CD.
    // The reader therefore lands exactly on the next real segment and the rest of the file parses
    // normally.
    const Bytes before = fx::Jpeg().soi().com("old").raw({0x12, 0x00, 0x04, 0xAB, 0xCD}).image(16, 8).b;
    tu::writeFile(dir / "a.jpg", before);
    tu::writeFile(dir / "b.jpg", withComment("b"));
    const std::string report = tu::tarvo({"-nofinfo", "a.jpg"}, dir.path).out;
    // Reading still works, and the comment in front of the stray byte is found.
    EXPECT_NE(report.find("Comment      : old\n"), std::string::npos) << report;
    for (const std::vector<std::string> &edit :
         std::vector<std::vector<std::string>>{{"-cl", "new"}, {"-dc"}, {"-du"}, {"-mkexif"}, {"-te", "b.jpg"}}) {
        // The -te entry already carries b.jpg as its donor, so b.jpg appears there twice. b.jpg is
        // not restored between the edits, and -te follows -mkexif, so its donor has an Exif block
        // by then.
        std::vector<std::string> args = edit;
        args.insert(args.end(), {"a.jpg", "b.jpg"});
        tu::Run r = tu::tarvo(args, dir.path);
        // The refused file alone sets the status; it does not end the run.
        EXPECT_EQ(r.status, 1) << edit[0];   // b.jpg is edited all the same
        EXPECT_EQ(r.err, "Damaged JPEG marker stream, not rewriting 'a.jpg'\n") << edit[0];
        EXPECT_EQ(r.out.find("Modified: a.jpg"), std::string::npos) << edit[0];
        EXPECT_EQ(tu::readFile(dir / "a.jpg"), before) << edit[0];
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg"})) << edit[0];
    }
}

// A run over many files: an error of one file does not stop the others,
// the exit status, text from files printed terminal-safe, the bounded
// verbose walk and the order of standard output and standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// A picture with a camera, a date and a comment.
Bytes goodFile(const std::string &make)
{
    fx::Exif e(true);
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010f, make);
    e.ascii(ifd0, 0x0132, "2003:07:04 10:11:12");
    return fx::Jpeg().soi().app1Exif(e.tiff()).com("hello").image(16, 8).b;
}

// Where each byte is allowed on a terminal: printable ASCII, LF and TAB,
// and whole UTF-8 sequences of characters from U+00A0 on. Returns the
// offset of the first byte that is not, or npos.
size_t firstUnsafeByte(const std::string &s)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            i++;
            continue;
        }
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > n) return i;
        unsigned cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp < 0xA0 || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return i;
        i += len;
    }
    return std::string::npos;
}

}  // namespace

// [good, truncated, missing, FIFO, not JPEG, good]: both good files are
// handled, each bad one is named, nothing is left behind, the status is 1.
TEST(RunBatch, BadFilesDoNotStopTheOthers)
{
    tu::TempDir dir;
    const Bytes good = goodFile("Cam");
    tu::writeFile(dir / "good1.jpg", good);
    tu::writeFile(dir / "good2.jpg", good);
    tu::writeFile(dir / "trunc.jpg", Bytes(good.begin(), good.begin() + 30));   // inside the Exif segment
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
    tu::writeText(dir / "text.jpg", "not a picture");
    const std::vector<std::string> files = {"good1.jpg", "trunc.jpg", "missing.jpg",
                                            "fifo.jpg", "text.jpg", "good2.jpg"};
    const std::string errors =
        "Error : Premature end of file?\nin file 'trunc.jpg'\n"
        "Error : No such file\nin file 'missing.jpg'\n"
        "Error : Not a regular file\nin file 'fifo.jpg'\n"
        "Not JPEG: text.jpg\n";

    std::vector<std::string> args = {"-c"};
    args.insert(args.end(), files.begin(), files.end());
    tu::Run r = tu::tarvo(args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"good1.jpg\" 16x8\n\"good2.jpg\" 16x8\n");
    EXPECT_EQ(r.err, errors);

    args = {"-ta+1"};
    args.insert(args.end(), files.begin(), files.end());
    r = tu::tarvo(args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Modified: good1.jpg\nModified: good2.jpg\n");
    EXPECT_EQ(r.err, errors);
    for (const char *name : {"good1.jpg", "good2.jpg"}) {
        std::string after = text(tu::readFile(dir / name));
        EXPECT_NE(after.find("2003:07:04 11:11:12"), std::string::npos) << name;
    }
    EXPECT_EQ(tu::readFile(dir / "trunc.jpg"), Bytes(good.begin(), good.begin() + 30));
    EXPECT_EQ(text(tu::readFile(dir / "text.jpg")), "not a picture");
    EXPECT_EQ(tu::listDir(dir.path),
              (std::vector<std::string>{"fifo.jpg", "good1.jpg", "good2.jpg", "text.jpg", "trunc.jpg"}));

    // Only good files: status 0.
    r = tu::tarvo({"-c", "good1.jpg", "good2.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
}

// What concerns the whole run still ends it: an outside program that cannot
// be started at all would fail on every file.
TEST(RunBatch, ProgramThatCannotStartEndsTheRun)
{
    tu::TempDir dir;
    const Bytes good = goodFile("Cam");
    tu::writeFile(dir / "a.jpg", good);
    tu::writeFile(dir / "b.jpg", good);
    tu::Run r = tu::tarvo({"-cmd", "/nonexistent/program &i", "a.jpg", "b.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cmd:/nonexistent/program 'a.jpg'\n");
    EXPECT_NE(r.err.find("Error : Problem executing specified command\nin file 'a.jpg'\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), good);
    EXPECT_EQ(tu::readFile(dir / "b.jpg"), good);
}

// Make, Model, UserComment, the COM text, an IPTC caption and the file name
// hold escape sequences (window title, clear screen), CR, a backspace, a
// raw C1 byte, a C1 control in UTF-8 form and invalid UTF-8. Every report
// form prints only safe bytes; "é" and "μ" pass. What tarvo writes into
// files (-cs, a new name) keeps the exact bytes.
TEST(RunSafeText, ControlBytesFromFilesNeverReachTheTerminal)
{
    const std::string make = "\x1b]0;T\x07\x1b[2J\xc3\xa9";                  // ESC ] 0;T BEL, ESC [ 2J, é
    const std::string model = "\r\x08\x9b\xc3G\xff\xce\xbc\xc2\x9b";          // CR BS 0x9B, bad UTF-8, μ, U+009B
    const std::string hostile = "A" + make + "B" + model + "C\x7f" "D";
    fx::Exif e(true);
    int ifd0 = e.ifd(), sub = e.ifd();
    e.ascii(ifd0, 0x010f, make);
    e.ascii(ifd0, 0x0110, model);
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, "2003:07:04 10:11:12");
    e.undefined(sub, 0x9286, fx::cat({fx::str(std::string("ASCII\0\0\0", 8)), fx::str(hostile)}));
    auto dataSet = [](int number, const std::string &value) {
        return fx::cat({{0x1C, 2, uint8_t(number)}, fx::be16(unsigned(value.size())), fx::str(value)});
    };
    Bytes iptc = fx::cat({fx::str("Photoshop 3.0"), {0}, fx::str("8BIM"), fx::be16(0x0404), {0, 0},
                          fx::be32(uint32_t(hostile.size() + 5)), dataSet(120, hostile)});
    // The COM segment comes first, so that the report's comment is the
    // UserComment read after it.
    Bytes file = fx::Jpeg().soi().com("com" + hostile).app1Exif(e.tiff()).segment(0xED, iptc).image(16, 8).b;

    tu::TempDir dir;
    const std::string name = "f" + hostile + ".jpg";
    tu::writeFile(dir / name, file);

    const std::string safeMake = "?]0;T??[2J\xc3\xa9";
    const std::string safeModel = "????G?\xce\xbc??";
    const std::string safeHostile = "A" + safeMake + "B" + safeModel + "C?D";
    tu::Run r = tu::tarvo({name}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstUnsafeByte(r.out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File name    : f" + safeHostile + ".jpg\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Camera make  : " + safeMake + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Camera model : " + safeModel + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Comment      : " + safeHostile + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Caption      : " + safeHostile + "\n"), std::string::npos) << r.out;

    for (const std::vector<std::string> &opts : std::vector<std::vector<std::string>>{
             {"-c"}, {"-v"}, {"-exifmap"}, {"-v", "-exifmap"}}) {
        std::vector<std::string> args = opts;
        args.push_back(name);
        args.push_back("missing" + hostile);   // quoted in an error message
        r = tu::tarvo(args, dir.path);
        SCOPED_TRACE(opts.back());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(firstUnsafeByte(r.out), std::string::npos) << r.out;
        EXPECT_EQ(firstUnsafeByte(r.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("f" + safeHostile + ".jpg"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("in file 'missing" + safeHostile + "'"), std::string::npos) << r.err;
        if (opts[0] == "-v") {
            EXPECT_NE(r.out.find("COM marker comment: com" + safeHostile + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("    Make = \"?]0;T?[2J\xc3\xa9\"\n"), std::string::npos) << r.out;
        }
    }

    // Files keep the exact bytes: the saved comment and a new name.
    r = tu::tarvo({"-cs", "saved.txt", name}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text(tu::readFile(dir / "saved.txt")), "com" + hostile);
    r = tu::tarvo({"-nf%f_r", name}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f" + safeHostile + ".jpg --> f" + safeHostile + "_r.jpg\n");
    EXPECT_EQ(tu::readFile(dir / ("f" + hostile + "_r.jpg")), file);
}

// Directories that link to each other are each walked once: the verbose
// output stays proportional to the file.
TEST(RunVerbose, LinkedDirectoriesAreWalkedOnce)
{
    fx::Exif e;
    int a = e.ifd(), b = e.ifd();
    e.ascii(a, 0x010f, "Cam");
    for (int i = 0; i < 200; i++) {
        e.link(a, i % 2 ? 0x8769 : 0xa005, b);
        e.link(b, i % 2 ? 0x8769 : 0xa005, a);
    }
    e.next(a, b);
    e.next(b, a);
    Bytes file = fx::Jpeg().soi().app1Exif(e.tiff()).image(16, 8).b;
    tu::TempDir dir;
    tu::writeFile(dir / "loop.jpg", file);
    tu::Run r = tu::tarvo({"-v", "loop.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.out.size() + r.err.size(), 100 * file.size());
    EXPECT_EQ(r.err, "Nonfatal Error : 'loop.jpg' Illegal subdirectory link\n");
    size_t makes = 0;
    for (size_t p = 0; (p = r.out.find("Make = \"Cam\"", p)) != std::string::npos; p++) makes++;
    EXPECT_EQ(makes, 1u);
}

// Many maker-note entries that point at one Canon maker-note directory:
// it is walked once.
TEST(RunVerbose, SharedMakerNoteIsWalkedOnce)
{
    fx::Exif e;
    int ifd0 = e.ifd(), note = e.ifd(), sub = e.ifd();
    e.ascii(ifd0, 0x010f, "Canon");
    e.link(ifd0, 0x8769, sub);
    for (int i = 0; i < 40; i++) e.ascii(note, 0x0006, "a long maker-note value of many bytes");
    e.tiff();
    const uint32_t noteOffset = e.dirOffset(note);   // the directories after it do not move it
    const uint32_t noteSize = 2 + 12 * 40 + 4;
    for (int i = 0; i < 400; i++) e.addOffset(sub, 0x927c, 7, noteSize, noteOffset);
    Bytes file = fx::Jpeg().soi().app1Exif(e.tiff()).image(16, 8).b;
    tu::TempDir dir;
    tu::writeFile(dir / "note.jpg", file);
    tu::Run r = tu::tarvo({"-v", "note.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.out.size() + r.err.size(), 100 * file.size());
    EXPECT_EQ(r.err, "Nonfatal Error : 'note.jpg' Illegal subdirectory link\n");
    size_t tags = 0;
    for (size_t p = 0; (p = r.out.find("Canon maker tag 0006", p)) != std::string::npos; p++) tags++;
    EXPECT_EQ(tags, 40u);
}

// With both streams on one pipe, a message about the second file comes
// after everything printed for the first.
TEST(RunOrder, MessagesKeepFileOrder)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", goodFile("First"));
    fx::Exif e;
    e.ascii(e.ifd(), 0x010f, "Second");
    e.firstIfdOffset(20);   // draws "Suspicious offset of first IFD value"
    tu::writeFile(dir / "b.jpg", fx::Jpeg().soi().app1Exif(e.tiff()).image(16, 8).b);
    tu::Run r = tu::run({"sh", "-c", "\"$0\" -v a.jpg b.jpg 2>&1", TARVO_BIN}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    size_t aEnd = r.out.find("Comment      : hello\n");
    size_t msg = r.out.find("Nonfatal Error : 'b.jpg' ");
    size_t bName = r.out.find("File name    : b.jpg\n");
    ASSERT_NE(aEnd, std::string::npos) << r.out;
    ASSERT_NE(msg, std::string::npos) << r.out;
    EXPECT_LT(aEnd, msg) << r.out;
    EXPECT_LT(msg, bName) << r.out;
    // The message is one piece: its line is whole.
    EXPECT_NE(r.out.find("Nonfatal Error : 'b.jpg' Suspicious offset of first IFD value\n"), std::string::npos)
        << r.out;
}

// Standard output is line-buffered on a terminal (each report line is seen
// as it is made) and fully buffered otherwise; every message to standard
// error is one write. strace counts the writes; script gives a terminal.
TEST(RunOrder, WritesPerLineOnATerminalOnly)
{
    if (!tu::haveTool("strace") || !tu::haveTool("script")) GTEST_SKIP() << "strace or script missing";
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", goodFile("Cam"));
    tu::writeText(dir / "x.jpg", "no picture");
    const std::string trace = dir / "trace";
    const std::string cmd = "strace -o '" + trace + "' -e trace=write '" + TARVO_BIN +
                            "' -c a.jpg a.jpg x.jpg missing.jpg a.jpg a.jpg";
    auto writes = [&](int fd) {
        std::string t = text(tu::readFile(trace));
        std::string call = "write(" + std::to_string(fd) + ",";
        size_t n = 0;
        for (size_t p = 0; (p = t.find(call, p)) != std::string::npos; p++) n++;
        return n;
    };
    tu::Run r = tu::run({"sh", "-c", cmd + " >out 2>err"}, dir.path);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(writes(1), 2u);   // the two lines before the first message, then the rest
    EXPECT_EQ(writes(2), 2u);   // "Not JPEG: ...", then "Error : ...\nin file ...\n"
    r = tu::run({"script", "-qec", cmd, "/dev/null"}, dir.path);
    if (!tu::exists(trace) || writes(1) == 0) GTEST_SKIP() << "no terminal for script here";
    EXPECT_EQ(writes(1), 4u);   // one per line
    EXPECT_EQ(writes(2), 2u);
}

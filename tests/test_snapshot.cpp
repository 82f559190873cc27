// Snapshot of the program's observable behaviour: for a table of command
// lines over the shipped sample, byte-built fixtures, damaged copies of them
// and the real camera files, the exit status, standard output, standard
// error and every file left in the folder (name, size, a digest of its
// contents, mtime) are written down as text and compared with the text
// recorded in tests/snapshot/. A change of the code that must not change
// behaviour (a restructuring) keeps every line; a deliberate change of
// behaviour records the text anew:
//
//   TARVO_SNAPSHOT_RECORD=1 ctest -R Snapshot      (from the build folder)
//
// and the changed lines show in the diff of tests/snapshot/.
//
// Only tarvo's own text is kept: the outside programs it runs (jpegtran,
// mogrify) are reached through wrappers that drop their messages, since
// another build of those programs words them differently. The rows over the
// camera files run only on the corpus they were recorded for
// (tests/snapshot/corpus-files.txt lists its files with a digest of each).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// 64-bit FNV-1a, as hex: enough to tell any change apart.
std::string digest(const void *data, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}
std::string digest(const Bytes &b) { return digest(b.data(), b.size()); }

// A fixed moment for every input file's times, so that the report's file
// date and -ft/-dsft give the same text on every run.
const time_t kFileTime = 1262347445;   // 2010-01-01 12:04:05 UTC

void setTimes(const std::string &path)
{
    struct timespec t[2] = {{kFileTime, 0}, {kFileTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

//--------------------------------------------------------------------------
// Inputs.

struct Input {
    std::string name;
    Bytes bytes;
};

Bytes cameraTiff(bool motorola)
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int exif = e.ifd();
    int gps = e.ifd();
    int maker = e.ifd();
    int ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Canon");
    e.ascii(ifd0, 0x0110, "Canon PowerShot S40");
    e.shorts(ifd0, 0x0112, {6});
    e.ascii(ifd0, 0x0132, "2004:05:06 07:08:09");
    e.link(ifd0, 0x8769, exif);
    e.link(ifd0, 0x8825, gps);
    e.ascii(exif, 0x9003, "2004:05:06 07:08:09");
    e.ascii(exif, 0x9004, "2004:05:06 07:08:10");
    e.rationals(exif, 0x829a, {{1, 250}});
    e.rationals(exif, 0x829d, {{28, 10}});
    e.shorts(exif, 0x8827, {100});
    e.rationals(exif, 0x920a, {{216, 32}});
    e.shorts(exif, 0x9209, {1});
    e.shorts(exif, 0xa002, {64});
    e.shorts(exif, 0xa003, {48});
    e.undefined(exif, 0x9286, fx::cat({fx::str("ASCII"), Bytes(3, 0), fx::str("A walk   ")}));
    e.shorts(maker, 0x0001, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    e.embed(exif, 0x927c, maker);
    e.bytes(gps, 0x0000, {2, 2, 0, 0});
    e.ascii(gps, 0x0001, "N");
    e.rationals(gps, 0x0002, {{60, 1}, {10, 1}, {3015, 100}});
    e.ascii(gps, 0x0003, "E");
    e.rationals(gps, 0x0004, {{24, 1}, {56, 1}, {1, 3}});
    e.bytes(gps, 0x0005, {0});
    e.rationals(gps, 0x0006, {{105532, 165}});
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    return e.tiff();
}

// Directories that link to each other.
Bytes loopTiff()
{
    fx::Exif e(false);
    int ifd0 = e.ifd();
    int exif = e.ifd();
    e.ascii(ifd0, 0x0110, "Loop");
    e.link(ifd0, 0x8769, exif);
    e.link(exif, 0x8769, ifd0);
    e.next(exif, ifd0);
    return e.tiff();
}

// A small deterministic scramble: n bytes of the block changed.
Bytes scrambled(Bytes b, size_t from, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n && b.size() > from; i++) {
        seed = seed * 1103515245u + 12345u;
        size_t at = from + (seed >> 8) % (b.size() - from);
        b[at] = uint8_t(seed >> 16);
    }
    return b;
}

std::vector<Input> fixtureInputs()
{
    std::vector<Input> in;
    Bytes sample = tu::readFile(std::string(TARVO_SOURCE_DIR) + "/sample/sample.jpg");
    in.push_back({"sample", sample});
    for (bool mm : {true, false}) {
        fx::Jpeg j;
        j.soi().app1Exif(cameraTiff(mm)).com("first comment").com("second comment");
        j.segment(0xE2, fx::str("ICC_PROFILE"));
        j.image(40, 24);
        in.push_back({mm ? "camera-mm" : "camera-ii", j.b});
    }
    {
        fx::Jpeg j;
        j.soi().jfif().com("plain picture").image(16, 16);
        in.push_back({"jfif", j.b});
    }
    {
        fx::Jpeg j;
        j.soi().segment(0xE1, fx::str("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"));
        j.segment(0xEE, fx::cat({fx::str("Adobe"), Bytes{0, 100, 0, 0, 0, 0, 1}}));
        j.image(16, 8);
        in.push_back({"xmp-adobe", j.b});
    }
    {
        fx::Jpeg j;
        j.soi().app1Exif(loopTiff()).image(8, 8);
        in.push_back({"loop", j.b});
    }
    // Damaged copies of the camera fixture: cut short, and with bytes of the
    // Exif block changed.
    const Bytes cam = in[1].bytes;   // a copy: the list grows below
    for (size_t cut : {3u, 20u, 150u, 400u}) {
        if (cut < cam.size()) in.push_back({"cut" + std::to_string(cut), Bytes(cam.begin(), cam.begin() + long(cut))});
    }
    for (uint32_t seed = 1; seed <= 6; seed++) {
        in.push_back({"scramble" + std::to_string(seed), scrambled(cam, 12, 6, seed)});
    }
    in.push_back({"notjpeg", fx::str("GIF89a not a picture")});
    return in;
}

//--------------------------------------------------------------------------
// Command lines. "@" stands for the input's name in the folder.

struct Command {
    const char *id;
    std::vector<std::string> args;
    std::string editor = "true";   // EDITOR of the run
};

// Test names and failures show the command by its name.
void PrintTo(const Command &c, std::ostream *os) { *os << c.id; }

const std::vector<Command> &commands()
{
    static const std::vector<Command> table = {
        {"report", {"@"}},
        {"concise", {"-c", "@"}},
        {"verbose", {"-v", "@"}},
        {"exifmap", {"-exifmap", "@"}},
        {"nofinfo", {"-nofinfo", "-model", "S40", "@"}},
        {"comment", {"-cl", "a new comment", "@"}},
        {"commentfile", {"-ci", "note.txt", "@"}},
        {"savecomment", {"-cs", "saved.txt", "@"}},
        {"delcomment", {"-dc", "@"}},
        {"delexif", {"-de", "@"}},
        {"deliptc", {"-di", "@"}},
        {"delunknown", {"-du", "@"}},
        {"purejpg", {"-purejpg", "@"}},
        {"delthumb", {"-dt", "@"}},
        {"savethumb", {"-st", "thumb.jpg", "@"}},
        {"replacethumb", {"-rt", "newthumb.jpg", "@"}},
        {"timeadjust", {"-ta+1:02:03", "@"}},
        {"dateadjust", {"-da2005:01:01-2004:05:06", "@"}},
        {"dateset", {"-ds2001:02:03", "@"}},
        {"timeset", {"-ts2001:02:03-04:05:06", "@"}},
        {"filetoexif", {"-dsft", "@"}},
        {"exiftofile", {"-ft", "@"}},
        {"rename", {"-nf%Y%m%d-%H%M%S", "@"}},
        {"norot", {"-norot", "@"}},
        {"autorot", {"-autorot", "@"}},
        {"mkexif", {"-mkexif", "@"}},
        {"transfer", {"-te", "donor.jpg", "@"}},
        {"command", {"-cmd", "jpegtran -copy all -outfile &o &i", "@"}},
        {"filters", {"-exonly", "-orp", "@"}},
        {"editcomment", {"-ce", "@"}, "sed -i -e s/o/0/g -e '$a edited'"},
        {"regenthumb", {"-rgt", "@"}},
        {"regenthumbsize", {"-rgt60", "@"}},
    };
    return table;
}

// "tarvo-" and six letters or digits: the made part becomes "XXXXXX".
void maskUnique(std::string &s)
{
    for (size_t at = s.find("tarvo-"); at != std::string::npos; at = s.find("tarvo-", at + 1)) {
        size_t from = at + 6, n = 0;
        while (n < 6 && from + n < s.size() && isalnum((unsigned char)s[from + n])) n++;
        if (n == 6) s.replace(from, 6, "XXXXXX");
    }
}

// A folder of wrappers for the outside programs tarvo runs: each runs the
// real program with its standard error thrown away. Made once per test run;
// "" when none of the programs is installed.
const std::string &quietTools()
{
    static tu::TempDir dir;
    static std::string path = [] {
        bool any = false;
        for (const char *tool : {"jpegtran", "mogrify"}) {
            std::string real = tu::toolPath(tool);
            if (real.empty()) continue;
            std::string wrapper = dir / tool;
            tu::writeText(wrapper, "#!/bin/sh\nexec '" + real + "' \"$@\" 2>/dev/null\n");
            chmod(wrapper.c_str(), 0755);
            any = true;
        }
        return any ? dir.path : std::string();
    }();
    return path;
}

std::string searchPath()
{
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    return quietTools().empty() ? p : quietTools() + ":" + p;
}

// Output text as lines of the record: each line behind "| ", control bytes
// and backslashes as \xNN, and a last line without its line end marked.
void appendText(std::ostringstream &o, const char *what, const std::string &text)
{
    o << what << ":\n";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        bool whole = end != std::string::npos;
        if (!whole) end = text.size();
        o << "| ";
        for (size_t i = at; i < end; i++) {
            unsigned char c = (unsigned char)text[i];
            if (c < 0x20 || c == 0x7f || c == '\\') {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                o << hex;
            } else {
                o << char(c);
            }
        }
        o << "\n";
        if (!whole) o << "\\ no line end\n";
        at = end + 1;
    }
}

// Runs one command on one input in a fresh folder; the text describes
// everything that can be seen afterwards.
std::string runOne(const Command &c, const std::string &name, const Bytes &bytes)
{
    tu::TempDir dir;
    std::string file = name + ".jpg";
    tu::writeFile(dir / file, bytes);
    setTimes(dir / file);
    tu::writeText(dir / "note.txt", "comment from a file\n");
    tu::writeFile(dir / "newthumb.jpg", fx::tinyJpeg(16, 16, 1));
    tu::writeFile(dir / "donor.jpg", fx::Jpeg().soi().app1Exif(cameraTiff(false)).image(8, 8).b);
    for (const char *side : {"note.txt", "newthumb.jpg", "donor.jpg"}) setTimes(dir / side);

    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "@" ? file : a);
    tu::Run r = tu::tarvo(args, dir.path, {"TZ=UTC", "EDITOR=" + c.editor, "PATH=" + searchPath()});

    // Side files have unique names made for each run; the made part is
    // masked where a message shows one.
    maskUnique(r.out);
    maskUnique(r.err);

    std::ostringstream o;
    o << "status " << r.status << "\n";
    appendText(o, "stdout", r.out);
    appendText(o, "stderr", r.err);
    o << "files:\n";
    for (const std::string &n : tu::listDir(dir.path)) {
        struct stat st;
        if (lstat((dir / n).c_str(), &st) != 0) continue;
        o << "  " << n << " " << st.st_size << " " << (S_ISREG(st.st_mode) ? digest(tu::readFile(dir / n)) : "-")
          << " ";
        // A file made during the run has the time of the run.
        if (llabs((long long)st.st_mtim.tv_sec - (long long)time(nullptr)) < 3600) o << "now";
        else o << (long long)st.st_mtim.tv_sec;
        o << "\n";
    }
    return o.str();
}

std::string snapshotPath(const std::string &group, const std::string &id)
{
    return std::string(TARVO_SOURCE_DIR) + "/tests/snapshot/" + group + "-" + id + ".txt";
}

bool recording()
{
    const char *record = getenv("TARVO_SNAPSHOT_RECORD");
    return record && *record && *record != '0';
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeRecord(const std::string &path, const std::string &text)
{
    mkdir((std::string(TARVO_SOURCE_DIR) + "/tests/snapshot").c_str(), 0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A record file is a run of entries, each "== name" and its text.
std::vector<std::pair<std::string, std::string>> splitRecord(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("== ", 0) == 0) entries.push_back({l.substr(3), ""});
        else if (!entries.empty()) entries.back().second += l + "\n";
    }
    return entries;
}

void checkOrRecord(const std::string &group, const Command &c, const std::vector<Input> &inputs)
{
    std::string path = snapshotPath(group, c.id);
    if (recording()) {
        std::string text;
        for (const Input &in : inputs) text += "== " + in.name + "\n" + runOne(c, in.name, in.bytes);
        writeRecord(path, text);
        return;
    }
    auto want = splitRecord(readText(path));
    ASSERT_FALSE(want.empty()) << "no snapshot recorded in " << path;
    ASSERT_EQ(want.size(), inputs.size()) << path << ": recorded for another list of inputs";
    for (size_t i = 0; i < inputs.size(); i++) {
        ASSERT_EQ(want[i].first, inputs[i].name) << path;
        EXPECT_EQ(want[i].second, runOne(c, inputs[i].name, inputs[i].bytes))
            << path << ": " << c.id << " on " << inputs[i].name;
    }
}

// The camera files as inputs, named after their place in the corpus.
std::vector<Input> corpusInputs()
{
    std::vector<Input> inputs;
    std::string base = tu::corpusDir() + "/";
    for (const std::string &f : tu::corpusFiles()) {
        std::string name = f.substr(base.size());
        for (char &ch : name) {
            if (ch == '/') ch = '_';
        }
        size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.resize(dot);
        inputs.push_back({name, tu::readFile(f)});
    }
    return inputs;
}

// The corpus as one line per file: its name, size and digest.
std::string corpusManifest(const std::vector<Input> &inputs)
{
    std::ostringstream o;
    for (const Input &in : inputs) o << in.name << " " << in.bytes.size() << " " << digest(in.bytes) << "\n";
    return o.str();
}

class Snapshot : public ::testing::TestWithParam<Command> {};

TEST_P(Snapshot, Fixtures) { checkOrRecord("fixtures", GetParam(), fixtureInputs()); }

TEST_P(Snapshot, Corpus)
{
    std::vector<Input> inputs = corpusInputs();
    if (inputs.empty()) GTEST_SKIP() << "no camera corpus (../shared/corpus or TARVO_CORPUS)";
    std::string manifest = snapshotPath("corpus", "files");
    if (recording()) {
        writeRecord(manifest, corpusManifest(inputs));
    } else if (readText(manifest) != corpusManifest(inputs)) {
        GTEST_SKIP() << "the corpus in " << tu::corpusDir() << " is not the one recorded in " << manifest
                     << "; the other corpus tests judge it";
    }
    checkOrRecord("corpus", GetParam(), inputs);
}

INSTANTIATE_TEST_SUITE_P(Commands, Snapshot, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<Command> &info) { return std::string(info.param.id); });

}  // namespace

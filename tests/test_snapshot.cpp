// Snapshot of the program's observable behaviour: for a table of command
// lines over the shipped sample, byte-built fixtures, damaged copies of them
// and the real camera files, the exit status, standard output, standard
// error and every file left in the folder (name, size, contents, mtime) are
// reduced to one line each and compared with the lines recorded in
// tests/snapshot/. A change of the code that must not change behaviour (a
// restructuring) keeps every line; a deliberate change of behaviour records
// the lines anew:
//
//   TARVO_SNAPSHOT_RECORD=1 ctest -R Snapshot      (from the build folder)
//
// and the changed lines show in the diff of tests/snapshot/.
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
std::string digest(const std::string &s) { return digest(s.data(), s.size()); }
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

// Runs one command on one input in a fresh folder; the line describes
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
    tu::Run r = tu::tarvo(args, dir.path, {"TZ=UTC", "EDITOR=" + c.editor});

    // Side files have unique names made for each run; the made part is
    // masked where a message shows one.
    maskUnique(r.out);
    maskUnique(r.err);

    std::ostringstream line;
    line << name << " " << c.id << " status=" << r.status << " out=" << digest(r.out) << "/" << r.out.size()
         << " err=" << digest(r.err) << "/" << r.err.size();
    for (const std::string &n : tu::listDir(dir.path)) {
        struct stat st;
        if (lstat((dir / n).c_str(), &st) != 0) continue;
        line << " " << n << ":" << st.st_size << ":" << (S_ISREG(st.st_mode) ? digest(tu::readFile(dir / n)) : "-")
             << ":";
        // A file made during the run has the time of the run.
        if (llabs((long long)st.st_mtim.tv_sec - (long long)time(nullptr)) < 3600) line << "now";
        else line << (long long)st.st_mtim.tv_sec;
    }
    return line.str();
}

std::string snapshotPath(const std::string &group, const std::string &id)
{
    return std::string(TARVO_SOURCE_DIR) + "/tests/snapshot/" + group + "-" + id + ".txt";
}

std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

void checkOrRecord(const std::string &group, const Command &c, const std::vector<Input> &inputs)
{
    std::vector<std::string> got;
    for (const Input &in : inputs) got.push_back(runOne(c, in.name, in.bytes));
    std::string path = snapshotPath(group, c.id);
    const char *record = getenv("TARVO_SNAPSHOT_RECORD");
    if (record && *record && *record != '0') {
        mkdir((std::string(TARVO_SOURCE_DIR) + "/tests/snapshot").c_str(), 0755);
        std::ofstream out(path, std::ios::trunc);
        for (const std::string &l : got) out << l << "\n";
        return;
    }
    std::vector<std::string> want = readLines(path);
    ASSERT_FALSE(want.empty()) << "no snapshot recorded in " << path;
    ASSERT_EQ(got.size(), want.size()) << path;
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << path;
}

class Snapshot : public ::testing::TestWithParam<Command> {};

TEST_P(Snapshot, Fixtures) { checkOrRecord("fixtures", GetParam(), fixtureInputs()); }

TEST_P(Snapshot, Corpus)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no camera corpus (../shared/corpus or TARVO_CORPUS)";
    std::vector<Input> inputs;
    std::string base = tu::corpusDir() + "/";
    for (const std::string &f : files) {
        std::string name = f.substr(base.size());
        for (char &ch : name) {
            if (ch == '/') ch = '_';
        }
        if (name.size() > 4) name.resize(name.size() - 4);   // the ".jpg"
        inputs.push_back({name, tu::readFile(f)});
    }
    checkOrRecord("corpus", GetParam(), inputs);
}

INSTANTIATE_TEST_SUITE_P(Commands, Snapshot, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<Command> &info) { return std::string(info.param.id); });

}  // namespace

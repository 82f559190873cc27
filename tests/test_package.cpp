// The Debian package that cpack builds of this build tree: its name, control
// fields and file list, the files themselves once unpacked, and what lintian
// says of it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "testutil.h"

namespace {

std::string text(const tu::Bytes &b) { return std::string(b.begin(), b.end()); }

using tu::lines;

// "Field: value" lines of dpkg-deb -f (continuation lines are left out).
std::map<std::string, std::string> controlFields(const std::string &control)
{
    std::map<std::string, std::string> f;
    for (const std::string &l : lines(control)) {
        size_t colon = l.find(": ");
        if (l.empty() || l[0] == ' ' || colon == std::string::npos) continue;
        f[l.substr(0, colon)] = l.substr(colon + 2);
    }
    return f;
}

// A gzip member made with -n: no file name, no time stamp.
void expectGzipWithoutNameOrTime(const tu::Bytes &gz, const std::string &what)
{
    ASSERT_GE(gz.size(), 10u) << what;
    EXPECT_EQ(gz[0], 0x1f) << what;
    EXPECT_EQ(gz[1], 0x8b) << what;
    EXPECT_EQ(gz[3] & 0x08, 0) << what << ": the original name is stored";
    EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0) << what << ": a time stamp is stored";
}

std::string gunzip(const std::string &path)
{
    tu::Run r = tu::run({"gzip", "-dc", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// One test builds the package once (cpack runs the build's install step
// into a fresh folder) and checks everything of it.
TEST(Package, DebHasTheProgramItsDocumentationAndCompletion)
{
    for (const char *tool : {"dpkg-deb", "dpkg", "dpkg-shlibdeps", "gzip"})
        if (!tu::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    tu::TempDir t;
    tu::Run pack = tu::run({TARVO_CPACK, "-G", "DEB", "-B", t.path, "--config",
                            TARVO_BINARY_DIR "/CPackConfig.cmake"});
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;

    tu::Run arch = tu::run({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.status, 0);
    std::string archName = arch.out.substr(0, arch.out.find('\n'));
    std::string deb = t / ("tarvo_" TARVO_VERSION "_" + archName + ".deb");
    ASSERT_TRUE(tu::exists(deb)) << pack.out;

    tu::Run info = tu::run({"dpkg-deb", "-f", deb});
    ASSERT_EQ(info.status, 0) << info.err;
    auto f = controlFields(info.out);
    EXPECT_EQ(f["Package"], "tarvo");
    EXPECT_EQ(f["Version"], TARVO_VERSION);
    EXPECT_EQ(f["Architecture"], archName);
    EXPECT_EQ(f["Section"], "graphics");
    EXPECT_EQ(f["Priority"], "optional");
    EXPECT_EQ(f["Recommends"], "libjpeg-turbo-progs, imagemagick");
    EXPECT_NE(f["Depends"].find("libc6 (>= "), std::string::npos) << f["Depends"];
    EXPECT_NE(f["Maintainer"].find('<'), std::string::npos) << f["Maintainer"];
    EXPECT_FALSE(f["Description"].empty());
    tu::Run control = tu::run({"dpkg-deb", "-I", deb});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find(" md5sums"), std::string::npos) << control.out;

    // Every file, with its mode and owner; directories aside.
    tu::Run list = tu::run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, std::string> files;
    for (const std::string &l : lines(list.out)) {
        std::istringstream in(l);
        std::string mode, owner, size, date, time, path;
        in >> mode >> owner >> size >> date >> time >> path;
        if (mode[0] != 'd') files[path] = mode + " " + owner;
    }
    const std::map<std::string, std::string> want = {
        {"./usr/bin/tarvo", "-rwxr-xr-x root/root"},
        {"./usr/share/man/man1/tarvo.1.gz", "-rw-r--r-- root/root"},
        {"./usr/share/bash-completion/completions/tarvo", "-rw-r--r-- root/root"},
        {"./usr/share/doc/tarvo/copyright", "-rw-r--r-- root/root"},
        {"./usr/share/doc/tarvo/changelog.gz", "-rw-r--r-- root/root"},
    };
    EXPECT_EQ(files, want) << list.out;

    // Unpacked: the program runs from there, the documents are the
    // project's own.
    std::string root = t / "root";
    tu::Run x = tu::run({"dpkg", "-x", deb, root});
    ASSERT_EQ(x.status, 0) << x.err;
    tu::Run built = tu::tarvo({"-V"});
    tu::Run unpacked = tu::run({root + "/usr/bin/tarvo", "-V"});
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.out, built.out);
    EXPECT_NE(unpacked.out.find(TARVO_VERSION), std::string::npos) << unpacked.out;

    std::string src = TARVO_SOURCE_DIR;
    std::string man = root + "/usr/share/man/man1/tarvo.1.gz";
    std::string changelog = root + "/usr/share/doc/tarvo/changelog.gz";
    expectGzipWithoutNameOrTime(tu::readFile(man), "man page");
    expectGzipWithoutNameOrTime(tu::readFile(changelog), "changelog");
    std::string manText = gunzip(man);
    EXPECT_EQ(manText, text(tu::readFile(src + "/doc/tarvo.1")));
    EXPECT_NE(lines(manText).at(0).find(" \"tarvo " TARVO_VERSION "\" "), std::string::npos)
        << "the man page's header names another version: " << lines(manText).at(0);
    EXPECT_EQ(lines(gunzip(changelog)).at(0), "tarvo (" TARVO_VERSION ") unstable; urgency=medium");
    EXPECT_EQ(tu::readFile(root + "/usr/share/bash-completion/completions/tarvo"),
              tu::readFile(src + "/completion/tarvo.bash"));
    std::string copyright = text(tu::readFile(root + "/usr/share/doc/tarvo/copyright"));
    EXPECT_EQ(copyright, text(tu::readFile(src + "/packaging/copyright")));
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    // The MIT licence, under Debian's name for it, with the terms of LICENSE.
    EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
    std::string terms = text(tu::readFile(src + "/LICENSE"));
    EXPECT_NE(terms.find("MIT License"), std::string::npos);
    EXPECT_NE(copyright.find(" Permission is hereby granted, free of charge,"), std::string::npos);

    if (tu::haveTool("lintian")) {
        // Errors and warnings only; lintian's informational tags include the
        // spelling of program messages that are kept as they are.
        tu::Run lint = tu::run({"lintian", "--fail-on", "error,warning", deb});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        for (const std::string &l : lines(lint.out))
            EXPECT_FALSE(l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0) << l;
    }
}

}  // namespace

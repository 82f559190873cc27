// Helpers shared by the tests: temporary directories, file access, running
// the built tarvo binary and outside tools, and the sample corpus.
#ifndef TARVO_TESTUTIL_H
#define TARVO_TESTUTIL_H

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace tu {

using fx::Bytes;

// A fresh directory, removed with everything in it at the end of the scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
void writeText(const std::string &path, const std::string &text);
bool exists(const std::string &path);
// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> listDir(const std::string &path);

struct Run {
    int status = -1;   // exit status, or 128 + signal
    std::string out, err;
};

// Conditions a child process runs under.
struct Child {
    // Largest file the child may write (RLIMIT_FSIZE, with SIGXFSZ ignored,
    // so a write past it fails with EFBIG); -1 for none.
    long fileSizeLimit = -1;
    // When the tests run as root: run as the user nobody, so that file and
    // directory permissions apply (exit status 125 when that fails).
    bool asNobody = false;
};

// Runs the built tarvo with the arguments (no shell involved), in cwd when
// given, with extra environment entries "NAME=value" (an entry "NAME" alone
// removes the variable). Standard input is /dev/null.
Run tarvo(const std::vector<std::string> &args, const std::string &cwd = "",
          const std::vector<std::string> &env = {}, const Child &child = Child());
// Runs any program the same way (looked up on PATH).
Run run(const std::vector<std::string> &argv, const std::string &cwd = "",
        const std::vector<std::string> &env = {}, const Child &child = Child());

// TZ for the scope of one test; the old value comes back afterwards.
struct TzScope {
    std::string old;
    bool had;
    explicit TzScope(const char *tz)
    {
        const char *o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzScope()
    {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;
};

// The environment entries, plus those that preload the fault library
// (tests/faultshim.c) into the child. The sanitizer build's runtime wants to
// be first in the list of libraries; the shim carries no sanitizer code, so
// that order check is turned off.
std::vector<std::string> withFaultShim(std::vector<std::string> env);

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);
// What `exiftool -a -G1 -s ARGS file` prints, as "[Group] Tag#n" -> value:
// n numbers the lines, so that repeated tags stay apart.
std::map<std::string, std::string> exiftoolTags(const std::vector<std::string> &args, const std::string &file);

bool haveTool(const std::string &name);   // on PATH
// The program's full name as found on PATH, or "".
std::string toolPath(const std::string &name);
// The directory of real camera files, or "" when it is not there.
std::string corpusDir();
// Every .jpg and .jpeg below corpusDir()/sub (sorted), or empty.
std::vector<std::string> corpusFiles(const std::string &sub = "");

}  // namespace tu

#endif

// Helpers shared by the tests.
#include "testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Runs programs in forked children and gives back their exit status and output, with file, text
// and corpus helpers for the tests around it. tarvo() puts the binary's path in front of the
// arguments and leaves the rest to run(), which sets up streams, directory, environment, user and
// limits in the child, waits for its end and only then reads the output. A TempDir owns its
// directory and empties it through removeTree when it goes out of scope. readFile and writeFile
// throw when the file cannot be opened, while listDir and corpusFiles answer a missing directory
// with an empty list.
extern char **environ;

namespace tu {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvo-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // closing zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

static void removeTree(const std::string &p)
{
    struct stat st;
    // lstat, so that a link to a directory is removed itself and what it points to is left alone.
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken the permissions away, and without them the directory could not be
        // listed or emptied.
        chmod(p.c_str(), 0700);
        if (DIR *d = opendir(p.c_str())) {
            while (dirent *e = readdir(d)) {
                // Following ".." would carry the removal up into the parent directory.
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                removeTree(p + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(p.c_str());
    } else {
        unlink(p.c_str());
    }
}

TempDir::~TempDir() { removeTree(path); }

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const std::string &path, const std::string &text) { writeFile(path, fx::str(text)); }

bool exists(const std::string &path)
{
    struct stat st;
    // A link counts as existing even when its target is gone.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

static std::string slurp(int fd)
{
    std::string s;
    // The child's writes moved this offset, as both processes share the open file, so reading must
    // first go back to the start.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

static int tempFd()
{
    char name[] = "/tmp/tarvo-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The name goes at once; the file lives on until the last descriptor is closed, so nothing
    // stays behind.
    unlink(name);
    return fd;
}

Run run(const std::vector<std::string> &argv, const std::string &cwd, const std::vector<std::string> &env,
        const Child &child)
{
    int outFd = tempFd(), errFd = tempFd();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Failures before the program starts end in _exit, which skips the parent's exit handlers:
        // 126 for the directory, 125 for the change of user, 127 for a program that cannot be
        // started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // Groups and group id go first, because after setuid the process no longer has the right
        // to change them.
        if (child.asNobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        }
        if (child.fileSizeLimit >= 0) {
            // The ignored signal stays ignored across execvp. The limit covers the caught output
            // as well, since that goes to regular files.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(child.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    Run r;
    // A child killed by signal 11 gives 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(outFd);
    r.err = slurp(errFd);
    close(outFd);
    close(errFd);
    return r;
}

// A copy of the built binary that the user nobody can reach: the build
// folder may lie where only its owner may go (below /root, say).
static std::string binaryForNobody()
{
    // Made once, on the first call, and removed when the test program exits. dir has to stand
    // before path, whose initialiser writes into it.
    static TempDir dir;
    static std::string path = [] {
        std::string copy = dir / "tarvo";
        writeFile(copy, readFile(TARVO_BIN));
        chmod(copy.c_str(), 0755);
        // mkdtemp leaves the directory open to its owner alone.
        chmod(dir.path.c_str(), 0755);
        return copy;
    }();
    return path;
}

Run tarvo(const std::vector<std::string> &args, const std::string &cwd, const std::vector<std::string> &env,
          const Child &child)
{
    std::vector<std::string> argv = {child.asNobody && geteuid() == 0 ? binaryForNobody() : TARVO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd, env, child);
}

std::vector<std::string> withFaultShim(std::vector<std::string> env)
{
    const char *asan = getenv("ASAN_OPTIONS");
    // Options already set are kept in front, so "a=1" becomes "a=1:verify_asan_link_order=0".
    std::string opts = asan && *asan ? std::string(asan) + ":" : "";
    env.push_back("LD_PRELOAD=" TARVO_FAULTSHIM);
    env.push_back("ASAN_OPTIONS=" + opts + "verify_asan_link_order=0");
    return env;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t p = 0, e;
    while ((e = text.find('\n', p)) != std::string::npos) {
        out.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    // A last line without a line end counts too; "a\n\nb" gives "a", "" and "b".
    if (p < text.size()) out.push_back(text.substr(p));
    return out;
}

std::map<std::string, std::string> exiftoolTags(const std::vector<std::string> &args, const std::string &file)
{
    std::vector<std::string> argv = {"exiftool", "-a", "-G1", "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    std::map<std::string, std::string> tags;
    int n = 0;
    for (const std::string &line : lines(run(argv).out)) {
        size_t colon = line.find(": ");
        if (colon == std::string::npos || line[0] != '[') continue;
        // "[Group]   Tag   " with its padding squeezed to single blanks.
        std::string key;
        // A first line "[ExifIFD]       OffsetTime   : +09:00" is stored under "[ExifIFD]
        // OffsetTime#0".
        for (char c : line.substr(0, colon)) {
            if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
            key += c;
        }
        while (!key.empty() && key.back() == ' ') key.pop_back();
        tags[key + "#" + std::to_string(n++)] = line.substr(colon + 2);
    }
    return tags;
}

std::string toolPath(const std::string &name)
{
    const char *path = getenv("PATH");
    if (!path) return "";
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string full = p.substr(start, end - start) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return "";
}

bool haveTool(const std::string &name) { return !toolPath(name).empty(); }

std::string corpusDir()
{
    const char *env = getenv("TARVO_CORPUS");
    std::string dir = env && *env ? env : std::string(TARVO_SOURCE_DIR) + "/../shared/corpus";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

static void collect(const std::string &dir, std::vector<std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string full = dir + "/" + n;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collect(full, out);
        } else if (size_t dot = n.rfind('.'); dot != std::string::npos && dot > 0) {
            // With dot > 0 a file named just ".jpg" is left out, and lower-casing lets ".JPG" in.
            std::string ext = n.substr(dot);
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (ext == ".jpg" || ext == ".jpeg") out.push_back(full);
        }
    }
    closedir(d);
}

std::vector<std::string> corpusFiles(const std::string &sub)
{
    std::vector<std::string> out;
    std::string dir = corpusDir();
    if (dir.empty()) return out;
    collect(sub.empty() ? dir : dir + "/" + sub, out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tu

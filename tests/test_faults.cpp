// Fault injection on the write-back: a disk that fills up part-way through
// the new file (through the preloaded faultshim library, and a real small
// tmpfs when the tests may mount one), failing closes and creates, the
// process killed or signalled at chosen moments while a large file is
// rewritten (on the local file system and on a FAT or exFAT memory-card image),
// and other programs changing the file or the folder meanwhile.
//
// Whatever happens, the name holds the whole old or the whole new picture,
// and no file but the picture and the temporary that this run made is ever
// changed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

// A camera-like file: Exif block with dates and a thumbnail, a comment,
// then imageBytes of image data in a pattern that shows any damage.
Bytes cameraFile(size_t imageBytes, uint32_t seed = 1)
{
    fx::Exif e(false);
    int ifd0 = e.ifd(), sub = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Canon");
    e.ascii(ifd0, 0x0110, "Canon PowerShot S40");
    e.ascii(ifd0, 0x0132, "2006:08:12 14:03:27");
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, "2006:08:12 14:03:27");
    e.next(ifd0, ifd1);
    e.shorts(ifd1, 0x0103, {6});
    e.thumbnail(ifd1, fx::tinyJpeg(32, 24, 3));
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).com("old comment").tables().sof(0xC0, 64, 48, 3).sos(3);
    Bytes data(imageBytes);
    uint32_t x = seed;
    for (uint8_t &b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return j.raw(data).eoi().b;
}

// Whole-file read and write through plain system calls (the large files
// here make stream iterators too slow).
Bytes slurp(const std::string &path)
{
    Bytes b;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return b;
    struct stat st;
    if (fstat(fd, &st) == 0) b.reserve(size_t(st.st_size));
    uint8_t buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
    close(fd);
    return b;
}

void spill(const std::string &path, const Bytes &b, mode_t mode = 0644)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = write(fd, b.data() + done, b.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
    ASSERT_EQ(close(fd), 0);
    chmod(path.c_str(), mode);
}

using tu::listDir;

void setMtime(const std::string &path, time_t sec)
{
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

struct stat statOf(const std::string &path)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    stat(path.c_str(), &st);
    return st;
}

const std::string kRestored = "Error : Could not write file, original restored\nin file 'a.jpg'\n";

// After a failed rewrite: the old file under its own name, with its mode
// and time, and nothing else in the directory.
void expectUntouched(const std::string &dir, const Bytes &before, const std::string &what)
{
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"a.jpg"}) << what;
    EXPECT_TRUE(slurp(dir + "/a.jpg") == before) << what << ": the picture changed";
    struct stat st = statOf(dir + "/a.jpg");
    EXPECT_EQ(st.st_mode & 07777, 0640u) << what;
    EXPECT_EQ(st.st_mtime, 1000000000) << what;
}

struct Edit {
    const char *what;
    std::vector<std::string> args;
};

// The write-back is the same whether the file system has hard links or
// not (the FAT and exFAT of memory cards have none); both are tried.
struct Mode {
    const char *what;
    std::vector<std::string> env;
};

const Mode kModes[] = {
    {"hard links", {}},
    {"no hard links", {"FAULT_NO_LINKS=1"}},
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Edit kEdits[] = {
    {"new comment", {"-cl", "a new and longer comment"}},
    {"thumbnail removed", {"-dt"}},
    {"date set", {"-ts2010:01:02-03:04:05"}},
};

// What the edit writes when nothing fails.
Bytes cleanResult(const Bytes &before, const Edit &edit)
{
    tu::TempDir dir;
    spill(dir / "a.jpg", before);
    std::vector<std::string> args = edit.args;
    args.push_back("a.jpg");
    tu::Run r = tu::tarvo(args, dir.path);
    EXPECT_EQ(r.status, 0) << edit.what << ": " << r.err;
    return slurp(dir / "a.jpg");
}

}  // namespace

// Reads that return less than asked for, as a file server may give: the
// same new file, also when the list is written twice (first the copy that
// a new thumbnail is made from, then the file itself).
TEST(WriteFaults, ShortReadsGiveTheSameFile)
{
    const Bytes before = cameraFile(300000, 8);
    const Edit edits[] = {
        {"new comment", {"-cl", "x"}},
        {"new thumbnail", {"-rgt", "-cl", "x"}},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.what);
        const Bytes expected = cleanResult(before, edit);
        tu::TempDir dir;
        spill(dir / "a.jpg", before);
        std::vector<std::string> args = edit.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_MAX_READ=5000"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(slurp(dir / "a.jpg") == expected);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
    }
}

//--------------------------------------------------------------------------
// The disk fills up after N bytes of the new file, for N from nothing at
// all to one byte short of the whole file: the original comes back. With
// exactly enough room the new file is written whole.
TEST(WriteFaults, DiskFullPartWayRestoresTheOriginal)
{
    const Bytes before = cameraFile(300000);
    for (const Mode &mode : kModes)
    for (const Edit &edit : kEdits) {
        const Bytes after = cleanResult(before, edit);
        ASSERT_NE(after, before) << edit.what;
        const size_t n = after.size();
        // Within SOI, the Exif block, the header buffer, the image data.
        const size_t limits[] = {0, 1, 2, 3, 40, 600, 65535, 65536, 70000, n / 2, n - 1000, n - 1};
        std::vector<std::string> args = edit.args;
        args.push_back("a.jpg");
        for (size_t limit : limits) {
            const std::string what = std::string(mode.what) + ", " + edit.what + ", disk full after " +
                                     std::to_string(limit);
            tu::TempDir dir;
            spill(dir / "a.jpg", before, 0640);
            setMtime(dir / "a.jpg", 1000000000);
            tu::Run r = tu::tarvo(args, dir.path,
                                  tu::withFaultShim(plus(mode.env, {"FAULT_ENOSPC_AFTER=" + std::to_string(limit)})));
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, kRestored) << what;
            expectUntouched(dir.path, before, what);
        }
        tu::TempDir dir;
        spill(dir / "a.jpg", before, 0640);
        tu::Run r = tu::tarvo(args, dir.path, tu::withFaultShim(plus(mode.env, {"FAULT_ENOSPC_AFTER=" + std::to_string(n)})));
        EXPECT_EQ(r.status, 0) << mode.what << ", " << edit.what << ": " << r.err;
        EXPECT_TRUE(slurp(dir / "a.jpg") == after) << mode.what << ", " << edit.what << ": exactly enough room";
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"}) << mode.what << ", " << edit.what;
    }
}

// Several files on the command line: the disk fills up during the second.
// The first stays rewritten, the second comes back, the run stops there.
TEST(WriteFaults, DiskFullOnALaterFileStopsTheRun)
{
    const Bytes a = cameraFile(100000, 1), b = cameraFile(100000, 2), c = cameraFile(1000, 3);
    const Edit edit = {"comment", {"-cl", "new"}};
    const Bytes aNew = cleanResult(a, edit);
    tu::TempDir dir;
    spill(dir / "a.jpg", a);
    spill(dir / "b.jpg", b);
    spill(dir / "c.jpg", c);
    tu::Run r = tu::tarvo({"-cl", "new", "a.jpg", "b.jpg", "c.jpg"}, dir.path,
                          tu::withFaultShim({"FAULT_ENOSPC_AFTER=" + std::to_string(aNew.size() + 5000)}));
    EXPECT_EQ(r.status, 1);
    // "Modified:" only once the new file is in place.
    EXPECT_EQ(r.out, "Modified: a.jpg\n");
    EXPECT_EQ(r.err, "Error : Could not write file, original restored\nin file 'b.jpg'\n");
    EXPECT_TRUE(slurp(dir / "a.jpg") == aNew);
    EXPECT_TRUE(slurp(dir / "b.jpg") == b);
    EXPECT_TRUE(slurp(dir / "c.jpg") == c);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// Every byte written, but the file server reports the failure only at the
// close (a local file system never does: there the new file is closed after
// the rename); or the new file cannot even be created.
TEST(WriteFaults, FailedCloseOrCreateLeavesTheOriginal)
{
    const Bytes before = cameraFile(200000);
    struct Case {
        const char *fault;
        std::string err;
    };
    const Case cases[] = {
        {"FAULT_CLOSE_FAIL=1", kRestored},
        {"FAULT_CREATE_FAIL=1", "Error : Could not open file for write\nin file 'a.jpg'\n"},
    };
    for (const Mode &mode : kModes)
    for (const Case &c : cases) {
        const std::string what = std::string(mode.what) + ", " + c.fault;
        tu::TempDir dir;
        spill(dir / "a.jpg", before, 0640);
        setMtime(dir / "a.jpg", 1000000000);
        tu::Run r = tu::tarvo({"-cl", "new", "a.jpg"}, dir.path,
                              tu::withFaultShim(plus(mode.env, {c.fault, "FAULT_REMOTE_FS=1"})));
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, c.err) << what;
        expectUntouched(dir.path, before, what);
    }
}

// A real full disk: a small tmpfs that holds the picture once but not
// twice. Mounting needs root (and a machine that allows it).
TEST(WriteFaults, RealFullDiskRestoresTheOriginal)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the preloaded-shim cases cover a full disk";
    tu::TempDir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tarvo-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno)
                     << "); the preloaded-shim cases cover a full disk";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    struct statvfs empty;
    ASSERT_EQ(statvfs(disk.c_str(), &empty), 0);
    // 300 KB fits once in 512 KB but not twice.
    const Bytes big = cameraFile(300000, 5);
    spill(disk + "/a.jpg", big, 0640);
    setMtime(disk + "/a.jpg", 1000000000);
    struct statvfs full;
    ASSERT_EQ(statvfs(disk.c_str(), &full), 0);
    tu::Run r = tu::tarvo({"-cl", "new", "a.jpg"}, disk);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kRestored);
    expectUntouched(disk, big, "300 KB on a 512 KB disk");
    struct statvfs after;
    ASSERT_EQ(statvfs(disk.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, full.f_bfree) << "the partial file's blocks are given back";

    // 100 KB fits twice: the rewrite succeeds and leaves only the new file.
    unlink((disk + "/a.jpg").c_str());
    const Bytes small = cameraFile(100000, 6);
    const Bytes smallNew = cleanResult(small, {"comment", {"-cl", "new"}});
    spill(disk + "/a.jpg", small, 0640);
    r = tu::tarvo({"-cl", "new", "a.jpg"}, disk);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(disk + "/a.jpg") == smallNew);
    EXPECT_EQ(listDir(disk), std::vector<std::string>{"a.jpg"});
}

//--------------------------------------------------------------------------
// Acting at a chosen moment of a rewrite.

namespace {

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// tarvo run in the background under the fault library, which stops it at a
// chosen moment (FAULT_STOP_AFTER, FAULT_STOP_AT_RENAME); the test then does
// what another program or user would do, and lets it go on or signals it.
// Its output goes to files in a folder of its own; TARVO_PID holds its
// process id, for outside programs that signal it.
struct PausedRun {
    tu::TempDir logs;
    pid_t pid = -1;
    int status = -1;   // exit status, or 128 + signal, once it has ended

    PausedRun(const std::vector<std::string> &args, const std::string &cwd, const std::vector<std::string> &env)
    {
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            // No core file beside the picture from the signals that dump one.
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            setenv("TARVO_PID", std::to_string(getpid()).c_str(), 1);
            for (const std::string &e : env) {
                size_t eq = e.find('=');
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char *> argv = {const_cast<char *>(TARVO_BIN)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TARVO_BIN, argv.data());
            _exit(127);
        }
    }
    ~PausedRun()
    {
        if (status < 0 && pid > 0) finish(SIGKILL);
    }

    // Waits until the run stops itself (true) or ends (false).
    bool waitStopped()
    {
        int st;
        if (waitpid(pid, &st, WUNTRACED) != pid) return false;
        if (WIFSTOPPED(st)) return true;
        setStatus(st);
        return false;
    }

    // Sends Sig (SIGCONT: none) and lets the run go on to its end; later
    // stops are passed over.
    void finish(int Sig = SIGCONT)
    {
        if (status >= 0) return;
        if (Sig != SIGCONT) kill(pid, Sig);
        kill(pid, SIGCONT);
        for (;;) {
            int st;
            if (waitpid(pid, &st, WUNTRACED) != pid) return;
            if (!WIFSTOPPED(st)) {
                setStatus(st);
                return;
            }
            kill(pid, SIGCONT);
        }
    }

    void setStatus(int st) { status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }
    std::string out() const { return text(slurp(logs / "out")); }
    std::string err() const { return text(slurp(logs / "err")); }
};

// The temporary of a rewrite of name: ".name.tarvo-XXXXXX" beside it.
bool isTemporaryOf(const std::string &entry, const std::string &name)
{
    const std::string head = "." + name + ".tarvo-";
    return entry.size() >= head.size() + 6 && entry.compare(0, head.size(), head) == 0;
}

std::string temporaryIn(const std::string &dir, const std::string &name)
{
    for (const std::string &n : listDir(dir)) {
        if (isTemporaryOf(n, name)) return n;
    }
    return "";
}

// Signals, stopped at random places of the rewrite of a large file (and
// just before the rename): the name always holds the whole old or the whole
// new picture. Every signal that ends a program (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ among them) takes the temporary with
// it; after SIGKILL, which nothing can catch, only the temporary may be left
// beside it.
void signalAtChosenMoments(const std::string &dir, const std::string &what, size_t imageBytes, int rounds)
{
    const std::string file = dir + "/big.jpg";
    const Bytes before = cameraFile(imageBytes, 11);
    const std::vector<std::string> args = {"-q", "-cl", "the new comment", "big.jpg"};
    spill(file, before);
    tu::Run clean = tu::tarvo(args, dir);
    ASSERT_EQ(clean.status, 0) << what << ": " << clean.err;
    const Bytes after = slurp(file);
    ASSERT_NE(after.size(), before.size());

    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ};
    const int count = sizeof signals / sizeof signals[0];
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> where(0, after.size() - 1);
    for (int i = 0; i < rounds; i++) {
        const int sig = signals[i < 4 ? i : (i - 4) % count];
        const size_t at = where(rng);
        const std::string stop = i < 4 ? "FAULT_STOP_AT_RENAME=1" : "FAULT_STOP_AFTER=" + std::to_string(at);
        const std::string how = what + ", signal " + std::to_string(sig) + ", " + stop;
        for (const std::string &n : listDir(dir)) unlink((dir + "/" + n).c_str());
        spill(file, before);
        PausedRun run(args, dir, tu::withFaultShim({stop, "FAULT_MAX_CHUNK=1048576"}));
        ASSERT_TRUE(run.waitStopped()) << how << ": " << run.err();
        run.finish(sig);
        EXPECT_EQ(run.status, 128 + sig) << how;
        // The clean-up signals are held back during the rename itself: one
        // that arrives then ends the run once the new picture is in place.
        const Bytes now = slurp(file);
        if (i < 4 && sig != SIGKILL) {
            EXPECT_TRUE(now == after) << how << ": the new picture is not whole under its name";
        } else {
            EXPECT_TRUE(now == before) << how << ": the old picture is not whole under its name";
        }
        for (const std::string &n : listDir(dir)) {
            bool allowed = n == "big.jpg" || (sig == SIGKILL && isTemporaryOf(n, "big.jpg"));
            EXPECT_TRUE(allowed) << how << ": " << n << " left behind";
        }
    }
    // Not stopped: the new picture, whole.
    for (const std::string &n : listDir(dir)) unlink((dir + "/" + n).c_str());
    spill(file, before);
    PausedRun run(args, dir, tu::withFaultShim({"FAULT_MAX_CHUNK=1048576"}));
    run.finish();
    EXPECT_EQ(run.status, 0) << what << ": " << run.err();
    EXPECT_TRUE(slurp(file) == after) << what;
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"big.jpg"}) << what;
}

// Runs a command, true when it ended with status 0.
bool ok(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    tu::Run r = tu::run(argv);
    if (out) *out = r.out;
    return r.status == 0;
}

// A memory-card image on a loop device: FAT through the kernel's own
// driver where it has one, else exFAT through the kernel or through FUSE.
// Needs root, a free loop device and the mkfs and mount tools; mounted is
// false otherwise, with the reason.
struct CardImage {
    tu::TempDir dir;
    std::string loop, mnt, why, type;
    bool mounted = false;
    CardImage()
    {
        mnt = dir / "card";
        const std::string image = dir / "card.img";
        if (geteuid() != 0) {
            why = "needs root";
            return;
        }
        if (!tu::haveTool("losetup")) {
            why = "losetup missing";
            return;
        }
        mkdir(mnt.c_str(), 0755);
        int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, 96 << 20) != 0) {
            why = "cannot make the image";
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
        if (!ok({"losetup", "-f", "--show", image}, &loop) || loop.empty()) {
            why = "no loop device";
            loop.clear();
            return;
        }
        loop.erase(loop.find_last_not_of('\n') + 1);
        struct Way {
            const char *type, *mkfs;
            std::vector<std::string> mount;
        } ways[] = {
            {"FAT", "mkfs.vfat", {"mount", "-t", "vfat", loop, mnt}},
            {"exFAT", "mkfs.exfat", {"mount", "-t", "exfat", loop, mnt}},
            {"exFAT (FUSE)", "mkfs.exfat", {"mount.exfat-fuse", loop, mnt}},
        };
        for (const Way &w : ways) {
            if (!tu::haveTool(w.mkfs) || !tu::haveTool(w.mount[0])) continue;
            if (ok({w.mkfs, loop}) && ok(w.mount)) {
                type = w.type;
                mounted = true;
                return;
            }
        }
        why = "no FAT or exFAT file system can be made and mounted here";
    }
    ~CardImage()
    {
        if (mounted) ok({"umount", mnt});
        if (!loop.empty()) ok({"losetup", "-d", loop});
    }
};

// A picture that -autorot turns: orientation 6, a thumbnail, real image data.
Bytes rotatedFile()
{
    fx::Exif e(true);
    int ifd0 = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.shorts(ifd0, 0x0112, {6});
    e.ascii(ifd0, 0x0132, "2006:08:12 14:03:27");
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(16, 8));
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).com("note").image(32, 16);
    return j.b;
}

}  // namespace

TEST(WriteFaults, SignalledAtChosenMomentsNeverLosesThePicture)
{
    tu::TempDir dir;
    signalAtChosenMoments(dir.path, "local file system", 8u << 20, 20);
}

TEST(WriteFaults, SignalledAtChosenMomentsOnAMemoryCard)
{
    CardImage card;
    if (!card.mounted) GTEST_SKIP() << "memory-card image: " << card.why;
    std::cout << "[          ] on " << card.type << "\n";
    signalAtChosenMoments(card.mnt, card.type, 4u << 20, 12);
    // A plain edit leaves nothing beside the file.
    tu::Run r = tu::tarvo({"-cl", "again", "big.jpg"}, card.mnt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(card.mnt), std::vector<std::string>{"big.jpg"});
    // Renaming by date, where the file system may have neither hard links
    // nor a rename that refuses to replace.
    unlink((card.mnt + "/big.jpg").c_str());
    spill(card.mnt + "/a.jpg", cameraFile(1000, 1));
    spill(card.mnt + "/b.jpg", cameraFile(1000, 2));
    r = tu::tarvo({"-nf", "a.jpg", "b.jpg"}, card.mnt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "a.jpg --> 0812-140327.jpg\nb.jpg --> 0812-140327a.jpg\n");
    EXPECT_EQ(listDir(card.mnt), (std::vector<std::string>{"0812-140327.jpg", "0812-140327a.jpg"}));
    EXPECT_TRUE(slurp(card.mnt + "/0812-140327a.jpg") == cameraFile(1000, 2));
}

// The signal arrives while an outside program runs: its side files go
// with the run, the picture stays as it was. Stand-ins for the editor,
// mogrify and jpegtran, found first on PATH, signal tarvo as they run.
TEST(WriteFaults, SignalDuringAnOutsideProgramRemovesItsSideFile)
{
    tu::TempDir dir;
    const std::string bin = dir / "bin", pics = dir / "pics";
    mkdir(bin.c_str(), 0755);
    mkdir(pics.c_str(), 0755);
    const Bytes before = rotatedFile();
    const std::string signalIt = "kill -$SIG \"$TARVO_PID\"\n";
    tu::writeText(bin + "/ed.sh", "#!/bin/sh\nprintf edited > \"$1\"\n" + signalIt);
    tu::writeText(bin + "/mogrify", "#!/bin/sh\n" + signalIt);
    tu::writeText(bin + "/jpegtran", "#!/bin/sh\n" + signalIt);
    for (const char *p : {"/ed.sh", "/mogrify", "/jpegtran"}) chmod((bin + p).c_str(), 0755);
    const char *path = getenv("PATH");
    const std::vector<std::vector<std::string>> runs = {
        {"-ce", "a.jpg"},
        {"-cmd", "cp &i &o; kill -$SIG \"$TARVO_PID\"", "a.jpg"},
        {"-rgt", "a.jpg"},
        {"-autorot", "a.jpg"},
    };
    const int signals[] = {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXFSZ};
    for (const std::vector<std::string> &args : runs) {
        for (int sig : signals) {
            SCOPED_TRACE(args[0] + ", signal " + std::to_string(sig));
            spill(pics + "/a.jpg", before);
            PausedRun run(args, pics,
                          {"EDITOR=" + bin + "/ed.sh", "SIG=" + std::to_string(sig),
                           "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
            run.finish();
            EXPECT_EQ(run.status, 128 + sig) << run.err();
            EXPECT_TRUE(slurp(pics + "/a.jpg") == before);
            EXPECT_EQ(listDir(pics), std::vector<std::string>{"a.jpg"});
        }
    }
}

// A file size limit set by the shell (ulimit -f) met while the temporary is
// written: SIGXFSZ ends the run, and the temporary goes with it.
TEST(WriteFaults, FileSizeLimitTakesTheTemporaryWithIt)
{
    tu::TempDir dir;
    const Bytes before = cameraFile(200000, 9);
    spill(dir / "a.jpg", before);
    // 100 blocks of 512 bytes: less than the new file.
    const std::string line = "ulimit -c 0; ulimit -f 100; exec \"$0\" -cl 'a new comment' a.jpg";
    tu::Run r = tu::run({"sh", "-c", line, TARVO_BIN}, dir.path);
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(slurp(dir / "a.jpg") == before);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
}

// The reader of tarvo's output goes away after the first line (| head -1):
// the next write to it fails and ends the run there, with status 1; the
// side file of the file in progress goes, and every picture is whole. The
// edit of the second file waits until the reader has gone (it closes the
// pipe, then leaves a mark), so the run meets the gone reader on its next
// line however the processes are scheduled.
TEST(WriteFaults, ReaderGoneEndsTheRunCleanly)
{
    tu::TempDir dir;
    const std::string pics = dir / "pics";
    mkdir(pics.c_str(), 0755);
    const std::string wait = dir / "wait.sh", gone = dir / "gone", once = dir / "once";
    // The first edit goes on at once; the later ones wait (at most 30 s)
    // for the mark that the reader has gone.
    tu::writeText(wait, "#!/bin/sh\nif [ -e '" + once + "' ]; then\n    n=0\n    while [ ! -e '" + gone +
                            "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done\nelse\n    : > '" + once +
                            "'\nfi\n");
    tu::writeText(dir / "ed.sh", "#!/bin/sh\n'" + wait + "'\nprintf edited > \"$1\"\n");
    chmod(wait.c_str(), 0755);
    chmod((dir / "ed.sh").c_str(), 0755);
    const Bytes before = rotatedFile();
    const std::vector<std::vector<std::string>> runs = {
        {"-ce"},
        {"-cmd", "cp &i &o; " + wait},
    };
    for (const std::vector<std::string> &opts : runs) {
        SCOPED_TRACE(opts[0]);
        unlink(gone.c_str());
        unlink(once.c_str());
        for (const char *n : {"a.jpg", "b.jpg", "c.jpg"}) spill(pics + "/" + n, before);
        std::string line = "{ \"$0\"";
        for (const std::string &o : opts) line += " '" + o + "'";
        // The brace group holds the pipe's reading end after head is gone.
        line += " a.jpg b.jpg c.jpg; echo $? > \"$1\"; } | { head -1; exec 0<&-; : > \"$2\"; }";
        tu::Run r =
            tu::run({"sh", "-c", line, TARVO_BIN, dir / "status", gone}, pics, {"EDITOR=" + dir / "ed.sh"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(text(slurp(dir / "status")), "1\n") << r.err;
        EXPECT_EQ(listDir(pics), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_TRUE(slurp(pics + "/c.jpg") == before);
        for (const char *n : {"a.jpg", "b.jpg"}) {
            EXPECT_EQ(tu::tarvo({"-c", n}, pics).status, 0) << n;
        }
    }
}

//--------------------------------------------------------------------------
// Other programs and users acting on the folder while a file is rewritten.

// Another user who may write the folder renames a symlink to a root-only
// file over the temporary while root rewrites a large picture of theirs:
// during the write, and (the widest gap) just before the rename. Nothing is
// done through the temporary's name, so the root-only file keeps its bytes,
// owner and mode; caught before the rename, the picture stays too.
TEST(WriteFaults, SymlinkSwappedOverTheTemporaryChangesNoOtherFile)
{
    const bool root = geteuid() == 0;
    if (!root) std::cout << "[ SKIPPED  ] owner checks: the picture cannot belong to another user without root\n";
    tu::TempDir top;
    chmod(top.path.c_str(), 0755);
    const std::string shared = top / "shared", secret = top / "secret";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    chmod(shared.c_str(), 0777);
    const Bytes before = cameraFile(2u << 20, 3);
    const char *stops[] = {"FAULT_STOP_AFTER=200000", "FAULT_STOP_AT_RENAME=1"};
    for (const char *stop : stops) {
        SCOPED_TRACE(stop);
        for (const std::string &n : listDir(shared)) unlink((shared + "/" + n).c_str());
        spill(secret, fx::str("root only"), 0600);
        spill(shared + "/a.jpg", before, 0644);
        if (root) {
            ASSERT_EQ(chown((shared + "/a.jpg").c_str(), 65534, 65534), 0);
        }
        const struct stat secretBefore = statOf(secret);

        PausedRun run({"-cl", "new", "a.jpg"}, shared, tu::withFaultShim({stop, "FAULT_MAX_CHUNK=65536"}));
        ASSERT_TRUE(run.waitStopped()) << run.err();
        const std::string temp = temporaryIn(shared, "a.jpg");
        ASSERT_NE(temp, "");
        ASSERT_EQ(symlink(secret.c_str(), (shared + "/evil").c_str()), 0);
        ASSERT_EQ(rename((shared + "/evil").c_str(), (shared + "/" + temp).c_str()), 0);
        run.finish();

        const struct stat secretAfter = statOf(secret);
        EXPECT_EQ(tu::readFile(secret), fx::str("root only"));
        EXPECT_EQ(secretAfter.st_uid, secretBefore.st_uid);
        EXPECT_EQ(secretAfter.st_gid, secretBefore.st_gid);
        EXPECT_EQ(secretAfter.st_mode, secretBefore.st_mode);
        EXPECT_EQ(secretAfter.st_ino, secretBefore.st_ino);
        if (strstr(stop, "AFTER")) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err(), kRestored);
            EXPECT_TRUE(slurp(shared + "/a.jpg") == before);
            if (root) {
                EXPECT_EQ(statOf(shared + "/a.jpg").st_uid, 65534u);
            }
            // The other user's symlink is theirs: left where they put it.
            EXPECT_EQ(listDir(shared), (std::vector<std::string>{temp, "a.jpg"}));
        }
    }
}

// The user who owns the picture's folder exchanges it with a symlink to a
// root-only folder over and over while root edits the picture again and
// again: each edit works in the folder it opened, so nothing in the other
// folder is ever replaced, and nothing is left in either.
TEST(WriteFaults, FolderSwappedForASymlinkChangesNoOtherFolder)
{
    const bool root = geteuid() == 0;
    if (!root) std::cout << "[          ] the picture belongs to this user (another one needs root)\n";
    tu::TempDir top;
    chmod(top.path.c_str(), 0755);
    const std::string real = top / "d", secret = top / "secret";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    spill(secret + "/a.jpg", fx::str("root only"), 0600);
    const struct stat secretBefore = statOf(secret + "/a.jpg");
    spill(real + "/a.jpg", cameraFile(20000, 7), 0644);
    if (root) {
        ASSERT_EQ(chown((real + "/a.jpg").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink("secret", (top / "l").c_str()), 0);

    int topFd = open(top.path.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(topFd, 0);
    if (renameat2(topFd, "d", topFd, "l", RENAME_EXCHANGE) != 0 ||
        renameat2(topFd, "d", topFd, "l", RENAME_EXCHANGE) != 0) {
        close(topFd);
        GTEST_SKIP() << "this file system cannot exchange two names";
    }
    std::atomic<bool> stop(false);
    std::atomic<long> swaps(0);
    std::thread swapper([&] {
        while (!stop) {
            if (renameat2(topFd, "d", topFd, "l", RENAME_EXCHANGE) == 0) swaps++;
        }
    });
    std::vector<std::string> args = {"-q", "-ta+1"};
    for (int i = 0; i < 200; i++) args.push_back("d/a.jpg");
    tu::Run r = tu::tarvo(args, top.path);
    stop = true;
    swapper.join();
    // The real folder back under its own name.
    struct stat dSt;
    if (lstat(real.c_str(), &dSt) == 0 && S_ISLNK(dSt.st_mode)) {
        ASSERT_EQ(renameat2(topFd, "d", topFd, "l", RENAME_EXCHANGE), 0);
    }
    close(topFd);
    EXPECT_GT(swaps.load(), 0);

    const struct stat secretAfter = statOf(secret + "/a.jpg");
    EXPECT_EQ(tu::readFile(secret + "/a.jpg"), fx::str("root only"));
    EXPECT_EQ(secretAfter.st_ino, secretBefore.st_ino);
    EXPECT_EQ(secretAfter.st_uid, secretBefore.st_uid);
    EXPECT_EQ(secretAfter.st_mode, secretBefore.st_mode);
    EXPECT_EQ(listDir(secret), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(listDir(real), std::vector<std::string>{"a.jpg"});
    if (root) {
        EXPECT_EQ(statOf(real + "/a.jpg").st_uid, 65534u);
    }
    // Every edit that ran in the real folder left a whole picture.
    tu::Run check = tu::tarvo({"-c", "d/a.jpg"}, top.path);
    EXPECT_EQ(check.status, 0) << r.err << check.err;
}

// A file that may not be replaced in the middle of a batch: an append-only
// file, and a read-only bind mount of a folder met after a writable file of
// the same file system. Each is a matter of its own file; the run goes on.
TEST(WriteFaults, UnreplaceableFilesAreErrorsOfTheirOwn)
{
    if (geteuid() != 0) GTEST_SKIP() << "chattr +a and bind mounts need root";
    const Bytes a = cameraFile(3000, 1), b = cameraFile(3000, 2), c = cameraFile(3000, 3);
    const Bytes aNew = cleanResult(a, {"comment", {"-cl", "new"}});
    const Bytes cNew = cleanResult(c, {"comment", {"-cl", "new"}});
    {
        SCOPED_TRACE("append-only");
        tu::TempDir dir;
        spill(dir / "a.jpg", a);
        spill(dir / "b.jpg", b);
        spill(dir / "c.jpg", c);
        if (tu::run({"chattr", "+a", dir / "b.jpg"}).status != 0) {
            std::cout << "[ SKIPPED  ] chattr +a is not possible here\n";
        } else {
            tu::Run r = tu::tarvo({"-cl", "new", "a.jpg", "b.jpg", "c.jpg"}, dir.path);
            tu::run({"chattr", "-a", dir / "b.jpg"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Modified: a.jpg\nModified: c.jpg\n");
            EXPECT_EQ(r.err, "Error : Could not replace file, left unchanged\nin file 'b.jpg'\n");
            EXPECT_TRUE(slurp(dir / "a.jpg") == aNew);
            EXPECT_TRUE(slurp(dir / "b.jpg") == b);
            EXPECT_TRUE(slurp(dir / "c.jpg") == cNew);
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        }
    }
    {
        SCOPED_TRACE("read-only bind mount");
        tu::TempDir dir;
        mkdir((dir / "w").c_str(), 0755);
        mkdir((dir / "src").c_str(), 0755);
        mkdir((dir / "ro").c_str(), 0755);
        spill(dir / "w/a.jpg", a);
        spill(dir / "src/b.jpg", b);
        spill(dir / "w/c.jpg", c);
        if (mount((dir / "src").c_str(), (dir / "ro").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "no bind mount here";
        }
        int ro = mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        tu::Run r;
        if (ro == 0) r = tu::tarvo({"-cl", "new", "w/a.jpg", "ro/b.jpg", "w/c.jpg"}, dir.path);
        umount((dir / "ro").c_str());
        ASSERT_EQ(ro, 0) << "no read-only bind mount here";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Modified: w/a.jpg\nSkipping readonly file 'ro/b.jpg'\nModified: w/c.jpg\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(slurp(dir / "w/a.jpg") == aNew);
        EXPECT_TRUE(slurp(dir / "src/b.jpg") == b);
        EXPECT_TRUE(slurp(dir / "w/c.jpg") == cNew);
        EXPECT_EQ(listDir(dir / "src"), std::vector<std::string>{"b.jpg"});
    }
}

// A copy still being written when tarvo edits the file, or another edit
// that replaces it meanwhile: the rewrite is given up with a message, the
// file keeps what the other program did, and the run goes on.
TEST(WriteFaults, FileChangedDuringTheRewriteIsLeftAsItIs)
{
    const Bytes a = cameraFile(1u << 20, 4), b = cameraFile(2000, 5), other = cameraFile(3000, 6);
    const Bytes bNew = cleanResult(b, {"comment", {"-cl", "new"}});
    const Bytes tail = fx::str("the rest of the copy");
    enum Change { Appended, Replaced, MovedAway };
    for (Change change : {Appended, Replaced, MovedAway}) {
        SCOPED_TRACE(change == Appended ? "appended" : change == Replaced ? "replaced" : "moved away");
        tu::TempDir dir;
        spill(dir / "a.jpg", a);
        spill(dir / "b.jpg", b);
        PausedRun run({"-cl", "new", "a.jpg", "b.jpg"}, dir.path,
                      tu::withFaultShim({"FAULT_STOP_AFTER=100000", "FAULT_MAX_CHUNK=65536"}));
        ASSERT_TRUE(run.waitStopped()) << run.err();
        Bytes expected;
        std::vector<std::string> names = {"a.jpg", "b.jpg"};
        if (change == Appended) {
            int fd = open((dir / "a.jpg").c_str(), O_WRONLY | O_APPEND);
            ASSERT_EQ(write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
            close(fd);
            expected = fx::cat({a, tail});
        } else {
            // Another program's new version under the name; the old file
            // may live on under another name.
            if (change == MovedAway) {
                ASSERT_EQ(rename((dir / "a.jpg").c_str(), (dir / "a-old.jpg").c_str()), 0);
                names = {"a-old.jpg", "a.jpg", "b.jpg"};
            }
            spill(dir / "other", other);
            ASSERT_EQ(rename((dir / "other").c_str(), (dir / "a.jpg").c_str()), 0);
            expected = other;
        }
        run.finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out(), "Modified: b.jpg\n");
        EXPECT_EQ(run.err(), "Error : File changed while being edited, left unchanged\nin file 'a.jpg'\n");
        EXPECT_TRUE(slurp(dir / "a.jpg") == expected);
        if (change == MovedAway) {
            EXPECT_TRUE(slurp(dir / "a-old.jpg") == a);
        }
        EXPECT_TRUE(slurp(dir / "b.jpg") == bNew);
        EXPECT_EQ(listDir(dir.path), names);
    }
}

// While it is written, the temporary shows nobody more than the file does:
// it gets the file's permission bits from the start only where its group
// (which may be the folder's) gets no more than everyone else and no ACL
// names a user; otherwise it is private until it is complete.
TEST(WriteFaults, TemporaryShowsNobodyMoreThanTheFile)
{
    const mode_t oldMask = umask(022);
    struct Case {
        mode_t mode;
        const char *acl;
        mode_t whileWritten;
    } cases[] = {
        {0644, nullptr, 0644}, {0444, nullptr, 0444}, {0600, nullptr, 0600},
        {0640, nullptr, 0600}, {0664, nullptr, 0600}, {0644, "u:nobody:---", 0600},
    };
    const Bytes before = cameraFile(1u << 20, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.acl ? c.acl : ""));
        if (geteuid() != 0 && !(c.mode & 0200)) {
            std::cout << "[ SKIPPED  ] a file without its owner's write bit: only root edits it\n";
            continue;
        }
        tu::TempDir dir;
        spill(dir / "a.jpg", before, c.mode);
        chmod((dir / "a.jpg").c_str(), c.mode);
        if (c.acl && tu::run({"setfacl", "-m", c.acl, dir / "a.jpg"}, "").status != 0) {
            std::cout << "[ SKIPPED  ] no ACLs here: " << c.acl << "\n";
            continue;
        }
        const mode_t finalMode = statOf(dir / "a.jpg").st_mode & 07777;
        PausedRun run({"-cl", "new", "a.jpg"}, dir.path,
                      tu::withFaultShim({"FAULT_STOP_AFTER=100000", "FAULT_MAX_CHUNK=65536"}));
        ASSERT_TRUE(run.waitStopped()) << run.err();
        const std::string temp = temporaryIn(dir.path, "a.jpg");
        ASSERT_NE(temp, "");
        EXPECT_EQ(statOf(dir / temp).st_mode & 07777, c.whileWritten);
        run.finish();
        EXPECT_EQ(run.status, 0) << run.err();
        EXPECT_EQ(statOf(dir / "a.jpg").st_mode & 07777, finalMode);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
    }
    umask(oldMask);
}

//--------------------------------------------------------------------------
// Names that are not tarvo's.

// Every edit, with regular files and with symlinks planted at the fixed
// names that earlier versions used for their backup and side files: none is
// read, written, followed or removed, and nothing new is left behind.
TEST(WritePath, OldSideNamesAreNeverTouched)
{
    const bool tools = tu::haveTool("jpegtran");
    if (!tools) std::cout << "[ SKIPPED  ] -autorot and -cmd cases: jpegtran missing\n";
    tu::TempDir top;
    const std::string dir = top / "photos";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    tu::writeText(top / "ed.sh", "#!/bin/sh\nprintf 'edited' > \"$1\"\n");
    chmod((top / "ed.sh").c_str(), 0755);
    const char *oldNames[] = {".t", ".txt", ".thi", ".tho"};
    struct Edit {
        std::vector<std::string> args;
        bool needsTools;
    } edits[] = {
        {{"-cl", "new"}, false},
        {{"-ce"}, false},
        {{"-dt"}, false},
        {{"-ts2010:01:02-03:04:05"}, false},
        {{"-autorot"}, true},
        {{"-cmd", "jpegtran -copy all -outfile &o &i"}, true},
        {{"-cmd", "jpegtran -copy all -outfile &i.new &i && mv &i.new &i"}, true},
        {{"-rgt"}, true},
    };
    for (const Edit &e : edits) {
        if (e.needsTools && !tools) continue;
        if (e.args[0] == "-rgt" && !tu::haveTool("mogrify")) continue;
        SCOPED_TRACE(e.args[0]);
        for (const std::string &n : listDir(dir)) unlink((dir + "/" + n).c_str());
        for (const std::string &n : listDir(top.path)) {
            if (n.rfind("victim", 0) == 0) unlink((top / n).c_str());
        }
        // a.jpg has symlinks at the old names, b.jpg regular files there.
        std::vector<std::string> expected = {"a.jpg", "b.jpg"};
        spill(dir + "/a.jpg", rotatedFile());
        spill(dir + "/b.jpg", rotatedFile());
        std::vector<std::pair<std::string, std::string>> planted;
        for (const char *ext : oldNames) {
            for (const std::string pic : {"a.jpg", "b.jpg"}) {
                std::string name = pic + ext;
                expected.push_back(name);
                if (pic == "a.jpg") {
                    std::string victim = top / ("victim" + std::string(ext));
                    tu::writeText(victim, "victim of " + name);
                    ASSERT_EQ(symlink(victim.c_str(), (dir + "/" + name).c_str()), 0);
                    planted.push_back({name, victim});
                } else {
                    tu::writeText(dir + "/" + name, "the user's " + name);
                }
            }
        }
        // The old output name of -cmd and -autorot: the last letter t (or z).
        tu::writeText(dir + "/b.jpt", "the user's b.jpt");
        ASSERT_EQ(symlink((top / "victim.jpt").c_str(), (dir + "/a.jpt").c_str()), 0);
        tu::writeText(top / "victim.jpt", "victim of a.jpt");
        planted.push_back({"a.jpt", top / "victim.jpt"});
        expected.insert(expected.end(), {"a.jpt", "b.jpt"});
        std::sort(expected.begin(), expected.end());

        std::vector<std::string> args = e.args;
        args.insert(args.end(), {"a.jpg", "b.jpg"});
        tu::Run r = tu::tarvo(args, dir, {"EDITOR=" + top / "ed.sh"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Modified: a.jpg\n"), std::string::npos) << r.out;
        EXPECT_EQ(listDir(dir), expected);
        for (const auto &p : planted) {
            char target[PATH_MAX];
            ssize_t n = readlink((dir + "/" + p.first).c_str(), target, sizeof target);
            EXPECT_EQ(std::string(target, n > 0 ? size_t(n) : 0), p.second) << p.first;
            EXPECT_EQ(tu::readFile(p.second), fx::str("victim of " + p.first));
        }
        for (const char *ext : oldNames) {
            EXPECT_EQ(tu::readFile(dir + "/b.jpg" + ext), fx::str("the user's b.jpg" + std::string(ext)));
        }
        EXPECT_EQ(tu::readFile(dir + "/b.jpt"), fx::str("the user's b.jpt"));
    }
}

// The files -cs and -st write under the name they are given: a symlink
// planted there is refused and its target left alone; a file already there
// is replaced by a new one, never written through (a second link to it
// keeps the old contents).
TEST(WritePath, SavedCommentAndThumbnailNeverWriteThroughANamedFile)
{
    tu::TempDir dir;
    spill(dir / "a.jpg", rotatedFile());
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
    } rows[] = {
        {{"-cs", "out.txt"}, "", "Error : Could not write comment file\nin file 'a.jpg'\n"},
        {{"-st", "out.txt"}, "", "Error : Could not write thumbnail file\nin file 'a.jpg'\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0]);
        tu::writeText(dir / "victim", "victim");
        unlink((dir / "out.txt").c_str());
        ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out.txt").c_str()), 0);
        std::vector<std::string> args = row.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(tu::readFile(dir / "victim"), fx::str("victim"));
        struct stat st;
        ASSERT_EQ(lstat((dir / "out.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));

        unlink((dir / "out.txt").c_str());
        tu::writeText(dir / "out.txt", "old");
        unlink((dir / "second").c_str());
        ASSERT_EQ(link((dir / "out.txt").c_str(), (dir / "second").c_str()), 0);
        r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(tu::readFile(dir / "out.txt"), fx::str("old"));
        EXPECT_EQ(tu::readFile(dir / "second"), fx::str("old"));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "out.txt", "second", "victim"}));
    }
}

// A comment file given to -ci is only read when it is a regular file: a
// FIFO there would wait for a writer forever.
TEST(WritePath, CommentFromAFifoIsNotWaitedFor)
{
    tu::TempDir dir;
    spill(dir / "a.jpg", rotatedFile());
    ASSERT_EQ(mkfifo((dir / "note").c_str(), 0644), 0);
    const Bytes before = tu::readFile(dir / "a.jpg");
    tu::Run r = tu::tarvo({"-ci", "note", "a.jpg"}, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error : Could not open 'note'\nin file 'a.jpg'\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tu::readFile(dir / "a.jpg"), before);
}

// The name given is a symlink (a chain of them, relative and absolute):
// the file at its end is edited, the temporary goes beside that file, and
// the links stay links.
TEST(WritePath, SymlinkArgumentEditsItsTarget)
{
    tu::TempDir dir;
    const Bytes before = cameraFile(5000);
    const Bytes after = cleanResult(before, {"comment", {"-cl", "new"}});
    ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "links").c_str(), 0755), 0);
    spill(dir / "store/real.jpg", before, 0640);
    setMtime(dir / "store/real.jpg", 1000000000);
    ASSERT_EQ(symlink("../store/real.jpg", (dir / "links/rel.jpg").c_str()), 0);
    ASSERT_EQ(symlink("rel.jpg", (dir / "links/chain.jpg").c_str()), 0);
    ASSERT_EQ(symlink((dir / "store/real.jpg").c_str(), (dir / "abs.jpg").c_str()), 0);
    for (const char *name : {"links/rel.jpg", "links/chain.jpg", "abs.jpg"}) {
        SCOPED_TRACE(name);
        spill(dir / "store/real.jpg", before, 0640);
        setMtime(dir / "store/real.jpg", 1000000000);
        tu::Run r = tu::tarvo({"-cl", "new", name}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("Modified: ") + name + "\n");
        EXPECT_TRUE(slurp(dir / "store/real.jpg") == after);
        struct stat st = statOf(dir / "store/real.jpg");
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_EQ(listDir(dir / "store"), std::vector<std::string>{"real.jpg"});
        EXPECT_EQ(listDir(dir / "links"), (std::vector<std::string>{"chain.jpg", "rel.jpg"}));
        struct stat lst;
        for (const std::string l : {"links/rel.jpg", "links/chain.jpg", "abs.jpg"}) {
            ASSERT_EQ(lstat((dir / l).c_str(), &lst), 0);
            EXPECT_TRUE(S_ISLNK(lst.st_mode)) << l << " is no longer a symlink";
        }
    }
}

// A picture 300 bytes deep (11 folders), edited in place and through an
// outside program, and renamed; its name parts are ordinary, the whole is
// not.
TEST(WritePath, DeepPathIsEdited)
{
    tu::TempDir dir;
    std::string rel;
    for (int i = 0; i < 11; i++) {
        rel += std::string(25, char('a' + i)) + "/";
        ASSERT_EQ(mkdir((dir / rel).c_str(), 0755), 0);
    }
    rel += "picture.jpg";
    ASSERT_GT(rel.size(), 290u);
    const Bytes before = rotatedFile();
    const Bytes after = cleanResult(before, {"comment", {"-cl", "new"}});
    std::vector<std::vector<std::string>> edits = {{"-cl", "new"}};
    if (tu::haveTool("jpegtran")) edits.push_back({"-cmd", "cp &i &o"});
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit[0]);
        spill(dir / rel, before);
        std::vector<std::string> args = edit;
        args.push_back(rel);
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Modified: " + rel + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(slurp(dir / rel) == (edit[0] == "-cl" ? after : before));
        EXPECT_EQ(listDir(dir / rel.substr(0, rel.rfind('/'))), std::vector<std::string>{"picture.jpg"});
    }
    // Renamed after its date, in its own folder.
    tu::Run r = tu::tarvo({"-nf%Y%m%d", rel}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string folder = rel.substr(0, rel.rfind('/') + 1);
    EXPECT_EQ(r.out, rel + " --> " + folder + "20060812.jpg\n");
    EXPECT_EQ(listDir(dir / folder), std::vector<std::string>{"20060812.jpg"});
}

// A file of 3 GiB (sparse: the headers, then a hole) reports its size.
TEST(WritePath, LargeFileReportsItsSize)
{
    tu::TempDir dir;
    spill(dir / "big.jpg", cameraFile(1000));
    const off_t size = off_t(3) << 30;
    if (truncate((dir / "big.jpg").c_str(), size) != 0) GTEST_SKIP() << "no room for a sparse 3 GiB file";
    tu::Run r = tu::tarvo({"big.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("File size    : 3221225472 bytes\n"), std::string::npos) << r.out;
}

//--------------------------------------------------------------------------
// What a rewrite keeps of the file: owner and group, permission bits with
// set-gid, an ACL, a user attribute and the modification time, for a
// header edit and for the outside programs (with an output file, and
// replacing the picture by a new file of their own).
TEST(WritePath, OwnerModeAclAttributesAndTimeSurvive)
{
    const bool root = geteuid() == 0;
    const bool tools = tu::haveTool("jpegtran");
    if (!root) std::cout << "[ SKIPPED  ] owner and group: needs root to give the file to another user\n";
    if (!tools) std::cout << "[ SKIPPED  ] -autorot and -cmd cases: jpegtran missing\n";
    tu::TempDir dir;
    // What this file system supports.
    spill(dir / "probe", fx::str("p"));
    const bool acl = tu::haveTool("setfacl") && tu::run({"setfacl", "-m", "u:1:r", dir / "probe"}).status == 0;
    const bool xattr = setxattr((dir / "probe").c_str(), "user.tarvo", "x", 1, 0) == 0;
    unlink((dir / "probe").c_str());
    if (!acl) std::cout << "[ SKIPPED  ] ACL: setfacl missing or no ACLs here\n";
    if (!xattr) std::cout << "[ SKIPPED  ] user attribute: not supported here\n";

    struct Edit {
        std::vector<std::string> args;
        bool needsTools;
    } edits[] = {
        {{"-cl", "new"}, false},
        {{"-autorot"}, true},
        {{"-cmd", "jpegtran -copy all -outfile &o &i"}, true},
        {{"-cmd", "jpegtran -copy all -outfile &i.new &i && mv &i.new &i"}, true},
    };
    const std::string file = dir / "a.jpg";
    for (const Edit &e : edits) {
        if (e.needsTools && !tools) continue;
        SCOPED_TRACE(e.args.back());
        const Bytes before = rotatedFile();
        spill(file, before, 0640);
        if (root) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), 02640), 0);
        if (acl) {
            ASSERT_EQ(tu::run({"setfacl", "-m", "u:1:r,g:4:rw", file}).status, 0);
        }
        if (xattr) {
            ASSERT_EQ(setxattr(file.c_str(), "user.tarvo.note", "kept", 4, 0), 0);
        }
        struct timespec t[2] = {{1000000000, 5}, {1000000000, 5}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
        const struct stat st0 = statOf(file);
        const std::string acl0 = acl ? tu::run({"getfacl", "-n", "a.jpg"}, dir.path).out : "";

        std::vector<std::string> args = e.args;
        args.push_back("a.jpg");
        tu::Run r = tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(slurp(file) == before) << "not rewritten";
        const struct stat st1 = statOf(file);
        EXPECT_NE(st1.st_ino, st0.st_ino) << "a new file";
        EXPECT_EQ(st1.st_uid, st0.st_uid);
        EXPECT_EQ(st1.st_gid, st0.st_gid);
        ASSERT_TRUE(st0.st_mode & S_ISGID);
        EXPECT_EQ(st1.st_mode & 07777, st0.st_mode & 07777);
        EXPECT_EQ(st1.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(st1.st_mtim.tv_nsec, 5);
        if (acl) {
            EXPECT_EQ(tu::run({"getfacl", "-n", "a.jpg"}, dir.path).out, acl0);
        }
        if (xattr) {
            char value[16];
            ssize_t n = getxattr(file.c_str(), "user.tarvo.note", value, sizeof value);
            EXPECT_EQ(std::string(value, n > 0 ? size_t(n) : 0), "kept");
        }
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
    }
}

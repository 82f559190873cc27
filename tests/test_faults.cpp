// Fault injection on the write-back: a disk that fills up part-way through
// the new file (through the preloaded faultshim library, and a real small
// tmpfs when the tests may mount one), failing syncs, closes and creates,
// backup names that cannot be taken, and the process killed at random
// moments while a large file is rewritten.
//
// Whatever happens, the picture is intact under its own name; only a kill
// between the steps may leave the intact old bytes under the ".t" name
// instead. It is never lost, and never left as a half-written file alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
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

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

// The environment that preloads the fault library. The sanitizer build's
// runtime wants to be first in the list of libraries; the shim carries no
// sanitizer code, so that order check is turned off.
std::vector<std::string> withShim(std::vector<std::string> faults)
{
    const char *asan = getenv("ASAN_OPTIONS");
    std::string opts = asan && *asan ? std::string(asan) + ":" : "";
    faults.push_back("LD_PRELOAD=" TARVO_FAULTSHIM);
    faults.push_back("ASAN_OPTIONS=" + opts + "verify_asan_link_order=0");
    return faults;
}

// Runs tarvo in cwd, optionally as the user nobody (when running as root),
// with extra environment entries.
tu::Run tarvoAs(const std::vector<std::string> &args, const std::string &cwd, bool asNobody,
                const std::vector<std::string> &env = {})
{
    tu::Child child;
    child.asNobody = asNobody;
    return tu::tarvo(args, cwd, env, child);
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

// The two ways the write-back replaces a file: through a backup link and
// a temporary file renamed over the name, or, on file systems without hard
// links (the FAT and exFAT of memory cards), by moving the old file to the
// backup name and writing the new one under the name.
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
                                  withShim(plus(mode.env, {"FAULT_ENOSPC_AFTER=" + std::to_string(limit)})));
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, kRestored) << what;
            expectUntouched(dir.path, before, what);
        }
        tu::TempDir dir;
        spill(dir / "a.jpg", before, 0640);
        tu::Run r = tu::tarvo(args, dir.path, withShim(plus(mode.env, {"FAULT_ENOSPC_AFTER=" + std::to_string(n)})));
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
                          withShim({"FAULT_ENOSPC_AFTER=" + std::to_string(aNew.size() + 5000)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Modified: a.jpg\nModified: b.jpg\n");
    EXPECT_EQ(r.err, "Error : Could not write file, original restored\nin file 'b.jpg'\n");
    EXPECT_TRUE(slurp(dir / "a.jpg") == aNew);
    EXPECT_TRUE(slurp(dir / "b.jpg") == b);
    EXPECT_TRUE(slurp(dir / "c.jpg") == c);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// Every byte written, but the device or the file server reports the
// failure only at the close; or the new file cannot even be created.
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
        tu::Run r = tu::tarvo({"-cl", "new", "a.jpg"}, dir.path, withShim(plus(mode.env, {c.fault})));
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "Modified: a.jpg\n") << what;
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

// The backup name cannot be taken: a non-empty directory stands there, or
// (in a sticky, world-writable directory such as /tmp) a stale backup of
// another user that this user may neither remove nor replace. The file is
// left as it was. (A directory without write permission is covered by
// EditWriteBack.UnwritableDirectoryLeavesFileUntouched.)
TEST(WriteFaults, BackupNameThatCannotBeTakenLeavesTheFile)
{
    const Bytes before = cameraFile(5000);
    const std::string refused =
        "Error : Could not rename file to its backup name, file left unchanged\nin file 'a.jpg'\n";
    {
        tu::TempDir dir;
        spill(dir / "a.jpg", before, 0640);
        ASSERT_EQ(mkdir((dir / "a.jpg.t").c_str(), 0755), 0);
        tu::writeText(dir / "a.jpg.t/keep", "k");
        tu::Run r = tu::tarvo({"-cl", "new", "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
        EXPECT_TRUE(slurp(dir / "a.jpg") == before);
        EXPECT_EQ(listDir(dir / "a.jpg.t"), std::vector<std::string>{"keep"});
    }
    if (geteuid() != 0) {
        std::cout << "[ SKIPPED  ] sticky-directory case: needs root to act as two users\n";
        return;
    }
    tu::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    chmod(shared.c_str(), 01777);
    spill(shared + "/a.jpg", before, 0644);
    ASSERT_EQ(chown((shared + "/a.jpg").c_str(), 65534, 65534), 0);
    tu::writeText(shared + "/a.jpg.t", "someone else's file");
    tu::Run r = tarvoAs({"-cl", "new", "a.jpg"}, shared, true);
    if (r.status == 125) GTEST_SKIP() << "sticky-directory case: cannot become the user nobody here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused);
    EXPECT_TRUE(slurp(shared + "/a.jpg") == before);
    EXPECT_EQ(tu::readFile(shared + "/a.jpg.t"), fx::str("someone else's file"));
}

// SIGKILL at random moments while a 40 MB file is rewritten, again and
// again. With hard links the file under its own name is always the
// complete old or the complete new file; a backup left behind holds the
// intact old bytes, and nothing but the backup and the unfinished temporary
// file is left beside it. Without hard links the old file is under the
// backup name while the new one is written: killed then, the name may hold
// a partial file, but the old bytes are whole under the ".t" name.
void killAtRandomMoments(const Mode &mode)
{
    tu::TempDir dir;
    const std::string file = dir / "big.jpg", backup = file + ".t";
    const Bytes before = cameraFile(40u << 20, 11);
    const std::vector<std::string> args = {"-q", "-cl", "the new comment", file};
    const std::vector<std::string> env = withShim(mode.env);
    const bool links = mode.env.empty();

    spill(file, before);
    ASSERT_EQ(tu::tarvo(args, "", env).status, 0);
    const Bytes after = slurp(file);
    ASSERT_NE(after.size(), before.size());

    auto start = [&]() {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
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
        return pid;
    };

    // The typical run time, from start to exit.
    std::vector<double> times;
    for (int i = 0; i < 3; i++) {
        spill(file, before);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = start();
        int st;
        waitpid(pid, &st, 0);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::sort(times.begin(), times.end());
    const double typical = times[1];

    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> delay(0.0, typical);
    int killed = 0, oldKept = 0, newWhole = 0, oldInBackup = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; i++) {
        for (const std::string &n : listDir(dir.path)) unlink((dir / n).c_str());
        spill(file, before);
        pid_t pid = start();
        struct timespec ts;
        double d = delay(rng);
        ts.tv_sec = time_t(d);
        ts.tv_nsec = long((d - double(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        if (WIFSIGNALED(st)) killed++;

        const std::string what = std::string(mode.what) + ", round " + std::to_string(i) + ", killed after " +
                                 std::to_string(d) + " s";
        const bool haveBackup = tu::exists(backup);
        if (haveBackup) {
            EXPECT_TRUE(slurp(backup) == before) << what << ": backup is not the old file";
            oldInBackup++;
        }
        Bytes now = slurp(file);
        if (now == before) {
            oldKept++;
        } else if (now == after) {
            newWhole++;
        } else if (links || !haveBackup) {
            ADD_FAILURE() << what << ": a partial file (" << now.size() << " bytes) under the file's name"
                          << (haveBackup ? "" : " and no backup");
        }
        for (const std::string &n : listDir(dir.path)) {
            bool allowed = n == "big.jpg" || n == "big.jpg.t" || (links && n.rfind("big.jpg.t", 0) == 0);
            EXPECT_TRUE(allowed) << what << ": " << n << " left behind";
        }
    }
    std::cout << "[          ] " << mode.what << ": " << rounds << " rounds, typical run " << typical << " s: "
              << killed << " killed; old file kept " << oldKept << ", new file whole " << newWhole
              << ", backup left behind " << oldInBackup << "\n";
    // The kills must have hit running processes for the test to mean anything.
    EXPECT_GE(killed, rounds / 2);
}

TEST(WriteFaults, KilledAtRandomMomentsNeverLosesThePicture) { killAtRandomMoments(kModes[0]); }

TEST(WriteFaults, KilledAtRandomMomentsWithoutHardLinks) { killAtRandomMoments(kModes[1]); }

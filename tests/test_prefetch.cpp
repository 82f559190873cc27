// Read-ahead of the next file arguments: giving advice alone it only ever
// opens regular files; it really asks the kernel for a file's header, only
// while reads wait; in a run that only reads, each file is opened once (by
// it or by the main thread); and it leaves the output of a long run exactly
// as the files' own runs give it, in argument order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tarvo.h"
#include "testutil.h"

namespace {

// An inotify watch on one path: whether the path was opened since the last
// look.
struct OpenWatch {
    int fd;
    explicit OpenWatch(const std::string &path)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd >= 0) close(fd);
    }
    bool opened()
    {
        alignas(struct inotify_event) char buf[4096];
        bool any = false;
        while (read(fd, buf, sizeof buf) > 0) any = true;
        return any;
    }
};

TEST(Prefetch, OpensOnlyRegularFilesAndAsksForTheirHeader)
{
    tu::TempDir dir;
    tu::writeFile(dir / "a.jpg", fx::tinyJpeg());
    tu::writeFile(dir / "empty.jpg", {});
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "dir.jpg").c_str(), 0700), 0);
    ASSERT_EQ(symlink("a.jpg", (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(symlink("fifo.jpg", (dir / "fifolink.jpg").c_str()), 0);

    struct Case {
        const char *name;
        int asked;
        bool opened;
    } cases[] = {
        {"a.jpg", 1, true},         {"link.jpg", 1, true},      {"empty.jpg", 0, false},
        {"fifo.jpg", 0, false},     {"fifolink.jpg", 0, false}, {"dir.jpg", 0, false},
        {"missing.jpg", 0, false},
    };
    for (const Case &c : cases) {
        std::string path = dir / c.name;
        // The watch is on the file itself, through the link if there is one.
        OpenWatch watch(tu::exists(path) ? path : dir.path);
        ASSERT_GE(watch.fd, 0) << c.name;
        EXPECT_EQ(PrefetchFile(path.c_str()), c.asked) << c.name;
        EXPECT_EQ(watch.opened(), c.opened) << c.name;
    }

    // The watch does see an open of the FIFO: a reader that opened it would
    // have been noticed above (and would have let a waiting writer in).
    OpenWatch watch(dir / "fifo.jpg");
    int fd = open((dir / "fifo.jpg").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(watch.opened());
}

TEST(Prefetch, BringsTheFirst16KiBIntoThePageCache)
{
    tu::TempDir dir;
    std::string path = dir / "big.jpg";
    const size_t size = 256 * 1024;
    fx::Bytes bytes = fx::tinyJpeg();
    bytes.resize(size, 0);
    tu::writeFile(path, bytes);

    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fdatasync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    long page = sysconf(_SC_PAGESIZE);
    const size_t header = 16384;
    std::vector<unsigned char> resident((size + page - 1) / page);
    auto headerResident = [&] {
        if (mincore(map, size, resident.data()) != 0) return false;
        for (size_t p = 0; p < (header + page - 1) / page; p++) {
            if (!(resident[p] & 1)) return false;
        }
        return true;
    };
    if (headerResident()) {
        munmap(map, size);
        close(fd);
        GTEST_SKIP() << "the file system keeps the pages (tmpfs?): nothing to measure";
    }

    ASSERT_EQ(PrefetchFile(path.c_str()), 1);
    // The read was queued, not waited for: give it time to arrive.
    bool arrived = false;
    for (int tries = 0; tries < 500 && !(arrived = headerResident()); tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived);
    munmap(map, size);
    close(fd);
}

// With far more files than the read-ahead runs ahead, the combined run
// prints exactly what the single runs print, one after the other: with
// cached files (no read-ahead: they keep nobody waiting) and with reads
// slowed down as on a cold disk (the faultshim library), where it runs.
TEST(Prefetch, LongRunPrintsWhatEachFilePrintsInArgumentOrder)
{
    tu::TempDir dir;
    const int files = 150;
    std::vector<std::string> names;
    for (int i = 0; i < files; i++) {
        char name[32];
        snprintf(name, sizeof name, "p%03d.jpg", i);
        names.push_back(name);
        fx::Jpeg j;
        j.soi().com("picture " + std::to_string(i)).image(8 + 8 * (i % 7), 8 + 8 * (i % 3));
        tu::writeFile(dir / name, j.b);
    }
    for (const char *option : {"", "-c"}) {
        std::vector<std::string> args;
        if (*option) args.push_back(option);
        std::string expected;
        for (const std::string &n : names) {
            std::vector<std::string> one = args;
            one.push_back(n);
            tu::Run r = tu::tarvo(one, dir.path);
            ASSERT_EQ(r.status, 0) << n << r.err;
            expected += r.out;
        }
        args.insert(args.end(), names.begin(), names.end());
        tu::Run all = tu::tarvo(args, dir.path);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(all.out, expected) << "option '" << option << "'";

        tu::Run slow = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_SLOW_READ=300"}));
        EXPECT_EQ(slow.status, 0);
        EXPECT_EQ(slow.out, expected) << "option '" << option << "', slow reads";
        long asked = -1;
        ASSERT_EQ(sscanf(slow.err.c_str(), "faultshim: %ld read-ahead requests\n", &asked), 1) << slow.err;
        // Once started (after a few slow files) it is ahead of every file
        // but those the main thread reaches first.
        EXPECT_GE(asked, files / 2) << slow.err;
        EXPECT_LT(asked, files);
    }
}

// The files of a long run that only reads, as inotify sees them opened:
// every file once, however far the read-ahead runs ahead.
TEST(Prefetch, EveryFileOfALongRunIsOpenedOnce)
{
    tu::TempDir dir;
    const int files = 150;
    std::vector<std::string> args = {"-c"};
    for (int i = 0; i < files; i++) {
        std::string name = "o" + std::to_string(i) + ".jpg";
        tu::writeFile(dir / name, fx::tinyJpeg());
        args.push_back(name);
    }
    for (const char *slow : {"", "FAULT_SLOW_READ=300"}) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_GE(inotify_add_watch(fd, dir.path.c_str(), IN_OPEN), 0);
        tu::Run r = *slow ? tu::tarvo(args, dir.path, tu::withFaultShim({slow})) : tu::tarvo(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, int> opens;
        alignas(struct inotify_event) char buf[65536];
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + got;) {
                auto *ev = reinterpret_cast<struct inotify_event *>(p);
                if (ev->len > 0) opens[ev->name]++;
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
        close(fd);
        EXPECT_EQ(opens.size(), (size_t)files) << slow;
        for (const auto &o : opens) EXPECT_EQ(o.second, 1) << o.first << " " << slow;
    }
}

// Whether a read that asks the page cache alone (RWF_NOWAIT) works on the
// file system of Path: some cannot be asked, and their reads are taken as
// reads that wait.
bool CacheCanBeAsked(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char b[16];
    struct iovec v = {b, sizeof b};
    ssize_t got = preadv2(fd, &v, 1, 0, RWF_NOWAIT);
    int err = errno;
    close(fd);
    return got >= 0 || err == EAGAIN;
}

// Reads that find the headers cached get no advice at all; once reads start
// to wait (the second half of the files is dropped from the page cache), the
// advice starts again and covers the files still to come.
TEST(Prefetch, AdvisesOnlyWhileReadsWait)
{
    tu::TempDir dir;
    const int files = 200, cached = 100;
    std::vector<std::string> args = {"-c"};
    for (int i = 0; i < files; i++) {
        char name[32];
        snprintf(name, sizeof name, "w%03d.jpg", i);
        fx::Jpeg j;
        j.soi().com("picture " + std::to_string(i)).image(8 + 8 * (i % 5), 8);
        fx::Bytes bytes = j.b;
        bytes.resize(64 * 1024, 0);   // more than the read-ahead asks for
        tu::writeFile(dir / name, bytes);
        args.push_back(name);
    }
    if (!CacheCanBeAsked(dir / "w000.jpg")) GTEST_SKIP() << "the page cache of this file system cannot be asked";

    auto asked = [](const tu::Run &r) {
        long n = -1;
        if (sscanf(r.err.c_str(), "faultshim: %ld read-ahead requests\n", &n) != 1) return -1L;
        return n;
    };
    // Whether the second half of the files is out of the page cache now.
    auto dropSecondHalf = [&] {
        int dropped = 0;
        for (int i = cached; i < files; i++) {
            int fd = open((dir / args[1 + i]).c_str(), O_RDONLY);
            if (fd < 0) continue;
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            // Looked at without reading (a read would bring it back).
            void *map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            unsigned char resident = 1;
            if (map != MAP_FAILED && mincore(map, 4096, &resident) == 0 && !(resident & 1)) dropped++;
            if (map != MAP_FAILED) munmap(map, 4096);
            close(fd);
        }
        return dropped == files - cached;
    };
    // Another program dropping the whole page cache meanwhile (a benchmark
    // on the same machine) makes every file cold: such a try is taken again.
    tu::Run warm, cold;
    long warmAsked = -1, coldAsked = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        for (int i = 0; i < files; i++) tu::readFile(dir / args[1 + i]);
        warm = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_COUNT_READAHEAD=1"}));
        warmAsked = asked(warm);
        if (!dropSecondHalf()) GTEST_SKIP() << "the file system keeps the pages (tmpfs?): nothing to measure";
        cold = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_COUNT_READAHEAD=1"}));
        coldAsked = asked(cold);
        if (warmAsked == 0 && coldAsked >= 0 && coldAsked < files - cached) break;
    }
    EXPECT_EQ(warm.status, 0);
    EXPECT_EQ(warm.err, "faultshim: 0 read-ahead requests\n");
    EXPECT_EQ(cold.status, 0);
    EXPECT_EQ(cold.out, warm.out);
    // The first dropped file is read before its read shows the wait, so it
    // is never asked for; after it the advice starts again. How many of the
    // others are asked for ahead of the main thread depends on how fast the
    // disk answers (an advised file that arrives in time reads as cached
    // and counts towards stopping again): that is for the benchmark to
    // measure, here only that the advice came back.
    EXPECT_GE(coldAsked, 1) << cold.err;
    EXPECT_LT(coldAsked, files - cached) << cold.err;
}

// A run that writes files sees each file argument as the run left it: here
// -st replaces tp10.jpg, a later argument, with the thumbnail of p10.jpg
// (which has none of its own) before it comes to it, also with the
// read-ahead running (it never opens files ahead in such a run).
TEST(Prefetch, ARunThatWritesSeesTheFilesItWrote)
{
    tu::TempDir dir;
    fx::Exif e;
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010F, "Camera");
    e.thumbnail(ifd0, fx::tinyJpeg());
    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).image(16, 16);
    std::vector<std::string> args = {"-st", "t&i"};
    for (int i = 0; i < 80; i++) {
        char name[32];
        snprintf(name, sizeof name, "p%02d.jpg", i);
        tu::writeFile(dir / name, j.b);
        args.push_back(name);
        if (i == 12) args.push_back("tp10.jpg");
    }
    tu::writeFile(dir / "tp10.jpg", j.b);
    tu::Run r = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_SLOW_READ=300"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tu::readFile(dir / "tp10.jpg") == fx::tinyJpeg());
    EXPECT_TRUE(tu::exists(dir / "tp79.jpg"));
    EXPECT_FALSE(tu::exists(dir / "ttp10.jpg"));
    size_t shim = r.err.find("faultshim: ");
    ASSERT_NE(shim, std::string::npos) << r.err;
    long asked = -1;
    ASSERT_EQ(sscanf(r.err.c_str() + shim, "faultshim: %ld read-ahead requests\n", &asked), 1) << r.err;
    EXPECT_GT(asked, 0);
}

// A FIFO among files that keep the program waiting: the read-ahead is
// running when it comes to it, passes it by, and the run goes on past it.
TEST(Prefetch, FifoAmongSlowFilesNeitherHangsNorStopsTheRun)
{
    tu::TempDir dir;
    std::vector<std::string> args = {"-c"};
    std::string expected;
    for (int i = 0; i < 30; i++) {
        std::string name = "f" + std::to_string(i) + ".jpg";
        if (i == 15) {
            ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
        } else {
            tu::writeFile(dir / name, fx::tinyJpeg());
            tu::Run one = tu::tarvo({"-c", name}, dir.path);
            ASSERT_EQ(one.status, 0) << one.err;
            expected += one.out;
        }
        args.push_back(name);
    }
    tu::Run r = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_SLOW_READ=300"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(r.err.find("Not a regular file\nin file 'f15.jpg'\n"), std::string::npos) << r.err;
}

// An edit run reads each whole file anyway: no read-ahead there, however
// slow the files are.
TEST(Prefetch, NoReadAheadInARunThatRewrites)
{
    tu::TempDir dir;
    std::vector<std::string> args = {"-cl", "new"};
    for (int i = 0; i < 12; i++) {
        std::string name = "e" + std::to_string(i) + ".jpg";
        tu::writeFile(dir / name, fx::tinyJpeg());
        args.push_back(name);
    }
    tu::Run r = tu::tarvo(args, dir.path, tu::withFaultShim({"FAULT_SLOW_READ=300"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "faultshim: 0 read-ahead requests\n");
}

}  // namespace

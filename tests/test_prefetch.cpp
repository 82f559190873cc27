// Read-ahead of the next file arguments: it only ever opens regular files,
// really asks the kernel for a file's header, and leaves the output of a
// long run exactly as the files' own runs give it, in argument order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// Read-ahead of the next file arguments' headers.
//
// On a cold archive most of a report's time is spent waiting for the disk:
// the file's inode, then the first block of its data. Once files keep the
// program waiting, a helper thread walks a few arguments ahead of the one
// being processed, looks each one up (which brings its inode in) and asks
// the kernel for its first 16 KiB (posix_fadvise WILLNEED, which queues the
// read and returns), so that many reads are in flight at once and the main
// thread finds the pages waiting for it.
//
// The thread touches nothing of the program's state but the argument list
// and the counters below: the output, its order and every decision stay
// with the main thread, as before. It has a descriptor table of its own
// (which keeps the main thread's descriptors as cheap to use as in a
// program without threads), holds at most one descriptor in it, only for a
// regular file (a FIFO, device or directory is never opened), and lets no
// signal be delivered to it.
#include "tarvo.h"

#include <fcntl.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

// How many arguments the thread runs ahead of the main thread, and how much
// of each file it asks for: the reader's first read of a file.
#define PREFETCH_AHEAD 64
#define PREFETCH_BYTES 16384
#define PREFETCH_STACK 65536
// When it starts: after this many files in a row that each took at least
// this long (see FilesAreSlow).
#define PREFETCH_SLOW_FILES 3
#define PREFETCH_SLOW_NS 50000

int PrefetchFile(const char *Name)
{
    struct stat St;
    if (fstatat(AT_FDCWD, Name, &St, AT_NO_AUTOMOUNT) != 0 || !S_ISREG(St.st_mode)) return 0;
    if (St.st_size <= 0) return 0;
    // Should the name have been replaced by something else since the
    // lookup, O_NONBLOCK keeps the open of a FIFO from waiting for a
    // writer; the advice only ever reads.
    int Fd = open(Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return 0;
    int Asked = posix_fadvise(Fd, 0, PREFETCH_BYTES, POSIX_FADV_WILLNEED) == 0;
    close(Fd);
    return Asked;
}

namespace {

char **Names;
int Count;
// The argument the main thread is at, and the one at which the thread,
// when it has run far enough ahead, wants to be woken (INT_MAX: it is not
// waiting).
std::atomic<int> Current{0};
std::atomic<int> WakeAt{INT_MAX};
pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t Wake = PTHREAD_COND_INITIALIZER;

void *PrefetchLoop(void *)
{
    // A copy of the table, emptied: the main thread's descriptors are not
    // held open from here.
    if (unshare(CLONE_FILES) == 0) close_range(0, ~0U, 0);
    int Next = Current.load() + 1;
    while (Next < Count) {
        int Now = Current.load();
        if (Next <= Now) Next = Now + 1;   // the main thread got there first
        if (Next >= Count) break;
        if (Next > Now + PREFETCH_AHEAD) {
            // Far enough ahead: sleep until half the distance is used up.
            // WakeAt is published before Current is looked at again, and
            // the main thread stores Current before it looks at WakeAt, so
            // one of the two sees the other's store.
            pthread_mutex_lock(&Lock);
            WakeAt.store(Next - PREFETCH_AHEAD / 2);
            while (Current.load() < WakeAt.load()) pthread_cond_wait(&Wake, &Lock);
            WakeAt.store(INT_MAX);
            pthread_mutex_unlock(&Lock);
            continue;
        }
        PrefetchFile(Names[Next]);
        Next++;
    }
    return nullptr;
}

// What the read-ahead is doing: it waits to see whether the files keep the
// program waiting, runs, or is not wanted in this run.
enum { Watching, Running, Off } State = Watching;
struct timespec LastFile;
int HaveLast, SlowInRow;

void Start(void)
{
    State = Running;
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) return;
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&Attr, PREFETCH_STACK);
    // Signals stay with the main thread: the thread starts with all of
    // them blocked.
    sigset_t All, Old;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Old);
    pthread_t Thread;
    pthread_create(&Thread, &Attr, PrefetchLoop, nullptr);   // without it, no read-ahead
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    pthread_attr_destroy(&Attr);
}

// Whether the files have started to keep the program waiting: the last
// PREFETCH_SLOW_FILES files each took PREFETCH_SLOW_NS or more. A file whose
// header is in the page cache takes a few microseconds; one that has to
// come from the disk takes a disk access or two. While everything is
// cached the thread is not started at all, so a warm run pays nothing for
// it but a clock reading per file (an odd slow file, the process losing
// its processor for a moment, does not start it either).
int FilesAreSlow(void)
{
    struct timespec Now;
    if (clock_gettime(CLOCK_MONOTONIC, &Now) != 0) return 0;
    if (HaveLast) {
        long long Ns = (long long)(Now.tv_sec - LastFile.tv_sec) * 1000000000LL + (Now.tv_nsec - LastFile.tv_nsec);
        SlowInRow = Ns >= PREFETCH_SLOW_NS ? SlowInRow + 1 : 0;
    }
    LastFile = Now;
    HaveLast = 1;
    return SlowInRow >= PREFETCH_SLOW_FILES;
}

}   // namespace

void PrefetchHeaders(char **Args, int Index, int ArgCount)
{
    if (State == Off) return;
    if (State == Watching) {
        // Only for runs that read: an edit copies each whole file, and a
        // run with outside programs should not fork beside a thread.
        if (DoModify) {
            State = Off;
            return;
        }
        // Nothing to read ahead of the last file.
        if (!FilesAreSlow() || ArgCount - Index < 2) return;
        Names = Args;
        Count = ArgCount;
        Current.store(Index);
        Start();
        return;
    }
    if (Names != Args) return;
    Current.store(Index);
    if (Index >= WakeAt.load()) {
        pthread_mutex_lock(&Lock);
        pthread_cond_signal(&Wake);
        pthread_mutex_unlock(&Lock);
    }
}

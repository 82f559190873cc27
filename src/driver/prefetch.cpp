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
// In a run that only reads (it writes, renames or creates no file), the
// thread opens each file as the main thread would (OpenNamedFile: the one
// open and the one status call of the file) and hands the descriptor over
// in argument order; a file it has not reached yet the main thread opens
// itself, and each file is opened by exactly one of the two. With many
// files ahead the thread starts with the first one, cached or not. The
// advice is only given while reads wait: the main thread's first read of
// each file asks the page cache alone first (see NoteReadWaits), and after
// enough files in a row whose bytes were all there already, the thread
// stops advising, to start again (with the files it holds) as soon as one
// read has to wait. So on a warm cache the thread costs no call that the file
// would not need anyway, and takes the open and the status call off the
// main thread's path. Opening ahead would change what a run sees of the
// files it writes itself, so a run that writes anything (a renaming, a
// saved comment or thumbnail, a file time) keeps the main thread's own
// opens, and its thread only gives the advice, with a descriptor table of
// its own and at most one descriptor in it, for a regular file only.
//
// The thread touches nothing of the program's state but the argument list,
// the slots of the files it opened and the counters below: the output, its
// order and every decision stay with the main thread, as before. It lets no
// signal be delivered to it.
#include "tarvo.h"

#include "jpgfile.h"

#include <fcntl.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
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
// A run that only reads and has at least this many files ahead starts it at
// once: the open and the status call it takes over from the main thread
// then pay for starting it many times over.
#define PREFETCH_MANY 64
// The advice stops after this many files in a row whose first read found
// its bytes in the page cache; each time, the next stop needs twice as
// many, up to the most.
#define PREFETCH_QUIET 64
#define PREFETCH_QUIET_MOST 8192
// The thread holds up to PREFETCH_AHEAD descriptors: it only opens ahead
// when the run may have many more open.
#define PREFETCH_FDS_NEEDED 512
#define PREFETCH_SLOTS (PREFETCH_AHEAD + 2)
// A main thread that has caught up with the thread and has to sleep sleeps
// until this many files are open (or the thread has ended): one sleep for
// them all, where the thread is the slower of the two anyway.
#define PREFETCH_BATCH 16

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
// The thread opens the files for the main thread (-1: not yet known; set
// before it starts).
int HandOver = -1;
// The argument the main thread is at, and the one at which the thread,
// when it has run far enough ahead, wants to be woken (INT_MAX: it is not
// waiting).
std::atomic<int> Current{0};
std::atomic<int> WakeAt{INT_MAX};
// Hand-over: every argument below Claimed has been claimed, by the thread
// (which opens it into its slot) or by the main thread (which opens it
// itself); each is claimed once, with a compare-and-swap.
std::atomic<int> Claimed{0};
std::atomic<int> Advising{1};
std::atomic<int> AdviseAgain{0};   // the files held are to be advised after all
std::atomic<int> MainWaitsFor{-1};
std::atomic<int> Ended{0};   // the thread opens no more files
pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t Wake = PTHREAD_COND_INITIALIZER;
pthread_cond_t Published = PTHREAD_COND_INITIALIZER;

// One file the thread opened, until the main thread takes it. Only the
// thread writes the fields, before it publishes the slot (Ready); the main
// thread reads them after taking it (Ready to Taken). Busy: the thread is
// advising it after all.
enum { SlotFree, SlotReady, SlotBusy, SlotTaken };
struct Slot {
    std::atomic<int> State{SlotFree};
    int Index;
    int Opened;   // 0: not tried (out of descriptors); the main thread opens it
    int Fd;       // what OpenNamedFile gave, and its results
    struct stat St;
    int Unchangeable;
    int Advised;
};
Slot Slots[PREFETCH_SLOTS];

void AdviseHeader(int Fd)
{
    posix_fadvise(Fd, 0, PREFETCH_BYTES, POSIX_FADV_WILLNEED);
}

void WakeMain(void)
{
    pthread_mutex_lock(&Lock);
    pthread_cond_signal(&Published);
    pthread_mutex_unlock(&Lock);
}

// A file the main thread may be waiting for is ready: just opened (the main
// thread sleeps until the last file of its batch is), or advised after all
// (any of them).
void Publish(Slot &S, int Index, int Again)
{
    // The main thread stores MainWaitsFor before it looks at the state, and
    // this thread stores the state before it looks at MainWaitsFor: one of
    // the two sees the other's store.
    S.State.store(SlotReady);
    int Waits = MainWaitsFor.load();
    if (Waits == Index || (Again && Waits >= 0)) WakeMain();
}

// Opens argument Index into its slot. 0 when the run is out of descriptors:
// the main thread then opens the file, and this one stops.
int OpenAhead(int Index)
{
    Slot &S = Slots[Index % PREFETCH_SLOTS];
    S.Index = Index;
    S.Fd = OpenNamedFile(Names[Index], &S.St, &S.Unchangeable);
    S.Opened = !(S.Fd == -1 && (errno == EMFILE || errno == ENFILE));
    S.Advised = 1;
    if (S.Fd >= 0 && S.St.st_size > 0) {
        if (Advising.load()) {
            AdviseHeader(S.Fd);
        } else {
            S.Advised = 0;
        }
    }
    Publish(S, Index, 0);
    return S.Opened;
}

// Reads have started to wait again: the files opened since the advice
// stopped, and not yet taken, get it now.
void AdviseHeld(void)
{
    int End = Claimed.load();
    for (int i = Current.load() + 1; i < End; i++) {
        Slot &S = Slots[i % PREFETCH_SLOTS];
        int Ready = SlotReady;
        // A file the main thread opened itself has no slot of its own.
        if (S.Index != i || S.Advised || !S.State.compare_exchange_strong(Ready, SlotBusy)) continue;
        AdviseHeader(S.Fd);
        S.Advised = 1;
        Publish(S, i, 1);
    }
}

// Far enough ahead: sleep until half the distance is used up, or until the
// advice is wanted again. WakeAt is published before Current is looked at
// again, and the main thread stores Current before it looks at WakeAt, so
// one of the two sees the other's store.
void SleepUntilNeeded(int Next)
{
    pthread_mutex_lock(&Lock);
    WakeAt.store(Next - PREFETCH_AHEAD / 2);
    while (Current.load() < WakeAt.load() && !AdviseAgain.load()) pthread_cond_wait(&Wake, &Lock);
    WakeAt.store(INT_MAX);
    pthread_mutex_unlock(&Lock);
}

void *PrefetchLoop(void *)
{
    // Giving advice only: a copy of the table, emptied, so that the main
    // thread's descriptors are not held open from here (and stay as cheap
    // to use as in a program without threads).
    if (!HandOver && unshare(CLONE_FILES) == 0) close_range(0, ~0U, 0);
    int Next = Current.load() + 1;
    for (;;) {
        if (AdviseAgain.load() && AdviseAgain.exchange(0)) AdviseHeld();
        int Now = Current.load();
        if (HandOver) {
            Next = Claimed.load();
        } else if (Next <= Now) {
            Next = Now + 1;   // the main thread got there first
        }
        if (Next >= Count) break;
        if (Next > Now + PREFETCH_AHEAD) {
            SleepUntilNeeded(Next);
            continue;
        }
        if (!HandOver) {
            PrefetchFile(Names[Next]);
            Next++;
            continue;
        }
        // The main thread may claim this one first; then the next.
        if (!Claimed.compare_exchange_strong(Next, Next + 1)) continue;
        if (!OpenAhead(Next)) break;
    }
    Ended.store(1);
    if (MainWaitsFor.load() >= 0) WakeMain();
    return nullptr;
}

// What the read-ahead is doing: it waits to see whether the files keep the
// program waiting, runs, or is not wanted in this run.
enum { Watching, Running, Off } State = Watching;
struct timespec LastFile;
int HaveLast, SlowInRow;
int QuietFiles, QuietWanted = PREFETCH_QUIET;

// Whether the thread is started.
int Start(void)
{
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) return 0;
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&Attr, PREFETCH_STACK);
    // Signals stay with the main thread: the thread starts with all of
    // them blocked.
    sigset_t All, Old;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Old);
    pthread_t Thread;
    int Started = pthread_create(&Thread, &Attr, PrefetchLoop, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    pthread_attr_destroy(&Attr);
    return Started;
}

// Whether the files have started to keep the program waiting: the last
// PREFETCH_SLOW_FILES files each took PREFETCH_SLOW_NS or more. A file whose
// header is in the page cache takes a few microseconds; one that has to
// come from the disk takes a disk access or two. While everything is
// cached the thread is not started at all for a run of few files or one
// that writes, which pays nothing for it but a clock reading per file (an
// odd slow file, the process losing its processor for a moment, does not
// start it either).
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

// Whether opening ahead keeps what the run sees of its files: it writes
// nothing (a file opened before the run wrote it would be the old one), and
// it may hold many descriptors.
int MayOpenAhead(void)
{
    if (DoReadAction || RenameToDate || Exif2FileTime || CommentSavefileName || ThumbSaveName) return 0;
    struct rlimit Fds;
    if (getrlimit(RLIMIT_NOFILE, &Fds) != 0) return 0;
    return Fds.rlim_cur == RLIM_INFINITY || Fds.rlim_cur >= PREFETCH_FDS_NEEDED;
}

// The argument being processed as the thread opened it (Name null: none).
struct HandedFile {
    const char *Name;
    int Fd;
    struct stat St;
    int Unchangeable;
};
HandedFile Handed;

void DropHanded(void)
{
    if (Handed.Name && Handed.Fd >= 0) close(Handed.Fd);
    Handed.Name = nullptr;
}

int IsReady(int Index)
{
    return Slots[Index % PREFETCH_SLOTS].State.load() == SlotReady;
}

void WaitForSlot(int Index)
{
    // The thread is opening it or advising it: a moment, unless the disk
    // keeps it waiting.
    for (int Spin = 0; Spin < 4000; Spin++) {
        if (IsReady(Index)) return;
    }
    // Every slot after this one is still free or taken from its last use,
    // so Ready there is this batch's file.
    int Last = Index + PREFETCH_BATCH - 1 < Count ? Index + PREFETCH_BATCH - 1 : Count - 1;
    MainWaitsFor.store(Last);
    pthread_mutex_lock(&Lock);
    while (!(IsReady(Index) && (IsReady(Last) || Ended.load()))) pthread_cond_wait(&Published, &Lock);
    pthread_mutex_unlock(&Lock);
    MainWaitsFor.store(-1);
}

// Argument Index: claimed here when the thread has not reached it (the
// caller opens it), or else taken over from its slot.
void TakeOver(int Index)
{
    int Mine = Index;
    if (Claimed.load() <= Index && Claimed.compare_exchange_strong(Mine, Index + 1)) return;
    Slot &S = Slots[Index % PREFETCH_SLOTS];
    for (;;) {
        int Ready = SlotReady;
        if (S.State.compare_exchange_strong(Ready, SlotTaken)) break;
        WaitForSlot(Index);
    }
    if (!S.Opened) return;
    Handed.Name = Names[Index];
    Handed.Fd = S.Fd;
    Handed.St = S.St;
    Handed.Unchangeable = S.Unchangeable;
}

void WakeThread(void)
{
    pthread_mutex_lock(&Lock);
    pthread_cond_signal(&Wake);
    pthread_mutex_unlock(&Lock);
}

// The advice follows the reads: it stops once enough reads in a row found
// their bytes cached, and starts again, for the files already held too,
// when one has to wait.
void FollowReadWaits(void)
{
    int Waited = LastReadWaited();
    if (Waited == ReadWaitNone) return;
    if (Waited == ReadWaitNo) {
        if (Advising.load() && ++QuietFiles >= QuietWanted) {
            Advising.store(0);
            if (QuietWanted < PREFETCH_QUIET_MOST) QuietWanted *= 2;
        }
        return;
    }
    QuietFiles = 0;
    if (Advising.load()) return;
    Advising.store(1);
    AdviseAgain.store(1);
    WakeThread();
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
        if (HandOver < 0) HandOver = MayOpenAhead();
        int Many = HandOver && ArgCount - Index >= PREFETCH_MANY;
        // Nothing to read ahead of the last file.
        if ((!FilesAreSlow() && !Many) || ArgCount - Index < 2) return;
        Names = Args;
        Count = ArgCount;
        Current.store(Index);
        Claimed.store(Index + 1);   // this one the main thread opens itself
        // Started for slow files, it advises at once; started for many, once
        // a read waits.
        Advising.store(!Many);
        if (HandOver) NoteReadWaits(1);
        State = Start() ? Running : Off;
        if (State == Off) NoteReadWaits(0);
        return;
    }
    if (Names != Args) return;
    if (HandOver) {
        DropHanded();
        FollowReadWaits();
    }
    Current.store(Index);
    if (Index >= WakeAt.load()) WakeThread();
    if (HandOver) TakeOver(Index);
}

int TakeOpenedArgument(const char *Name, int *Fd, struct stat *St, int *Unchangeable)
{
    if (Handed.Name == nullptr || Handed.Name != Name) return 0;
    *Fd = Handed.Fd;
    *St = Handed.St;
    *Unchangeable = Handed.Unchangeable;
    Handed.Name = nullptr;
    return 1;
}

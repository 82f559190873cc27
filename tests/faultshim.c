/* A library for LD_PRELOAD that makes a process's file writes fail the way
 * a full disk, a failing device or a failing file server makes them fail.
 * The fault tests run the tarvo binary with it. Standard input, output and
 * error (descriptors 0 to 2) are never touched.
 *
 *   FAULT_ENOSPC_AFTER=N  after N bytes in all (counted over write, writev,
 *                         pwrite, copy_file_range), a write is cut short at
 *                         the limit and the next one fails with ENOSPC, as
 *                         on a full disk
 *   FAULT_FSYNC_FAIL=1    fsync and fdatasync fail with EIO
 *   FAULT_CLOSE_FAIL=1    closing a descriptor that was written to closes
 *                         it and then reports EIO (as a file server does;
 *                         close_range, like a local file system, reports
 *                         nothing)
 *   FAULT_REMOTE_FS=1     fstatfs says NFS, whatever the file system is
 *   FAULT_CREATE_FAIL=1   open and openat with O_CREAT, and the mkstemp
 *                         family, fail with ENOSPC
 *   FAULT_NO_LINKS=1      link and linkat fail with EPERM, as on the FAT
 *                         and exFAT file systems of memory cards
 *   FAULT_STOP_AFTER=N    once N bytes in all have been written, the process
 *                         stops itself (SIGSTOP) right after that write, so
 *                         that a test can act at that exact moment and then
 *                         continue or kill it
 *   FAULT_STOP_AT_RENAME=1  the process stops itself just before each rename
 *                         (rename, renameat, renameat2)
 *   FAULT_MAX_CHUNK=N     no single write-like call moves more than N bytes
 *                         (short writes, as a slow device or pipe gives)
 *   FAULT_MAX_READ=N      no read of a descriptor above 2 returns more
 *                         than N bytes (short reads, as a file server
 *                         may give)
 *   FAULT_SLOW_READ=US    every read of a descriptor above 2 waits US
 *                         microseconds first, as on a slow disk; the
 *                         read-ahead requests (posix_fadvise WILLNEED) are
 *                         counted, and their number is printed on standard
 *                         error at exit: "faultshim: N read-ahead requests"
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int Ready;
static long long Limit = -1;   /* -1: writes are not limited */
static long long Total;
static int FsyncFail, CloseFail, CreateFail, NoLinks, StopAtRename, RemoteFs;
static long long StopAfter = -1;   /* -1: no stop */
static long long MaxChunk = -1;    /* -1: no limit */
static long SlowReadUs;
static long long MaxRead = -1;     /* -1: no limit */
static long ReadAheads;   /* counted from any thread */

#define MAX_TRACKED_FD 4096
static unsigned char WrittenTo[MAX_TRACKED_FD];

static int Flag(const char *Name)
{
    const char *v = getenv(Name);
    return v && *v && *v != '0';
}

static void Setup(void)
{
    if (Ready) return;
    const char *v = getenv("FAULT_ENOSPC_AFTER");
    if (v && *v) Limit = atoll(v);
    FsyncFail = Flag("FAULT_FSYNC_FAIL");
    CloseFail = Flag("FAULT_CLOSE_FAIL");
    RemoteFs = Flag("FAULT_REMOTE_FS");
    CreateFail = Flag("FAULT_CREATE_FAIL");
    NoLinks = Flag("FAULT_NO_LINKS");
    StopAtRename = Flag("FAULT_STOP_AT_RENAME");
    v = getenv("FAULT_STOP_AFTER");
    if (v && *v) StopAfter = atoll(v);
    v = getenv("FAULT_MAX_CHUNK");
    if (v && *v) MaxChunk = atoll(v);
    v = getenv("FAULT_SLOW_READ");
    if (v && *v) SlowReadUs = atol(v);
    v = getenv("FAULT_MAX_READ");
    if (v && *v) MaxRead = atoll(v);
    Ready = 1;
}

static void *Next(const char *Name)
{
    void *f = dlsym(RTLD_NEXT, Name);
    if (!f) abort();
    return f;
}

/* How many of Want bytes may go to Fd now; -1 (errno ENOSPC) when none. */
static ssize_t Allowed(int Fd, size_t Want)
{
    Setup();
    if (Fd > 2 && MaxChunk > 0 && (long long)Want > MaxChunk) Want = (size_t)MaxChunk;
    if (Fd <= 2 || Limit < 0 || Want == 0) return (ssize_t)Want;
    long long Left = Limit - Total;
    if (Left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return (ssize_t)((long long)Want < Left ? (long long)Want : Left);
}

static void Count(int Fd, ssize_t Done)
{
    if (Fd <= 2 || Done <= 0) return;
    Total += Done;
    if (Fd < MAX_TRACKED_FD) WrittenTo[Fd] = 1;
    if (StopAfter >= 0 && Total >= StopAfter) {
        StopAfter = -1;
        raise(SIGSTOP);
    }
}

ssize_t write(int Fd, const void *Buf, size_t N)
{
    static ssize_t (*Real)(int, const void *, size_t);
    if (!Real) Real = (ssize_t (*)(int, const void *, size_t))Next("write");
    ssize_t May = Allowed(Fd, N);
    if (May < 0) return -1;
    ssize_t Done = Real(Fd, Buf, (size_t)May);
    Count(Fd, Done);
    return Done;
}

/* The writer copies image data in the kernel; the copy counts as written. */
ssize_t copy_file_range(int FdIn, loff_t *OffIn, int FdOut, loff_t *OffOut, size_t N, unsigned Flags)
{
    static ssize_t (*Real)(int, loff_t *, int, loff_t *, size_t, unsigned);
    if (!Real) Real = (ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned))Next("copy_file_range");
    ssize_t May = Allowed(FdOut, N);
    if (May < 0) return -1;
    ssize_t Done = Real(FdIn, OffIn, FdOut, OffOut, (size_t)May, Flags);
    Count(FdOut, Done);
    return Done;
}

ssize_t pwrite(int Fd, const void *Buf, size_t N, off_t Off)
{
    static ssize_t (*Real)(int, const void *, size_t, off_t);
    if (!Real) Real = (ssize_t (*)(int, const void *, size_t, off_t))Next("pwrite");
    ssize_t May = Allowed(Fd, N);
    if (May < 0) return -1;
    ssize_t Done = Real(Fd, Buf, (size_t)May, Off);
    Count(Fd, Done);
    return Done;
}

ssize_t pwrite64(int Fd, const void *Buf, size_t N, off_t Off)
{
    return pwrite(Fd, Buf, N, Off);
}

ssize_t writev(int Fd, const struct iovec *Iov, int Cnt)
{
    static ssize_t (*Real)(int, const struct iovec *, int);
    if (!Real) Real = (ssize_t (*)(int, const struct iovec *, int))Next("writev");
    size_t Want = 0;
    for (int i = 0; i < Cnt; i++) Want += Iov[i].iov_len;
    ssize_t May = Allowed(Fd, Want);
    if (May < 0) return -1;
    if ((size_t)May == Want) {
        ssize_t Done = Real(Fd, Iov, Cnt);
        Count(Fd, Done);
        return Done;
    }
    /* Cut the list at the limit. */
    struct iovec Cut[64];
    int n = 0;
    size_t Left = (size_t)May;
    for (int i = 0; i < Cnt && n < 64 && Left > 0; i++) {
        Cut[n] = Iov[i];
        if (Cut[n].iov_len > Left) Cut[n].iov_len = Left;
        Left -= Cut[n].iov_len;
        n++;
    }
    ssize_t Done = Real(Fd, Cut, n);
    Count(Fd, Done);
    return Done;
}

int fsync(int Fd)
{
    static int (*Real)(int);
    if (!Real) Real = (int (*)(int))Next("fsync");
    Setup();
    if (FsyncFail) {
        errno = EIO;
        return -1;
    }
    return Real(Fd);
}

int fdatasync(int Fd)
{
    static int (*Real)(int);
    if (!Real) Real = (int (*)(int))Next("fdatasync");
    Setup();
    if (FsyncFail) {
        errno = EIO;
        return -1;
    }
    return Real(Fd);
}

int close(int Fd)
{
    static int (*Real)(int);
    if (!Real) Real = (int (*)(int))Next("close");
    Setup();
    int Written = Fd >= 0 && Fd < MAX_TRACKED_FD && WrittenTo[Fd];
    if (Fd >= 0 && Fd < MAX_TRACKED_FD) WrittenTo[Fd] = 0;
    int r = Real(Fd);
    if (r == 0 && CloseFail && Written) {
        errno = EIO;
        return -1;
    }
    return r;
}

int close_range(unsigned First, unsigned Last, int Flags)
{
    static int (*Real)(unsigned, unsigned, int);
    if (!Real) Real = (int (*)(unsigned, unsigned, int))Next("close_range");
    Setup();
    for (unsigned Fd = First; Fd <= Last && Fd < MAX_TRACKED_FD; Fd++) WrittenTo[Fd] = 0;
    return Real(First, Last, Flags);
}

int fstatfs(int Fd, struct statfs *Buf)
{
    static int (*Real)(int, struct statfs *);
    if (!Real) Real = (int (*)(int, struct statfs *))Next("fstatfs");
    Setup();
    int r = Real(Fd, Buf);
    if (r == 0 && RemoteFs) Buf->f_type = 0x6969;
    return r;
}

static mode_t ModeArg(int Flags, va_list Ap)
{
    return (Flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(Ap, int) : 0;
}

int open(const char *Path, int Flags, ...)
{
    static int (*Real)(const char *, int, ...);
    if (!Real) Real = (int (*)(const char *, int, ...))Next("open");
    va_list Ap;
    va_start(Ap, Flags);
    mode_t Mode = ModeArg(Flags, Ap);
    va_end(Ap);
    Setup();
    if (CreateFail && (Flags & O_CREAT)) {
        errno = ENOSPC;
        return -1;
    }
    return Real(Path, Flags, Mode);
}

int open64(const char *Path, int Flags, ...)
{
    va_list Ap;
    va_start(Ap, Flags);
    mode_t Mode = ModeArg(Flags, Ap);
    va_end(Ap);
    return open(Path, Flags, Mode);
}

int openat(int Dir, const char *Path, int Flags, ...)
{
    static int (*Real)(int, const char *, int, ...);
    if (!Real) Real = (int (*)(int, const char *, int, ...))Next("openat");
    va_list Ap;
    va_start(Ap, Flags);
    mode_t Mode = ModeArg(Flags, Ap);
    va_end(Ap);
    Setup();
    if (CreateFail && (Flags & O_CREAT)) {
        errno = ENOSPC;
        return -1;
    }
    return Real(Dir, Path, Flags, Mode);
}

int link(const char *From, const char *To)
{
    static int (*Real)(const char *, const char *);
    if (!Real) Real = (int (*)(const char *, const char *))Next("link");
    Setup();
    if (NoLinks) {
        errno = EPERM;
        return -1;
    }
    return Real(From, To);
}

int linkat(int FromDir, const char *From, int ToDir, const char *To, int Flags)
{
    static int (*Real)(int, const char *, int, const char *, int);
    if (!Real) Real = (int (*)(int, const char *, int, const char *, int))Next("linkat");
    Setup();
    if (NoLinks) {
        errno = EPERM;
        return -1;
    }
    return Real(FromDir, From, ToDir, To, Flags);
}

int mkostemps(char *Template, int SuffixLen, int Flags)
{
    static int (*Real)(char *, int, int);
    if (!Real) Real = (int (*)(char *, int, int))Next("mkostemps");
    Setup();
    if (CreateFail) {
        errno = ENOSPC;
        return -1;
    }
    return Real(Template, SuffixLen, Flags);
}

int mkstemps(char *Template, int SuffixLen) { return mkostemps(Template, SuffixLen, 0); }
int mkostemp(char *Template, int Flags) { return mkostemps(Template, 0, Flags); }
int mkstemp(char *Template) { return mkostemps(Template, 0, 0); }

int rename(const char *From, const char *To)
{
    static int (*Real)(const char *, const char *);
    if (!Real) Real = (int (*)(const char *, const char *))Next("rename");
    Setup();
    if (StopAtRename) raise(SIGSTOP);
    return Real(From, To);
}

int renameat(int FromDir, const char *From, int ToDir, const char *To)
{
    static int (*Real)(int, const char *, int, const char *);
    if (!Real) Real = (int (*)(int, const char *, int, const char *))Next("renameat");
    Setup();
    if (StopAtRename) raise(SIGSTOP);
    return Real(FromDir, From, ToDir, To);
}

int renameat2(int FromDir, const char *From, int ToDir, const char *To, unsigned Flags)
{
    static int (*Real)(int, const char *, int, const char *, unsigned);
    if (!Real) Real = (int (*)(int, const char *, int, const char *, unsigned))Next("renameat2");
    Setup();
    if (StopAtRename) raise(SIGSTOP);
    return Real(FromDir, From, ToDir, To, Flags);
}

ssize_t read(int Fd, void *Buf, size_t N)
{
    static ssize_t (*Real)(int, void *, size_t);
    if (!Real) Real = (ssize_t (*)(int, void *, size_t))Next("read");
    Setup();
    if (Fd > 2 && SlowReadUs > 0) {
        struct timespec Wait = {SlowReadUs / 1000000, SlowReadUs % 1000000 * 1000};
        nanosleep(&Wait, NULL);
    }
    if (Fd > 2 && MaxRead > 0 && (long long)N > MaxRead) N = (size_t)MaxRead;
    return Real(Fd, Buf, N);
}

int posix_fadvise(int Fd, off_t Off, off_t Len, int Advice)
{
    static int (*Real)(int, off_t, off_t, int);
    if (!Real) Real = (int (*)(int, off_t, off_t, int))Next("posix_fadvise");
    if (Advice == POSIX_FADV_WILLNEED) __atomic_fetch_add(&ReadAheads, 1, __ATOMIC_RELAXED);
    return Real(Fd, Off, Len, Advice);
}

__attribute__((destructor)) static void ReportReadAheads(void)
{
    if (SlowReadUs <= 0) return;
    char Line[64];
    snprintf(Line, sizeof Line, "faultshim: %ld read-ahead requests\n", __atomic_load_n(&ReadAheads, __ATOMIC_RELAXED));
    write(2, Line, strlen(Line));
}

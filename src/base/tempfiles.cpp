// The temporary files of the run, removed by an error or a signal.
#include "common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <csignal>
#include <cstring>

//--------------------------------------------------------------------------
// Temporary files.
//
// Every file this run creates and must not leave behind is listed here until
// it is removed or renamed into place. The list is fixed storage so that the
// signal handler can walk it: an entry's name is complete before its flag is
// set, and the flag is cleared before the name is removed.
#define MAX_TEMP_FILES 8

static char TempFiles[MAX_TEMP_FILES][PATH_MAX];
static volatile sig_atomic_t TempFileUsed[MAX_TEMP_FILES];
static sigset_t CleanupSignals;
static const int CleanupSignalList[] = {SIGINT, SIGTERM, SIGHUP};

// Only unlink: this runs inside the signal handler as well.
void RemoveTempFiles(void)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a]) {
            TempFileUsed[a] = 0;
            unlink(TempFiles[a]);
        }
    }
}

// Holds the clean-up signals back while the list and the disk must change
// together (a rename into place and the entry's removal).
void HoldSignals(sigset_t *Old) { sigprocmask(SIG_BLOCK, &CleanupSignals, Old); }
void ReleaseSignals(const sigset_t *Old) { sigprocmask(SIG_SETMASK, Old, nullptr); }

static void OnCleanupSignal(int Sig)
{
    RemoveTempFiles();
    signal(Sig, SIG_DFL);
    raise(Sig);   // delivered, with its default effect, when this returns
}

void InstallSignalCleanup(void)
{
    sigemptyset(&CleanupSignals);
    for (int Sig : CleanupSignalList) sigaddset(&CleanupSignals, Sig);
    for (int Sig : CleanupSignalList) {
        struct sigaction Old;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(Sig, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
        struct sigaction Act;
        memset(&Act, 0, sizeof Act);
        Act.sa_handler = OnCleanupSignal;
        Act.sa_mask = CleanupSignals;
        sigaction(Sig, &Act, nullptr);
    }
}

void RegisterTempFile(const char *Name)
{
    size_t Len = strlen(Name);
    if (Len >= PATH_MAX) ErrFile("Name too long");
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (!TempFileUsed[a]) {
            memcpy(TempFiles[a], Name, Len + 1);
            TempFileUsed[a] = 1;
            return;
        }
    }
    ErrFatal("Too many temporary files");
}

void ForgetTempFile(const char *Name)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a] && strcmp(TempFiles[a], Name) == 0) {
            TempFileUsed[a] = 0;
            return;
        }
    }
}

void ReleaseTempFile(const char *Name)
{
    sigset_t Old;
    HoldSignals(&Old);
    ForgetTempFile(Name);
    unlink(Name);
    ReleaseSignals(&Old);
}

//--------------------------------------------------------------------------
// Files made beside another one.

// Length of the directory part of Name, its final slash included.
size_t DirPartLength(const char *Name)
{
    size_t DirLen = 0;
    for (size_t a = 0; Name[a]; a++) {
        if (Name[a] == '/') DirLen = a + 1;
    }
    return DirLen;
}

// Out (PATH_MAX bytes) = the template "DIR/.BASE.tarvo-XXXXXX" + Ext, where
// DIR and BASE are Beside's directory and own name ("DIR/.tarvo-XXXXXX" +
// Ext when Beside ends in a slash); BASE is cut so that the name part fits
// NAME_MAX. 0 when the directory is too long.
static int SideTemplate(char *Out, const char *Beside, const char *Ext)
{
    static const char Mark[] = ".tarvo-XXXXXX";
    size_t DirLen = DirPartLength(Beside);
    const char *Base = Beside + DirLen;
    size_t Fixed = 1 + (sizeof Mark - 1) + strlen(Ext);
    if (Fixed > NAME_MAX) return 0;
    size_t BaseLen = strlen(Base);
    if (BaseLen > NAME_MAX - Fixed) BaseLen = NAME_MAX - Fixed;
    if (DirLen + BaseLen + Fixed >= PATH_MAX) return 0;
    char *p = Out;
    memcpy(p, Beside, DirLen);
    p += DirLen;
    if (BaseLen > 0) {
        *p++ = '.';
        memcpy(p, Base, BaseLen);
        p += BaseLen;
    }
    memcpy(p, Mark, sizeof Mark - 1);
    p += sizeof Mark - 1;
    memcpy(p, Ext, strlen(Ext) + 1);
    return 1;
}

int CreateSideFile(const char *Beside, const char *Ext, char *Out)
{
    if (!SideTemplate(Out, Beside, Ext)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t Old;
    HoldSignals(&Old);
    // mkstemps opens with O_CREAT|O_EXCL, which never follows a symlink and
    // never opens a file that is already there.
    int Fd = mkostemps(Out, (int)strlen(Ext), O_CLOEXEC);
    if (Fd >= 0) RegisterTempFile(Out);
    ReleaseSignals(&Old);
    return Fd;
}

int CreateOutputFile(const char *Name, char *TempName)
{
    // A symlink, device or folder under the name is never written through
    // or replaced.
    struct stat St;
    if (lstat(Name, &St) == 0) {
        if (!S_ISREG(St.st_mode)) {
            errno = EEXIST;
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    return CreateSideFile(Name, "", TempName);
}

int CommitOutputFile(int Fd, const char *TempName, const char *Name)
{
    // A new file gets the permission bits that creating it would give.
    static mode_t Mask = (mode_t)-1;
    if (Mask == (mode_t)-1) {
        Mask = umask(022);
        umask(Mask);
    }
    int Ok = fchmod(Fd, 0666 & ~Mask) == 0;
    if (close(Fd) != 0) Ok = 0;
    sigset_t Old;
    HoldSignals(&Old);
    if (Ok && rename(TempName, Name) == 0) {
        ForgetTempFile(TempName);
    } else {
        Ok = 0;
        ReleaseTempFile(TempName);
    }
    ReleaseSignals(&Old);
    return Ok;
}

int WriteOutputFile(const char *Name, const unsigned char *Data, size_t Size)
{
    char TempName[PATH_MAX];
    int Fd = CreateOutputFile(Name, TempName);
    if (Fd < 0) return 0;
    while (Size > 0) {
        ssize_t Done = write(Fd, Data, Size);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) {
            close(Fd);
            ReleaseTempFile(TempName);
            return 0;
        }
        Data += Done;
        Size -= (size_t)Done;
    }
    return CommitOutputFile(Fd, TempName, Name);
}

int OpenRegularFile(const char *Name, struct stat *St)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    int Fd;
    do {
        Fd = open(Name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) return -1;
    if (fstat(Fd, St) != 0 || !S_ISREG(St->st_mode)) {
        close(Fd);
        return -2;
    }
    return Fd;
}

// The temporary files of the run, removed by an error or a signal.
#include "common.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/random.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

//--------------------------------------------------------------------------
// Temporary files.
//
// Every file this run creates and must not leave behind is listed here until
// it is removed or renamed into place. The list is fixed storage so that the
// signal handler can walk it: an entry's name is complete before its flag is
// set, and the flag is cleared before the name is removed.
#define MAX_TEMP_FILES 8

// Each entry is removed relative to the folder descriptor it was created in
// (AT_FDCWD for a name made by path), through its own name part.
static char TempFiles[MAX_TEMP_FILES][PATH_MAX];
static int TempFileDir[MAX_TEMP_FILES];
static size_t TempFileLeaf[MAX_TEMP_FILES];
static volatile sig_atomic_t TempFileUsed[MAX_TEMP_FILES];
// Every signal whose default action ends the process and that a user, a
// shell or a resource limit may send; SIGPIPE is ignored instead (a failed
// write to standard output ends the run through the error check).
static const int CleanupSignalList[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXFSZ,
                                        SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

static void UnlinkEntry(int a)
{
    unlinkat(TempFileDir[a], TempFiles[a] + TempFileLeaf[a], 0);
}

// Only unlink: this runs inside the signal handler as well.
void RemoveTempFiles(void)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a]) {
            TempFileUsed[a] = 0;
            UnlinkEntry(a);
        }
    }
}

// While the list and the disk must change together (a file created and
// listed, renamed into place and forgotten), the handler only notes a
// signal; it is acted on when the last hold ends. A depth and a flag instead
// of the signal mask: no system call is needed for either, and the read-ahead
// thread, which could otherwise receive the signal meanwhile, blocks them.
static volatile sig_atomic_t HoldDepth;
static volatile sig_atomic_t HeldSignal;

static void EndBySignal(int Sig)
{
    RemoveTempFiles();
    signal(Sig, SIG_DFL);
    raise(Sig);   // in the handler: delivered, with its default effect, when it returns
}

void HoldSignals(void)
{
    HoldDepth = HoldDepth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ReleaseSignals(void)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    HoldDepth = HoldDepth - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (HoldDepth == 0 && HeldSignal != 0) EndBySignal(HeldSignal);
}

static void OnCleanupSignal(int Sig)
{
    if (HoldDepth > 0) {
        HeldSignal = Sig;
        return;
    }
    EndBySignal(Sig);
}

static int PipeIgnoredBefore;

int PipeSignalWasIgnored(void)
{
    return PipeIgnoredBefore;
}

void InstallSignalCleanup(void)
{
    PipeIgnoredBefore = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
    sigset_t CleanupSignals;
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

static void RegisterTempFileAt(int DirFd, const char *Name, size_t LeafAt)
{
    // From the first file listed on, an error removes what is listed.
    SetErrorCleanup(RemoveTempFiles);
    size_t Len = strlen(Name);
    if (Len >= PATH_MAX) ErrFile("Name too long");
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (!TempFileUsed[a]) {
            memcpy(TempFiles[a], Name, Len + 1);
            TempFileDir[a] = DirFd;
            TempFileLeaf[a] = LeafAt;
            TempFileUsed[a] = 1;
            return;
        }
    }
    ErrFatal("Too many temporary files");
}

void RegisterTempFile(const char *Name)
{
    RegisterTempFileAt(AT_FDCWD, Name, 0);
}

static int FindTempFile(const char *Name)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a] && strcmp(TempFiles[a], Name) == 0) return a;
    }
    return -1;
}

int TempFileAt(const char *Name, const char **Leaf)
{
    int a = FindTempFile(Name);
    if (a < 0) {
        *Leaf = Name;
        return AT_FDCWD;
    }
    *Leaf = TempFiles[a] + TempFileLeaf[a];
    return TempFileDir[a];
}

void ForgetTempFile(const char *Name)
{
    int a = FindTempFile(Name);
    if (a >= 0) TempFileUsed[a] = 0;
}

void ReleaseTempFile(const char *Name)
{
    HoldSignals();
    // A name no longer listed (removed already, after an error) is left
    // alone: whatever is under it now is not this run's.
    int a = FindTempFile(Name);
    if (a >= 0) {
        TempFileUsed[a] = 0;
        UnlinkEntry(a);
    }
    ReleaseSignals();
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

// The next name of the sequence, which starts at a random point: names that
// cannot be guessed before the run, made without a system call each. Being
// guessed would cost no more than a retry: the file is created exclusively.
static uint64_t NextNameBits(void)
{
    static uint64_t State;
    if (State == 0) {
        if (getrandom(&State, sizeof State, GRND_NONBLOCK) != (ssize_t)sizeof State) {
            struct timespec Now;
            clock_gettime(CLOCK_REALTIME, &Now);
            State = ((uint64_t)Now.tv_sec << 30) ^ (uint64_t)Now.tv_nsec ^ ((uint64_t)getpid() << 48);
        }
        State |= 1;
    }
    // splitmix64
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int CreateSideFileAt(int DirFd, const char *Beside, const char *Ext, char *Out, mode_t Mode)
{
    static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (!SideTemplate(Out, Beside, Ext)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char *X = Out + strlen(Out) - strlen(Ext) - 6;
    size_t LeafAt = DirFd >= 0 ? DirPartLength(Beside) : 0;
    if (DirFd < 0) DirFd = AT_FDCWD;
    for (int Try = 0; Try < 100; Try++) {
        uint64_t Bits = NextNameBits();
        for (int a = 0; a < 6; a++) {
            X[a] = Digits[Bits % 62];
            Bits /= 62;
        }
        HoldSignals();
        // O_CREAT|O_EXCL never follows a symlink and never opens a file
        // that is already there.
        int Fd;
        do {
            Fd = openat(DirFd, Out + LeafAt, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
        } while (Fd < 0 && errno == EINTR);
        if (Fd >= 0) RegisterTempFileAt(DirFd, Out, LeafAt);
        int Err = errno;
        ReleaseSignals();
        if (Fd >= 0 || Err != EEXIST) {
            errno = Err;
            return Fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int CreateSideFileMode(const char *Beside, const char *Ext, char *Out, mode_t Mode)
{
    return CreateSideFileAt(-1, Beside, Ext, Out, Mode);
}

int CreateSideFile(const char *Beside, const char *Ext, char *Out)
{
    return CreateSideFileMode(Beside, Ext, Out, 0600);
}

dev_t PictureDev;
ino_t PictureIno;

int OpenFolderOf(const char *Name)
{
    size_t DirLen = DirPartLength(Name);
    char Dir[PATH_MAX];
    if (DirLen >= sizeof Dir) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(Dir, Name, DirLen);
    Dir[DirLen] = 0;
    int Fd;
    do {
        Fd = open(DirLen > 0 ? Dir : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
}

// The folder of the output file being written, from its creation to its
// commit.
static int OutputFolder = -1;

static void CloseOutputFolder(void)
{
    if (OutputFolder >= 0) close(OutputFolder);
    OutputFolder = -1;
}

int CreateOutputFile(const char *Name, char *TempName)
{
    CloseOutputFolder();
    OutputFolder = OpenFolderOf(Name);
    if (OutputFolder < 0) return -1;
    const char *Leaf = Name + DirPartLength(Name);
    // A symlink, device or folder under the name is never written through
    // or replaced, and neither is the picture itself under another name.
    struct stat St;
    int Refused = 0;
    if (*Leaf == 0) {
        Refused = 1;
    } else if (fstatat(OutputFolder, Leaf, &St, AT_SYMLINK_NOFOLLOW) == 0) {
        Refused = !S_ISREG(St.st_mode) || (St.st_dev == PictureDev && St.st_ino == PictureIno);
    } else if (errno != ENOENT) {
        CloseOutputFolder();
        return -1;
    }
    if (Refused) {
        CloseOutputFolder();
        errno = EEXIST;
        return -1;
    }
    int Fd = CreateSideFileAt(OutputFolder, Name, "", TempName, 0600);
    if (Fd < 0) CloseOutputFolder();
    return Fd;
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
    const char *TempLeaf;
    int Dir = TempFileAt(TempName, &TempLeaf);
    HoldSignals();
    const char *Leaf = Dir == AT_FDCWD ? Name : Name + DirPartLength(Name);
    if (Ok && renameat(Dir, TempLeaf, Dir, Leaf) == 0) {
        ForgetTempFile(TempName);
    } else {
        Ok = 0;
        ReleaseTempFile(TempName);
    }
    ReleaseSignals();
    CloseOutputFolder();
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
            CloseOutputFolder();
            return 0;
        }
        Data += Done;
        Size -= (size_t)Done;
    }
    return CommitOutputFile(Fd, TempName, Name);
}

// Opens Name for reading with the extra flags, retried on EINTR. Without
// O_NONBLOCK, opening a FIFO would wait for a writer forever; a terminal
// named as a file never becomes the run's controlling terminal.
static int OpenWithoutWaitingAt(int DirFd, const char *Name, int Extra)
{
    int Fd;
    do {
        Fd = openat(DirFd, Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | Extra);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
}

static int OpenWithoutWaiting(const char *Name, int Extra)
{
    return OpenWithoutWaitingAt(AT_FDCWD, Name, Extra);
}

static int OpenRegularAt(int DirFd, const char *Name, int Extra, struct stat *St)
{
    int Fd = OpenWithoutWaitingAt(DirFd, Name, Extra);
    if (Fd < 0) return -1;
    if (fstat(Fd, St) != 0 || !S_ISREG(St->st_mode)) {
        close(Fd);
        return -2;
    }
    return Fd;
}

int OpenRegularFile(const char *Name, struct stat *St)
{
    return OpenRegularAt(AT_FDCWD, Name, 0, St);
}

int OpenSideFileForRead(const char *Name)
{
    struct stat St;
    const char *Leaf;
    int Dir = TempFileAt(Name, &Leaf);
    int Fd = OpenRegularAt(Dir, Leaf, O_NOFOLLOW, &St);
    return Fd < 0 ? -1 : Fd;
}

// The mount the last file opened by OpenNamedFileAt lies on, where the kernel
// names it: a read-only bind mount shares its device with the writable one.
static struct {
    int Fd;
    int Have;
    uint64_t Id;
} OpenedMount = {-1, 0, 0};

static int StatOpenedFile(int Fd, struct stat *St, int *Unchangeable, int NoteMount);

int OpenNamedFile(const char *Name, struct stat *St, int *Unchangeable)
{
    int Fd = OpenWithoutWaiting(Name, 0);
    if (Fd < 0) return -1;
    // Also called by the read-ahead thread: the mount is noted only for the
    // files of an edit, which the main thread opens in their folder.
    return StatOpenedFile(Fd, St, Unchangeable, 0);
}

int OpenNamedFileAt(int DirFd, const char *Leaf, struct stat *St, int *Unchangeable)
{
    int Fd = OpenWithoutWaitingAt(DirFd, Leaf, O_NOFOLLOW);
    if (Fd < 0) return -1;
    return StatOpenedFile(Fd, St, Unchangeable, 1);
}

static int StatOpenedFile(int Fd, struct stat *St, int *Unchangeable, int NoteMount)
{
    // statx in place of fstat: the same call, and it also tells whether the
    // file may be changed at all and which mount it lies on.
    struct statx X;
    if (NoteMount) OpenedMount.Fd = -1;
    if (statx(Fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &X) != 0 || !S_ISREG(X.stx_mode)) {
        close(Fd);
        return -2;
    }
    if (NoteMount) {
        OpenedMount.Fd = Fd;
        OpenedMount.Have = (X.stx_mask & STATX_MNT_ID) != 0;
        OpenedMount.Id = X.stx_mnt_id;
    }
    memset(St, 0, sizeof *St);
    St->st_dev = makedev(X.stx_dev_major, X.stx_dev_minor);
    St->st_ino = X.stx_ino;
    St->st_mode = X.stx_mode;
    St->st_nlink = X.stx_nlink;
    St->st_uid = X.stx_uid;
    St->st_gid = X.stx_gid;
    St->st_rdev = makedev(X.stx_rdev_major, X.stx_rdev_minor);
    St->st_size = (off_t)X.stx_size;
    St->st_blksize = (blksize_t)X.stx_blksize;
    St->st_blocks = (blkcnt_t)X.stx_blocks;
    St->st_atim.tv_sec = X.stx_atime.tv_sec;
    St->st_atim.tv_nsec = X.stx_atime.tv_nsec;
    St->st_mtim.tv_sec = X.stx_mtime.tv_sec;
    St->st_mtim.tv_nsec = X.stx_mtime.tv_nsec;
    St->st_ctim.tv_sec = X.stx_ctime.tv_sec;
    St->st_ctim.tv_nsec = X.stx_ctime.tv_nsec;
    const uint64_t Locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    // Unknown (the file system does not say): taken as may be, which sends
    // the question to access().
    *Unchangeable = (X.stx_attributes_mask & Locks) != Locks || (X.stx_attributes & Locks) != 0;
    return Fd;
}

// The kind of file system is asked once for each device in a row; whether
// it is read-only belongs to the mount, and is asked again for each mount
// (for every file when the kernel does not name the mount). A descriptor
// other than the file last opened (a new file beside it) takes the facts of
// its device as they were last asked.
const FileSystemFacts *FileSystemOf(int Fd, dev_t Dev)
{
    static FileSystemFacts Facts;
    static dev_t Known;
    static int Have;
    static int HaveMount;
    static uint64_t KnownMount;
    int IsOpened = Fd >= 0 && Fd == OpenedMount.Fd;
    if (Have && Known == Dev) {
        if (!IsOpened) return &Facts;
        if (OpenedMount.Have && HaveMount && KnownMount == OpenedMount.Id) return &Facts;
    }
    HaveMount = IsOpened && OpenedMount.Have;
    KnownMount = OpenedMount.Id;
    memset(&Facts, 0, sizeof Facts);
    struct statfs Fs;
    if (fstatfs(Fd, &Fs) == 0) {
        switch ((unsigned long)Fs.f_type) {
            case 0xEF53:       // ext2, ext3, ext4
            case 0x58465342:   // XFS
            case 0x9123683E:   // btrfs
            case 0x01021994:   // tmpfs
            case 0xF2F52010:   // F2FS
                Facts.Local = 1;
                break;
            case 0x6969:       // NFS
            case 0x517B:       // SMB
            case 0xFF534D42:   // CIFS
            case 0xFE534D42:   // SMB2
            case 0x00C36400:   // Ceph
            case 0x65735546:   // FUSE
                Facts.Remote = 1;
                break;
            default:
                break;
        }
        Facts.ReadOnly = (Fs.f_flags & ST_RDONLY) != 0;
    }
    Known = Dev;
    Have = 1;
    return &Facts;
}

// Whether a real root may write any file whatever its mode bits: access()
// then checks with the permitted capabilities, CAP_DAC_OVERRIDE among them.
static int RootOverridesModes(void)
{
    static int Known = -1;
    if (Known < 0) {
        struct __user_cap_header_struct Head = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3];
        Known = syscall(SYS_capget, &Head, Data) == 0 && (Data[0].permitted & (1u << CAP_DAC_OVERRIDE)) != 0;
    }
    return Known;
}

int MayWriteFile(const char *Name, int Fd, const struct stat *St, int Unchangeable)
{
    static uid_t RealUid = (uid_t)-1;
    if (RealUid == (uid_t)-1) RealUid = getuid();
    if (Fd >= 0 && !Unchangeable) {
        const FileSystemFacts *Fs = FileSystemOf(Fd, St->st_dev);
        if (Fs->Local && !Fs->ReadOnly) {
            if (RealUid == 0 ? RootOverridesModes() : (St->st_uid == RealUid && (St->st_mode & S_IWUSR))) return 1;
        }
    }
    return access(Name, W_OK) == 0;
}

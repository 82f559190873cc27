// The write-back that replaces a picture with its edited section list.
//
// The write-back is the same on every file system. The new contents go to a
// temporary file that is created exclusively beside the file (beside the
// file a symlink points to, when the name is a symlink) and written only
// through its descriptor. It is given the old file's owner and group,
// extended attributes (ACLs among them), permission bits and times through
// that descriptor, and then renamed over the name: rename is atomic on every
// file system a disk or a memory card uses, so at every moment the name holds
// the whole old or the whole new picture. No backup name is ever used. On
// any failure the temporary is removed and the file is not touched.
#include "tarvo.h"

#include "jpgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int SameFile(const struct stat *A, const struct stat *B)
{
    return A->st_dev == B->st_dev && A->st_ino == B->st_ino;
}

//--------------------------------------------------------------------------
// The folders of the file argument.
FileFolder NameFolder = {-1, 0, {0}};
FileFolder FileFolderOf = {-1, 0, {0}};
// The file this run last found or put under the name in FileFolderOf: the
// one it opened there, then the new file of a write-back.
static struct stat AtTheName;
static int KnowAtTheName;

void CloseFolders(void)
{
    if (FileFolderOf.Fd >= 0 && FileFolderOf.Fd != NameFolder.Fd) close(FileFolderOf.Fd);
    if (NameFolder.Fd >= 0) close(NameFolder.Fd);
    FileFolderOf.Fd = -1;
    NameFolder.Fd = -1;
    KnowAtTheName = 0;
}

// Path into Out (PATH_MAX bytes): the folder part of Base's path followed by
// Link, or Link alone when it is absolute. 0 when it does not fit.
static int JoinLink(char *Out, const FileFolder &Base, const char *Link, size_t LinkLen)
{
    size_t DirLen = Link[0] == '/' ? 0 : Base.DirLen;
    if (DirLen + LinkLen >= PATH_MAX) return 0;
    memmove(Out + DirLen, Link, LinkLen);
    if (Out != Base.Path) memcpy(Out, Base.Path, DirLen);
    Out[DirLen + LinkLen] = 0;
    return 1;
}

// FileFolderOf = the end of the chain of symlinks that starts at the name
// in NameFolder: each link's target is looked up relative to the folder
// the link is in. 0 when the chain cannot be followed.
static int FollowChain(void)
{
    FileFolder &To = FileFolderOf;
    To = NameFolder;
    To.Fd = -1;
    int Dir = NameFolder.Fd;
    for (int Hops = 0; Hops < 40; Hops++) {
        char Link[PATH_MAX];
        ssize_t n = readlinkat(Dir, To.Fd < 0 ? NameFolder.Leaf() : To.Leaf(), Link, sizeof Link - 1);
        if (n <= 0) break;
        Link[n] = 0;
        if (!JoinLink(To.Path, To, Link, (size_t)n)) break;
        size_t LinkDir = DirPartLength(Link);
        char Part[PATH_MAX];
        memcpy(Part, Link, LinkDir);
        Part[LinkDir] = 0;
        int Next;
        do {
            Next = openat(Dir, LinkDir > 0 ? Part : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        } while (Next < 0 && errno == EINTR);
        if (To.Fd >= 0) close(To.Fd);
        To.Fd = Next;
        if (Next < 0) break;
        To.DirLen = DirPartLength(To.Path);
        Dir = Next;
        struct stat St;
        if (fstatat(Dir, To.Leaf(), &St, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (!S_ISLNK(St.st_mode)) return 1;
    }
    if (To.Fd >= 0) close(To.Fd);
    To.Fd = -1;
    return 0;
}

int OpenInFolders(const char *FileName, struct stat *St, int *Unchangeable)
{
    CloseFolders();
    size_t Len = strlen(FileName);
    if (Len >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    NameFolder.Fd = OpenFolderOf(FileName);
    if (NameFolder.Fd < 0) return -1;
    memcpy(NameFolder.Path, FileName, Len + 1);
    NameFolder.DirLen = DirPartLength(FileName);
    FileFolderOf = NameFolder;
    int Fd = OpenNamedFileAt(NameFolder.Fd, NameFolder.Leaf(), St, Unchangeable);
    if (Fd == -1 && errno == ELOOP) {
        if (!FollowChain()) {
            FileFolderOf.Fd = -1;
            return -1;
        }
        Fd = OpenNamedFileAt(FileFolderOf.Fd, FileFolderOf.Leaf(), St, Unchangeable);
    }
    if (Fd >= 0) {
        AtTheName = *St;
        KnowAtTheName = 1;
    }
    return Fd;
}

// A file that is changed or renamed is worked on only in the folder held
// open for it: without one (it could not be opened there) nothing is done
// by name instead.
int OpenArgumentAgain(struct stat *St)
{
    if (FileFolderOf.Fd < 0) return -1;
    int Unchangeable;
    return OpenNamedFileAt(FileFolderOf.Fd, FileFolderOf.Leaf(), St, &Unchangeable);
}

// Through a descriptor of the file under the name, once it is known to be
// the one this run read or wrote there: a file that another program has put
// under the name meanwhile (a hard link to someone else's file) keeps its
// times.
int SetFileTimes(time_t Seconds)
{
    if (FileFolderOf.Fd < 0 || !KnowAtTheName) return 0;
    int Fd;
    do {
        Fd = openat(FileFolderOf.Fd, FileFolderOf.Leaf(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) return 0;
    struct stat St;
    struct timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
    int Ok = fstat(Fd, &St) == 0 && SameFile(&St, &AtTheName) && futimens(Fd, Times) == 0;
    close(Fd);
    return Ok;
}

int ArgumentStillThere(void)
{
    struct stat St;
    return FileFolderOf.Fd >= 0 && fstatat(FileFolderOf.Fd, FileFolderOf.Leaf(), &St, AT_SYMLINK_NOFOLLOW) == 0;
}

//--------------------------------------------------------------------------
// The write-back.

// Nothing was done to the file: its contents (size, modification time), its
// status (change time: a write, a rename or a link moves it) and its links
// (one fewer when another file was renamed over its name) are as they were.
static int SameAsRead(const struct stat *A, const struct stat *B)
{
    return SameFile(A, B) && A->st_size == B->st_size && A->st_nlink == B->st_nlink &&
           A->st_mtim.tv_sec == B->st_mtim.tv_sec && A->st_mtim.tv_nsec == B->st_mtim.tv_nsec &&
           A->st_ctim.tv_sec == B->st_ctim.tv_sec && A->st_ctim.tv_nsec == B->st_ctim.tv_nsec;
}

// The names of the old file's extended attributes: ACLs, user attributes
// and the security labels (the kernel's limits for the name list and for
// one value).
static char XattrNames[65536];
static ssize_t XattrNamesLen;
static char XattrValue[65536];

static void ListXattrs(int From)
{
    XattrNamesLen = From >= 0 ? flistxattr(From, XattrNames, sizeof XattrNames) : 0;
    if (XattrNamesLen < 0) XattrNamesLen = 0;
}

static int HasXattr(const char *Wanted)
{
    for (ssize_t a = 0; a < XattrNamesLen;) {
        const char *Name = XattrNames + a;
        size_t NameLen = strnlen(Name, (size_t)(XattrNamesLen - a));
        if (strcmp(Name, Wanted) == 0) return 1;
        a += (ssize_t)NameLen + 1;
    }
    return 0;
}

// Copies the listed attributes of From to To, as far as this process may
// set them. 1 when any was set.
static int CopyXattrs(int From, int To)
{
    int Set = 0;
    for (ssize_t a = 0; a < XattrNamesLen;) {
        const char *Name = XattrNames + a;
        size_t NameLen = strnlen(Name, (size_t)(XattrNamesLen - a));
        ssize_t n = fgetxattr(From, Name, XattrValue, sizeof XattrValue);
        if (n >= 0 && fsetxattr(To, Name, XattrValue, (size_t)n, 0) == 0) Set = 1;
        a += (ssize_t)NameLen + 1;
    }
    return Set;
}

// The permission bits the new file is created with. The old ones where
// that shows nobody more while it is written than the old file does: its
// group (which may be the folder's, not the old file's) gets no more than
// everyone else, and no ACL names users of its own. 0600 otherwise; the
// bits are given once the owner is.
static mode_t ModeToCreate(const struct stat *From)
{
    mode_t Mode = From->st_mode & 0777;
    if (((Mode >> 3) & 7) == (Mode & 7) && !HasXattr("system.posix_acl_access")) return Mode;
    return 0600;
}

// Gives the new file To (whose status is Mine) what the old file had.
// Owner first, as a change of owner clears the set-id bits and file
// capabilities that the later steps give. 0 when the owner and group
// cannot be given (a user who may not give a file away): the file would
// change hands. The permission bits are set where they differ, or where an
// earlier step may have changed them.
static int GiveAttributes(int To, const struct stat *Mine, int FromFd, const struct stat *From)
{
    int Touched = 0;
    if (Mine->st_uid != From->st_uid || Mine->st_gid != From->st_gid) {
        Touched = 1;
        if (fchown(To, From->st_uid, From->st_gid) != 0) return 0;
    }
    if (FromFd >= 0 && CopyXattrs(FromFd, To)) Touched = 1;
    if (Touched || (Mine->st_mode & 07777) != (From->st_mode & 07777)) fchmod(To, From->st_mode & 07777);
    struct timespec Times[2] = {From->st_mtim, From->st_mtim};
    futimens(To, Times);
    return 1;
}

// Removes the temporary again (closing Fd first when it is open), unless
// its name no longer leads to it. Known: its status, or null to take it
// from Fd.
static void DropTemp(int Fd, const char *Name, const struct stat *Known)
{
    struct stat Mine, Now;
    int Have = Known != nullptr;
    if (Have) {
        Mine = *Known;
    } else if (Fd >= 0) {
        Have = fstat(Fd, &Mine) == 0;
    }
    if (Fd >= 0) close(Fd);
    const char *Leaf;
    int Dir = TempFileAt(Name, &Leaf);
    if (Have && Mine.st_nlink > 0 && fstatat(Dir, Leaf, &Now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(&Now, &Mine)) {
        ReleaseTempFile(Name);
    } else {
        ForgetTempFile(Name);
    }
}

static const char WriteFailed[] = "Could not write file, original restored";
static const char FileChanged[] = "File changed while being edited, left unchanged";

static const char NotReplaced[] = "Could not replace file, left unchanged";
static const char OwnerNotKept[] = "Could not keep the owner of file, left unchanged";

// Errors of the folder or the file rather than of the run: the file may not
// be replaced (append-only or immutable, a read-only mount, a folder this
// user may not write, another file system).
static int RefusedHere(int Err)
{
    return Err == EPERM || Err == EACCES || Err == EROFS || Err == EXDEV;
}

// Whether the file is still the one that was read: another program may
// have written to it (a copy still in progress), or put another file under
// its name in the folder (another edit of it), and what it did would be
// lost.
static int StillTheFileRead(const WriteSource *Src)
{
    struct stat Now;
    if (Src->CheckFd >= 0 && (fstat(Src->CheckFd, &Now) != 0 || !SameAsRead(&Now, &Src->CheckSt))) return 0;
    return fstatat(FileFolderOf.Fd, FileFolderOf.Leaf(), &Now, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(&Now, &Src->CheckSt);
}

void WriteBack(const char *FileName, const WriteSource *Src)
{
    // The temporary goes beside the file itself, in the folder held open
    // for it; a file that could not be opened there is not replaced by
    // name.
    if (FileFolderOf.Fd < 0) ErrFile(FileChanged);
    const int Dir = FileFolderOf.Fd;
    const char *Target = FileFolderOf.Path;
    const char *Leaf = FileFolderOf.Leaf();

    ListXattrs(Src->AttrFd);
    char TempName[PATH_MAX];
    int Fd = CreateSideFileAt(FileFolderOf.Fd, Target, "", TempName, ModeToCreate(&Src->AttrSt));
    if (Fd < 0) {
        if (RefusedHere(errno)) ErrFile("Could not open file for write");
        ErrFatal("Could not open file for write");
    }

    if (!WriteJpegFd(Fd)) {
        DropTemp(Fd, TempName, nullptr);
        ErrFatal(WriteFailed);
    }
    // The new file has no name left when someone renamed another file (a
    // symlink to theirs, say) over the temporary's: that would go over the
    // picture.
    struct stat Mine;
    if (fstat(Fd, &Mine) != 0 || Mine.st_nlink == 0) {
        DropTemp(Fd, TempName, nullptr);
        ErrFatal(WriteFailed);
    }
    if (!GiveAttributes(Fd, &Mine, Src->AttrFd, &Src->AttrSt)) {
        DropTemp(Fd, TempName, &Mine);
        ErrFile(OwnerNotKept);
    }
    // Closing tells of a failed write only on a file server. On a local
    // file system the new file's descriptor may stay open over the rename
    // and go in one call with the old file's, when that one is the list's
    // image source and next to it in the table.
    int Old = ImageSource(nullptr);
    int CloseLater = Old >= 0 && Old == Src->CheckFd && (Old == Fd - 1 || Old == Fd + 1) &&
                     FileSystemOf(Fd, Mine.st_dev)->Local;
    if (!CloseLater && close(Fd) != 0) {
        DropTemp(-1, TempName, &Mine);
        ErrFatal(WriteFailed);
    }
    if (!CloseLater) Fd = -1;

    if (!StillTheFileRead(Src)) {
        DropTemp(Fd, TempName, &Mine);
        ErrFile(FileChanged);
    }

    const char *TempLeaf;
    int TempDir = TempFileAt(TempName, &TempLeaf);
    HoldSignals();
    int Ok = renameat(TempDir, TempLeaf, Dir, Leaf) == 0;
    int Err = errno;
    if (Ok) {
        ForgetTempFile(TempName);
        AtTheName = Mine;
    }
    ReleaseSignals();
    if (!Ok) {
        DropTemp(Fd, TempName, &Mine);
        if (RefusedHere(Err)) ErrFile(NotReplaced);
        ErrFatal(WriteFailed);
    }
    if (Fd >= 0) {
        DetachImageSource();
        close_range((unsigned)(Fd < Old ? Fd : Old), (unsigned)(Fd < Old ? Old : Fd), 0);
    }
    if (!Quiet) printf("Modified: %s\n", SafeName(FileName));
}

int CurrentSource(WriteSource *Src)
{
    Src->CheckFd = ImageSource(&Src->CheckSt);
    if (Src->CheckFd < 0) {
        // Image data held in memory: only the name in its folder is left to
        // ask.
        if (FileFolderOf.Fd < 0 ||
            fstatat(FileFolderOf.Fd, FileFolderOf.Leaf(), &Src->CheckSt, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
    }
    Src->AttrFd = Src->CheckFd;
    Src->AttrSt = Src->CheckSt;
    return 1;
}

// Writing files: the write-back that replaces a picture with its edited
// section list, the side files handed to outside programs, and the list of
// temporary files that an error or a signal removes.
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

//--------------------------------------------------------------------------
// Side files.

int OpenSideFileForRead(const char *Name)
{
    int Fd;
    do {
        Fd = open(Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) return -1;
    struct stat St;
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(Fd);
        return -1;
    }
    return Fd;
}

//--------------------------------------------------------------------------
// The write-back.

// Out (PATH_MAX bytes) = the name of the file Name stands for: Name itself,
// or the end of the chain of symlinks that starts at it. *St is that file's
// lstat. 0 when the chain cannot be followed.
static int FollowLinks(const char *Name, char *Out, struct stat *St)
{
    size_t Len = strlen(Name);
    if (Len >= PATH_MAX) return 0;
    memcpy(Out, Name, Len + 1);
    for (int Hops = 0;; Hops++) {
        if (lstat(Out, St) != 0) return 0;
        if (!S_ISLNK(St->st_mode)) return 1;
        if (Hops >= 40) return 0;
        char Link[PATH_MAX];
        ssize_t n = readlink(Out, Link, sizeof Link - 1);
        if (n <= 0) return 0;
        Link[n] = 0;
        // A relative link is relative to the directory the link is in.
        size_t DirLen = Link[0] == '/' ? 0 : DirPartLength(Out);
        if (DirLen + (size_t)n >= PATH_MAX) return 0;
        memcpy(Out + DirLen, Link, (size_t)n + 1);
    }
}

static int SameFile(const struct stat *A, const struct stat *B)
{
    return A->st_dev == B->st_dev && A->st_ino == B->st_ino;
}

static int SameContentsStamp(const struct stat *A, const struct stat *B)
{
    return A->st_size == B->st_size && A->st_mtim.tv_sec == B->st_mtim.tv_sec &&
           A->st_mtim.tv_nsec == B->st_mtim.tv_nsec;
}

// Copies every extended attribute of From to To: ACLs, user attributes and
// the security labels, as far as this process may set them.
static void CopyXattrs(int From, int To)
{
    // The kernel's limits for the name list and for one value.
    static char Names[65536];
    static char Value[65536];
    ssize_t Len = flistxattr(From, Names, sizeof Names);
    for (ssize_t a = 0; a < Len;) {
        const char *Name = Names + a;
        size_t NameLen = strnlen(Name, (size_t)(Len - a));
        ssize_t n = fgetxattr(From, Name, Value, sizeof Value);
        if (n >= 0) fsetxattr(To, Name, Value, (size_t)n, 0);
        a += (ssize_t)NameLen + 1;
    }
}

// Gives the new file To (whose status is Mine) what the old file had.
// Owner first, as a change of owner clears the set-id bits and file
// capabilities that the later steps give; a user who may not give the file
// away keeps it (and gives at least its group where that is allowed).
static void GiveAttributes(int To, const struct stat *Mine, int FromFd, const struct stat *From)
{
    if (Mine->st_uid != From->st_uid || Mine->st_gid != From->st_gid) {
        if (fchown(To, From->st_uid, From->st_gid) != 0 && Mine->st_gid != From->st_gid) {
            if (fchown(To, (uid_t)-1, From->st_gid) != 0) errno = 0;
        }
    }
    if (FromFd >= 0) CopyXattrs(FromFd, To);
    fchmod(To, From->st_mode & 07777);
    struct timespec Times[2] = {From->st_mtim, From->st_mtim};
    futimens(To, Times);
}

// Removes the temporary again, unless the name no longer leads to it.
static void DropTemp(int Fd, const char *Name, const struct stat *Mine)
{
    struct stat Now;
    if (Fd >= 0) close(Fd);
    if (lstat(Name, &Now) == 0 && SameFile(&Now, Mine)) {
        ReleaseTempFile(Name);
    } else {
        ForgetTempFile(Name);
    }
}

static const char WriteFailed[] = "Could not write file, original restored";
static const char FileChanged[] = "File changed while being edited, left unchanged";

void WriteBack(const char *FileName, const WriteSource *Src)
{
    if (!Quiet) printf("Modified: %s\n", SafeName(FileName));

    // The name must still lead to the file that was read.
    char Target[PATH_MAX];
    struct stat Named;
    if (!FollowLinks(FileName, Target, &Named) || !SameFile(&Named, &Src->CheckSt)) ErrFile(FileChanged);

    char TempName[PATH_MAX];
    int Fd = CreateSideFile(Target, "", TempName);
    if (Fd < 0) ErrFatal("Could not open file for write");
    struct stat Mine;
    if (fstat(Fd, &Mine) != 0) {
        close(Fd);
        ReleaseTempFile(TempName);
        ErrFatal("Could not open file for write");
    }

    if (!WriteJpegFd(Fd)) {
        DropTemp(Fd, TempName, &Mine);
        ErrFatal(WriteFailed);
    }
    GiveAttributes(Fd, &Mine, Src->AttrFd, &Src->AttrSt);
    if (close(Fd) != 0) {
        DropTemp(-1, TempName, &Mine);
        ErrFatal(WriteFailed);
    }

    // Another program may have written to the file meanwhile (a copy still
    // in progress), or put another file under its name (another edit of
    // it): what it did would be lost.
    struct stat Now;
    if ((Src->CheckFd >= 0 && (fstat(Src->CheckFd, &Now) != 0 || !SameContentsStamp(&Now, &Src->CheckSt))) ||
        lstat(Target, &Now) != 0 || !SameFile(&Now, &Src->CheckSt)) {
        DropTemp(-1, TempName, &Mine);
        ErrFile(FileChanged);
    }

    // The temporary's name must still lead to what was written: a symlink
    // or file put in its place would otherwise go over the picture.
    sigset_t Old;
    HoldSignals(&Old);
    struct stat Temp;
    int Ok = lstat(TempName, &Temp) == 0 && SameFile(&Temp, &Mine) && rename(TempName, Target) == 0;
    ForgetTempFile(TempName);
    ReleaseSignals(&Old);
    if (!Ok) {
        DropTemp(-1, TempName, &Mine);
        ErrFatal(WriteFailed);
    }
}

int CurrentSource(const char *FileName, WriteSource *Src)
{
    Src->CheckFd = ImageSource(&Src->CheckSt);
    if (Src->CheckFd < 0) {
        // Image data held in memory: only the name is left to ask.
        if (stat(FileName, &Src->CheckSt) != 0) return 0;
    }
    Src->AttrFd = Src->CheckFd;
    Src->AttrSt = Src->CheckSt;
    return 1;
}

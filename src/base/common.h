// The base layer under every other: marker codes, the option settings, the
// run state, the error reporters, the temporary-file registry and terminal-
// safe output. Every module of tarvo includes this header.
#ifndef TARVO_COMMON_H
#define TARVO_COMMON_H

#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <sys/types.h>

#define TARVO_VERSION "2.8"

//--------------------------------------------------------------------------
// JPEG marker codes (JPEG standard names beside them).
#define M_SOF0  0xC0   // baseline frame header
#define M_SOF1  0xC1
#define M_SOF2  0xC2
#define M_SOF3  0xC3
#define M_DHT   0xC4
#define M_SOF5  0xC5
#define M_SOF6  0xC6
#define M_SOF7  0xC7
#define M_SOF9  0xC9
#define M_SOF10 0xCA
#define M_SOF11 0xCB
#define M_SOF13 0xCD
#define M_SOF14 0xCE
#define M_SOF15 0xCF
#define M_SOI   0xD8   // start of image
#define M_EOI   0xD9   // end of image
#define M_SOS   0xDA   // start of scan
#define M_DQT   0xDB
#define M_DRI   0xDD
#define M_JFIF  0xE0   // APP0
#define M_EXIF  0xE1   // APP1
#define M_IPTC  0xED   // APP13, Photoshop resources holding IPTC
#define M_ADOBE 0xEE   // APP14, Adobe colour transform
#define M_COM   0xFE   // comment
#define PSEUDO_IMAGE_MARKER 0x123  // the image data after the SOS header

//--------------------------------------------------------------------------
// Option settings (set by main before the first file; options.cpp).
extern int TrimExif;
extern int RenameToDate;
extern const char *strftime_args;
extern int Exif2FileTime;
extern int DoModify;
extern int DoReadAction;
extern int ShowTags;
extern int Quiet;
extern int DumpExifMap;
extern int ShowConcise;
extern int CreateExifSection;
extern const char *ApplyCommand;
extern const char *FilterModel;
extern int ExifOnly;
extern int PortraitOnly;
extern int ExifTimeAdjust;
extern time_t ExifTimeSet;
extern int ExifTimeSetGiven;   // -ts was given (its moment may be 0)
extern char DateSet[11];
extern int DateSetChars;
extern int FileTimeToExif;
extern int DeleteComments;
extern int DeleteExif;
extern int DeleteIptc;   // 1: the first IPTC section (-di), 2: every one
extern int DeleteUnknown;
extern int DeleteGps;     // -dg: every GPS position goes
extern char ZoneSet[7];   // -tz: "+09:00", or empty
extern const char *ThumbSaveName;
extern const char *ThumbInsertName;
extern int RegenThumbnail;
extern const char *ExifXferScrFile;
extern int EditComment;
extern int SupressNonFatalErrors;
extern const char *CommentSavefileName;
extern const char *CommentInsertfileName;
extern const char *CommentInsertLiteral;
extern int AutoRotate;
extern int ZeroRotateTagOnly;
extern int ShowFileInfo;
extern int JsonOutput;   // -j: one JSON object per file
// Every option setting back to what a run starts with.
void ResetOptions(void);

// Run state (errors.cpp).
extern const char *progname;
extern const char *CurrentFile;
extern int FileSequence;
extern int FileErrors;   // files that ended with an error in this run
// The base layer's state as a run starts: ResetOptions, no current file, no
// file counted, Intel byte order.
void ResetBase(void);

//--------------------------------------------------------------------------
// Error reporters (errors.cpp).
//
// ErrFatal ends the run: for what concerns every file (allocation failure,
// a write that fails, an outside program that cannot be started, the
// options). ErrFile ends only the current file: it prints the same message,
// removes the temporaries, leaves the file unchanged and goes on with the
// next file argument (the run's exit status becomes 1). Both print
// "Error : msg" and "in file 'name'".
[[noreturn]] void ErrFatal(const char *msg);
[[noreturn]] void ErrFile(const char *msg);
// Ends the current file as ErrFile does, after its message has been printed.
[[noreturn]] void EndFile(void);
void ErrNonfatal(const char *format, int a1, int a2);
// A file's error that has been reported otherwise and does not stop its
// processing: the run's exit status becomes 1.
void NoteFileError(void);
// Runs Step(Name) as one file of the file loop: an error of the file
// (ErrFile, EndFile) ends Step and comes back here. 1 when Step returned,
// 0 after an error of the file.
int RunFileGuarded(void (*Step)(const char *), const char *Name);
// Ends the run, after the clean-up of a fatal error, when a write to
// standard output has failed (the reader of a pipe went away): nothing
// more that the run prints can arrive. Exit status 1.
void EndIfOutputFailed(void);
// What the reporters run to clean up before an error ends the file or the
// run (and before EndIfOutputFailed ends it): the temporary-file registry
// sets its removal here when it lists a file. Nothing until then.
void SetErrorCleanup(void (*Step)(void));

#ifdef TARVO_FUZZ
// Fuzz build only: when set, ErrFatal (and ErrFile, EndFile outside the
// file loop) cleans up as usual and then jumps here instead of ending the
// process.
extern jmp_buf *FuzzFatalJump;
#endif

//--------------------------------------------------------------------------
// Temporary files (tempfiles.cpp).
//
// Files that must not outlive the run: a fatal error and every signal
// that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) remove every file registered here
// before the program ends. SIGPIPE is ignored: see EndIfOutputFailed.
// ReleaseTempFile removes the file now and forgets it (a name that is not
// listed is left alone).
void RegisterTempFile(const char *Name);
void ReleaseTempFile(const char *Name);
void RemoveTempFiles(void);       // what a fatal error runs
void InstallSignalCleanup(void);  // once, before the first file
// Whether SIGPIPE was ignored before InstallSignalCleanup ignored it: what
// outside programs are started with.
int PipeSignalWasIgnored(void);
// Forgets the entry of Name without removing the file (it was renamed into
// place or is removed by the caller).
void ForgetTempFile(const char *Name);
// Holds the clean-up signals back while the list and the disk must change
// together, and lets them through again.
// Holds may nest.
void HoldSignals(void);
void ReleaseSignals(void);

struct stat;
// Length of the directory part of Name, its final slash included.
size_t DirPartLength(const char *Name);
// Creates a new, empty, uniquely named file beside the file Beside (same
// directory, name ".BASE.tarvo-XXXXXX" + Ext), exclusively, and registers
// it; Out (PATH_MAX bytes) gets its name. Returns the descriptor opened for
// writing, or -1.
int CreateSideFile(const char *Beside, const char *Ext, char *Out);
// The same with the permission bits Mode (before the umask) instead of 0600.
int CreateSideFileMode(const char *Beside, const char *Ext, char *Out, mode_t Mode);
// The same in the folder open on DirFd (-1: by path), which is the folder
// part of Beside: the file is created, opened again and removed relative to
// that descriptor, which must stay open until the file is released.
int CreateSideFileAt(int DirFd, const char *Beside, const char *Ext, char *Out, mode_t Mode);
// The folder descriptor (AT_FDCWD for a name made by path) and name part
// through which the registered file Name is reached.
int TempFileAt(const char *Name, const char **Leaf);
// Opens the folder part of Name ("." when it has none) as a path
// descriptor, once for all the steps done in it. -1 when it cannot.
int OpenFolderOf(const char *Name);
// The file being processed (device and inode, 0 0 for none), which no file
// written under a given name may replace.
extern dev_t PictureDev;
extern ino_t PictureIno;
// A file the run writes under a name it is given (a saved comment or
// thumbnail): the contents go to a side file, which CommitOutputFile gives
// the usual permission bits and renames over Name. A file already under the
// name is replaced, never truncated or written through; a symlink, device
// or folder there is refused (-1), and so is the picture itself (PictureDev,
// PictureIno) under any name. Every step goes through the name's folder,
// opened once. On any failure the side file is removed
// and CommitOutputFile returns 0.
int CreateOutputFile(const char *Name, char *TempName);
int CommitOutputFile(int Fd, const char *TempName, const char *Name);
// The whole of such a file at once: 1 when every byte is in place.
int WriteOutputFile(const char *Name, const unsigned char *Data, size_t Size);
// Opens a file the run only reads, without ever waiting (a FIFO), and
// fills *St: the descriptor, -1 when it cannot be opened, -2 when it is not
// a regular file.
int OpenRegularFile(const char *Name, struct stat *St);
// Opens a side file again for reading after an outside program wrote it:
// no symlink is followed, and only a regular file is accepted. -1 otherwise.
int OpenSideFileForRead(const char *Name);
// The same for a file named on the command line, which is only read:
// *Unchangeable = 1 when the file is immutable or append-only.
int OpenNamedFile(const char *Name, struct stat *St, int *Unchangeable);
// The same for the name part Leaf in the folder open on DirFd; a symlink
// there is not followed (-1, errno ELOOP).
int OpenNamedFileAt(int DirFd, const char *Leaf, struct stat *St, int *Unchangeable);
// What the file system of Fd (on device Dev) is: its kind asked once for
// each device in a row, whether it is read-only for each mount (the mount of
// the file OpenNamedFile opened last, as statx names it; asked for every
// such file where the kernel names no mount). Local: a disk or memory file system whose permission checks
// are the mode bits, ACLs and capabilities of this machine (ext2/3/4, XFS,
// btrfs, tmpfs, F2FS). Remote: a file server or FUSE, which may copy files
// itself.
struct FileSystemFacts {
    int Local;
    int Remote;
    int ReadOnly;
};
const FileSystemFacts *FileSystemOf(int Fd, dev_t Dev);
// Whether the real user may write the file open on Fd with status St, as
// access(Name, W_OK) answers, without asking where the status already says:
// a file on a local, writable file system, neither immutable nor append-only,
// that belongs to the real user and has its owner write bit, or any such
// file for a real root that may override permissions. Otherwise access() is
// asked.
int MayWriteFile(const char *Name, int Fd, const struct stat *St, int Unchangeable);

//--------------------------------------------------------------------------
// Output (output.cpp).

// Formats a message and writes it to standard error in one call, after
// flushing standard output.
void ErrMessage(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// Terminal-safe text: a byte below 0x20 or 0x7F, a byte outside a valid
// UTF-8 sequence and a UTF-8 C1 control show as '?' (with SAFE_KEEP_LF_TAB
// LF and TAB are kept, for comments). The copy has as many bytes as the text
// or fewer.
#define SAFE_KEEP_LF_TAB 1
// Out has room for Len + 1 bytes; the copy is zero-terminated. Returns its
// length.
size_t MakeTerminalSafe(char *Out, const char *Text, size_t Len, int Flags);
// Writes the safe form of Len bytes of Text to To.
void PutSafe(FILE *To, const char *Text, size_t Len, int Flags);
// The safe form of Len bytes of Text, or of a zero-terminated name, in one
// of four buffers used in turn (valid until the fourth call after it).
const char *SafeText(const char *Text, size_t Len);
const char *SafeName(const char *Name);

#endif

// Command-line driver: options, per-file pipeline, header edits and
// write-back, date changes, renaming and outside programs.
#ifndef TARVO_TARVO_H
#define TARVO_TARVO_H

#include "common.h"

#include <sys/stat.h>

#include <vector>

//--------------------------------------------------------------------------
// Command-line driver.
// tarvo.cpp: options, pipeline, header edits and write-back.
int TarvoMain(int argc, char **argv);
void ProcessFile(const char *FileName);
// The whole program's state as a run starts, every layer's: no outside
// program's files, no sections, the image record cleared, the option
// settings and the run state as main finds them.
void ResetDriver(void);
// Replaces the first Exif block with a minimal one, walked at once.
void create_EXIF(void);

// The options (tarvo.cpp), one row each in the order an argument is
// matched against them. Exact: the argument is the name (or the alias).
// Prefix: it begins with the name, and the rest is the value. Next: the
// value is the next argument, whatever it is; without one the run ends
// with "Extra argument required" (Next), or with the help (NextOrHelp).
enum OptionForm { OptionExact, OptionPrefix, OptionNext, OptionNextOrHelp };
// What the option makes of the run: an edit (DoModify), a read action
// (DoReadAction: something is done besides the report), or neither.
enum OptionAction { ActionNone, ActionRead, ActionEdit };
struct OptionRow {
    const char *Name;
    const char *Alias;     // a long form without a help entry of its own, or nullptr
    OptionForm Form;
    OptionAction Action;
    int ReadOnly;          // a file that may not be written is still processed
    void (*Take)(char *Arg, char *Value);   // the settings it makes
};
extern const OptionRow OptionTable[];
extern const size_t OptionCount;
// The row that takes the argument Arg, or nullptr.
const OptionRow *FindOption(const char *Arg);
// The help text in the order it is printed: each option's entry, and the
// headings between them (Option nullptr).
struct HelpEntry {
    const char *Option;
    const char *Text;
};
extern const HelpEntry HelpTable[];
extern const size_t HelpCount;
// A file argument: its name, its place in argv, and whether it came after
// "--" (where even "-" is a name).
struct FileArgument {
    const char *Name;
    int Index;
    int AfterOptionsEnd;
};
// Takes the options in front of the file names into the settings, and
// returns the file arguments. An unknown option, -h, -V and a bad value
// end the run.
std::vector<FileArgument> TakeOptions(int argc, char **argv);

// writeback.cpp: the write-back.

// A folder of the file argument being changed or renamed, opened once when
// the file is opened: every later step of the file (its opens, the
// temporary and the side files, the "still the same file" check, the
// rename, the time) goes through the descriptor, so that a folder swapped
// for a symlink meanwhile can send nothing elsewhere.
struct FileFolder {
    int Fd;               // O_PATH descriptor of the folder, -1: not open
    size_t DirLen;        // length of the folder part of Path
    char Path[PATH_MAX];  // the file's path: the folder part, its own name
    const char *Leaf() const { return Path + DirLen; }
};
// The argument's own name (renamed by -n, beside which the side files are
// made), and the file it leads to (written back, given its time by -ft):
// the same folder unless the argument is a symlink.
extern FileFolder NameFolder;
extern FileFolder FileFolderOf;
// Opens the folders and the file as OpenNamedFile opens it (same results),
// following a symlink argument's chain from folder to folder.
int OpenInFolders(const char *FileName, struct stat *St, int *Unchangeable);
// A file that is changed or renamed is worked on only through its folders;
// where they could not be opened, the calls below fail rather than go by
// name. Opens the file argument again in its folder, as OpenRegularFile
// does; -1 on failure.
int OpenArgumentAgain(struct stat *St);
void CloseFolders(void);
// Sets the access and modification time of the file argument, through a
// descriptor and only while the name still holds the file this run opened
// or wrote there. 0 on failure.
int SetFileTimes(time_t Seconds);
// Whether the file argument is still there (an outside program may have
// removed it).
int ArgumentStillThere(void);

// Where the write-back takes what it checks and what it keeps.
struct WriteSource {
    int CheckFd;          // the file as it was read: nothing may have changed
    struct stat CheckSt;  //   it since (its status then), -1 when not open
    int AttrFd;           // owner, mode, times and extended attributes come
    struct stat AttrSt;   //   from here (-1: no extended attributes)
};
// The source of the image data just read, for both roles. 0 when the file
// cannot be asked.
int CurrentSource(WriteSource *Src);
// Replaces the file (or, for a symlink, the file it leads to) with the
// section list. A file that changed since it was read is an error of the
// file (ErrFile: left as it is); a failed write ends the run with the file
// untouched.
void WriteBack(const char *FileName, const WriteSource *Src);

// prefetch.cpp: read-ahead of the file arguments that come next.
// Called with the index of every file argument just before it is
// processed. Once files keep the program waiting for the disk, the headers
// of the next ones are read into the page cache in the background while
// one is processed (not in a run that rewrites files); in a run that only
// reads, the next files are also opened ahead (see TakeOpenedArgument).
void PrefetchHeaders(char **Args, int Index, int ArgCount);
// The file argument Name, about to be processed, as the read-ahead opened
// it: 1 with what OpenNamedFile gave for it (its result in *Fd), 0 when the
// read-ahead has not opened it (the caller opens it itself).
int TakeOpenedArgument(const char *Name, int *Fd, struct stat *St, int *Unchangeable);
// Looks the file up and asks the kernel for its first 16 KiB. 1 when the
// read was asked for; 0 for a file that is not there, empty, or not a
// regular file (which is never opened).
int PrefetchFile(const char *Name);

// jsonout.cpp: the JSON output (-j). The array's brackets around the run,
// the object of a file that has been read, and that of a file that could
// not be read, with ExifTool's words for why.
void JsonRunBegin(void);
void JsonRunEnd(void);
void ShowJsonObject(const char *FileName);
void ShowJsonError(const char *FileName, const char *Error);

// dates.cpp: date and time changes.
time_t ParseCmdDate(char *DateSpecified);
int Exif2tm(struct tm *timeptr, const char *ExifTime);
void ParseTimeAdjustOption(const char *arg);   // text after "-ta"
void ParseDateAdjustOption(char *arg);         // the whole "-da..." argument
void ParseDateSetOption(const char *arg);      // text after "-ds"
void ParseTimeSetOption(char *arg);            // the whole "-ts..." argument
void ParseTimeZoneOption(const char *arg);     // text after "-tz"
// The pipeline's zone change (-tz): the Exif zone tags, the XMP dates with
// a time and the IPTC times. Returns 0 when the file's processing ended.
int DoTimeZoneChange(int *Modified);
// The pipeline's date change in the Exif block (-ta, -da, -ds, -ts,
// -dsft). Returns 1 when the file's processing goes on (the Exif
// section may have been changed: *Modified is then set), 0 when the Exif
// time could not be converted and DiscardData has been called.
int DoExifDateChange(int *Modified);
// Where the Exif block has no DateTimeOriginal: DateTime becomes the moment
// of the taking that XMP (exif:DateTimeOriginal, photoshop:DateCreated) or
// else IPTC (DateCreated with TimeCreated) gives, when they give one.
void TakeCaptureMoment(void);
// The pipeline's file time from the Exif date (-ft). Returns 1 to go on, 0
// after a conversion error (DiscardData has been called).
int DoExif2FileTime(const char *FileName);

// location.cpp: -dg. Removes the GPS directory of every Exif block (its
// bytes become zeros, every other offset stays) and blanks every GPS
// property of the XMP packet. 1 when anything was removed.
int RemoveLocation(void);

// zones.cpp: the zone tags of the Exif block (-tz), set to Zone ("+09:00")
// in place or added to the Exif sub-directory. Returns 0 when the file's
// processing ends (the tags could not be added; DiscardData has been
// called), else 1 (*Modified set when the block changed).
int SetExifZones(const char *Zone, int *Modified);

// rename.cpp: renaming by date.
void DoFileRenaming(const char *FileName);

// extprog.cpp: outside programs.
// Appends Text to the zero-terminated Dest as one literal word for the POSIX
// shell (single quotes, embedded single quotes as '\''). Returns 1, or 0
// with Dest unchanged when the result would not fit in DestSize bytes.
int AppendShellQuoted(char *Dest, size_t DestSize, const char *Text);
// Runs Command as system() does (/bin/sh -c, the caller's SIGINT and
// SIGQUIT ignored meanwhile), with Args (ArgCount of them) as the shell's
// positional parameters $1, $2, ...: names reach the command as arguments,
// never as shell text. Returns the wait status, -1 when no shell started.
int RunShell(const char *Command, const char *const *Args, int ArgCount);
// The outcome of system(Command) or RunShell: 1 when the command succeeded, 0 when it
// ran and failed on this file. A command that could not be started at all
// (no shell, the program not found or not executable) or that was stopped
// with Ctrl-C or Ctrl-\ ends the run with Message.
int OutsideProgramOk(int Status, const char *Message);
// Runs ApplyCommand over the file. Returns 1 when the result is in the side
// file OutputName (PATH_MAX bytes; "&o" was used), 0 when the command
// changed the file in place.
int DoCommand(const char *FileName, int ShowIt, char *OutputName);
// Writes the comment through Fd (the side file TempFileName, which it
// closes), lets the user edit it and reads it back; the file is removed.
int FileEditComment(const char *TempFileName, int Fd, char *Comment, int CommentSize);
// 0: no turning needed. 1: only the tag was reset (-norot). 2: the tag was
// reset and the turned picture is in the side file OutputName (PATH_MAX
// bytes).
int DoAutoRotate(const char *FileName, char *OutputName);
int HoldsMoreThanPrimary(int Fd, const char *FileName, const char *What);
// After the turned picture has been read: its frame size into the kept
// Exif block's ExifImageWidth and ExifImageLength.
void SetExifImageSize(int Width, int Height);
const char *ClearOrientation(void);

#endif

// Outside programs: user commands, the comment editor and lossless rotation.
#include "tarvo.h"

#include "exif.h"
#include "jpgfile.h"
#include "mpf.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Room for the texts handed to the command processor (characters, without
// the terminating zero). A name may be as long as a path can be; a command
// line holds the command and its quoted names.
#define MAX_CMD_LINE       32767 // command line after the placeholders
#define MAX_EDITOR_CMD     (2 * PATH_MAX + 1023)   // editor command line
#define MAX_THUMB_CMD      (8 * PATH_MAX + 127)    // jpegtran command line for the thumbnail
#define MAX_COMMENT_BACK   1000  // comment read back from the editor (one more than is kept)

int AppendShellQuoted(char *Dest, size_t DestSize, const char *Text)
{
    // 'abc' with every ' inside written as '\'' (close, escaped quote, reopen).
    size_t len = strlen(Dest);
    size_t need = 2;
    for (const char *p = Text; *p; p++) need += (*p == '\'') ? 4 : 1;
    if (len + need + 1 > DestSize) return 0;
    char *d = Dest + len;
    *d++ = '\'';
    for (const char *p = Text; *p; p++) {
        if (*p == '\'') {
            memcpy(d, "'\\''", 4);
            d += 4;
        } else {
            *d++ = *p;
        }
    }
    *d++ = '\'';
    *d = 0;
    return 1;
}

// Whether a failed system() status concerns the whole run: the command
// could not be started at all (no shell; the shell reports 127 for a
// program it cannot find and 126 for one it cannot execute), or the user
// stopped it with Ctrl-C or Ctrl-\.
static int FailureEndsRun(int Status)
{
    if (Status == -1) return 1;
    if (WIFEXITED(Status)) return WEXITSTATUS(Status) == 127 || WEXITSTATUS(Status) == 126;
    return WIFSIGNALED(Status) && (WTERMSIG(Status) == SIGINT || WTERMSIG(Status) == SIGQUIT);
}

int RunShell(const char *Command, const char *const *Args, int ArgCount)
{
    struct sigaction Ignore, OldInt, OldQuit;
    memset(&Ignore, 0, sizeof Ignore);
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    sigaction(SIGINT, &Ignore, &OldInt);
    sigaction(SIGQUIT, &Ignore, &OldQuit);
    sigset_t Child, OldMask;
    sigemptyset(&Child);
    sigaddset(&Child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &Child, &OldMask);

    // The program starts with the signals as the caller of tarvo gave them.
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Default;
    sigemptyset(&Default);
    if (OldInt.sa_handler != SIG_IGN) sigaddset(&Default, SIGINT);
    if (OldQuit.sa_handler != SIG_IGN) sigaddset(&Default, SIGQUIT);
    if (!PipeSignalWasIgnored()) sigaddset(&Default, SIGPIPE);
    posix_spawnattr_setsigdefault(&Attr, &Default);
    posix_spawnattr_setsigmask(&Attr, &OldMask);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const int Fixed = 4;
    const char *Argv[Fixed + 3];
    Argv[0] = "sh";
    Argv[1] = "-c";
    Argv[2] = Command;
    Argv[3] = "sh";   // $0
    if (ArgCount > 2) ArgCount = 2;
    for (int a = 0; a < ArgCount; a++) Argv[Fixed + a] = Args[a];
    Argv[Fixed + ArgCount] = nullptr;

    extern char **environ;
    pid_t Pid;
    int Status = -1;
    int Err = posix_spawn(&Pid, "/bin/sh", nullptr, &Attr, (char *const *)Argv, environ);
    posix_spawnattr_destroy(&Attr);
    if (Err == 0) {
        while (waitpid(Pid, &Status, 0) < 0) {
            if (errno != EINTR) {
                Status = -1;
                break;
            }
        }
        Err = 0;
    }
    sigaction(SIGINT, &OldInt, nullptr);
    sigaction(SIGQUIT, &OldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &OldMask, nullptr);
    errno = Err;
    return Status;
}

int OutsideProgramOk(int Status, const char *Message)
{
    if (Status == 0) return 1;
    if (FailureEndsRun(Status)) ErrFatal(Message);
    return 0;
}

//--------------------------------------------------------------------------
// Appends a file name as one literal argument: shell-quoted, and with "./"
// in front when it starts with "-", so that the program does not take it
// for an option. Returns 1, or 0 with Dest unchanged when it does not fit.
static int AppendFileArg(char *Dest, size_t DestSize, const char *Name)
{
    if (Name[0] != '-') return AppendShellQuoted(Dest, DestSize, Name);
    char Prefixed[PATH_MAX + 2];
    if (strlen(Name) + 2 >= sizeof(Prefixed)) return 0;
    memcpy(Prefixed, "./", 2);
    strcpy(Prefixed + 2, Name);
    return AppendShellQuoted(Dest, DestSize, Prefixed);
}

// Appends plain text; 0 with Dest unchanged when it does not fit.
static int AppendText(char *Dest, size_t DestSize, const char *Text)
{
    size_t len = strlen(Dest);
    size_t add = strlen(Text);
    if (len + add + 1 > DestSize) return 0;
    memcpy(Dest + len, Text, add + 1);
    return 1;
}

//--------------------------------------------------------------------------
// The extension of the file's own name (".jpg"), or "" when it has none or
// an unlikely long one. Outside programs choose the output type by it.
static const char *ExtensionOf(const char *FileName)
{
    const char *Base = FileName;
    for (const char *p = FileName; *p; p++) {
        if (*p == '/') Base = p + 1;
    }
    const char *Dot = strrchr(Base, '.');
    if (Dot == nullptr || Dot == Base || strlen(Dot) > 16) return "";
    return Dot;
}

// How a placeholder is written where it stands in the command: a
// positional parameter in double quotes outside quotes, bare inside double
// quotes, and closing and reopening the quotes around it inside single
// quotes. The shell then takes the name as one word, whatever it holds.
static const char *ParameterText(char Quote, int Which)
{
    static const char *const Forms[3][2] = {
        {"\"$1\"", "\"$2\""},
        {"$1", "$2"},
        {"'\"$1\"'", "'\"$2\"'"},
    };
    int Form = Quote == '"' ? 1 : Quote == '\'' ? 2 : 0;
    return Forms[Form][Which];
}

// Runs ApplyCommand over the file. "&i" stands for the file, "&o" for an
// output file that tarvo creates, empty and under a new unique name, beside
// the file before the command runs; the caller reads the result from it.
// A placeholder is "&i" or "&o" not preceded by another "&" (so "&&i" is
// the shell's "&&" before "i"). The names reach the shell as its positional
// parameters; the "Cmd:" line shows them quoted in their place.
int DoCommand(const char *FileName, int ShowIt, char *OutputName)
{
    size_t NameLen = strlen(FileName);
    if (NameLen == 0) ErrFile("Empty file name for command");
    if (NameLen + (FileName[0] == '-' ? 2 : 0) >= PATH_MAX) {
        ErrFile("File name too long for command");
    }

    const char *Command = ApplyCommand ? ApplyCommand : "";
    static char ExecString[MAX_CMD_LINE + 1];
    static char ShownString[MAX_CMD_LINE + 1];
    ExecString[0] = 0;
    ShownString[0] = 0;
    int HasOutput = 0;
    char Quote = 0;      // the quote the command is inside at p: 0, ' or "
    int Escaped = 0;     // the character at p is escaped by a backslash
    for (const char *p = Command; *p;) {
        int ok;
        if (!Escaped && p[0] == '&' && (p[1] == 'i' || p[1] == 'o') && (p == Command || p[-1] != '&')) {
            const char *Name = FileName;
            if (p[1] == 'o') {
                if (!HasOutput) {
                    int Fd = CreateSideFileAt(NameFolder.Fd, FileName, ExtensionOf(FileName), OutputName, 0600);
                    if (Fd < 0) ErrFatal("Could not create the command's output file");
                    close(Fd);
                    HasOutput = 1;
                }
                Name = OutputName;
            }
            ok = AppendText(ExecString, sizeof(ExecString), ParameterText(Quote, p[1] == 'o')) &&
                 AppendFileArg(ShownString, sizeof(ShownString), Name);
            p += 2;
        } else {
            char One[2] = {*p, 0};
            if (Escaped) {
                Escaped = 0;
            } else if (*p == '\\' && Quote != '\'') {
                Escaped = 1;
            } else if ((*p == '\'' || *p == '"') && (Quote == 0 || Quote == *p)) {
                Quote = Quote ? 0 : *p;
            }
            ok = AppendText(ExecString, sizeof(ExecString), One) && AppendText(ShownString, sizeof(ShownString), One);
            p += 1;
        }
        if (!ok) ErrFile("Command line too long after inserting the file names");
    }

    if (ShowIt) printf("Cmd:%s\n", SafeName(ShownString));
    fflush(stdout);
    EndIfOutputFailed();

    // A name that begins with "-" gets "./" in front, so that the program
    // does not take it for an option.
    char Names[2][PATH_MAX + 2];
    const char *Args[2] = {FileName, HasOutput ? OutputName : ""};
    for (int a = 0; a < 2; a++) {
        if (Args[a][0] != '-') continue;
        snprintf(Names[a], sizeof Names[a], "./%s", Args[a]);
        Args[a] = Names[a];
    }
    errno = 0;
    int a = RunShell(ExecString, Args, 2);
    if (a != 0) {
        static const char Failed[] = "Problem executing specified command";
        if (a == -1) ErrMessage("system: %s\n", strerror(errno));
        OutsideProgramOk(a, Failed);   // the run ends when it could not start
        ErrFile(Failed);
    }

    if (HasOutput) {
        // The output file was there, empty, before the command ran: a
        // command that wrote nothing into it did not produce it.
        struct stat st;
        const char *Leaf;
        int Dir = TempFileAt(OutputName, &Leaf);
        if (fstatat(Dir, Leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
            ErrFile("specified command did not produce expected output file");
        }
    }
    return HasOutput;
}

//--------------------------------------------------------------------------
// Lets the user edit the comment in a text editor. Writes CommentSize bytes
// of Comment through Fd into the side file TempFileName, runs the editor on
// it, reads at most 1000 bytes back into Comment (which has room for them;
// the caller keeps 999 and says so when there were more) and returns their
// number.
// The file is removed.
int FileEditComment(const char *TempFileName, int Fd, char *Comment, int CommentSize)
{
    const char *Editor = getenv("EDITOR");
    // An empty EDITOR would make the shell run the comment file itself.
    if (Editor == nullptr || Editor[0] == 0) Editor = "vi";

    static char QuotedFile[MAX_EDITOR_CMD + 1];
    QuotedFile[0] = 0;
    static char EditCmd[MAX_EDITOR_CMD + 1];
    EditCmd[0] = 0;
    if (!AppendFileArg(QuotedFile, sizeof(QuotedFile), TempFileName) ||
        !AppendText(EditCmd, sizeof(EditCmd), Editor) ||
        !AppendText(EditCmd, sizeof(EditCmd), " ") ||
        !AppendText(EditCmd, sizeof(EditCmd), QuotedFile)) {
        close(Fd);
        ErrFile("Editor command too long");
    }

    if (CommentSize < 0) CommentSize = 0;
    size_t Written = 0;
    while (Written < (size_t)CommentSize) {
        ssize_t n = write(Fd, Comment + Written, (size_t)CommentSize - Written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Written += (size_t)n;
    }
    if (close(Fd) != 0 || Written != (size_t)CommentSize) {
        ErrFatal("could not write temporary file");
    }

    fflush(stdout);
    fflush(stderr);
    EndIfOutputFailed();
    int Status = RunShell(EditCmd, nullptr, 0);
    if (Status != 0) {
        ErrMessage("Editor failed to launch: %s\n", strerror(errno));
        ReleaseTempFile(TempFileName);
        // An editor that ran and failed leaves this file's comment as it
        // was; one that cannot be started would fail on every file.
        if (FailureEndsRun(Status)) exit(-1);
        EndFile();
    }

    // Editors often save by writing a new file and renaming it over the
    // old one, so the file is opened again by its name.
    Fd = OpenSideFileForRead(TempFileName);
    if (Fd < 0) ErrFile("could not open temp file for read");
    size_t Got = 0;
    while (Got < MAX_COMMENT_BACK) {
        ssize_t n = read(Fd, Comment + Got, MAX_COMMENT_BACK - Got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Got += (size_t)n;
    }
    close(Fd);
    ReleaseTempFile(TempFileName);
    return (int)Got;
}

//--------------------------------------------------------------------------
// Resets every recorded orientation value of the Exif block to 1, in the
// block's own byte order. Returns the name of the orientation the image had,
// or null when nothing was recorded or a value cannot be reset (a format
// other than BYTE, SBYTE, SHORT, LONG, SLONG, or a place outside the block).
const char *ClearOrientation(void)
{
    if (NumOrientations <= 0) return nullptr;
    JpegSection *Owner = ExifPosSection();
    if (Owner == nullptr || Owner->Data == nullptr) return nullptr;

    if (Owner->Size < 8) return nullptr;
    int Count = NumOrientations > 2 ? 2 : NumOrientations;
    // The TIFF block after the length field and "Exif\0\0".
    const ExifBlock Block(Owner->Data + 8, Owner->Size - 8, ExifPosMotorola);
    for (int a = 0; a < Count; a++) {
        unsigned Width;
        switch (OrientationNumFormat[a]) {
            case FMT_BYTE:
            case FMT_SBYTE:
                Width = 1;
                break;
            case FMT_USHORT:
                Width = 2;
                break;
            case FMT_ULONG:
            case FMT_SLONG:
                Width = 4;
                break;
            default:
                return nullptr;
        }
        if (OrientationPos[a] < 0) return nullptr;
        const uint64_t At = uint64_t(OrientationPos[a]);
        if (!Block.Holds(At, Width)) return nullptr;
        if (Width == 1) *Block.Bytes(At) = 1;
        else if (Width == 2) Block.Put16(At, 1);
        else Block.Put32(At, 1);
    }

    int o = ImageInfo.Orientation;
    return OrientTab[(o >= 0 && o <= 8) ? o : 0];
}

//--------------------------------------------------------------------------
// Outside programs that make a new picture (jpegtran, mogrify) write only
// the primary image: whatever follows its EOI (the further images of an MP
// index, a motion-photo video) would be lost or left at the wrong place. Says
// so, with What in front, and returns 1 for such a file.
int HoldsMoreThanPrimary(int Fd, const char *FileName, const char *What)
{
    if (MpfImageCount() > 1) {
        ErrMessage("%s: '%s' holds more images than the primary one\n", What, SafeName(FileName));
        return 1;
    }
    if (DataFollowsImage(Fd)) {
        ErrMessage("%s: '%s' holds data after the end of its image\n", What, SafeName(FileName));
        return 1;
    }
    return 0;
}

//--------------------------------------------------------------------------
// Turns the image (and its thumbnail) upright after the orientation tag with
// jpegtran, and resets the tag. Returns 0 when the image needs no turning,
// 1 when only the tag was reset, 2 when the turned picture is in the side
// file OutputName.
int DoAutoRotate(const char *FileName, char *OutputName)
{
    if (ImageInfo.Orientation < 2 || ImageInfo.Orientation > 8) return 0;

    const char *Argument = ClearOrientation();
    if (ZeroRotateTagOnly) return 1;
    if (Argument == nullptr) ErrFile("Orientation screwup");

    // The thumbnail is turned first, in memory, through two side files that
    // tarvo creates beside the file.
    if (ImageInfo.ThumbnailOffset && ImageInfo.ThumbnailSize && ImageInfo.ThumbnailAtEnd) {
        char ThumbIn[PATH_MAX];
        char ThumbOut[PATH_MAX];
        int InFd = CreateSideFileAt(NameFolder.Fd, FileName, ".thi", ThumbIn, 0600);
        if (InFd < 0) ErrFatal("Could not create temporary file for thumbnail");
        int OutFd = CreateSideFileAt(NameFolder.Fd, FileName, ".tho", ThumbOut, 0600);
        if (OutFd < 0) ErrFatal("Could not create temporary file for thumbnail");
        close(OutFd);
        int Saved = SaveThumbnailFd(InFd);
        if (close(InFd) != 0 || Saved < 0) ErrFatal("Could not write thumbnail file");

        static char ThumbCommand[MAX_THUMB_CMD + 1];
        ThumbCommand[0] = 0;
        if (!AppendText(ThumbCommand, sizeof(ThumbCommand), "jpegtran -trim -") ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), Argument) ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), " -outfile ") ||
            !AppendFileArg(ThumbCommand, sizeof(ThumbCommand), ThumbOut) ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), " ") ||
            !AppendFileArg(ThumbCommand, sizeof(ThumbCommand), ThumbIn)) {
            ErrFile("Thumbnail command line too long");
        }

        fflush(stdout);
        EndIfOutputFailed();
        if (RunShell(ThumbCommand, nullptr, 0) == 0) {
            int Fd = OpenSideFileForRead(ThumbOut);
            if (Fd >= 0) ReplaceThumbnailFd(Fd);
        }
        ReleaseTempFile(ThumbIn);
        ReleaseTempFile(ThumbOut);
    }

    // -copy all keeps the segments that are not held in memory (colour
    // profile, APP14, ...) in the rotated file. -trim drops the edge blocks
    // that do not fill a whole MCU, which cannot be turned losslessly and
    // would otherwise stay unturned at the picture's new edge.
    // Static: the command setting points at it while DoCommand runs, and an
    // error of the file there leaves it pointing at it.
    static char RotateCommand[100];
    snprintf(RotateCommand, sizeof(RotateCommand), "jpegtran -copy all -trim -%s%s -outfile &o &i",
             Argument, ImageInfo.JpegProcess == M_SOF2 ? " -progressive" : "");
    const char *SavedCommand = ApplyCommand;
    ApplyCommand = RotateCommand;
    DoCommand(FileName, 0, OutputName);
    ApplyCommand = SavedCommand;
    return 2;
}

//--------------------------------------------------------------------------
// Writes the picture's size into ExifImageWidth and ExifImageLength where
// the walk recorded them, in place and in the block's byte order.
void SetExifImageSize(int Width, int Height)
{
    JpegSection *Owner = ExifPosSection();
    if (Owner == nullptr || Owner->Size < 8 || Width < 0 || Height < 0) return;
    const ExifBlock Block(Owner->Data + 8, Owner->Size - 8, ExifPosMotorola);
    const unsigned Values[2] = {(unsigned)Width, (unsigned)Height};
    for (int a = 0; a < 2; a++) {
        if (ExifSizeTagPos[a] < 0) continue;
        uint64_t Pos = (uint64_t)ExifSizeTagPos[a];
        if (ExifSizeTagFormat[a] != FMT_USHORT) {
            Block.Put32(Pos, Values[a]);
        } else if (Values[a] <= 0xFFFF) {
            Block.Put16(Pos, Values[a]);
        }
    }
}

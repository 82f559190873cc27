// Outside programs: user commands, the comment editor and lossless rotation.
#include "tarvo.h"

#include "exif.h"
#include "jpgfile.h"
#include "mpf.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Room for the texts handed to the command processor (characters, without
// the terminating zero).
#define MAX_CMD_FILENAME   199   // file name (and its output name) in DoCommand
#define MAX_CMD_LINE       399   // command line after the placeholders
#define MAX_EDITOR_CMD     255   // editor command line
#define MAX_THUMB_NAME     259   // names of the thumbnail temporaries
#define MAX_THUMB_CMD      1199  // jpegtran command line for the thumbnail
#define MAX_COMMENT_BACK   999   // comment read back from the editor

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
    char Prefixed[MAX_THUMB_NAME + 3];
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
// Runs ApplyCommand over the file. "&i" stands for the file, "&o" for an
// output file beside it, which then replaces the file.
void DoCommand(const char *FileName, int ShowIt)
{
    // Output name: the last character becomes 't', or 'z' when it is 't'.
    size_t NameLen = strlen(FileName);
    if (NameLen == 0) ErrFile("Empty file name for command");
    if (NameLen + (FileName[0] == '-' ? 2 : 0) > MAX_CMD_FILENAME) {
        ErrFile("File name too long for command");
    }
    char OutputName[MAX_CMD_FILENAME + 1];
    memcpy(OutputName, FileName, NameLen + 1);
    OutputName[NameLen - 1] = (OutputName[NameLen - 1] == 't') ? 'z' : 't';

    const char *Command = ApplyCommand ? ApplyCommand : "";
    char ExecString[MAX_CMD_LINE + 1];
    ExecString[0] = 0;
    int HasOutput = 0;
    for (const char *p = Command; *p;) {
        int ok;
        if (p[0] == '&' && p[1] == 'i') {
            ok = AppendFileArg(ExecString, sizeof(ExecString), FileName);
            p += 2;
        } else if (p[0] == '&' && p[1] == 'o') {
            ok = AppendFileArg(ExecString, sizeof(ExecString), OutputName);
            HasOutput = 1;
            p += 2;
        } else {
            char One[2] = {*p, 0};
            ok = AppendText(ExecString, sizeof(ExecString), One);
            p += 1;
        }
        if (!ok) ErrFile("Command line too long after inserting the file names");
    }

    if (HasOutput) {
        // An old file of that name must not pass for the command's output.
        unlink(OutputName);
        RegisterTempFile(OutputName);
    }

    if (ShowIt) printf("Cmd:%s\n", SafeName(ExecString));
    fflush(stdout);

    errno = 0;
    int a = system(ExecString);
    if (a != 0 || errno != 0) {
        static const char Failed[] = "Problem executing specified command";
        if (errno) ErrMessage("system: %s\n", strerror(errno));
        OutsideProgramOk(a, Failed);   // the run ends when it could not start
        ErrFile(Failed);
    }

    if (HasOutput) {
        struct stat st;
        if (stat(OutputName, &st) != 0) {
            ErrFile("specified command did not produce expected output file");
        }
        // rename replaces the file in one step: there is no moment at which
        // neither the old nor the new picture is on disk.
        if (rename(OutputName, FileName) != 0) {
            ErrMessage("rename: %s\n", strerror(errno));
            ErrFatal("Could not replace the file with the command's output");
        }
        ReleaseTempFile(OutputName);
    }
}

//--------------------------------------------------------------------------
// Lets the user edit the comment in a text editor. Writes CommentSize bytes
// of Comment to the file, runs the editor on it, reads at most 999 bytes
// back into Comment and returns their number. The file is removed.
int FileEditComment(const char *TempFileName, char *Comment, int CommentSize)
{
    const char *Editor = getenv("EDITOR");
    // An empty EDITOR would make the shell run the comment file itself.
    if (Editor == nullptr || Editor[0] == 0) Editor = "vi";

    char QuotedFile[MAX_EDITOR_CMD + 1];
    QuotedFile[0] = 0;
    char EditCmd[MAX_EDITOR_CMD + 1];
    EditCmd[0] = 0;
    if (!AppendFileArg(QuotedFile, sizeof(QuotedFile), TempFileName) ||
        !AppendText(EditCmd, sizeof(EditCmd), Editor) ||
        !AppendText(EditCmd, sizeof(EditCmd), " ") ||
        !AppendText(EditCmd, sizeof(EditCmd), QuotedFile)) {
        ErrFile("Editor command too long");
    }

    FILE *file = fopen(TempFileName, "w");
    if (file == nullptr) {
        ErrMessage("Can't create file '%s'\n", SafeName(TempFileName));
        ErrFatal("could not create temporary file");
    }
    RegisterTempFile(TempFileName);
    if (CommentSize < 0) CommentSize = 0;
    size_t Written = fwrite(Comment, 1, (size_t)CommentSize, file);
    if (fclose(file) != 0 || Written != (size_t)CommentSize) {
        ErrFatal("could not write temporary file");
    }

    fflush(stdout);
    fflush(stderr);
    int Status = system(EditCmd);
    if (Status != 0) {
        ErrMessage("Editor failed to launch: %s\n", strerror(errno));
        ReleaseTempFile(TempFileName);
        // An editor that ran and failed leaves this file's comment as it
        // was; one that cannot be started would fail on every file.
        if (FailureEndsRun(Status)) exit(-1);
        EndFile();
    }

    file = fopen(TempFileName, "r");
    if (file == nullptr) ErrFile("could not open temp file for read");
    size_t Got = fread(Comment, 1, MAX_COMMENT_BACK, file);
    fclose(file);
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

    int Count = NumOrientations > 2 ? 2 : NumOrientations;
    uintptr_t Start = (uintptr_t)Owner->Data;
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
        unsigned char *Ptr = OrientationPtr[a];
        uintptr_t At = (uintptr_t)Ptr;
        if (Ptr == nullptr || Owner->Size < Width || At < Start ||
            At - Start > Owner->Size - Width) {
            return nullptr;
        }
        memset(Ptr, 0, Width);
        Ptr[ExifPosMotorola ? Width - 1 : 0] = 1;
    }

    int o = ImageInfo.Orientation;
    return OrientTab[(o >= 0 && o <= 8) ? o : 0];
}

//--------------------------------------------------------------------------
// Turns the image (and its thumbnail) upright after the orientation tag with
// jpegtran, and resets the tag. Returns 0 when the image needs no turning.
int DoAutoRotate(const char *FileName)
{
    if (ImageInfo.Orientation < 2 || ImageInfo.Orientation > 8) return 0;

    // jpegtran turns the primary image and drops whatever follows its EOI:
    // a file holding more is left as it is.
    if (!ZeroRotateTagOnly) {
        if (MpfImageCount() > 1) {
            ErrMessage("Not rotated: '%s' holds more images than the primary one\n", SafeName(FileName));
            return 0;
        }
        if (DataFollowsImage(FileName)) {
            ErrMessage("Not rotated: '%s' holds data after the end of its image\n", SafeName(FileName));
            return 0;
        }
    }

    const char *Argument = ClearOrientation();
    if (ZeroRotateTagOnly) return 1;
    if (Argument == nullptr) ErrFile("Orientation screwup");

    // The thumbnail is turned first, in memory: should that end the run,
    // the file on disk is still the untouched original, never a turned
    // picture whose tag still asks for turning.
    if (ImageInfo.ThumbnailOffset && ImageInfo.ThumbnailSize && ImageInfo.ThumbnailAtEnd) {
        char ThumbIn[MAX_THUMB_NAME + 1];
        char ThumbOut[MAX_THUMB_NAME + 1];
        int n1 = snprintf(ThumbIn, sizeof(ThumbIn), "%s.thi", FileName);
        int n2 = snprintf(ThumbOut, sizeof(ThumbOut), "%s.tho", FileName);
        if (n1 < 0 || n2 < 0 || (size_t)n1 >= sizeof(ThumbIn) || (size_t)n2 >= sizeof(ThumbOut)) {
            ErrFile("File name too long for the thumbnail files");
        }

        char ThumbCommand[MAX_THUMB_CMD + 1];
        ThumbCommand[0] = 0;
        if (!AppendText(ThumbCommand, sizeof(ThumbCommand), "jpegtran -trim -") ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), Argument) ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), " -outfile ") ||
            !AppendFileArg(ThumbCommand, sizeof(ThumbCommand), ThumbOut) ||
            !AppendText(ThumbCommand, sizeof(ThumbCommand), " ") ||
            !AppendFileArg(ThumbCommand, sizeof(ThumbCommand), ThumbIn)) {
            ErrFile("Thumbnail command line too long");
        }

        RegisterTempFile(ThumbIn);
        RegisterTempFile(ThumbOut);
        SaveThumbnail(ThumbIn);
        fflush(stdout);
        if (system(ThumbCommand) == 0) {
            ReplaceThumbnail(ThumbOut);
        }
        ReleaseTempFile(ThumbIn);
        ReleaseTempFile(ThumbOut);
    }

    // Keep the file's permission bits and modification time across the
    // rewrite.
    struct stat Before;
    int HaveBefore = (stat(FileName, &Before) == 0);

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
    DoCommand(FileName, 0);
    ApplyCommand = SavedCommand;

    if (HaveBefore) {
        chmod(FileName, Before.st_mode & 07777);
        struct timespec Times[2];
        Times[0] = Before.st_atim;
        Times[1] = Before.st_mtim;
        utimensat(AT_FDCWD, FileName, Times, 0);
    }
    return 1;
}

//--------------------------------------------------------------------------
// Writes the picture's size into ExifImageWidth and ExifImageLength where
// the walk recorded them, in place and in the block's byte order.
void SetExifImageSize(int Width, int Height)
{
    JpegSection *Owner = ExifPosSection();
    if (Owner == nullptr || Owner->Size < 8 || Width < 0 || Height < 0) return;
    const uint64_t TiffSize = Owner->Size - 8;
    const unsigned Values[2] = {(unsigned)Width, (unsigned)Height};
    for (int a = 0; a < 2; a++) {
        if (ExifSizeTagPos[a] < 0) continue;
        uint64_t Pos = (uint64_t)ExifSizeTagPos[a];
        unsigned Bytes = ExifSizeTagFormat[a] == FMT_USHORT ? 2 : 4;
        if (Pos > TiffSize || Bytes > TiffSize - Pos) continue;
        if (Bytes == 2 && Values[a] > 0xFFFF) continue;
        unsigned char *p = Owner->Data + 8 + Pos;
        for (unsigned b = 0; b < Bytes; b++) {
            unsigned Shift = ExifPosMotorola ? 8 * (Bytes - 1 - b) : 8 * b;
            p[b] = (unsigned char)(Values[a] >> Shift);
        }
    }
}

// Command line, per-file pipeline, header edits and write-back.
//
// main reads the options into the global settings, checks the combinations
// that cannot work together and hands every file argument to ProcessFile,
// which runs the fixed sequence of steps for one file: read, filter, report,
// edit, write back, set the file time, rename. An error of one file
// (ErrFile) cleans up, leaves that file unchanged and comes back to the file
// loop, which goes on with the next argument; an error of the whole run
// (ErrFatal) cleans up the same way and ends it.
//
// Writing the file back is the write-back's job (writeback.cpp); the error
// reporters are the base layer's (errors.cpp).
#include "tarvo.h"

#include "exif.h"
#include "iptc.h"
#include "jpgfile.h"
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Names: a path holds fewer than PATH_MAX bytes, each of its parts at most
// NAME_MAX (255).

// Comment limits: an existing comment or a literal is taken with at most
// MAX_COMMENT bytes, a comment file gives at most MAX_COMMENT_FILE.
#define MAX_COMMENT 1000
#define MAX_COMMENT_FILE 999

//--------------------------------------------------------------------------
// Names.

// Refuses a built name that does not fit a path, or one of whose parts is
// longer than a name part may be.
static void CheckBuiltName(const char *Name, size_t Len)
{
    if (Len >= PATH_MAX) ErrFile("Name too long");
    size_t Part = 0;
    for (size_t a = 0; a < Len; a++) {
        Part = Name[a] == '/' ? 0 : Part + 1;
        if (Part > NAME_MAX) ErrFile("Name too long");
    }
}

// Builds a file name from a pattern: the first "&i" in it stands for the
// processed file's name as typed. Out has room for PATH_MAX bytes.
static void BuildPatternName(char *Out, const char *Pattern, const char *FileName)
{
    const char *Mark = strstr(Pattern, "&i");
    size_t Before = Mark ? (size_t)(Mark - Pattern) : strlen(Pattern);
    size_t NameLen = Mark ? strlen(FileName) : 0;
    size_t After = Mark ? strlen(Mark + 2) : 0;
    if (Before >= PATH_MAX || NameLen >= PATH_MAX - Before || After >= PATH_MAX - Before - NameLen) {
        ErrFile("Name too long");
    }
    memcpy(Out, Pattern, Before);
    if (Mark) {
        memcpy(Out + Before, FileName, NameLen);
        memcpy(Out + Before + NameLen, Mark + 2, After);
    }
    Out[Before + NameLen + After] = 0;
    CheckBuiltName(Out, Before + NameLen + After);
}

//--------------------------------------------------------------------------
// Thumbnail regeneration. mogrify shrinks the picture it is given in place,
// so it works on a copy of the file in the same directory; the file itself
// keeps its full image on disk whatever happens.
static int RegenerateThumbnail(const char *FileName)
{
    // The copy: a unique name in the file's directory that holds nothing
    // of the file's own name, ending in .jpg so that mogrify knows the type,
    // written from the sections in memory.
    size_t DirLen = 0;
    for (size_t a = 0; FileName[a]; a++) {
        if (FileName[a] == '/') DirLen = a + 1;
    }
    char Dir[PATH_MAX];
    snprintf(Dir, sizeof Dir, "%.*s", (int)DirLen, FileName);
    char TempName[PATH_MAX];
    int fd = CreateSideFileAt(NameFolder.Fd, Dir, ".jpg", TempName, 0600);
    if (fd < 0) ErrFatal("Could not create temporary file for thumbnail");
    int Ok = WriteJpegFd(fd);
    if (close(fd) != 0) Ok = 0;
    if (!Ok) ErrFatal("Could not write temporary file for thumbnail");

    // mogrify runs inside the file's directory and is handed only the
    // copy's own name, which holds nothing it could read as syntax (it
    // expands "%d" and "[...]" in names and takes "fmt:" as a type). The
    // directory reaches the shell as one literal word; "./"
    // in front of a relative one keeps it from being taken as an option or
    // looked up in CDPATH. "jpg:" fixes the type.
    static char Command[3 * PATH_MAX + 256];
    Command[0] = 0;
    if (DirLen > 0) {
        static char CdDir[PATH_MAX + 2];
        snprintf(CdDir, sizeof CdDir, "%s%s", FileName[0] == '/' ? "" : "./", Dir);
        strcpy(Command, "cd ");
        if (!AppendShellQuoted(Command, sizeof Command, CdDir)) ErrFile("Name too long");
        strcat(Command, " && ");
    }
    char Target[NAME_MAX + 8];
    snprintf(Target, sizeof Target, "jpg:%s", TempName + DirLen);
    size_t Used = strlen(Command);
    // ">": only a larger picture is shrunk; a smaller one is never enlarged.
    snprintf(Command + Used, sizeof Command - Used, "mogrify -thumbnail '%dx%d>' ", RegenThumbnail,
             RegenThumbnail);
    if (!AppendShellQuoted(Command, sizeof Command, Target)) ErrFile("Name too long");

    fflush(stdout);
    EndIfOutputFailed();
    static const char Failed[] = "Unable to run 'mogrify' command";
    if (!OutsideProgramOk(RunShell(Command, nullptr, 0), Failed)) ErrFile(Failed);

    int In = OpenSideFileForRead(TempName);
    if (In < 0) ErrFile("Could not read thumbnail file");
    int Changed = ReplaceThumbnailFd(In);
    ReleaseTempFile(TempName);
    return Changed;
}

//--------------------------------------------------------------------------
// Comment replacement and saving.

// A new comment text of Length bytes is kept to Limit, with a word when it
// is cut. Returns the length kept.
static int CutComment(int Length, int Limit)
{
    if (Length <= Limit) return Length;
    ErrMessage("Comment cut to %d characters\n", Limit);
    return Limit;
}

static void ReplaceComment(const char *FileName, int *Modified)
{
    JpegSection *Section = FindSection(M_COM);
    if (!Section) {
        // An empty comment section: length field 2, then a zero byte.
        unsigned char *Empty = (unsigned char *)malloc(3);
        if (!Empty) ErrFatal("Could not allocate memory");
        Empty[0] = 0x00;
        Empty[1] = 0x02;
        Empty[2] = 0x00;
        Section = CreateSection(M_COM, Empty, 2);
    }

    int OldLength = Section->Size >= 2 ? (int)(Section->Size - 2) : 0;
    if (OldLength > MAX_COMMENT) {
        ErrMessage("Truncating comment at %d chars\n", MAX_COMMENT);
        OldLength = MAX_COMMENT;
    }

    char Text[MAX_COMMENT + 1];
    int NewLength = -1;   // -1: no new text

    if (CommentInsertfileName) {
        char Name[PATH_MAX];
        BuildPatternName(Name, CommentInsertfileName, FileName);
        struct stat St;
        int Fd = OpenRegularFile(Name, &St);
        if (Fd < 0) {
            // An error of this file: it is left as it is.
            static char Message[PATH_MAX + 32];
            snprintf(Message, sizeof Message, "Could not open '%s'", SafeName(Name));
            ErrFile(Message);
        } else {
            // One byte more than is kept tells a longer text.
            NewLength = 0;
            while (NewLength < MAX_COMMENT_FILE + 1) {
                ssize_t Got = read(Fd, Text + NewLength, (size_t)(MAX_COMMENT_FILE + 1 - NewLength));
                if (Got < 0 && errno == EINTR) continue;
                if (Got <= 0) break;
                NewLength += (int)Got;
            }
            close(Fd);
            NewLength = CutComment(NewLength, MAX_COMMENT_FILE);
        }
    } else if (CommentInsertLiteral) {
        size_t Len = strnlen(CommentInsertLiteral, MAX_COMMENT + 1);
        memcpy(Text, CommentInsertLiteral, Len);
        NewLength = CutComment((int)Len, MAX_COMMENT);
    } else {
        // The editor gets a new file of its own beside the picture; ".txt"
        // tells it the text is plain.
        char TempName[PATH_MAX];
        int Fd = CreateSideFileAt(NameFolder.Fd, FileName, ".txt", TempName, 0600);
        if (Fd < 0) {
            ErrMessage("Can't create file '%s'\n", SafeName(TempName));
            ErrFatal("could not create temporary file");
        }
        memcpy(Text, Section->Data + 2, (size_t)OldLength);
        NewLength = FileEditComment(TempName, Fd, Text, OldLength);
        if (NewLength < 0) NewLength = 0;
        NewLength = CutComment(NewLength, MAX_COMMENT_FILE);
    }

    if (NewLength >= 0 &&
        (NewLength != OldLength || memcmp(Text, Section->Data + 2, (size_t)NewLength) != 0)) {
        unsigned char *Data = (unsigned char *)malloc((size_t)NewLength + 2);
        if (!Data) ErrFatal("Could not allocate memory");
        Data[0] = (unsigned char)((NewLength + 2) >> 8);
        Data[1] = (unsigned char)(NewLength + 2);
        memcpy(Data + 2, Text, (size_t)NewLength);
        free(Section->Data);
        Section->Data = Data;
        Section->Size = (unsigned)NewLength + 2;
        *Modified = 1;
    }

    if (!*Modified) printf("Comment not modified\n");
}

static void SaveComment(const char *FileName)
{
    JpegSection *Section = FindSection(M_COM);
    if (!Section) {
        printf("File '%s' contains no comment section\n", SafeName(FileName));
        return;
    }
    char Name[PATH_MAX];
    BuildPatternName(Name, CommentSavefileName, FileName);
    size_t Len = Section->Size >= 2 ? Section->Size - 2 : 0;
    if (strcmp(Name, "-") == 0) {
        // "-": the comment itself goes to standard output, as -st does.
        if (fwrite(Section->Data + 2, 1, Len, stdout) != Len) ErrFatal("Could not write comment file");
        return;
    }
    if (!WriteOutputFile(Name, Section->Data + 2, Len)) ErrFatal("Could not write comment file");
}

// Replaces the file's first Exif block with a minimal one (-mkexif).
void create_EXIF(void)
{
    unsigned char *Data = BuildMinimalExifBlock();
    RemoveFirstExifSection();
    CreateSection(M_EXIF, Data, MINIMAL_EXIF_SIZE);
    TakeMinimalExifBlock(Data);
}

//--------------------------------------------------------------------------
// The file filters: camera model, Exif present, shape. The shape is that of
// the picture as shown: an Orientation of 5 to 8 turns it by 90 degrees.
static int PassesFilters(int Orientation)
{
    if (FilterModel && !strstr(ImageInfo.CameraModel, FilterModel)) return 0;
    if (ExifOnly && !ExifPosSection()) return 0;
    int Width = ImageInfo.Width, Height = ImageInfo.Height;
    if (Orientation >= 5 && Orientation <= 8) {
        Width = ImageInfo.Height;
        Height = ImageInfo.Width;
    }
    if (PortraitOnly == 1 && Width > Height) return 0;
    if (PortraitOnly == -1 && Width < Height) return 0;
    return 1;
}

// A file whose marker stream was read with a guess is not rewritten: what
// was guessed would be written as real segments. 1 when refused.
static int RefuseGuessed(const char *FileName)
{
    if (!MarkerStreamGuessed()) return 0;
    ErrMessage("Damaged JPEG marker stream, not rewriting '%s'\n", SafeName(FileName));
    NoteFileError();
    return 1;
}

//--------------------------------------------------------------------------
// The two reads of -cmd and -autorot. The original stays open while the
// outside program runs, so that the result gets its owner, mode, extended
// attributes and times; the result is in a side file when the command
// wrote to "&o", and is then read from there. One per file argument; the
// file loop ends it, also after an error of the file.
struct OutsideRun {
    int OrigFd;
    struct stat OrigSt;
    int InSide;
    char Output[PATH_MAX];
};
static OutsideRun Outside = {-1, {}, 0, {0}};

// The file argument as the start of its processing opened it, until its
// first read takes the descriptor.
struct OpenedArgument {
    int Fd;
    struct stat St;
    // What the name led to when it was opened, for the error object of -j:
    // "File not found", "Not a regular file", or a file that is not JPEG
    // (null).
    const char *NotRead;
};
static OpenedArgument Argument = {-1, {}, nullptr};

static void CloseArgument(void)
{
    if (Argument.Fd >= 0) close(Argument.Fd);
    Argument.Fd = -1;
}

// The file argument's first read goes through the descriptor already open;
// a later one opens the name again, and the write-back then follows it.
static int ReadArgument(const char *FileName, int ReadMode)
{
    if (Argument.Fd < 0 && FileFolderOf.Fd >= 0) {
        // Again in the folder held open: the same file the edit goes to.
        struct stat St;
        int Fd = OpenArgumentAgain(&St);
        if (Fd < 0) {
            ErrMessage("can't open '%s'\n", SafeName(FileName));
            return 0;
        }
        return ReadJpegOpened(Fd, FileName, ReadMode, &St);
    }
    if (Argument.Fd < 0) return ReadJpegFile(FileName, ReadMode);
    int Fd = Argument.Fd;
    Argument.Fd = -1;
    return ReadJpegOpened(Fd, FileName, ReadMode, &Argument.St);
}

static void EndOutsideRun(void)
{
    if (Outside.InSide) ReleaseTempFile(Outside.Output);
    Outside.InSide = 0;
    if (Outside.OrigFd >= 0) close(Outside.OrigFd);
    Outside.OrigFd = -1;
}

// The original as it was read: a copy of the descriptor the file was opened
// with, taken before its first read (so it is the file the headers came
// from, whatever the name leads to later), or else the name opened again.
static void KeepOriginal(OutsideRun *Run)
{
    if (Argument.Fd < 0) return;
    Run->OrigFd = fcntl(Argument.Fd, F_DUPFD_CLOEXEC, 0);
    if (Run->OrigFd >= 0) Run->OrigSt = Argument.St;
}

static int OpenOriginal(const char *FileName, OutsideRun *Run)
{
    if (Run->OrigFd >= 0) return 1;
    Run->OrigFd = OpenRegularFile(FileName, &Run->OrigSt);
    if (Run->OrigFd < 0) {
        Run->OrigFd = -1;
        ErrMessage("can't open '%s'\n", SafeName(FileName));
        return 0;
    }
    return 1;
}

// The second read: from the side file, or the file itself.
static int ReadResult(const char *FileName, const OutsideRun *Run, int ReadMode)
{
    if (!Run->InSide) return ReadArgument(FileName, ReadMode);
    int Fd = OpenSideFileForRead(Run->Output);
    if (Fd < 0) {
        ErrMessage("can't open '%s'\n", SafeName(Run->Output));
        return 0;
    }
    return ReadJpegFd(Fd, Run->Output, ReadMode);
}

// What the write-back checks and keeps: the file as read, or, after an
// outside program, the original as it was before the program ran.
static void WriteBackFile(const char *FileName, const OutsideRun *Run)
{
    WriteSource Src;
    if (!CurrentSource(&Src)) ErrFile("No such file");
    if (Run->OrigFd >= 0) {
        Src.AttrFd = Run->OrigFd;
        Src.AttrSt = Run->OrigSt;
        if (Run->InSide) {
            Src.CheckFd = Run->OrigFd;
            Src.CheckSt = Run->OrigSt;
        }
    }
    WriteBack(FileName, &Src);
}

//--------------------------------------------------------------------------
// Everything that happens to one file named on the command line.
// What the steps of one file hand on to each other.
struct FileRun {
    int Modified;
    int ReadMode;
    int TwoReads;            // the headers were read before an outside program ran
    int HaveDonorExif;
    int ShownOrientation;    // -1: as the Exif data read says
};

// The file's status and name into the record. 0 when the file is skipped
// (a read-only file that would be changed).
static int StartFile(const char *FileName)
{
    // The file is opened here (or was opened by the read-ahead), once, and
    // its first read uses the descriptor. What cannot be opened as a
    // regular file is looked up by name instead; its read then says why it
    // cannot be read.
    CloseArgument();
    Argument.NotRead = nullptr;
    int Unchangeable = 0;
    // A file that is changed or renamed is opened in its folder, which
    // stays open for every later step; the read-ahead opens files only for
    // runs that read alone.
    int Changes = DoModify || RenameToDate || Exif2FileTime;
    if (Changes) {
        Argument.Fd = OpenInFolders(FileName, &Argument.St, &Unchangeable);
    } else if (!TakeOpenedArgument(FileName, &Argument.Fd, &Argument.St, &Unchangeable)) {
        Argument.Fd = OpenNamedFile(FileName, &Argument.St, &Unchangeable);
    }
    if (Argument.Fd < 0) {
        CloseFolders();
        Argument.Fd = -1;
        // Looked up only to say why it cannot be read; nothing is done to
        // what the name leads to.
        if (stat(FileName, &Argument.St) != 0) {
            Argument.NotRead = "File not found";
            ErrFile("No such file");
        }
        if (!S_ISREG(Argument.St.st_mode)) Argument.NotRead = "Not a regular file";
    }
    const struct stat &st = Argument.St;
    PictureDev = st.st_dev;
    PictureIno = st.st_ino;
    ImageInfo.FileDate = st.st_mtime;
    ImageInfo.FileSize = st.st_size;

    if ((DoModify || RenameToDate || Exif2FileTime) && !MayWriteFile(FileName, Argument.Fd, &st, Unchangeable)) {
        CloseArgument();
        printf("Skipping readonly file '%s'\n", SafeName(FileName));
        return 0;
    }

    size_t Len = strnlen(FileName, sizeof ImageInfo.FileName - 1);
    memcpy(ImageInfo.FileName, FileName, Len);
    ImageInfo.FileName[Len] = 0;
    return 1;
}

// The headers of the file as it is now, then the outside program (-cmd,
// -autorot) makes the new picture, whose image is read behind them later.
// 0 when the file goes no further.
static int RunOutsideProgram(const char *FileName, FileRun *R)
{
    KeepOriginal(&Outside);
    if (!ReadArgument(FileName, ReadFlagMeta)) {
        NoteFileError();
        return 0;
    }
    if (!PassesFilters(ImageInfo.Orientation) || RefuseGuessed(FileName)) {
        DiscardData();
        return 0;
    }
    DiscardAllButExif();
    if (!OpenOriginal(FileName, &Outside)) {
        NoteFileError();
        DiscardData();
        return 0;
    }
    // jpegtran and the like write the primary image alone: a file holding
    // more (checked through the descriptor just opened) is left as it is.
    int Turns = AutoRotate && ImageInfo.Orientation >= 2 && ImageInfo.Orientation <= 8;
    if ((Turns || !AutoRotate) &&
        HoldsMoreThanPrimary(Outside.OrigFd, FileName, AutoRotate ? "Not rotated" : "Command not run")) {
        NoteFileError();
        DiscardData();
        return 0;
    }
    if (AutoRotate) {
        // The picture is now upright and its tag says so.
        int Done = DoAutoRotate(FileName, Outside.Output);
        if (Done) {
            R->Modified = 1;
            R->ShownOrientation = 1;
        }
        Outside.InSide = Done == 2;
    } else {
        Outside.InSide = DoCommand(FileName, !Quiet, Outside.Output);
        if (!ArgumentStillThere()) {
            DiscardData();
            return 0;
        }
        R->Modified = 1;
    }
    R->ReadMode = ReadFlagImage;
    R->TwoReads = 1;
    return 1;
}

// The donor's Exif block (-te), read before this file is read whole behind
// it; the block takes the place of the file's own. 0 when the donor cannot
// be read.
static int ReadDonorExif(const char *FileName, FileRun *R)
{
    char SourceName[PATH_MAX];
    BuildPatternName(SourceName, ExifXferScrFile, FileName);
    if (!ReadJpegFile(SourceName, ReadFlagMeta)) {
        NoteFileError();
        return 0;
    }
    KeepOnlyExif();
    R->HaveDonorExif = ExifPosSection() != nullptr;
    R->Modified = 1;
    return 1;
}

// The file itself, read for what the run does with it; then the orientation
// the filters see. 0 when it cannot be read.
static int ReadTheFile(const char *FileName, FileRun *R)
{
    if (DoModify) R->ReadMode |= ReadFlagImage;

    if (!ReadResult(FileName, &Outside, R->ReadMode)) {
        NoteFileError();
        return 0;
    }
    if (ExifXferScrFile) PlaceDonorExif(R->HaveDonorExif);
    // -norot resets the tag below without turning the picture: the picture
    // is then shown as it is stored.
    if (R->ShownOrientation < 0 && ZeroRotateTagOnly && ImageInfo.Orientation >= 2 &&
        ImageInfo.Orientation <= 8) {
        R->ShownOrientation = 1;
    }
    if (R->ShownOrientation < 0) R->ShownOrientation = ImageInfo.Orientation;
    if (R->TwoReads && AutoRotate && !ZeroRotateTagOnly && R->Modified) {
        SetExifImageSize(ImageInfo.Width, ImageInfo.Height);
    }
    return 1;
}

// The report of the file, in the form the options ask for.
static int JsonShown;

static void ShowReport(const char *FileName)
{
    if (JsonOutput) {
        ShowJsonObject(FileName);
        JsonShown = 1;
    } else if (ShowConcise) {
        ShowConciseImageInfo();
    } else if ((!DoModify && !DoReadAction) || ShowTags) {
        ShowImageInfo(ShowFileInfo);
        JpegSection *Iptc = FindSection(M_IPTC);
        if (Iptc) show_IPTC(Iptc->Data, Iptc->Size);
        printf("\n");
    }
}

// The thumbnail steps: saved (-st), the orientation tag reset (-norot), a
// new Exif block (-mkexif), the thumbnail made anew (-rgt), replaced (-rt)
// or cut off (-dt).
static void EditThumbnailAndExif(const char *FileName, int *Modified)
{
    if (ThumbSaveName) {
        char OutName[PATH_MAX];
        BuildPatternName(OutName, ThumbSaveName, FileName);
        // With "-" the thumbnail itself goes to standard output; no message
        // may follow it there.
        if (SaveThumbnail(OutName) && strcmp(OutName, "-") != 0) {
            printf("Created: '%s'\n", SafeName(OutName));
        }
    }

    // -norot changes the tag in place; the file is read only once.
    if (ZeroRotateTagOnly && DoAutoRotate(FileName, nullptr)) *Modified = 1;

    if (CreateExifSection) {
        create_EXIF();
        *Modified = 1;
    }

    if (RegenThumbnail && ImageInfo.ThumbnailOffset && ImageInfo.ThumbnailAtEnd) {
        if (RegenerateThumbnail(FileName)) *Modified = 1;
    }

    if (ThumbInsertName) {
        char InName[PATH_MAX];
        BuildPatternName(InName, ThumbInsertName, FileName);
        if (ReplaceThumbnail(InName)) *Modified = 1;
    } else if (TrimExif) {
        if (ReplaceThumbnail(nullptr)) *Modified = 1;
    }
}

// The deletions. A deletion takes every copy of what it deletes (a second
// Exif copy holds the same GPS position); -di alone takes the first
// Photoshop resource block (the IPTC holder, in as many segments as it
// fills) and keeps other APP13 segments, -purejpg leaves no APP13 at all.
static void DeleteSections(int *Modified)
{
    if (DeleteGps && RemoveLocation()) *Modified = 1;
    if (DeleteComments && RemoveComments()) *Modified = 1;
    if (DeleteExif && RemoveExifSections()) *Modified = 1;
    if (DeleteIptc == 2 && RemoveIptcSections()) *Modified = 1;
    if (DeleteIptc == 1 && RemovePhotoshopBlock()) *Modified = 1;
    if (DeleteUnknown && RemoveUnknownSections()) *Modified = 1;
}

// The edits of the read file, in their fixed order. 0 when the file goes no
// further (a date that cannot be converted).
static int EditFile(const char *FileName, int *Modified)
{
    EditThumbnailAndExif(FileName, Modified);

    if (EditComment || CommentInsertfileName || CommentInsertLiteral) {
        ReplaceComment(FileName, Modified);
    }

    if (CommentSavefileName) SaveComment(FileName);

    if (ExifTimeAdjust || ExifTimeSetGiven || DateSetChars || FileTimeToExif) {
        if (!DoExifDateChange(Modified)) return 0;
    }
    if (ZoneSet[0] && !DoTimeZoneChange(Modified)) return 0;

    DeleteSections(Modified);
    return 1;
}

void ProcessFile(const char *FileName)
{
    FileRun R = {0, ReadFlagMeta, 0, 0, -1};

    EndOutsideRun();
    CloseArgument();
    CurrentFile = FileName;
    ResetJpgfile();
    ResetExif();

    if (!StartFile(FileName)) return;

    if (ApplyCommand || (AutoRotate && !ZeroRotateTagOnly)) {
        if (!RunOutsideProgram(FileName, &R)) return;
    } else if (ExifXferScrFile) {
        if (!ReadDonorExif(FileName, &R)) return;
    }

    if (!ReadTheFile(FileName, &R)) return;
    TakeCaptureMoment();

    if (!PassesFilters(R.ShownOrientation)) {
        if (R.TwoReads && R.Modified) {
            // The outside program has already done its work; the new
            // picture goes in with the kept header sections.
            WriteBackFile(FileName, &Outside);
        }
        DiscardData();
        return;
    }

    FileSequence++;
    ShowReport(FileName);

    if (!EditFile(FileName, &R.Modified)) return;

    if (R.Modified && RefuseGuessed(FileName)) R.Modified = 0;
    if (R.Modified) WriteBackFile(FileName, &Outside);

    if (Exif2FileTime) {
        if (!DoExif2FileTime(FileName)) return;
    }

    if (RenameToDate) DoFileRenaming(FileName);

    DiscardData();
}

void ResetDriver(void)
{
    EndOutsideRun();
    CloseArgument();
    CloseFolders();
    DiscardData();
    ResetJpgfile();
    ResetExif();
    ResetBase();
}

// One file argument. An error of the file (ErrFile) comes back here: its
// sections and descriptors go, and the run goes on with the next file.
static void ProcessFileArgument(const char *FileName)
{
    int ErrorsBefore = FileErrors;
    JsonShown = 0;
    if (!RunFileGuarded(ProcessFile, FileName)) DiscardData();
    if (JsonOutput && !JsonShown && FileErrors != ErrorsBefore) ShowJsonError(FileName, Argument.NotRead ? Argument.NotRead : "File format error");
    EndOutsideRun();
    CloseArgument();
    CloseFolders();
    PictureDev = 0;
    PictureIno = 0;
    EndIfOutputFailed();
}

//--------------------------------------------------------------------------
// Help and version.

// The help text, option by option in the order it is printed, with the
// lines between them (headings) under no option.
const HelpEntry HelpTable[] = {
    {nullptr,
     "Where:\n"
     " files       path/filenames with or without wildcards\n"
     "[options] are:\n"
     "\n"
     "GENERAL METADATA:\n"},
    {"-te",
     "  -te <name> Transfer exif header from another image file <name>\n"
     "             Uses same name mangling as '-st' option\n"},
    {"-dc", "  -dc        Delete comment field (as left by progs like Photoshop & Compupic)\n"},
    {"-de", "  -de        Strip Exif section (smaller JPEG file, but lose digicam info)\n"},
    {"-di", "  -di        Delete IPTC section (from Photoshop, or Picasa)\n"},
    {"-dg", "  -dg        Delete the GPS position (Exif GPS directory and XMP GPS tags)\n"},
    {"-du", "  -du        Delete non image sections except for Exif and comment sections\n"},
    {"-purejpg", "  -purejpg   Strip all unnecessary data from jpeg (combines -dc -de and -du)\n"},
    {"-mkexif", "  -mkexif    Create new minimal exif section (overwrites pre-existing exif)\n"},
    {"-ce",
     "  -ce        Edit comment field.  Uses environment variable 'editor' to\n"
     "             determine which editor to use.  If editor not set, uses VI\n"
     "             under Unix and notepad with windows\n"},
    {"-cs", "  -cs <name> Save comment section to a file\n"},
    {"-ci",
     "  -ci <name> Insert comment section from a file.  -cs and -ci use same naming\n"
     "             scheme as used by the -st option\n"},
    {"-cl", "  -cl string Insert literal comment string\n"},
    {nullptr,
     "\n"
     "DATE / TIME MANIPULATION:\n"},
    {"-ft", "  -ft        Set file modification time to Exif time\n"},
    {"-dsft", "  -dsft      Set Exif time to file modification time\n"},
    {"-n",
     "  -n[format-string]\n"
     "             Rename files according to date.  Uses exif date if present, file\n"
     "             date otherwise.  If the optional format-string is not supplied,\n"
     "             the format is mmdd-hhmmss.  If a format-string is given, it is\n"
     "             is passed to the 'strftime' function for formatting\n"
     "             In addition to strftime format codes:\n"
     "             '%f' as part of the string will include the original file name\n"
     "             '%i' will include a sequence number, starting from 1. You can\n"
     "             You can specify '%03i' for example to get leading zeros.\n"
     "             This feature is useful for ordering files from multiple digicams to\n"
     "             sequence of taking.  Only renames files whose names are mostly\n"
     "             numerical (as assigned by digicam)\n"
     "             The '.jpg' is automatically added to the end of the name.  If the\n"
     "             destination name already exists, a letter or digit is added to \n"
     "             the end of the name to make it unique.\n"},
    {"-nf",
     "  -nf[format-string]\n"
     "             Same as -n, but rename regardless of original name\n"},
    {"-a",
     "  -a         (Windows only) Rename files with same name but different extension\n"
     "             Use together with -n to rename .AVI files from exif in .THM files\n"
     "             for example\n"},
    {"-ta",
     "  -ta<+|->h[:mm[:ss]]\n"
     "             Adjust time by h:mm backwards or forwards.  Useful when having\n"
     "             taken pictures with the wrong time set on the camera, such as when\n"
     "             traveling across time zones or DST changes. Dates can be adjusted\n"
     "             by offsetting by 24 hours or more.  For large date adjustments,\n"
     "             use the -da option\n"},
    {"-da",
     "  -da<date>-<date>\n"
     "             Adjust date by large amounts.  This is used to fix photos from\n"
     "             cameras where the date got set back to the default camera date\n"
     "             by accident or battery removal.\n"
     "             To deal with different months and years having different numbers of\n"
     "             days, a simple date-month-year offset would result in unexpected\n"
     "             results.  Instead, the difference is specified as desired date\n"
     "             minus original date.  Date is specified as yyyy:mm:dd or as date\n"
     "             and time in the format yyyy:mm:dd/hh:mm:ss\n"},
    {"-ts",
     "  -ts<time>  Set the Exif internal time to <time>.  <time> is in the format\n"
     "             yyyy:mm:dd-hh:mm:ss\n"},
    {"-ds",
     "  -ds<date>  Set the Exif internal date.  <date> is in the format YYYY:MM:DD\n"
     "             or YYYY:MM or YYYY\n"},
    {"-tz",
     "  -tz<zone>  Set the time zone of the Exif, XMP and IPTC times without\n"
     "             changing them.  <zone> is +hh:mm, -hh:mm or Z\n"},
    {nullptr,
     "\n"
     "THUMBNAIL MANIPULATION:\n"},
    {"-dt", "  -dt        Remove exif integral thumbnails.   Typically trims 10k\n"},
    {"-st",
     "  -st <name> Save Exif thumbnail, if there is one, in file <name>\n"
     "             If output file name contains the substring \"&i\" then the\n"
     "             image file name is substitute for the &i.  Note that quotes around\n"
     "             the argument are required for the '&' to be passed to the program.\n"
     "             An output name of '-' causes thumbnail to be written to stdout\n"},
    {"-rt",
     "  -rt <name> Replace Exif thumbnail.  Can only be done with headers that\n"
     "             already contain a thumbnail.\n"},
    {"-rgt",
     "  -rgt[size] Regnerate exif thumbnail.  Only works if image already\n"
     "             contains a thumbail.  size specifies maximum height or width of\n"
     "             thumbnail.  Relies on 'mogrify' programs to be on path\n"},
    {nullptr,
     "\n"
     "ROTATION TAG MANIPULATION:\n"},
    {"-autorot",
     "  -autorot   Invoke jpegtran to rotate images according to Exif orientation tag\n"
     "             Note: Windows users must get jpegtran for this to work\n"},
    {"-norot",
     "  -norot     Zero out the rotation tag.  This to avoid some browsers from\n"
     "             rotating the image again after you rotated it but neglected to\n"
     "             clear the rotation tag\n"},
    {nullptr,
     "\n"
     "OUTPUT VERBOSITY CONTROL:\n"},
    {"-h", "  -h         help (this text)\n"},
    {"-v", "  -v         even more verbose output\n"},
    {"-q", "  -q         Quiet (no messages on success, like Unix)\n"},
    {"-V", "  -V         Show tarvo version\n"},
    {"-exifmap", "  -exifmap   Dump header bytes, annotate.  Pipe thru sort for better viewing\n"},
    {"-se", "  -se        Supress error messages relating to corrupt exif header structure\n"},
    {"-c", "  -c         concise output\n"},
    {"-j", "  -j         JSON output, one object per file (keys as exiftool -j -n)\n"},
    {"-nofinfo", "  -nofinfo   Don't show file info (name/size/date)\n"},
    {nullptr,
     "\n"
     "FILE MATCHING AND SELECTION:\n"},
    {"-model",
     "  -model model\n"
     "             Only process files from digicam containing model substring in\n"
     "             camera model description\n"},
    {"-exonly",
     "  -exonly    Skip all files that don't have an exif header (skip all jpegs that\n"
     "             were not created by digicam)\n"},
    {"-cmd",
     "  -cmd command\n"
     "             Apply 'command' to every file, then re-insert exif and command\n"
     "             sections into the image. &i will be substituted for the input file\n"
     "             name, and &o (if &o is used). Use quotes around the command string\n"
     "             This is most useful in conjunction with the free ImageMagick tool. \n"
     "             For example, with my Canon S100, which suboptimally compresses\n"
     "             jpegs I can specify\n"
     "                tarvo -cmd \"mogrify -quality 80 &i\" *.jpg\n"
     "             to re-compress a lot of images using ImageMagick to half the size,\n"
     "             and no visible loss of quality while keeping the exif header\n"
     "             Another invocation I like to use is jpegtran (hard to find for\n"
     "             windows).  I type:\n"
     "                tarvo -cmd \"jpegtran -progressive &i &o\" *.jpg\n"
     "             to convert jpegs to progressive jpegs (Unix jpegtran syntax\n"
     "             differs slightly)\n"},
    {"-orp", "  -orp       Only operate on 'portrait' aspect ratio images\n"},
    {"-orl", "  -orl       Only operate on 'landscape' aspect ratio images\n"},
};
const size_t HelpCount = sizeof HelpTable / sizeof HelpTable[0];

[[noreturn]] static void Usage(void)
{
    printf("Tarvo is a program for manipulating settings and thumnails in Exif jpeg headers\n"
           "used by most Digital Cameras.  v" TARVO_VERSION " the Tarvo developers, Nov 13 2007.\n"
           "Home page: see the README that comes with tarvo\n"
           "\n");
    printf("Usage: %s [options] files\n", progname);
    for (const HelpEntry &Entry : HelpTable) fputs(Entry.Text, stdout);
    exit(1);
}

[[noreturn]] static void ShowVersion(void)
{
    printf("Tarvo version: " TARVO_VERSION "   Compiled: %s\n", __DATE__);
    exit(0);
}

// Whether a rename pattern holds a conversion other than "%%".
static int HasConversion(const char *Pattern)
{
    for (const char *p = Pattern; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (p[1] != 0) return 1;
    }
    return 0;
}

// Reads the size of -rgt: a decimal number after the option letters, if
// there is one; 160 otherwise.
static void ParseRegenSize(const char *Text)
{
    RegenThumbnail = 160;
    char *End;
    errno = 0;
    long Value = strtol(Text, &End, 10);
    if (End == Text) return;
    if (Value > 320) ErrFatal("Specified thumbnail geometry too big!");
    RegenThumbnail = Value < INT_MIN ? INT_MIN : (int)Value;
}

// -n and -nf: the rename pattern, if one is written into the option.
static void TakeRenamePattern(int Kind, const char *Pattern)
{
    RenameToDate = Kind;
    if (*Pattern) strftime_args = Pattern;
    // A pattern without a conversion gives every file the same name: most
    // likely a file name that begins with "-n" taken for the option.
    if (*Pattern && !HasConversion(Pattern)) ErrFatal("Rename pattern has no date or name field");
}

//--------------------------------------------------------------------------
// The options, in the order an argument is matched against them: the
// first row that matches takes it (so "-nofinfo" comes before the prefix
// "-n", "-dsft" before "-ds"). Take gets the whole argument and the value:
// the text after the name of a prefix option, the next argument of an
// option with a value, nothing for an exact one. The help text has an entry
// for each row (HelpTable, above).
const OptionRow OptionTable[] = {
    {"-te", nullptr, OptionNext, ActionEdit, 0, [](char *, char *Value) { ExifXferScrFile = Value; }},
    {"-dc", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { DeleteComments = 1; }},
    {"-de", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { DeleteExif = 1; }},
    {"-di", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { if (!DeleteIptc) DeleteIptc = 1; }},
    {"-dg", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { DeleteGps = 1; }},
    {"-du", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { DeleteUnknown = 1; }},
    {"-purejpg", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) {
         DeleteExif = DeleteComments = DeleteUnknown = 1;
         DeleteIptc = 2;   // every IPTC section
     }},
    {"-ce", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { EditComment = 1; }},
    {"-cs", nullptr, OptionNext, ActionNone, 1, [](char *, char *Value) { CommentSavefileName = Value; }},
    {"-ci", nullptr, OptionNext, ActionEdit, 0, [](char *, char *Value) { CommentInsertfileName = Value; }},
    {"-cl", nullptr, OptionNext, ActionEdit, 0, [](char *, char *Value) { CommentInsertLiteral = Value; }},
    {"-mkexif", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { CreateExifSection = 1; }},
    {"-h", "--help", OptionExact, ActionNone, 1, [](char *, char *) { Usage(); }},
    {"-v", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { ShowTags = 1; }},
    {"-q", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { Quiet = 1; }},
    {"-V", "--version", OptionExact, ActionNone, 1, [](char *, char *) { ShowVersion(); }},
    {"-exifmap", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { DumpExifMap = 1; }},
    {"-se", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { SupressNonFatalErrors = 1; }},
    {"-c", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { ShowConcise = 1; }},
    {"-j", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { JsonOutput = 1; }},
    {"-nofinfo", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { ShowFileInfo = 0; }},
    {"-dt", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { TrimExif = 1; }},
    {"-st", nullptr, OptionNext, ActionRead, 1, [](char *, char *Value) { ThumbSaveName = Value; }},
    {"-rt", nullptr, OptionNext, ActionEdit, 0, [](char *, char *Value) { ThumbInsertName = Value; }},
    {"-rgt", nullptr, OptionPrefix, ActionEdit, 0, [](char *, char *Value) { ParseRegenSize(Value); }},
    {"-autorot", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { AutoRotate = 1; }},
    {"-norot", nullptr, OptionExact, ActionEdit, 0, [](char *, char *) { AutoRotate = ZeroRotateTagOnly = 1; }},
    {"-nf", nullptr, OptionPrefix, ActionRead, 0, [](char *, char *Value) { TakeRenamePattern(2, Value); }},
    {"-n", nullptr, OptionPrefix, ActionRead, 0, [](char *, char *Value) { TakeRenamePattern(1, Value); }},
    {"-a", nullptr, OptionExact, ActionNone, 1, [](char *, char *) {
         ErrFatal("Error: -a only supported in Windows version");
     }},
    {"-ft", nullptr, OptionExact, ActionRead, 0, [](char *, char *) { Exif2FileTime = 1; }},
    {"-ta", nullptr, OptionPrefix, ActionEdit, 0, [](char *, char *Value) { ParseTimeAdjustOption(Value); }},
    {"-da", nullptr, OptionPrefix, ActionEdit, 0, [](char *Arg, char *) { ParseDateAdjustOption(Arg); }},
    {"-dsft", nullptr, OptionPrefix, ActionEdit, 0, [](char *, char *) { FileTimeToExif = 1; }},
    {"-ds", nullptr, OptionPrefix, ActionEdit, 0, [](char *, char *Value) { ParseDateSetOption(Value); }},
    {"-tz", nullptr, OptionPrefix, ActionEdit, 0, [](char *, char *Value) { ParseTimeZoneOption(Value); }},
    {"-ts", nullptr, OptionPrefix, ActionEdit, 0, [](char *Arg, char *) { ParseTimeSetOption(Arg); }},
    {"-model", nullptr, OptionNextOrHelp, ActionNone, 1, [](char *, char *Value) { FilterModel = Value; }},
    {"-exonly", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { ExifOnly = 1; }},
    {"-orp", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { PortraitOnly = 1; }},
    {"-orl", nullptr, OptionExact, ActionNone, 1, [](char *, char *) { PortraitOnly = -1; }},
    {"-cmd", nullptr, OptionNextOrHelp, ActionEdit, 0, [](char *, char *Value) { ApplyCommand = Value; }},
};
const size_t OptionCount = sizeof OptionTable / sizeof OptionTable[0];

// The row that takes Arg, or nullptr.
const OptionRow *FindOption(const char *Arg)
{
    for (const OptionRow &Row : OptionTable) {
        if (Row.Form == OptionPrefix ? strncmp(Arg, Row.Name, strlen(Row.Name)) == 0
                                     : strcmp(Arg, Row.Name) == 0) {
            return &Row;
        }
        if (Row.Alias && strcmp(Arg, Row.Alias) == 0) return &Row;
    }
    return nullptr;
}

//--------------------------------------------------------------------------
// Program entry.
// One option at argv[argn] into the settings; an option with a value
// takes the next argument too (argn is moved on to it).
static void TakeOption(int argc, char **argv, int &argn)
{
    char *Arg = argv[argn];
    const OptionRow *Row = FindOption(Arg);
    if (!Row) {
        // It may be a file name that begins with "-" (see "--").
        printf("Argument '%s' not understood\n", SafeName(Arg));
        printf("Use tarvo -h for list of arguments\n");
        exit(-1);
    }
    char *Value = nullptr;
    if (Row->Form == OptionPrefix) {
        Value = Arg + strlen(Row->Name);
    } else if (Row->Form == OptionNext || Row->Form == OptionNextOrHelp) {
        if (argn + 1 >= argc) {
            if (Row->Form == OptionNextOrHelp) Usage();
            ErrFatal("Extra argument required");
        }
        Value = argv[++argn];
    }
    Row->Take(Arg, Value);
    if (Row->Action == ActionEdit) DoModify = 1;
    if (Row->Action == ActionRead) DoReadAction = 1;
}

std::vector<FileArgument> TakeOptions(int argc, char **argv)
{
    int argn;
    int OptionsEnded = 0;
    for (argn = 1; argn < argc; argn++) {
        char *arg = argv[argn];
        if (arg[0] != '-') break;
        if (!strcmp(arg, "--")) {
            // Everything after it is a file, whatever its name.
            argn++;
            OptionsEnded = 1;
            break;
        }
        TakeOption(argc, argv, argn);
    }
    std::vector<FileArgument> Files;
    for (; argn < argc; argn++) Files.push_back({argv[argn], argn, OptionsEnded});
    return Files;
}

// Options that cannot work together end the run before the first file.
static void CheckOptionCombinations(void)
{
    if (ThumbSaveName && strcmp(ThumbSaveName, "&i") == 0) {
        printf("Error: By specifying \"&i\" for the thumbail name, your original file\n"
               "       will be overwitten.  If this is what you really want,\n"
               "       specify  -st \"./&i\"  to override this check\n");
        exit(1);
    }
    if (RegenThumbnail && (ThumbSaveName || ThumbInsertName)) {
        printf("Error: Cannot regen and save or insert thumbnail in same run\n");
        exit(1);
    }
    if (EditComment && (CommentSavefileName || CommentInsertfileName)) {
        printf("Error: Cannot use -ce option in combination with -cs or -ci\n");
        exit(1);
    }
    if (JsonOutput && (DoModify || DoReadAction || CommentSavefileName || ShowConcise || ShowTags || DumpExifMap)) {
        ErrMessage("Error: -j cannot be combined with edits, -c, -v or -exifmap\n");
        exit(1);
    }
    if (ExifXferScrFile && (FilterModel || ApplyCommand)) {
        ErrFatal("Error: Filter by model and/or applying command to files\n"
                 "   invalid while transfering Exif headers");
    }
}

int TarvoMain(int argc, char **argv)
{
    // A terminal sees each line as it is made; a pipe or file gets large
    // writes.
    static char StdoutBuffer[65536];
    setvbuf(stdout, StdoutBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof StdoutBuffer);

    progname = argc > 0 && argv[0] ? argv[0] : "tarvo";

    std::vector<FileArgument> Files = TakeOptions(argc, argv);
    if (Files.empty()) ErrFatal("No files to process.  Use -h for help");
    CheckOptionCombinations();

    FileSequence = 0;
    FileErrors = 0;
    InstallSignalCleanup();
    if (JsonOutput) JsonRunBegin();
    for (const FileArgument &File : Files) {
        PrefetchHeaders(argv, File.Index, argc);
        ProcessFileArgument(File.Name);
    }
    if (JsonOutput) JsonRunEnd();

    // What could not be written to standard output is a failure too.
    fflush(stdout);
    EndIfOutputFailed();
    return FileErrors == 0 && FileSequence > 0 ? 0 : 1;
}

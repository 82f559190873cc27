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
// Writing a file back never leaves the picture without a good copy on disk:
// the old file is renamed to "name.t" first, the new one is written, and only
// when every byte has been written and the file closed is the backup removed.
// Any failure in between (a failed write, or a fatal error raised while the
// new file is being written) puts the backup back under the file's own name.
#include "tarvo.h"

#include "exif.h"
#include "iptc.h"
#include "jpgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int TrimExif, RenameToDate, Exif2FileTime, DoModify, DoReadAction, ShowTags, Quiet;
int DumpExifMap, ShowConcise, CreateExifSection, ExifOnly, PortraitOnly;
int ExifTimeAdjust, DateSetChars, FileTimeToExif, DeleteComments, DeleteExif;
int DeleteIptc, DeleteUnknown, RegenThumbnail, EditComment, SupressNonFatalErrors;
int AutoRotate, ZeroRotateTagOnly, ShowFileInfo = 1;
const char *strftime_args, *ApplyCommand, *FilterModel, *ThumbSaveName, *ThumbInsertName;
const char *ExifXferScrFile, *CommentSavefileName, *CommentInsertfileName, *CommentInsertLiteral;
time_t ExifTimeSet;
char DateSet[11];
const char *progname, *CurrentFile;
int FileSequence;
#ifdef TARVO_FUZZ
jmp_buf *FuzzFatalJump;
#endif

// Longest name built from a pattern, and of the backup and temporary names.
#define MAX_NAME 255

// Comment limits: an existing comment or a literal is taken with at most
// MAX_COMMENT bytes, a comment file gives at most MAX_COMMENT_FILE.
#define MAX_COMMENT 1000
#define MAX_COMMENT_FILE 999

//--------------------------------------------------------------------------
// Clean-up on an error of the file or of the run.
//
// While a file is being rewritten an error leaves its old contents
// under its own name and removes the backup link, or, where the old file had
// to be moved to the backup name, puts it back. Temporary files that
// other steps register are removed.
#define MAX_TEMP_FILES 8
#define TEMP_NAME_SIZE 1024

static char TempFiles[MAX_TEMP_FILES][TEMP_NAME_SIZE];
static int TempFileUsed[MAX_TEMP_FILES];

static int BackupPending;
static char PendingOriginal[MAX_NAME + 1];
static char PendingBackup[MAX_NAME + 1];
static int InFatal;

static void CleanUpAfterFatal(void)
{
    if (BackupPending == 2) {
        // The old file never left its name; only the second link goes.
        BackupPending = 0;
        unlink(PendingBackup);
    } else if (BackupPending) {
        BackupPending = 0;
        // rename replaces whatever partial file stands under the name.
        if (rename(PendingBackup, PendingOriginal) != 0) {
            ErrMessage("Could not restore '%s': its old contents are in '%s'\n",
                       SafeName(PendingOriginal), SafeName(PendingBackup));
        }
    }
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a]) {
            unlink(TempFiles[a]);
            TempFileUsed[a] = 0;
        }
    }
}

// Where a file's error goes on: set by the file loop around each file.
static jmp_buf FileErrorJump;
static int FileErrorJumpSet;
static int FileErrors;

void NoteFileError(void)
{
    FileErrors++;
}

// The message, then the clean-up of whatever the step in progress left.
static void ReportAndCleanUp(const char *msg)
{
    if (CurrentFile) {
        ErrMessage("Error : %s\nin file '%s'\n", msg, SafeName(CurrentFile));
    } else {
        ErrMessage("Error : %s\n", msg);
    }
    if (!InFatal) {
        InFatal = 1;
        CleanUpAfterFatal();
    }
}

void ErrFatal(const char *msg)
{
    ReportAndCleanUp(msg);
#ifdef TARVO_FUZZ
    // In the fuzz build a fatal error ends the current input, not the
    // process; the clean-up above has run, and the next input starts over.
    if (FuzzFatalJump) {
        InFatal = 0;
        longjmp(*FuzzFatalJump, 1);
    }
#endif
    exit(1);
}

void ErrFile(const char *msg)
{
    ReportAndCleanUp(msg);
    EndFile();
}

void EndFile(void)
{
    if (!InFatal) CleanUpAfterFatal();
    InFatal = 0;
    if (FileErrorJumpSet) {
        FileErrorJumpSet = 0;
        FileErrors++;
        longjmp(FileErrorJump, 1);
    }
#ifdef TARVO_FUZZ
    if (FuzzFatalJump) longjmp(*FuzzFatalJump, 1);
#endif
    // Outside the file loop there is no next file.
    exit(1);
}

void ErrNonfatal(const char *format, int a1, int a2)
{
    if (SupressNonFatalErrors) return;
    char Text[512];
    snprintf(Text, sizeof Text, format, a1, a2);
    if (CurrentFile) {
        ErrMessage("Nonfatal Error : '%s' %s\n", SafeName(CurrentFile), Text);
    } else {
        ErrMessage("Nonfatal Error : %s\n", Text);
    }
}

void RegisterTempFile(const char *Name)
{
    if (strlen(Name) >= TEMP_NAME_SIZE) ErrFile("Name too long");
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (!TempFileUsed[a]) {
            memcpy(TempFiles[a], Name, strlen(Name) + 1);
            TempFileUsed[a] = 1;
            return;
        }
    }
    ErrFatal("Too many temporary files");
}

static void ForgetTempFile(const char *Name)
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
    unlink(Name);
    ForgetTempFile(Name);
}

//--------------------------------------------------------------------------
// Names.

// Out = A followed by B, at most MAX_NAME characters; a longer name is
// refused.
static void JoinName(char *Out, const char *A, const char *B)
{
    size_t la = strlen(A), lb = strlen(B);
    if (la > MAX_NAME || lb > MAX_NAME - la) ErrFile("Name too long");
    memcpy(Out, A, la);
    memcpy(Out + la, B, lb + 1);
}

// Builds a file name from a pattern: the first "&i" in it stands for the
// processed file's name as typed. Out has room for MAX_NAME + 1 bytes.
static void BuildPatternName(char *Out, const char *Pattern, const char *FileName)
{
    const char *Mark = strstr(Pattern, "&i");
    if (!Mark) {
        JoinName(Out, Pattern, "");
        return;
    }
    size_t Before = (size_t)(Mark - Pattern);
    size_t NameLen = strlen(FileName);
    size_t After = strlen(Mark + 2);
    if (Before > MAX_NAME || NameLen > MAX_NAME - Before || After > MAX_NAME - Before - NameLen) {
        ErrFile("Name too long");
    }
    memcpy(Out, Pattern, Before);
    memcpy(Out + Before, FileName, NameLen);
    memcpy(Out + Before + NameLen, Mark + 2, After + 1);
}

//--------------------------------------------------------------------------
// Write-back: replace the file on disk with the section list in memory,
// keeping its owner, permission bits and modification time.
//
// The backup ("name.t") is a second link to the old file, so the old
// contents never leave the file's own name: the new contents are written to
// a temporary file beside it, given the old file's owner, mode and times,
// and renamed over the name in one step. At every moment the name holds the
// complete old or the complete new file; a failure at any point leaves the
// old one. Where the file system has no hard links the old file is renamed
// to the backup name instead and the new one written under the name; a
// failure then puts the backup back.
static void GiveOldAttributes(const char *FileName, const struct stat *Old)
{
    // Owner first: changing it may clear the set-id bits that chmod then
    // puts back. A user who may not give the file away keeps it.
    if (chown(FileName, Old->st_uid, Old->st_gid) != 0) errno = 0;
    chmod(FileName, Old->st_mode & 07777);
    struct timespec times[2];
    times[0] = Old->st_mtim;
    times[1] = Old->st_mtim;
    utimensat(AT_FDCWD, FileName, times, 0);
}

static void WriteBack(const char *FileName)
{
    char BackupName[MAX_NAME + 1];
    JoinName(BackupName, FileName, ".t");

    if (!Quiet) printf("Modified: %s\n", SafeName(FileName));

    struct stat Old;
    if (stat(FileName, &Old) != 0) ErrFile("No such file");

    unlink(BackupName);
    int Linked = link(FileName, BackupName) == 0;
    if (!Linked && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        // No backup can be made: the file is not touched at all.
        ErrFatal("Could not rename file to its backup name, file left unchanged");
    }

    char TempName[MAX_NAME + 1];
    if (Linked && strlen(BackupName) + 6 <= MAX_NAME) {
        memcpy(PendingOriginal, FileName, strlen(FileName) + 1);
        memcpy(PendingBackup, BackupName, strlen(BackupName) + 1);
        BackupPending = 2;
        snprintf(TempName, sizeof TempName, "%sXXXXXX", BackupName);
        int Fd = mkstemp(TempName);
        if (Fd < 0) ErrFatal("Could not open file for write");
        close(Fd);
        RegisterTempFile(TempName);
        if (!WriteJpegFile(TempName)) {
            // The writer has removed its partial file; the name still holds
            // the old file.
            ReleaseTempFile(TempName);
            BackupPending = 0;
            unlink(BackupName);
            ErrFatal("Could not write file, original restored");
        }
        GiveOldAttributes(TempName, &Old);
        if (rename(TempName, FileName) != 0) {
            ReleaseTempFile(TempName);
            BackupPending = 0;
            unlink(BackupName);
            ErrFatal("Could not write file, original restored");
        }
        ForgetTempFile(TempName);
        BackupPending = 0;
        unlink(BackupName);
        return;
    }

    if (Linked) unlink(BackupName);
    if (rename(FileName, BackupName) != 0) {
        ErrFatal("Could not rename file to its backup name, file left unchanged");
    }
    memcpy(PendingOriginal, FileName, strlen(FileName) + 1);
    memcpy(PendingBackup, BackupName, strlen(BackupName) + 1);
    BackupPending = 1;
    if (!WriteJpegFile(FileName)) {
        // The writer has removed its partial file; the backup goes back.
        BackupPending = 0;
        if (rename(BackupName, FileName) == 0) ErrFatal("Could not write file, original restored");
        char Msg[MAX_NAME + 64];
        snprintf(Msg, sizeof Msg, "Could not write file, original contents are in '%s'", BackupName);
        ErrFatal(Msg);
    }
    GiveOldAttributes(FileName, &Old);
    BackupPending = 0;
    unlink(BackupName);
}

//--------------------------------------------------------------------------
// Thumbnail regeneration. mogrify shrinks the picture it is given in place,
// so it works on a copy of the file in the same directory; the file itself
// keeps its full image on disk whatever happens.

// Copies the file From into the open stream To. 1 when every byte arrived.
static int CopyFileInto(const char *From, FILE *To)
{
    FILE *In = fopen(From, "rb");
    if (!In) return 0;
    static unsigned char Buf[65536];
    size_t n;
    int Ok = 1;
    while ((n = fread(Buf, 1, sizeof Buf, In)) > 0) {
        if (fwrite(Buf, 1, n, To) != n) {
            Ok = 0;
            break;
        }
    }
    if (ferror(In)) Ok = 0;
    fclose(In);
    return Ok;
}

static int RegenerateThumbnail(const char *FileName)
{
    // The copy's name: the file's directory, then a unique name ending in
    // .jpg so that mogrify knows the type.
    static const char TempPart[] = ".tarvo-rgt-XXXXXX.jpg";
    char TempName[MAX_NAME + 1];
    size_t DirLen = 0;
    for (size_t a = 0; FileName[a]; a++) {
        if (FileName[a] == '/') DirLen = a + 1;
    }
    if (DirLen > MAX_NAME - (sizeof TempPart - 1)) ErrFile("Name too long");
    memcpy(TempName, FileName, DirLen);
    memcpy(TempName + DirLen, TempPart, sizeof TempPart);

    int fd = mkstemps(TempName, 4);
    if (fd < 0) ErrFatal("Could not create temporary file for thumbnail");
    RegisterTempFile(TempName);
    FILE *Copy = fdopen(fd, "wb");
    if (!Copy) {
        close(fd);
        ErrFatal("Could not create temporary file for thumbnail");
    }
    int Ok = CopyFileInto(FileName, Copy);
    if (fclose(Copy) != 0) Ok = 0;
    if (!Ok) ErrFatal("Could not write temporary file for thumbnail");

    // mogrify runs inside the file's directory and is handed only the
    // copy's own name, which holds nothing it could read as syntax (it
    // expands "%d" and "[...]" in names and takes "fmt:" as a type). The
    // directory reaches the shell as one literal word; "./" in front of a
    // relative one keeps it from being taken as an option or looked up in
    // CDPATH. "jpg:" fixes the type.
    char Command[2048];
    Command[0] = 0;
    if (DirLen > 0) {
        char Dir[MAX_NAME + 3];
        snprintf(Dir, sizeof Dir, "%s%.*s", FileName[0] == '/' ? "" : "./", (int)DirLen, FileName);
        strcpy(Command, "cd ");
        if (!AppendShellQuoted(Command, sizeof Command, Dir)) ErrFile("Name too long");
        strcat(Command, " && ");
    }
    char Target[sizeof TempPart + 8];
    snprintf(Target, sizeof Target, "jpg:%s", TempName + DirLen);
    size_t Used = strlen(Command);
    snprintf(Command + Used, sizeof Command - Used, "mogrify -thumbnail %dx%d ", RegenThumbnail,
             RegenThumbnail);
    if (!AppendShellQuoted(Command, sizeof Command, Target)) ErrFile("Name too long");

    fflush(stdout);
    static const char Failed[] = "Unable to run 'mogrify' command";
    if (!OutsideProgramOk(system(Command), Failed)) ErrFile(Failed);

    int Changed = ReplaceThumbnail(TempName);
    ReleaseTempFile(TempName);
    return Changed;
}

//--------------------------------------------------------------------------
// Comment replacement and saving.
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
        char Name[MAX_NAME + 1];
        BuildPatternName(Name, CommentInsertfileName, FileName);
        FILE *In = fopen(Name, "r");
        if (!In) {
            printf("Could not open '%s'\n", SafeName(Name));
        } else {
            NewLength = (int)fread(Text, 1, MAX_COMMENT_FILE, In);
            fclose(In);
        }
    } else if (CommentInsertLiteral) {
        size_t Len = strnlen(CommentInsertLiteral, MAX_COMMENT);
        memcpy(Text, CommentInsertLiteral, Len);
        NewLength = (int)Len;
    } else {
        char TempName[MAX_NAME + 1];
        JoinName(TempName, FileName, ".txt");
        memcpy(Text, Section->Data + 2, (size_t)OldLength);
        NewLength = FileEditComment(TempName, Text, OldLength);
        if (NewLength < 0) NewLength = 0;
        if (NewLength > MAX_COMMENT_FILE) NewLength = MAX_COMMENT_FILE;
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
    char Name[MAX_NAME + 1];
    BuildPatternName(Name, CommentSavefileName, FileName);
    FILE *Out = fopen(Name, "w");
    if (!Out) ErrFatal("Could not write comment file");
    size_t Len = Section->Size >= 2 ? Section->Size - 2 : 0;
    int Ok = fwrite(Section->Data + 2, 1, Len, Out) == Len;
    if (fclose(Out) != 0) Ok = 0;
    if (!Ok) {
        unlink(Name);
        ErrFatal("Could not write comment file");
    }
}

//--------------------------------------------------------------------------
// The file filters: camera model, Exif present, shape. The shape is that of
// the picture as shown: an Orientation of 5 to 8 turns it by 90 degrees.
static int PassesFilters(int Orientation)
{
    if (FilterModel && !strstr(ImageInfo.CameraModel, FilterModel)) return 0;
    if (ExifOnly && !FindSection(M_EXIF)) return 0;
    int Width = ImageInfo.Width, Height = ImageInfo.Height;
    if (Orientation >= 5 && Orientation <= 8) {
        Width = ImageInfo.Height;
        Height = ImageInfo.Width;
    }
    if (PortraitOnly == 1 && Width > Height) return 0;
    if (PortraitOnly == -1 && Width < Height) return 0;
    return 1;
}

static void ClearImageInfo(void)
{
    memset(&ImageInfo, 0, sizeof ImageInfo);
    ImageInfo.FlashUsed = -1;
    ImageInfo.MeteringMode = -1;
    ImageInfo.WhiteBalance = -1;
}

//--------------------------------------------------------------------------
// Everything that happens to one file named on the command line.
void ProcessFile(const char *FileName)
{
    int Modified = 0;
    int ReadMode = ReadFlagMeta;
    int TwoReads = 0;
    int ShownOrientation = -1;   // -1: as the Exif data read says

    CurrentFile = FileName;
    ResetJpgfile();
    ClearImageInfo();

    struct stat st;
    if (stat(FileName, &st) != 0) ErrFile("No such file");
    ImageInfo.FileDate = st.st_mtime;
    ImageInfo.FileSize = st.st_size > INT_MAX ? INT_MAX : (int)st.st_size;

    if ((DoModify || RenameToDate || Exif2FileTime) && access(FileName, W_OK) != 0) {
        printf("Skipping readonly file '%s'\n", SafeName(FileName));
        return;
    }

    {
        size_t Len = strnlen(FileName, sizeof ImageInfo.FileName - 1);
        memcpy(ImageInfo.FileName, FileName, Len);
        ImageInfo.FileName[Len] = 0;
    }

    if (ApplyCommand || AutoRotate) {
        // The headers of the file as it is now, then the outside program
        // replaces the file and its image is read behind them.
        if (!ReadJpegFile(FileName, ReadFlagMeta)) {
            NoteFileError();
            return;
        }
        if (!PassesFilters(ImageInfo.Orientation)) {
            DiscardData();
            return;
        }
        DiscardAllButExif();
        if (AutoRotate) {
            // The picture is now upright and its tag says so.
            if (DoAutoRotate(FileName)) {
                Modified = 1;
                ShownOrientation = 1;
            }
        } else {
            DoCommand(FileName, !Quiet);
            struct stat After;
            if (stat(FileName, &After) != 0) {
                DiscardData();
                return;
            }
            Modified = 1;
        }
        ReadMode = ReadFlagImage;
        TwoReads = 1;
    } else if (ExifXferScrFile) {
        // The donor's headers in front of this file's image.
        char SourceName[MAX_NAME + 1];
        BuildPatternName(SourceName, ExifXferScrFile, FileName);
        if (!ReadJpegFile(SourceName, ReadFlagMeta)) {
            NoteFileError();
            return;
        }
        DiscardAllButExif();
        ReadMode = ReadFlagImage;
        Modified = 1;
    }

    if (DoModify) ReadMode |= ReadFlagImage;

    if (!ReadJpegFile(FileName, ReadMode)) {
        NoteFileError();
        return;
    }
    if (ShownOrientation < 0) ShownOrientation = ImageInfo.Orientation;
    if (TwoReads && AutoRotate && !ZeroRotateTagOnly && Modified) {
        SetExifImageSize(ImageInfo.Width, ImageInfo.Height);
    }

    if (!PassesFilters(ShownOrientation)) {
        if (TwoReads && Modified) {
            // The outside program has already replaced the file; put the
            // kept header sections back before leaving it.
            WriteBack(FileName);
        }
        DiscardData();
        return;
    }

    FileSequence++;

    if (ShowConcise) {
        ShowConciseImageInfo();
    } else if ((!DoModify && !DoReadAction) || ShowTags) {
        ShowImageInfo(ShowFileInfo);
        JpegSection *Iptc = FindSection(M_IPTC);
        if (Iptc) show_IPTC(Iptc->Data, Iptc->Size);
        printf("\n");
    }

    if (ThumbSaveName) {
        char OutName[MAX_NAME + 1];
        BuildPatternName(OutName, ThumbSaveName, FileName);
        // With "-" the thumbnail itself goes to standard output; no message
        // may follow it there.
        if (SaveThumbnail(OutName) && strcmp(OutName, "-") != 0) {
            printf("Created: '%s'\n", SafeName(OutName));
        }
    }

    if (CreateExifSection) {
        create_EXIF();
        Modified = 1;
    }

    if (RegenThumbnail && ImageInfo.ThumbnailOffset && ImageInfo.ThumbnailAtEnd) {
        if (RegenerateThumbnail(FileName)) Modified = 1;
    }

    if (ThumbInsertName) {
        char InName[MAX_NAME + 1];
        BuildPatternName(InName, ThumbInsertName, FileName);
        if (ReplaceThumbnail(InName)) Modified = 1;
    } else if (TrimExif) {
        if (ReplaceThumbnail(nullptr)) Modified = 1;
    }

    if (EditComment || CommentInsertfileName || CommentInsertLiteral) {
        ReplaceComment(FileName, &Modified);
    }

    if (CommentSavefileName) SaveComment(FileName);

    if (ExifTimeAdjust || ExifTimeSet || DateSetChars || FileTimeToExif) {
        if (!DoExifDateChange(&Modified)) return;
    }

    if (DeleteComments && RemoveSectionType(M_COM)) Modified = 1;
    if (DeleteExif && RemoveSectionType(M_EXIF)) Modified = 1;
    if (DeleteIptc && RemoveSectionType(M_IPTC)) Modified = 1;
    if (DeleteUnknown && RemoveUnknownSections()) Modified = 1;

    if (Modified) WriteBack(FileName);

    if (Exif2FileTime) {
        if (!DoExif2FileTime(FileName)) return;
    }

    if (RenameToDate) DoFileRenaming(FileName);

    DiscardData();
}

// One file argument. An error of the file (ErrFile) comes back here: its
// sections and descriptors go, and the run goes on with the next file.
static void ProcessFileArgument(const char *FileName)
{
    if (setjmp(FileErrorJump) == 0) {
        FileErrorJumpSet = 1;
        ProcessFile(FileName);
    } else {
        DiscardData();
    }
    FileErrorJumpSet = 0;
}

//--------------------------------------------------------------------------
// Help and version.
static const char UsageText[] =
    "Where:\n"
    " files       path/filenames with or without wildcards\n"
    "[options] are:\n"
    "\n"
    "GENERAL METADATA:\n"
    "  -te <name> Transfer exif header from another image file <name>\n"
    "             Uses same name mangling as '-st' option\n"
    "  -dc        Delete comment field (as left by progs like Photoshop & Compupic)\n"
    "  -de        Strip Exif section (smaller JPEG file, but lose digicam info)\n"
    "  -di        Delete IPTC section (from Photoshop, or Picasa)\n"
    "  -du        Delete non image sections except for Exif and comment sections\n"
    "  -purejpg   Strip all unnecessary data from jpeg (combines -dc -de and -du)\n"
    "  -mkexif    Create new minimal exif section (overwrites pre-existing exif)\n"
    "  -ce        Edit comment field.  Uses environment variable 'editor' to\n"
    "             determine which editor to use.  If editor not set, uses VI\n"
    "             under Unix and notepad with windows\n"
    "  -cs <name> Save comment section to a file\n"
    "  -ci <name> Insert comment section from a file.  -cs and -ci use same naming\n"
    "             scheme as used by the -st option\n"
    "  -cl string Insert literal comment string\n"
    "\n"
    "DATE / TIME MANIPULATION:\n"
    "  -ft        Set file modification time to Exif time\n"
    "  -dsft      Set Exif time to file modification time\n"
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
    "             the end of the name to make it unique.\n"
    "  -nf[format-string]\n"
    "             Same as -n, but rename regardless of original name\n"
    "  -a         (Windows only) Rename files with same name but different extension\n"
    "             Use together with -n to rename .AVI files from exif in .THM files\n"
    "             for example\n"
    "  -ta<+|->h[:mm[:ss]]\n"
    "             Adjust time by h:mm backwards or forwards.  Useful when having\n"
    "             taken pictures with the wrong time set on the camera, such as when\n"
    "             traveling across time zones or DST changes. Dates can be adjusted\n"
    "             by offsetting by 24 hours or more.  For large date adjustments,\n"
    "             use the -da option\n"
    "  -da<date>-<date>\n"
    "             Adjust date by large amounts.  This is used to fix photos from\n"
    "             cameras where the date got set back to the default camera date\n"
    "             by accident or battery removal.\n"
    "             To deal with different months and years having different numbers of\n"
    "             days, a simple date-month-year offset would result in unexpected\n"
    "             results.  Instead, the difference is specified as desired date\n"
    "             minus original date.  Date is specified as yyyy:mm:dd or as date\n"
    "             and time in the format yyyy:mm:dd/hh:mm:ss\n"
    "  -ts<time>  Set the Exif internal time to <time>.  <time> is in the format\n"
    "             yyyy:mm:dd-hh:mm:ss\n"
    "  -ds<date>  Set the Exif internal date.  <date> is in the format YYYY:MM:DD\n"
    "             or YYYY:MM or YYYY\n"
    "\n"
    "THUMBNAIL MANIPULATION:\n"
    "  -dt        Remove exif integral thumbnails.   Typically trims 10k\n"
    "  -st <name> Save Exif thumbnail, if there is one, in file <name>\n"
    "             If output file name contains the substring \"&i\" then the\n"
    "             image file name is substitute for the &i.  Note that quotes around\n"
    "             the argument are required for the '&' to be passed to the program.\n"
    "             An output name of '-' causes thumbnail to be written to stdout\n"
    "  -rt <name> Replace Exif thumbnail.  Can only be done with headers that\n"
    "             already contain a thumbnail.\n"
    "  -rgt[size] Regnerate exif thumbnail.  Only works if image already\n"
    "             contains a thumbail.  size specifies maximum height or width of\n"
    "             thumbnail.  Relies on 'mogrify' programs to be on path\n"
    "\n"
    "ROTATION TAG MANIPULATION:\n"
    "  -autorot   Invoke jpegtran to rotate images according to Exif orientation tag\n"
    "             Note: Windows users must get jpegtran for this to work\n"
    "  -norot     Zero out the rotation tag.  This to avoid some browsers from\n"
    "             rotating the image again after you rotated it but neglected to\n"
    "             clear the rotation tag\n"
    "\n"
    "OUTPUT VERBOSITY CONTROL:\n"
    "  -h         help (this text)\n"
    "  -v         even more verbose output\n"
    "  -q         Quiet (no messages on success, like Unix)\n"
    "  -V         Show tarvo version\n"
    "  -exifmap   Dump header bytes, annotate.  Pipe thru sort for better viewing\n"
    "  -se        Supress error messages relating to corrupt exif header structure\n"
    "  -c         concise output\n"
    "  -nofinfo   Don't show file info (name/size/date)\n"
    "\n"
    "FILE MATCHING AND SELECTION:\n"
    "  -model model\n"
    "             Only process files from digicam containing model substring in\n"
    "             camera model description\n"
    "  -exonly    Skip all files that don't have an exif header (skip all jpegs that\n"
    "             were not created by digicam)\n"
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
    "             differs slightly)\n"
    "  -orp       Only operate on 'portrait' aspect ratio images\n"
    "  -orl       Only operate on 'landscape' aspect ratio images\n";

[[noreturn]] static void Usage(void)
{
    printf("Tarvo is a program for manipulating settings and thumnails in Exif jpeg headers\n"
           "used by most Digital Cameras.  v" TARVO_VERSION " the Tarvo developers, Nov 13 2007.\n"
           "Home page: see the README that comes with tarvo\n"
           "\n");
    printf("Usage: %s [options] files\n", progname);
    fputs(UsageText, stdout);
    exit(1);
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

//--------------------------------------------------------------------------
// Program entry.
int TarvoMain(int argc, char **argv)
{
    // A terminal sees each line as it is made; a pipe or file gets large
    // writes.
    static char StdoutBuffer[65536];
    setvbuf(stdout, StdoutBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof StdoutBuffer);

    progname = argc > 0 && argv[0] ? argv[0] : "tarvo";

    int argn;
    for (argn = 1; argn < argc; argn++) {
        char *arg = argv[argn];
        if (arg[0] != '-') break;
        if (!strcmp(arg, "--")) {
            // Everything after it is a file, whatever its name.
            argn++;
            break;
        }

        if (!strcmp(arg, "-te")) {
            ExifXferScrFile = argv[++argn];
            DoModify = 1;
        } else if (!strcmp(arg, "-dc")) {
            DeleteComments = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-de")) {
            DeleteExif = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-di")) {
            DeleteIptc = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-du")) {
            DeleteUnknown = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-purejpg")) {
            DeleteExif = 1;
            DeleteComments = 1;
            DeleteIptc = 1;
            DeleteUnknown = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-ce")) {
            EditComment = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-cs")) {
            CommentSavefileName = argv[++argn];
        } else if (!strcmp(arg, "-ci")) {
            CommentInsertfileName = argv[++argn];
            DoModify = 1;
        } else if (!strcmp(arg, "-cl")) {
            CommentInsertLiteral = argv[++argn];
            DoModify = 1;
        } else if (!strcmp(arg, "-mkexif")) {
            CreateExifSection = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            Usage();
        } else if (!strcmp(arg, "-v")) {
            ShowTags = 1;
        } else if (!strcmp(arg, "-q")) {
            Quiet = 1;
        } else if (!strcmp(arg, "-V") || !strcmp(arg, "--version")) {
            printf("Tarvo version: " TARVO_VERSION "   Compiled: %s\n", __DATE__);
            exit(0);
        } else if (!strcmp(arg, "-exifmap")) {
            DumpExifMap = 1;
        } else if (!strcmp(arg, "-se")) {
            SupressNonFatalErrors = 1;
        } else if (!strcmp(arg, "-c")) {
            ShowConcise = 1;
        } else if (!strcmp(arg, "-nofinfo")) {
            ShowFileInfo = 0;
        } else if (!strcmp(arg, "-dt")) {
            TrimExif = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-st")) {
            ThumbSaveName = argv[++argn];
            DoReadAction = 1;
        } else if (!strcmp(arg, "-rt")) {
            ThumbInsertName = argv[++argn];
            DoModify = 1;
        } else if (!strncmp(arg, "-rgt", 4)) {
            ParseRegenSize(arg + 4);
            DoModify = 1;
        } else if (!strcmp(arg, "-autorot")) {
            AutoRotate = 1;
            DoModify = 1;
        } else if (!strcmp(arg, "-norot")) {
            AutoRotate = 1;
            ZeroRotateTagOnly = 1;
            DoModify = 1;
        } else if (!strncmp(arg, "-n", 2)) {
            const char *p = arg + 2;
            RenameToDate = 1;
            if (*p == 'f') {
                RenameToDate = 2;
                p++;
            }
            if (*p) strftime_args = p;
            DoReadAction = 1;
        } else if (!strcmp(arg, "-a")) {
            ErrFatal("Error: -a only supported in Windows version");
        } else if (!strcmp(arg, "-ft")) {
            Exif2FileTime = 1;
            DoReadAction = 1;
        } else if (!strncmp(arg, "-ta", 3)) {
            ParseTimeAdjustOption(arg + 3);
            DoModify = 1;
        } else if (!strncmp(arg, "-da", 3)) {
            ParseDateAdjustOption(arg);
            DoModify = 1;
        } else if (!strncmp(arg, "-dsft", 5)) {
            FileTimeToExif = 1;
            DoModify = 1;
        } else if (!strncmp(arg, "-ds", 3)) {
            ParseDateSetOption(arg + 3);
            DoModify = 1;
        } else if (!strncmp(arg, "-ts", 3)) {
            ParseTimeSetOption(arg);
            DoModify = 1;
        } else if (!strcmp(arg, "-model")) {
            if (argn + 1 >= argc) Usage();
            FilterModel = argv[++argn];
        } else if (!strcmp(arg, "-exonly")) {
            ExifOnly = 1;
        } else if (!strcmp(arg, "-orp")) {
            PortraitOnly = 1;
        } else if (!strcmp(arg, "-orl")) {
            PortraitOnly = -1;
        } else if (!strcmp(arg, "-cmd")) {
            if (argn + 1 >= argc) Usage();
            ApplyCommand = argv[++argn];
            DoModify = 1;
        } else {
            // It may be a file name that begins with "-" (see "--").
            printf("Argument '%s' not understood\n", SafeName(arg));
            printf("Use tarvo -h for list of arguments\n");
            exit(-1);
        }

        if (argn >= argc) ErrFatal("Extra argument required");
    }

    if (argn >= argc) ErrFatal("No files to process.  Use -h for help");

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
    if (ExifXferScrFile && (FilterModel || ApplyCommand)) {
        ErrFatal("Error: Filter by model and/or applying command to files\n"
                 "   invalid while transfering Exif headers");
    }

    FileSequence = 0;
    FileErrors = 0;
    for (; argn < argc; argn++) {
        PrefetchHeaders(argv, argn, argc);
        ProcessFileArgument(argv[argn]);
    }

    fflush(stdout);
    return FileErrors == 0 && FileSequence > 0 ? 0 : 1;
}

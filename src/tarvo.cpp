// Command line, per-file pipeline, header edits and write-back. (Skeleton.)
#include "tarvo.h"

#include <cstdio>
#include <cstdlib>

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

void ErrFatal(const char *msg)
{
    fprintf(stderr, "Error : %s\n", msg);
    if (CurrentFile) fprintf(stderr, "in file '%s'\n", CurrentFile);
    exit(1);
}

void ErrNonfatal(const char *format, int a1, int a2)
{
    if (SupressNonFatalErrors) return;
    fprintf(stderr, "Nonfatal Error : ");
    if (CurrentFile) fprintf(stderr, "'%s' ", CurrentFile);
    fprintf(stderr, format, a1, a2);
    fprintf(stderr, "\n");
}

void ProcessFile(const char *) {}
void RegisterTempFile(const char *) {}
void ReleaseTempFile(const char *) {}
int TarvoMain(int, char **) { return 1; }

// The option settings, with the values a run starts with.
#include "common.h"

#include <cstring>

int TrimExif, RenameToDate, Exif2FileTime, DoModify, DoReadAction, ShowTags, Quiet;
int DumpExifMap, ShowConcise, CreateExifSection, ExifOnly, PortraitOnly;
int ExifTimeAdjust, DateSetChars, FileTimeToExif, DeleteComments, DeleteExif;
int DeleteIptc, DeleteUnknown, RegenThumbnail, EditComment, SupressNonFatalErrors;
int AutoRotate, ZeroRotateTagOnly, ShowFileInfo = 1;
const char *strftime_args, *ApplyCommand, *FilterModel, *ThumbSaveName, *ThumbInsertName;
const char *ExifXferScrFile, *CommentSavefileName, *CommentInsertfileName, *CommentInsertLiteral;
int JsonOutput;
time_t ExifTimeSet;
int ExifTimeSetGiven;
char DateSet[11];
int DeleteGps;
char ZoneSet[7];

void ResetOptions(void)
{
    TrimExif = RenameToDate = Exif2FileTime = DoModify = DoReadAction = ShowTags = Quiet = 0;
    DumpExifMap = ShowConcise = CreateExifSection = ExifOnly = PortraitOnly = 0;
    ExifTimeAdjust = DateSetChars = FileTimeToExif = DeleteComments = DeleteExif = 0;
    DeleteIptc = DeleteUnknown = RegenThumbnail = EditComment = SupressNonFatalErrors = 0;
    AutoRotate = ZeroRotateTagOnly = 0;
    ShowFileInfo = 1;
    JsonOutput = 0;
    strftime_args = ApplyCommand = FilterModel = ThumbSaveName = ThumbInsertName = nullptr;
    ExifXferScrFile = CommentSavefileName = CommentInsertfileName = CommentInsertLiteral = nullptr;
    ExifTimeSet = 0;
    ExifTimeSetGiven = 0;
    memset(DateSet, 0, sizeof DateSet);
    DeleteGps = 0;
    memset(ZoneSet, 0, sizeof ZoneSet);
}

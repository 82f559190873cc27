// The option settings, with the values a run starts with.
#include "common.h"

#include <cstring>

// Every setting once: its type, its name and the value a run starts with,
// for the definition and for ResetOptions alike. The text buffers follow.
#define OPTION_SETTINGS(X)                                                      \
    X(int, TrimExif, 0) X(int, RenameToDate, 0) X(int, Exif2FileTime, 0)        \
    X(int, DoModify, 0) X(int, DoReadAction, 0) X(int, ShowTags, 0)             \
    X(int, Quiet, 0) X(int, DumpExifMap, 0) X(int, ShowConcise, 0)              \
    X(int, CreateExifSection, 0) X(int, ExifOnly, 0) X(int, PortraitOnly, 0)    \
    X(int, ExifTimeAdjust, 0) X(int, DateSetChars, 0) X(int, FileTimeToExif, 0) \
    X(int, DeleteComments, 0) X(int, DeleteExif, 0) X(int, DeleteIptc, 0)       \
    X(int, DeleteUnknown, 0) X(int, RegenThumbnail, 0) X(int, EditComment, 0)   \
    X(int, SupressNonFatalErrors, 0) X(int, AutoRotate, 0)                      \
    X(int, ZeroRotateTagOnly, 0) X(int, ShowFileInfo, 1) X(int, JsonOutput, 0)  \
    X(int, DeleteGps, 0) X(time_t, ExifTimeSet, 0) X(int, ExifTimeSetGiven, 0)  \
    X(const char *, strftime_args, nullptr)                                     \
    X(const char *, ApplyCommand, nullptr)                                      \
    X(const char *, FilterModel, nullptr)                                       \
    X(const char *, ThumbSaveName, nullptr)                                     \
    X(const char *, ThumbInsertName, nullptr)                                   \
    X(const char *, ExifXferScrFile, nullptr)                                   \
    X(const char *, CommentSavefileName, nullptr)                               \
    X(const char *, CommentInsertfileName, nullptr)                             \
    X(const char *, CommentInsertLiteral, nullptr)

// The semicolon is part of the expansion, so the list needs no separators: the first entry becomes
// "int TrimExif = 0;" at file scope.
#define DEFINE_SETTING(Type, Name, Start) Type Name = Start;
OPTION_SETTINGS(DEFINE_SETTING)
char DateSet[11];
// Room for six characters and the closing zero; like DateSet it starts zeroed as static storage,
// the state ResetOptions restores.
char ZoneSet[7];

// Puts the globals back to their start values. A setting added to the list is covered without a
// change here, but a new text buffer needs its own memset. Pointer settings are just overwritten
// with null; what they pointed to is not freed.
void ResetOptions(void)
{
// Type is left out on purpose: with it, each entry would declare a local variable that hides the
// global and leaves it unchanged.
#define RESET_SETTING(Type, Name, Start) Name = Start;
    OPTION_SETTINGS(RESET_SETTING)
    memset(DateSet, 0, sizeof DateSet);
    memset(ZoneSet, 0, sizeof ZoneSet);
}

// Renaming files after the moment the picture was taken (-n, -nf).
//
// The new name keeps the directory part of the old one and always ends in
// ".jpg". It is made either in the built-in form MMDD-HHMMSS or from a
// pattern: strftime conversions plus "%f" (the old base name) and "%i" or
// "%NNi" (the file's sequence number). A taken name gets a one-character
// suffix; an existing file is never replaced, not even one that appears
// while we look.
#include "tarvo.h"

#include "exif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#define MAX_FULL_NAME 255      // characters of a new name part
#define MAX_PATTERN 254        // characters of the pattern used
#define MAX_NAME_PART 254      // characters of a name part made from a pattern
#define MAX_SEQUENCE 15        // characters of a formatted sequence number

// The position just after the directory part (the last '/' or '\\').
static size_t NamePartStart(const char *Name)
{
    size_t Start = 0;
    for (size_t i = 0; Name[i] != '\0'; i++) {
        if (Name[i] == '/' || Name[i] == '\\') Start = i + 1;
    }
    return Start;
}

// Cameras name their files with few letters and a number: at most 8 letters
// and at least 4 digits over the whole name part, extension included.
static int IsNumberedName(const char *NamePart)
{
    int Letters = 0, Digits = 0;
    for (const unsigned char *p = (const unsigned char *)NamePart; *p; p++) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) Letters++;
        else if (*p >= '0' && *p <= '9') Digits++;
    }
    return Letters <= 8 && Digits >= 4;
}

// Zone-free normalisation of a wall-clock time (also fills the weekday and
// day of the year), so that a date in an hour that the machine's zone skips
// keeps its hour in the name. The zone fields for %Z and %z come from the
// local conversion of the same reading. Returns 0 for a date before 1970 or
// after 9999.
static int NormaliseForPattern(struct tm *t)
{
    struct tm Wall = *t;
    Wall.tm_isdst = 0;
    time_t s = timegm(&Wall);
    if (s == (time_t)-1 || s < 0 || Wall.tm_year > 9999 - 1900) return 0;
    struct tm Local = Wall;
    Local.tm_isdst = -1;
    if (mktime(&Local) != (time_t)-1) {
        Wall.tm_isdst = Local.tm_isdst;
        Wall.tm_gmtoff = Local.tm_gmtoff;
        Wall.tm_zone = Local.tm_zone;
    }
    *t = Wall;
    return 1;
}

// Appends Len bytes of Text to Dest (holding *Used bytes of DestSize).
// Returns 0, leaving Dest alone, when they do not fit with a terminator.
static int Append(char *Dest, size_t DestSize, size_t *Used, const char *Text, size_t Len)
{
    if (Len >= DestSize - *Used) return 0;
    memcpy(Dest + *Used, Text, Len);
    *Used += Len;
    Dest[*Used] = '\0';
    return 1;
}

// The old base name of FileName, its '%' doubled so that strftime copies it
// as it is, into Base (BaseSize bytes). Returns its length.
static size_t EscapedBaseName(const char *FileName, char *Base, size_t BaseSize)
{
    const char *NamePart = FileName + NamePartStart(FileName);
    const char *Dot = strrchr(NamePart, '.');
    size_t BaseLen = Dot ? (size_t)(Dot - NamePart) : strlen(NamePart);
    size_t BaseUsed = 0;
    Base[0] = '\0';
    for (size_t i = 0; i < BaseLen; i++) {
        int ok = (NamePart[i] == '%') ? Append(Base, BaseSize, &BaseUsed, "%%", 2)
                                      : Append(Base, BaseSize, &BaseUsed, NamePart + i, 1);
        if (!ok) break;
    }
    return BaseUsed;
}

// Every "%f" of Pattern becomes the base name while the result stays within
// 253 characters; later ones are left as they are. Format has room for
// MAX_PATTERN + 1 bytes.
static void ReplaceBaseName(const char *Pattern, const char *Base, size_t BaseUsed, char *Format)
{
    const size_t FormatSize = MAX_PATTERN + 1;
    size_t Used = 0;
    Format[0] = '\0';
    int Replacing = 1;
    const char *p = Pattern;
    while (*p) {
        if (p[0] == '%' && p[1] == '%') {
            Append(Format, FormatSize, &Used, p, 2);
            p += 2;
        } else if (p[0] == '%' && p[1] == 'f' && Replacing) {
            // The copy's length before this replacement, plus the base name.
            if (Used + strlen(p) + BaseUsed > 253) {
                Replacing = 0;
                continue;
            }
            Append(Format, FormatSize, &Used, Base, BaseUsed);
            p += 2;
        } else {
            Append(Format, FormatSize, &Used, p, 1);
            p++;
        }
    }
}

// The first "%i", "%Ni" or "%NNi" of Format becomes the sequence number, in
// WithNumber (MAX_PATTERN + MAX_SEQUENCE + 1 bytes). 0 when the number is
// too long (reported).
static int InsertSequenceNumber(const char *Format, char *WithNumber)
{
    const size_t WithNumberSize = MAX_PATTERN + MAX_SEQUENCE + 1;
    snprintf(WithNumber, WithNumberSize, "%s", Format);
    for (size_t i = 0; Format[i] != '\0'; i++) {
        if (Format[i] != '%') continue;
        if (Format[i + 1] == '%') {
            i++;
            continue;
        }
        size_t j = i + 1;
        while (Format[j] >= '0' && Format[j] <= '9' && j - i - 1 < 3) j++;
        size_t Digits = j - i - 1;
        if (Format[j] != 'i' || Digits > 2) continue;
        char NumFormat[8];
        snprintf(NumFormat, sizeof(NumFormat), "%%%.*sd", (int)Digits, Format + i + 1);
        char Number[64];
        int Len = snprintf(Number, sizeof(Number), NumFormat, FileSequence);
        if (Len < 0 || Len > MAX_SEQUENCE) {
            printf("Error: Sequence number in pattern '%s' is longer than %d characters\n",
                   strftime_args, MAX_SEQUENCE);
            NoteFileError();
            return 0;
        }
        snprintf(WithNumber, WithNumberSize, "%.*s%s%s", (int)i, Format, Number, Format + j + 1);
        break;
    }
    return 1;
}

// The name part made from the pattern. Returns 1, or 0 after printing why
// no name could be made.
static int NameFromPattern(const char *FileName, struct tm *t, char *NewName, size_t NewNameSize)
{
    // The pattern, cut to its first MAX_PATTERN characters.
    char Pattern[MAX_PATTERN + 1];
    snprintf(Pattern, sizeof(Pattern), "%s", strftime_args);

    char Base[2 * MAX_FULL_NAME + 2];
    size_t BaseUsed = EscapedBaseName(FileName, Base, sizeof Base);
    char Format[MAX_PATTERN + 1];
    ReplaceBaseName(Pattern, Base, BaseUsed, Format);
    char WithNumber[MAX_PATTERN + MAX_SEQUENCE + 1];
    if (!InsertSequenceNumber(Format, WithNumber)) return 0;

    // strftime cannot tell an empty result from one that did not fit: a
    // buffer larger than allowed tells the two apart from a too long name.
    char Result[4 * (MAX_NAME_PART + 1)];
    size_t Len = strftime(Result, sizeof(Result), WithNumber, t);
    if (Len == 0 || Len > MAX_NAME_PART) {
        printf("Error: Pattern '%s' gives an empty name or one longer than %d characters\n",
               strftime_args, MAX_NAME_PART);
        NoteFileError();
        return 0;
    }
    if (Len >= NewNameSize) return 0;
    // A name that begins with "-" would be taken for an option later.
    if (Result[0] == '-') {
        printf("Error: Pattern '%s' gives a name that begins with \"-\"\n", SafeName(strftime_args));
        NoteFileError();
        return 0;
    }
    memcpy(NewName, Result, Len + 1);
    return 1;
}

// Renames OldName to NewName, both relative to the folder Dir, unless
// NewName exists. Returns 1 when renamed,
// 0 when NewName is taken, -1 on any other failure.
static int RenameNoReplace(int Dir, const char *OldName, const char *NewName)
{
    if (renameat2(Dir, OldName, Dir, NewName, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;

    // No RENAME_NOREPLACE on this file system: a new link fails the same way
    // when the name is taken.
    if (linkat(Dir, OldName, Dir, NewName, 0) == 0) {
        if (unlinkat(Dir, OldName, 0) != 0) {
            unlinkat(Dir, NewName, 0);
            return -1;
        }
        return 1;
    }
    if (errno == EEXIST) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;

    // No hard links either (FAT and exFAT through FUSE): the new name is
    // claimed with an empty file created exclusively, which the rename then
    // replaces in one step.
    int Fd = openat(Dir, NewName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) return errno == EEXIST ? 0 : -1;
    struct stat Mine, Now;
    int Known = fstat(Fd, &Mine) == 0;
    close(Fd);
    if (renameat(Dir, OldName, Dir, NewName) == 0) return 1;
    int Err = errno;
    // The claim goes again, unless its name no longer leads to it.
    if (Known && fstatat(Dir, NewName, &Now, AT_SYMLINK_NOFOLLOW) == 0 && Now.st_dev == Mine.st_dev &&
        Now.st_ino == Mine.st_ino) {
        unlinkat(Dir, NewName, 0);
    }
    errno = Err;
    return -1;
}

// The built-in name part "MMDD-HHMMSS". No calendar check: the fields as
// they were read, each of which must fit its two digits (a negative one
// would make a name that begins with "-", or a "-" in the middle of a
// field). 0 with a message when one does not.
static int BuiltInName(const char *FileName, const char *DateTime, const struct tm *t, char *NewName,
                       size_t NewNameSize)
{
    const int Fields[5] = {t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec};
    int Fit = 1;
    for (int Field : Fields) Fit = Fit && Field >= 0 && Field <= 99;
    if (!Fit) {
        printf("Error: Date '%s' of '%s' is out of range, not renamed\n", SafeName(DateTime),
               SafeName(FileName));
        NoteFileError();
        return 0;
    }
    snprintf(NewName, NewNameSize, "%02d%02d-%02d%02d%02d", t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min,
             t->tm_sec);
    return 1;
}

// Renames the file to Stem + ".jpg", or with a suffix letter (after a
// digit) or digit where that name is taken, and says what became of it.
// DirLen is the length of the folder part that FileName and Stem share.
static void RenameToFreeName(const char *FileName, size_t DirLen, const char *Stem, int StemLen)
{
    char Last = StemLen > 0 ? Stem[StemLen - 1] : '\0';
    int LetterSuffix = (Last >= '0' && Last <= '9');

    // The names relative to the argument's folder, held open since the
    // file was opened: the same places as the paths "folder part + name"
    // lead to. Without it nothing is renamed by path instead.
    const int Dir = NameFolder.Fd;
    const char *OldRel = NameFolder.Leaf();
    for (int k = 0; k < 10; k++) {
        char Suffix[2] = {0, 0};
        if (k > 0) Suffix[0] = (char)(LetterSuffix ? 'a' + k - 1 : '0' + k - 1);
        char Try[PATH_MAX + MAX_FULL_NAME + 10];
        snprintf(Try, sizeof(Try), "%s%s.jpg", Stem, Suffix);
        const char *TryRel = Try + DirLen;
        if (DirLen > 0) {
            while (*TryRel == '/') TryRel++;
        }

        if (strcmp(Try, FileName) == 0) return;   // it already has that name
        int r = Dir >= 0 ? RenameNoReplace(Dir, OldRel, TryRel) : -1;
        // A taken name that is the file itself (another way to write its
        // name, or another hard link of it): it already has that name.
        struct stat There;
        if (r == 0 && fstatat(Dir, TryRel, &There, AT_SYMLINK_NOFOLLOW) == 0 && There.st_dev == PictureDev &&
            There.st_ino == PictureIno) {
            return;
        }
        if (r == 1) {
            printf("%s --> %s\n", SafeName(FileName), SafeName(Try));
            return;
        }
        if (r < 0) {
            printf("Error: Couldn't rename '%s' to '%s'\n", SafeName(FileName), SafeName(Try));
            NoteFileError();
            return;
        }
    }
    printf("Possible new names for for '%s' already exist\n", SafeName(FileName));
}

void DoFileRenaming(const char *FileName)
{
    size_t DirLen = NamePartStart(FileName);
    if (RenameToDate == 1 && !IsNumberedName(FileName + DirLen)) return;

    char DateTime[sizeof(ImageInfo.DateTime)];
    snprintf(DateTime, sizeof(DateTime), "%.*s", (int)sizeof(DateTime) - 1, ImageInfo.DateTime);

    struct tm t;
    if (!Exif2tm(&t, DateTime)) {
        printf("File '%s' contains no exif date stamp.  Using file date\n", SafeName(FileName));
        time_t FileDate = ImageInfo.FileDate;
        if (!localtime_r(&FileDate, &t)) {
            printf("Error: Couldn't read the file date of '%s'\n", SafeName(FileName));
            NoteFileError();
            return;
        }
    }

    char NewName[MAX_NAME_PART + 1];
    if (strftime_args != nullptr) {
        if (!NormaliseForPattern(&t)) {
            printf("Could not convert %s to unix time\n", SafeName(DateTime));
            NoteFileError();
            return;
        }
        if (!NameFromPattern(FileName, &t, NewName, sizeof(NewName))) return;
    } else if (!BuiltInName(FileName, DateTime, &t, NewName, sizeof(NewName))) {
        return;
    }

    // Directory part and new name part. The limit is that of one name part
    // (with a suffix letter and ".jpg"); the directory in front may make a
    // path of up to PATH_MAX.
    static char Stem[PATH_MAX + MAX_FULL_NAME + 2];
    int StemLen = snprintf(Stem, sizeof(Stem), "%.*s%s", (int)DirLen, FileName, NewName);
    if (StemLen < 0 || (size_t)StemLen >= sizeof(Stem) || strlen(NewName) + 1 + 4 > MAX_FULL_NAME ||
        (size_t)StemLen + 1 + 4 >= PATH_MAX) {
        printf("Error: New name for '%s' would be longer than %d characters\n", SafeName(FileName),
               MAX_FULL_NAME);
        NoteFileError();
        return;
    }
    RenameToFreeName(FileName, DirLen, Stem, StemLen);
}

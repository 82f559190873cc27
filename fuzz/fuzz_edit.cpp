// The edit path of the pipeline on a copy of the input: the options picked
// from the program's option table by the first 15 input bytes, read,
// edits, write-back. The rest of the input is the file.
//
// Byte 0: bits 0-2 how many of the seven pairs that follow are taken; bit
//         7: the file system has no hard links (as FAT), so the write-back
//         takes its other way.
// Bytes 1-14: seven pairs (row, value). Row picks an option of the table
//         (modulo its length); the options that end the run, start an
//         outside program or the editor, or rename the file are passed
//         over. Value makes the option's value (ValueFor): the length of the
//         -cl and -ci texts (5 per unit) and of the -rt thumbnail (the
//         file's first 64 bytes per unit), the hours of -ta, the dates of
//         -ts, -ds and -da, the zone of -tz.
//
// The options go through the program's own option walk, so a value it
// refuses ends the input. After every input the picture must be safe: no
// backup left behind; after a fatal error the file exactly as it was;
// after a rewrite a file that reads again (headers decoded, the Exif block
// walked) and holds the same image data as before.
#include "harness.h"

#include <dirent.h>

#include <cerrno>
#include <climits>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static std::string Name, Backup, Thumb, Saved, SavedComment, CommentFile;
static char CommentText[1300];
static fz::Bytes OldImage;
static bool HaveOldImage;

// link(2) as on a file system without hard links, when asked; the
// definition here takes the place of the C library's for the program's
// code linked into this target.
static bool NoHardLinks;
extern "C" int link(const char *From, const char *To)
{
    if (NoHardLinks) {
        errno = EPERM;
        return -1;
    }
    return linkat(AT_FDCWD, From, AT_FDCWD, To, 0);
}

static void Fail(const char *What)
{
    fprintf(stderr, "edit path: %s\n", What);
    fflush(stderr);
    abort();
}

// The image-data section of the file as the reader sees it; with Meta the
// headers are decoded too (for a rewritten file: the edited Exif block is
// walked again, with the verbose dump and the map on).
static bool ReadImage(fz::Bytes &Out, bool Meta)
{
    static fz::Bytes *Target;
    static bool Got;
    static int Mode;
    Target = &Out;
    Got = false;
    Mode = Meta ? ReadFlagMeta | ReadFlagImage : ReadFlagImage;
    fz::ResetGlobals();
    ShowTags = DumpExifMap = Meta;
    static unsigned Size;
    bool Ok = fz::Guarded([] {
        if (!ReadJpegFile(Name.c_str(), Mode) || !HaveAllSections()) return;
        Size = SectionAt(SectionCount() - 1)->Size;
        Got = true;
    });
    fz::ResetGlobals();
    if (!Ok || !Got) return false;
    // The image data runs to the end of the file; the reader leaves it
    // there, so it is taken from the file itself.
    fz::Bytes File;
    if (!fz::ReadWholeFile(Name, File) || File.size() < Size) Fail("image data beyond the file");
    Target->assign(File.end() - long(Size), File.end());
    return true;
}

// Nothing but the file itself may be left of it: no backup, no temporary.
static void CheckNoLeftovers(void)
{
    DIR *D = opendir(fz::ScratchDir.c_str());
    if (!D) Fail("scratch directory gone");
    while (dirent *E = readdir(D)) {
        if (strncmp(E->d_name, "in.jpg", 6) == 0 && E->d_name[6] != 0) Fail("backup or temporary file left behind");
    }
    closedir(D);
}


#define OPTION_BYTES 15
#define MAX_PICKED 7

// Options this target never takes: they end the run (-h, -V, -a), start
// the editor or an outside program (-ce, -cmd, -autorot, -rgt), rename the
// file away (-n, -nf), or need the run's JSON brackets (-j).
static bool PassedOver(const char *Option)
{
    static const char *const Names[] = {"-h", "-V", "-a", "-ce", "-cmd", "-autorot", "-rgt", "-n", "-nf", "-j"};
    for (const char *N : Names) {
        if (strcmp(Option, N) == 0) return true;
    }
    return false;
}

// The value of a picked option, made from its value byte.
static std::string ValueFor(const char *Option, uint8_t V, size_t JpegSize)
{
    static const char *const TimeSets[4] = {"2005:01:01-10:00:00", "1970:01:01-00:00:00", "2038:01:19-03:14:08",
                                            "1999:12:31-23:59:59"};
    static const char *const DateSets[4] = {"2005", "1969:12", "2005:02:28", "9999:12:31"};
    static const char *const DateAdjusts[4] = {"2005:01:01-2004:12:31", "1970:01:01-2038:01:19",
                                               "2005:02:28/10:00:00-2005:03:01", "9999:12:31-0001:01:01"};
    static const char *const Zones[8] = {"+09:00", "-05:30", "+00:00", "+14:00", "-12:00", "+05:45", "-00:30", "Z"};
    std::string O = Option;
    if (O == "-te") return Name;   // the file itself as donor
    if (O == "-st") return Saved;
    if (O == "-cs") return SavedComment;
    if (O == "-cl" || O == "-ci") {
        size_t Len = size_t(V) * 5;
        memset(CommentText, 'c', Len);
        CommentText[Len] = 0;
        if (O == "-cl") return CommentText;
        fz::WriteFile(CommentFile, reinterpret_cast<const uint8_t *>(CommentText), Len);
        return CommentFile;
    }
    if (O == "-rt") {
        // The thumbnail is the first bytes of the file being edited.
        size_t Len = size_t(V) * 64;
        if (Len > JpegSize) Len = JpegSize;
        fz::Bytes File;
        fz::ReadWholeFile(Name, File);
        fz::WriteFile(Thumb, File.data(), Len < File.size() ? Len : File.size());
        return Thumb;
    }
    if (O == "-model") return V & 1 ? "Canon" : "";
    if (O == "-ta") {
        int Hours = (V & 0x3F) * (V & 0x40 ? 250 : 1);
        return (V & 0x80 ? "-" : "+") + std::to_string(Hours);
    }
    if (O == "-ts") return TimeSets[V & 3];
    if (O == "-ds") return DateSets[V & 3];
    if (O == "-da") return DateAdjusts[V & 3];
    if (O == "-tz") return Zones[V & 7];
    // Any other option with a value: a file name in the scratch folder.
    return fz::Path("value.txt");
}

// The command line the option bytes pick, the file name last. The words
// stay until the next input: the settings point into them.
static std::string Words[2 * MAX_PICKED + 2];
static char *Argv[2 * MAX_PICKED + 3];
static int Argc;

static void PickOptions(const uint8_t *Opt, size_t JpegSize)
{
    NoHardLinks = (Opt[0] & 0x80) != 0;
    int Picked = Opt[0] & 7;
    int n = 0;
    Words[n++] = "tarvo";
    for (int i = 0; i < Picked; i++) {
        const OptionRow &Row = OptionTable[Opt[1 + 2 * i] % OptionCount];
        if (PassedOver(Row.Name)) continue;
        if (Row.Form == OptionExact) {
            Words[n++] = Row.Name;
        } else if (Row.Form == OptionPrefix) {
            Words[n++] = Row.Name + ValueFor(Row.Name, Opt[2 + 2 * i], JpegSize);
        } else {
            Words[n++] = Row.Name;
            Words[n++] = ValueFor(Row.Name, Opt[2 + 2 * i], JpegSize);
        }
    }
    Words[n++] = Name;
    for (int i = 0; i < n; i++) Argv[i] = &Words[i][0];
    Argv[n] = nullptr;
    Argc = n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < OPTION_BYTES || Size - OPTION_BYTES > 1000000) return -1;
    if (Name.empty()) {
        Name = fz::Path("in.jpg");
        Backup = Name + ".t";
        Thumb = fz::Path("thumb.jpg");
        Saved = fz::Path("saved.jpg");
        SavedComment = fz::Path("saved.txt");
        CommentFile = fz::Path("comment.txt");
    }
    const uint8_t *Opt = Data;
    const uint8_t *File = Data + OPTION_BYTES;
    size_t FileSize = Size - OPTION_BYTES;

    unlink(Backup.c_str());
    unlink(Thumb.c_str());
    unlink(Saved.c_str());
    unlink(SavedComment.c_str());
    unlink(CommentFile.c_str());
    fz::WriteFile(Name, File, FileSize);
    HaveOldImage = ReadImage(OldImage, false);

    fz::ResetGlobals();
    PickOptions(Opt, FileSize);
    // A value the option walk refuses ends the run before the file.
    static bool Taken;
    Taken = false;
    fz::Guarded([] { Taken = TakeOptions(Argc, Argv).size() == 1; });
    bool Finished = Taken && fz::Guarded([] { ProcessFile(Name.c_str()); });
    NoHardLinks = false;
    fz::ResetGlobals();

    if (fz::Exists(Backup)) Fail("backup left behind");
    CheckNoLeftovers();
    fz::Bytes Now;
    if (!fz::ReadWholeFile(Name, Now)) Fail("file gone");
    bool Same = Now.size() == FileSize && (FileSize == 0 || memcmp(Now.data(), File, FileSize) == 0);
    if (!Finished && !Same) Fail("fatal error left a changed file");
    if (!Same) {
        if (!HaveOldImage) Fail("a file without image data was rewritten");
        fz::Bytes NewImage;
        if (!ReadImage(NewImage, true)) Fail("rewritten file does not read");
        if (NewImage != OldImage) Fail("rewritten file has other image data");
    }
    return 0;
}

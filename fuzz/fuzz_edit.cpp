// The edit path of the pipeline on a copy of the input: read, the edits
// chosen by the first four input bytes, write-back. The rest of the input
// is the file.
//
// Byte 0: bit 0 -dt, 1 -rt, 2 -norot, 3 -mkexif, 4 a date change, 5 -dc,
//         6 -de, 7 -di.
// Byte 1: bit 0 -du, 1 -cl, 2 -te (the file itself as donor), 3 -st to a
//         file, 4 -ft, 5 -q, 6 -se, 7 -v.
// Byte 2: the kind of date change (bits 0-1: -ta, -ts, -ds, -dsft), bits
//         2-6 scale its amount; bit 7: the file system has no hard links
//         (as FAT), so the write-back takes its other way.
// Byte 3: the amount; also the length of the -cl text (5 per unit) and of
//         the -rt thumbnail (the file's first 64 bytes per unit).
//
// After every input the picture must be safe: no backup left behind; after
// a fatal error the file exactly as it was; after a rewrite a file that
// reads again (headers decoded, the Exif block walked) and holds the same
// image data as before.
#include "harness.h"

#include <dirent.h>

#include <cerrno>
#include <climits>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static std::string Name, Backup, Thumb, Saved;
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


static void SetOptions(const uint8_t *Opt, size_t JpegSize)
{
    static const char *const Dates[4] = {"2005", "1969:12", "2005:02:30", "9999:12:31"};
    int Kind = Opt[2] & 3;
    int Scale = (Opt[2] >> 2) & 31;
    NoHardLinks = (Opt[2] & 0x80) != 0;
    int Amount = int8_t(Opt[3]);

    if (Opt[0] & 0x01) TrimExif = 1;
    if (Opt[0] & 0x02) {
        ThumbInsertName = Thumb.c_str();
        size_t Len = size_t(Opt[3]) * 64;
        if (Len > JpegSize) Len = JpegSize;
        // The thumbnail is the first Len bytes of the file being edited.
        fz::Bytes File;
        fz::ReadWholeFile(Name, File);
        fz::WriteFile(Thumb, File.data(), Len < File.size() ? Len : File.size());
    }
    if (Opt[0] & 0x04) AutoRotate = ZeroRotateTagOnly = 1;
    if (Opt[0] & 0x08) CreateExifSection = 1;
    if (Opt[0] & 0x10) {
        switch (Kind) {
        case 0: {
            long long Adjust = (long long)Amount * (Scale == 31 ? 40000000LL : 3600LL * (Scale + 1));
            if (Adjust > INT_MAX) Adjust = INT_MAX;
            if (Adjust < -(long long)INT_MAX) Adjust = -(long long)INT_MAX;
            ExifTimeAdjust = int(Adjust);
            break;
        }
        case 1:
            ExifTimeSet = time_t(Opt[3]) * 123456789LL + Scale;
            ExifTimeSetGiven = 1;
            break;
        case 2:
            snprintf(DateSet, sizeof DateSet, "%s", Dates[Opt[3] & 3]);
            DateSetChars = int(strlen(DateSet));
            break;
        case 3: FileTimeToExif = 1; break;
        }
    }
    if (Opt[0] & 0x20) DeleteComments = 1;
    if (Opt[0] & 0x40) DeleteExif = 1;
    if (Opt[0] & 0x80) DeleteIptc = 1;
    if (Opt[1] & 0x01) DeleteUnknown = 1;
    if (Opt[1] & 0x02) {
        size_t Len = size_t(Opt[3]) * 5;
        memset(CommentText, 'c', Len);
        CommentText[Len] = 0;
        CommentInsertLiteral = CommentText;
    }
    if (Opt[1] & 0x04) ExifXferScrFile = Name.c_str();
    if (Opt[1] & 0x08) {
        ThumbSaveName = Saved.c_str();
        DoReadAction = 1;
    }
    if (Opt[1] & 0x10) {
        Exif2FileTime = 1;
        DoReadAction = 1;
    }
    if (Opt[1] & 0x20) Quiet = 1;
    if (Opt[1] & 0x40) SupressNonFatalErrors = 1;
    if (Opt[1] & 0x80) ShowTags = 1;
    DoModify = (Opt[0] != 0 || (Opt[1] & 0x07) != 0) ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 4 || Size - 4 > 1000000) return -1;
    if (Name.empty()) {
        Name = fz::Path("in.jpg");
        Backup = Name + ".t";
        Thumb = fz::Path("thumb.jpg");
        Saved = fz::Path("saved.jpg");
    }
    const uint8_t *Opt = Data;
    const uint8_t *File = Data + 4;
    size_t FileSize = Size - 4;

    unlink(Backup.c_str());
    unlink(Thumb.c_str());
    unlink(Saved.c_str());
    fz::WriteFile(Name, File, FileSize);
    HaveOldImage = ReadImage(OldImage, false);

    fz::ResetGlobals();
    SetOptions(Opt, FileSize);
    bool Finished = fz::Guarded([] { ProcessFile(Name.c_str()); });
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

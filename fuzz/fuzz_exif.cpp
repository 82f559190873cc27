// process_EXIF on a TIFF block given directly (the input), stored as an
// APP1 section of exactly its size; then every later step that uses the
// positions the walk recorded: report, JSON object, thumbnail save, the
// orientation reset, a date change and the thumbnail removal; then the
// edited block is walked once more.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static unsigned char *Section;
static unsigned SectionSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static std::string Thumb = fz::Path("thumb.jpg");
    if (Size > 65535 - 8) return -1;   // a segment length is 16 bits
    fz::ResetGlobals();

    SectionSize = unsigned(Size + 8);
    Section = static_cast<unsigned char *>(malloc(SectionSize));
    Section[0] = (unsigned char)(SectionSize >> 8);
    Section[1] = (unsigned char)SectionSize;
    memcpy(Section + 2, "Exif\0\0", 6);
    memcpy(Section + 8, Data, Size);
    // The list owns the block from here on, as after a read.
    CreateSection(M_EXIF, Section, int(SectionSize));

    // The map ends with a hex dump of the whole block, which costs more
    // than the walk itself: it is on for a quarter of the inputs.
    ShowTags = 1;
    DumpExifMap = Size % 4 == 0;
    fz::Guarded([] { process_EXIF(Section, SectionSize); });
    ShowTags = 0;
    DumpExifMap = 0;
    fz::Guarded([] {
        ShowImageInfo(0);
        ShowConciseImageInfo();
        ShowJsonObject("fuzz.jpg");
    });
    fz::Guarded([] { SaveThumbnail(Thumb.c_str()); });
    fz::Guarded([] { ClearOrientation(); });
    fz::Guarded([] {
        int Modified = 0;
        ExifTimeAdjust = 3600;
        DoExifDateChange(&Modified);
    });
    fz::Guarded([] { ReplaceThumbnail(nullptr); });
    // The edited block, walked again as the next read of the file would.
    fz::Guarded([] {
        JpegSection *Exif = FindSection(M_EXIF);
        if (!Exif) return;
        ForgetExifPositions();
        ResetExif();
        ShowTags = 1;
        process_EXIF(Exif->Data, Exif->Size);
    });
    fz::ResetGlobals();
    unlink(Thumb.c_str());
    return 0;
}

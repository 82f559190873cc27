// The report of a file as the pipeline prints it: a headers-only read,
// the image report with the file lines, the IPTC listing and the concise
// line. The last eight bytes of the input (which a headers-only read never
// looks at) also give the file date, so that any time reaches the date
// line.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static time_t FileDate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static std::string Name = fz::Path("in.jpg");
    fz::ResetGlobals();
    fz::WriteFile(Name, Data, Size);
    uint64_t When = 0;
    for (size_t a = Size >= 8 ? Size - 8 : 0; a < Size; a++) When = (When << 8) | Data[a];
    FileDate = time_t(When);
    fz::Guarded([Size] {
        strcpy(ImageInfo.FileName, "in.jpg");
        ImageInfo.FileDate = FileDate;
        ImageInfo.FileSize = int(Size);
        if (!ReadJpegFile(Name.c_str(), ReadFlagMeta)) return;
        ShowImageInfo(1);
        JpegSection *Iptc = FindSection(M_IPTC);
        if (Iptc) show_IPTC(Iptc->Data, Iptc->Size);
        ShowConciseImageInfo();
    });
    fz::ResetGlobals();
    return 0;
}

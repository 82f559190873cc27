// The marker-stream reader on any file, with the Exif, GPS and maker-note
// walks behind it and the verbose dump (-v) and map (-exifmap) printers on;
// then the JSON object (-j) of a headers-only read.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static std::string Name = fz::Path("in.jpg");
    fz::ResetGlobals();
    fz::WriteFile(Name, Data, Size);
    // The map ends with a hex dump of the whole Exif block, which costs
    // more than the walk itself: it is on for a quarter of the inputs.
    ShowTags = 1;
    DumpExifMap = Size % 4 == 0;
    fz::Guarded([] { ReadJpegFile(Name.c_str(), ReadFlagMeta | ReadFlagImage); });
    fz::ResetGlobals();
    // The headers-only read, as a report or the first read of -te uses it,
    // and the JSON object of what it read.
    fz::Guarded([] {
        if (ReadJpegFile(Name.c_str(), ReadFlagMeta)) ShowJsonObject(Name.c_str());
    });
    fz::ResetGlobals();
    return 0;
}

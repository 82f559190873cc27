// ProcessMakerNote on a maker-note value inside a block. Input: a flag
// byte (bit 0 Motorola order, bit 1 make "Canon", bit 2 -v, bit 3
// -exifmap), the value's offset and byte count (16 bits each, big-endian;
// held inside the block as the Exif walk does), then the block.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static unsigned char *Base;
static size_t Length, NoteOffset, NoteBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 5 || Size - 5 > 65535) return -1;
    fz::ResetGlobals();
    fz::Block B(Data + 5, Size - 5);
    Base = B.p;
    Length = B.n;
    NoteOffset = ((size_t(Data[1]) << 8) | Data[2]) % (Length + 1);
    NoteBytes = ((size_t(Data[3]) << 8) | Data[4]) % (Length - NoteOffset + 1);
    MotorolaOrder = Data[0] & 1;
    if (Data[0] & 2) strcpy(ImageInfo.CameraMake, "Canon");
    ShowTags = (Data[0] >> 2) & 1;
    DumpExifMap = (Data[0] >> 3) & 1;
    fz::Guarded([] { ProcessMakerNote(Base + NoteOffset, int(NoteBytes), Base, unsigned(Length)); });
    ShowTags = DumpExifMap = 0;
    fz::Guarded([] { ShowImageInfo(0); });
    fz::ResetGlobals();
    return 0;
}

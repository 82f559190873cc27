// ProcessGpsInfo on a GPS directory inside a block. Input: one flag byte
// (bit 0: Motorola order), the directory's offset in the block (16 bits,
// big-endian; taken modulo the block size plus one, as the Exif walk only
// hands over offsets inside the block), then the block.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static unsigned char *Base;
static size_t Length, DirOffset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 3 || Size - 3 > 65535) return -1;
    fz::ResetGlobals();
    fz::Block B(Data + 3, Size - 3);
    Base = B.p;
    Length = B.n;
    DirOffset = ((size_t(Data[1]) << 8) | Data[2]) % (Length + 1);
    MotorolaOrder = Data[0] & 1;
    ShowTags = 1;
    fz::Guarded([] { ProcessGpsInfo(Base + DirOffset, Base, unsigned(Length)); });
    ShowTags = 0;
    fz::Guarded([] { ShowImageInfo(0); });
    fz::ResetGlobals();
    return 0;
}

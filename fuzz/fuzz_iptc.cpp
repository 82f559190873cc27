// show_IPTC on a stored APP13 segment (the input: its two length bytes and
// payload), quiet and with -v; then its data sets as JSON.
#include "harness.h"

#include "iptcjson.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fz::Init();
    return 0;
}

static unsigned char *Segment;
static size_t SegmentSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 65535) return -1;
    fz::ResetGlobals();
    fz::Block B(Data, Size);
    Segment = B.p;
    SegmentSize = B.n;
    fz::Guarded([] { show_IPTC(Segment, unsigned(SegmentSize)); });
    ShowTags = 1;
    fz::Guarded([] { show_IPTC(Segment, unsigned(SegmentSize)); });
    ShowTags = 0;
    fz::Guarded([] {
        JsonObject J = {};
        JsonBegin(&J, stdout);
        EmitIptcJson(&J, Segment, unsigned(SegmentSize));
        JsonEnd(&J);
    });
    fz::ResetGlobals();
    return 0;
}

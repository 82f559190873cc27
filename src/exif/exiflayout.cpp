// The layout record of the Exif block whose positions are recorded.
#include "exiflayout.h"

#include "imageinfo.h"

std::vector<LayoutPiece> BlockLayout;
int RecordingLayout;

void ForgetLayout(void)
{
    BlockLayout.clear();
}

void NoteLayoutPiece(LayoutKind Kind, uint64_t Offset, uint64_t Size, uint64_t Dir)
{
    if (RecordingLayout) AddLayoutPiece(Kind, Offset, Size, Dir);
}

void AddLayoutPiece(LayoutKind Kind, uint64_t Offset, uint64_t Size, uint64_t Dir)
{
    BlockLayout.push_back(LayoutPiece{Kind, Offset, Size, Dir});
    uint64_t End = Offset + Size;   // both within a 32-bit block: no wrap
    if (End > ImageInfo.ExifDataEnd) ImageInfo.ExifDataEnd = End > UINT32_MAX ? UINT32_MAX : unsigned(End);
}

int LayoutEndsAfter(uint64_t Offset)
{
    for (const LayoutPiece &P : BlockLayout) {
        if (P.Offset + P.Size > Offset) return 1;
    }
    return 0;
}

int LayoutSharedOutside(uint64_t Offset, uint64_t Size, uint64_t Dir)
{
    for (const LayoutPiece &P : BlockLayout) {
        if (P.Dir == Dir || P.Size == 0) continue;
        if (P.Offset < Offset + Size && Offset < P.Offset + P.Size) return 1;
    }
    return 0;
}

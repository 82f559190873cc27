// The layout record of the Exif block whose positions are recorded.
#include "exiflayout.h"

#include "imageinfo.h"

std::vector<LayoutPiece> BlockLayout;
int RecordingLayout;

void ForgetLayout(void)
{
    BlockLayout.clear();
}

// A damaged block can link the same directories over and over: past this
// many pieces, the rest are merged into one that covers them all and
// belongs to no directory, so every question still gets a safe answer.
#define MAX_LAYOUT_PIECES 65536
#define NO_DIRECTORY UINT64_MAX

void NoteLayoutPiece(LayoutKind Kind, uint64_t Offset, uint64_t Size, uint64_t Dir)
{
    if (!RecordingLayout) return;
    if (BlockLayout.size() < MAX_LAYOUT_PIECES) {
        BlockLayout.push_back(LayoutPiece{Kind, Offset, Size, Dir});
    } else if (BlockLayout.size() == MAX_LAYOUT_PIECES) {
        BlockLayout.push_back(LayoutPiece{PieceValue, Offset, Size, NO_DIRECTORY});
    } else {
        LayoutPiece &All = BlockLayout.back();
        uint64_t End = All.Offset + All.Size > Offset + Size ? All.Offset + All.Size : Offset + Size;
        if (Offset < All.Offset) All.Offset = Offset;
        All.Size = End - All.Offset;
    }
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
        if (P.Dir == Dir || P.Size == 0) continue;   // (the merged piece is no directory's)
        if (P.Offset < Offset + Size && Offset < P.Offset + P.Size) return 1;
    }
    return 0;
}

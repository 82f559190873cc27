// Removing the location (-dg): the GPS directory of every Exif block and
// the GPS properties of the XMP packet.
#include "tarvo.h"

#include "jpgfile.h"
#include "xmp.h"

// A position recorded in the block that moved up with the IFD0 entries.
static void FollowMove(int *Pos, unsigned From, unsigned To)
{
    if (*Pos >= 0 && unsigned(*Pos) >= From && unsigned(*Pos) < To) *Pos -= 12;
}

static void FollowMove(unsigned *Pos, unsigned From, unsigned To)
{
    if (*Pos >= From && *Pos < To) *Pos -= 12;
}

int RemoveLocation(void)
{
    int Changed = 0;
    for (int i = 0; i < SectionCount(); i++) {
        JpegSection *Sec = SectionAt(i);
        if (IsExifSection(Sec) && Sec->Size > 8) {
            unsigned From = 0, To = 0;
            const int Owner = Sec->Data == ExifPosOwner;
            if (!RemoveGpsDirectory(Sec->Data + 8, Sec->Size - 8, &From, &To, Owner)) continue;
            Changed = 1;
            if (!Owner) continue;
            // Values held in the moved entries themselves.
            for (int a = 0; a < NumOrientations && a < 2; a++) FollowMove(&OrientationPos[a], From, To);
            for (int a = 0; a < 2; a++) FollowMove(&ExifSizeTagPos[a], From, To);
            FollowMove(&ImageInfo.ThumbnailSizePos, From, To);
            for (int a = 0; a < NumOutsideRefs && a < MAX_OUTSIDE_REFS; a++) {
                FollowMove(&OutsideRefPos[a], From, To);
            }
        } else if (IsXmpSection(Sec) && BlankXmpGps(Sec)) {
            Changed = 1;
        }
    }
    return Changed;
}

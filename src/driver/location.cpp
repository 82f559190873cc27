// Removing the location (-dg): the GPS directory of every Exif block and
// the GPS properties of the XMP packet.
#include "tarvo.h"

#include "jpgfile.h"
#include "xmp.h"

int RemoveLocation(void)
{
    int Changed = 0;
    for (int i = 0; i < SectionCount(); i++) {
        JpegSection *Sec = SectionAt(i);
        if (IsExifSection(Sec) && Sec->Size > 8) {
            const int Owner = Sec->Data == ExifPosOwner;
            if (!RemoveGpsDirectory(Sec->Data + 8, Sec->Size - 8, Owner)) continue;
            Changed = 1;
            // Values held in the moved entries moved with them.
            if (Owner) RewalkExifBlock(Sec->Data, Sec->Size);
        } else if (IsXmpSection(Sec) && BlankXmpGps(Sec)) {
            Changed = 1;
        }
    }
    return Changed;
}

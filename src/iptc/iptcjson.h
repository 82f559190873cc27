// The IPTC data sets of a Photoshop APP13 segment under ExifTool's key
// names, for the JSON output.
#ifndef TARVO_IPTCJSON_H
#define TARVO_IPTCJSON_H

#include "json.h"

// What a segment's Photoshop resources hold besides the IPTC data sets:
// others that readers take values from (an Exif block, an XMP packet, a
// second IPTC block), and whether the data sets could be read to their end.
struct IptcJsonFacts {
    int IptcBlocks;
    int HasExif;
    int HasXmp;
    int Damaged;
};
// Data is the stored segment, from its two length bytes on (Size bytes).
void IptcJsonFactsOf(const unsigned char *Data, unsigned Size, IptcJsonFacts *Facts);
// Writes the data sets of the application record that the report lists,
// each known one under its key: the repeatable ones (Keywords, By-line, ...)
// as a list when there is more than one, the others only when they occur
// once. Text goes out when it is plain ASCII, or UTF-8 where the envelope
// record says so. Nothing when the segment is damaged or holds more than
// one IPTC block.
void EmitIptcJson(JsonObject *J, const unsigned char *Data, unsigned Size);

#endif

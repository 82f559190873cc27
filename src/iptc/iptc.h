// IPTC data sets of a Photoshop APP13 segment.
#ifndef TARVO_IPTC_H
#define TARVO_IPTC_H

#include "common.h"
#include "moment.h"

// IPTC listing (iptc.cpp).
void show_IPTC(unsigned char *Data, unsigned int itemlen);

// Photoshop image resources (iptc.cpp). Data is the stored APP13 segment
// (from its two length bytes on), Size its bytes. 1 with the place of the
// data of the first resource of that id, 0 when the segment is not a
// Photoshop one or holds none, -1 when a resource runs past the segment.
#define IPTC_RESOURCE_ID   0x0404   // the IPTC-NAA data sets
#define IPTC_DIGEST_ID     0x0425   // MD5 of those data sets
int FindPhotoshopResource(const unsigned char *Data, unsigned Size, unsigned ResourceId, unsigned *DataOff,
                          unsigned *DataLen);

// IPTC moments (iptcdates.cpp): DateCreated with TimeCreated and
// DigitalCreationDate with DigitalCreationTime, each pair one moment.
//
// Moves both pairs of the segment in place as Edit says (the texts keep
// their length; a time's zone is kept, or set to Edit.Zone where the time
// has one). When the segment's IPTC digest matched the data sets before,
// it is made to match after. Returns 1 when a byte changed, 0 when none
// did, MomentRefused (nothing changed) when a new moment cannot be
// written.
int EditIptcMoments(unsigned char *Data, unsigned Size, const MomentEdit &Edit);
// The moment DateCreated with TimeCreated give, as Exif text (a missing or
// unreadable time reads 00:00:00). 1 when the segment has a readable
// DateCreated.
int IptcCaptureMoment(const unsigned char *Data, unsigned Size, char Moment[20]);

#endif

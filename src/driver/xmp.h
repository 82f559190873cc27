// The standard XMP packet of an APP1 segment: its dates, its GPS position
// and the moment of the taking it gives. Extended XMP (the packet's
// continuation in further segments) is not read or changed.
#ifndef TARVO_XMP_H
#define TARVO_XMP_H

#include "moment.h"

#include <cstddef>
#include <string>

struct JpegSection;

// An APP1 section that holds the standard XMP packet.
int IsXmpSection(const JpegSection *Sec);

// The packet text itself. The dates are xmp:CreateDate, xmp:ModifyDate,
// exif:DateTimeOriginal, exif:DateTimeDigitized, photoshop:DateCreated and
// tiff:DateTime, as attributes or as elements, each
// "YYYY[-MM[-DD[Thh:mm[:ss[.fraction]][zone]]]]" (also in the Exif form
// "YYYY:MM:DD hh:mm:ss" some editors wrote), each kept in its form.
//
// Moves every date as Edit says, in its own form: the fields it has are
// written anew (seconds added when a moment gets them), its fraction is
// kept, and its zone kept or, where it has a time, replaced by Edit.Zone
// (appended when it has none). Returns 1 when the text changed, 0 when not,
// MomentRefused (Packet unchanged) when a new moment cannot be written.
int EditXmpPacketMoments(std::string &Packet, const MomentEdit &Edit);
// Overwrites every exif:GPS* property (attribute or element) with blanks;
// the text keeps its length. 1 when any was found.
int BlankXmpPacketGps(std::string &Packet);
// The moment of the taking, exif:DateTimeOriginal or else
// photoshop:DateCreated, as Exif text (missing fields read 01 and
// 00:00:00). 1 when found.
int XmpPacketCaptureMoment(const std::string &Packet, char Moment[20]);
// Brings an edited packet back to OldSize bytes where its padding (the
// blanks before the closing "<?xpacket end") allows; a longer packet keeps
// what it cannot give up.
void FitXmpPacket(std::string &Packet, size_t OldSize);

// The same on the section, whose data is replaced when the packet changes
// its size. EditXmpMoments returns MomentRefused (the section unchanged)
// also when the packet would no longer fit in a segment.
int EditXmpMoments(JpegSection *Sec, const MomentEdit &Edit);
int BlankXmpGps(JpegSection *Sec);
int XmpCaptureMoment(const JpegSection *Sec, char Moment[20]);

#endif

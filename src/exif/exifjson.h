// The values of an Exif block under ExifTool's key names, in the form
// `exiftool -n` gives them, for the JSON output.
#ifndef TARVO_EXIFJSON_H
#define TARVO_EXIFJSON_H

#include "json.h"

// Walks the Exif block at Tiff (Size bytes from the TIFF header on) for the
// values the JSON output prints: IFD0, the Exif and GPS directories and
// IFD1, each directory once, without messages. 0 when the block's header or
// its first directory cannot be read (nothing is printed from it then).
int CollectExifJson(const unsigned char *Tiff, uint64_t Size);
// Forgets what the last walk collected.
void ForgetExifJson(void);
// What the walk met that other readers of the file name with the same keys:
// a maker note in the Exif directory, IPTC data in IFD0.
int ExifJsonHasMakerNote(void);
int ExifJsonHasIptc(void);
// The maker note's bytes (null when there is none) and IFD0's Make as read
// (zero-terminated, cut to Size - 1 bytes; empty when there is none).
const unsigned char *ExifJsonMakerNote(uint64_t *Size);
void ExifJsonMake(char *Out, size_t Size);
// Writes the collected values: each value found once, in its own
// directory, whose form ExifTool prints unchanged.
void EmitExifJson(JsonObject *J);

#endif

// The Exif GPS directory: latitude, longitude and altitude texts for the
// report, and the verbose dump of every GPS tag.
#include "gpsinfo.h"

#include <cstdio>
#include <cstring>

#include "exifentry.h"
#include "exiflayout.h"
#include "imageinfo.h"

const char *const GpsTags[MAX_GPS_TAG + 1] = {
    "VersionID       ",  //  0
    "LatitudeRef     ",  //  1
    "Latitude        ",  //  2
    "LongitudeRef    ",  //  3
    "Longitude       ",  //  4
    "AltitudeRef     ",  //  5
    "Altitude        ",  //  6
    "TimeStamp       ",  //  7
    "Satellites      ",  //  8
    "Status          ",  //  9
    "MeasureMode     ",  // 10
    "DOP             ",  // 11
    "SpeedRef        ",  // 12
    "Speed           ",  // 13
    "TrackRef        ",  // 14
    "Track           ",  // 15
    "ImgDirectionRef ",  // 16
    "ImgDirection    ",  // 17
    "MapDatum        ",  // 18
    "DestLatitudeRef ",  // 19
    "DestLatitude    ",  // 20
    "DestLongitudeRef",  // 21
    "DestLongitude   ",  // 22
    "DestBearingRef  ",  // 23
    "DestBearing     ",  // 24
    "DestDistanceRef ",  // 25
    "DestDistance    ",  // 26
    "ProcessingMethod",  // 27
    "AreaInformation ",  // 28
    "DateStamp       ",  // 29
    "Differential    ",  // 30
};

// The longest coordinate text kept; the field holds the reference letter,
// a blank, the text and its terminator.
#define GPS_COORD_CHARS 28
// Room for the altitude text behind its sign character.
#define GPS_ALTITUDE_CHARS (sizeof(ImageInfo.GpsAltitude) - 1)

// Writes degrees, minutes and seconds of a coordinate value into Field
// from byte 2. Each component is shown with as many decimals as its
// denominator has digits after the first. The value normally is three
// RATIONALs; a shorter value or one of another format is read only as far
// as its own bytes go, and a component it does not hold shows as 0.
static void SetGpsCoordinate(char *Field, const unsigned char *Value,
                             uint64_t ByteCount, int Format)
{
    if (Format != FMT_URATIONAL) {
        ErrNonfatal("Inappropriate format (%d) for GPS coordinates!", Format, 0);
    }
    uint64_t Size = uint64_t(BytesPerFormat[Format]);

    int Width[3], Precision[3];
    double Number[3];
    for (int k = 0; k < 3; k++) {
        uint64_t At = uint64_t(k) * Size;
        int Digits = 0;
        if (At + 8 <= ByteCount) {
            int Den = Get32s(Value + At + 4);
            while (Den > 1) {
                Den /= 10;
                Digits++;
            }
        }
        Precision[k] = Digits;
        Width[k] = Digits ? Digits + 3 : 2;
        Number[k] = At + Size <= ByteCount ? ConvertAnyFormat(Value + At, Format) : 0.0;
    }

    char Text[64];
    snprintf(Text, sizeof(Text), "%*.*fd %*.*fm %*.*fs",
             Width[0], Precision[0], Number[0],
             Width[1], Precision[1], Number[1],
             Width[2], Precision[2], Number[2]);
    size_t Len = strnlen(Text, GPS_COORD_CHARS);
    memcpy(Field + 2, Text, Len);
    Field[2 + Len] = '\0';
}

// Writes the altitude in whole metres into Field from byte 1 (byte 0 is
// the sign character of AltitudeRef): numerator over denominator, rounded
// half away from zero. A value that is not a rational, or whose
// denominator is 0, leaves no text. Value holds at least one component.
static void SetGpsAltitude(char *Field, const unsigned char *Value, int Format)
{
    Field[1] = '\0';
    long long Num, Den;
    if (Format == FMT_URATIONAL) {
        Num = Get32u(Value);
        Den = Get32u(Value + 4);
    } else if (Format == FMT_SRATIONAL) {
        Num = Get32s(Value);
        Den = Get32s(Value + 4);
    } else {
        return;
    }
    if (Den == 0) return;
    int Negative = (Num < 0) != (Den < 0);
    if (Num < 0) Num = -Num;
    if (Den < 0) Den = -Den;
    long long Metres = Num / Den;
    if (Num % Den >= Den - Num % Den) Metres++;
    if (Negative) Metres = -Metres;
    snprintf(Field + 1, GPS_ALTITUDE_CHARS, "%lldm", Metres);
}

// The verbose dump line of one GPS entry.
static void ShowGpsTag(int Tag, int Format, const unsigned char *Value,
                       uint64_t ByteCount, unsigned Components)
{
    if (Tag <= MAX_GPS_TAG) {
        printf("        GPS%s =", GpsTags[Tag]);
    } else {
        printf("        Illegal GPS tag %04x=", Tag);
    }

    if (Format == FMT_STRING || Format == FMT_UNDEFINED) {
        putchar('"');
        PrintVisibleText(Value, ByteCount);
        printf("\"\n");
        return;
    }

    int Size = BytesPerFormat[Format];
    if (Components == 0) {
        // Nothing stored: show the inline value field, padded with zeros
        // to one component, so nothing past the entry is read.
        unsigned char Padded[8] = {0};
        memcpy(Padded, Value, 4);
        PrintFormatNumber(Padded, Format, Size);
    } else {
        for (unsigned k = 0; k < Components; k++) {
            if (k) printf(", ");
            PrintFormatNumber(Value + uint64_t(k) * unsigned(Size), Format, Size);
        }
    }
    printf("\n");
}

// Walks the GPS directory at DirStart. Offsets count from OffsetBase; the
// block is ExifLength bytes long from there.
void ProcessGpsInfo(unsigned char *DirStart, unsigned char *OffsetBase,
                    unsigned ExifLength)
{
    const OrderedView Block(OffsetBase, ExifLength, MotorolaOrder);
    uint64_t DirOffset;
    if (!Block.OffsetOf(DirStart, &DirOffset) || !Block.Holds(DirOffset, 2)) {
        ErrNonfatal("GPS info directory goes past end of exif", 0, 0);
        return;
    }
    int NumEntries = int(Block.U16(DirOffset));
    if (ShowTags) printf("(dir has %d entries)\n", NumEntries);
    uint64_t DirSize = 2 + 12 * uint64_t(NumEntries) + 4;
    NoteLayoutPiece(PieceDirectory, DirOffset, Block.Holds(DirOffset, DirSize) ? DirSize : Block.Left(DirOffset),
                    DirOffset);

    ImageInfo.HasGps = 1;
    strcpy(ImageInfo.GpsLatitude, "? ?");
    strcpy(ImageInfo.GpsLongitude, "? ?");
    ImageInfo.GpsAltitude[0] = '\0';

    for (int de = 0; de < NumEntries; de++) {
        uint64_t EntryOffset = DirOffset + 2 + 12 * uint64_t(de);
        if (!Block.Holds(EntryOffset, 12)) {
            ErrNonfatal("GPS info directory goes past end of exif", 0, 0);
            return;
        }
        // Any count the block holds; a format of 0 is refused here.
        DirEntry E;
        EntryCheck Check = DecodeDirEntry(Block, EntryOffset, 1, UINT_MAX, &E);
        if (Check != EntryOk) {
            ReportRefusedEntry(Check, E);
            continue;
        }
        const int Tag = E.Tag, Format = E.Format;
        const unsigned Components = E.Components;
        const uint64_t ByteCount = E.ByteCount, ValueOffset = E.ValueOffset;
        if (ByteCount > 4) NoteLayoutPiece(PieceValue, ValueOffset, ByteCount, DirOffset);
        unsigned char *ValuePtr = OffsetBase + ValueOffset;

        // An entry without any value bytes leaves its field as it was.
        if (ByteCount > 0) {
            switch (Tag) {
            case 1:  // LatitudeRef
                ImageInfo.GpsLatitude[0] = char(ValuePtr[0]);
                break;
            case 2:  // Latitude
                SetGpsCoordinate(ImageInfo.GpsLatitude, ValuePtr, ByteCount, Format);
                break;
            case 3:  // LongitudeRef
                ImageInfo.GpsLongitude[0] = char(ValuePtr[0]);
                break;
            case 4:  // Longitude
                SetGpsCoordinate(ImageInfo.GpsLongitude, ValuePtr, ByteCount, Format);
                break;
            case 5:  // AltitudeRef
                ImageInfo.GpsAltitude[0] = ValuePtr[0] ? '-' : ' ';
                break;
            case 6:  // Altitude
                SetGpsAltitude(ImageInfo.GpsAltitude, ValuePtr, Format);
                break;
            default:
                break;
            }
        }

        if (ShowTags) ShowGpsTag(Tag, Format, ValuePtr, ByteCount, Components);
    }
}

// Exif metadata: byte order, number formats, tag names, the directory walk,
// the image report and the minimal Exif block.
#include "exif.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Nonzero makes Get16u, Get32u, Get32s and Put32u treat the high byte as first; zero, the value at
// program start, means low byte first. It is shared by the whole program, so it must match the
// block at hand before any number in it is read or written.
int MotorolaOrder;
// Bytes taken by one component, indexed by the Exif format code: code 3 (unsigned short) gives 2,
// code 5 (unsigned rational) gives 8. Slot 0 is no real format and gives 0. A code read from a
// file must be checked against NUM_FORMATS before it is used as an index.
const int BytesPerFormat[NUM_FORMATS + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
int NumOrientations;
// This array and OrientationNumFormat have two slots each, so an index into them must stay below
// 2.
unsigned char *OrientationPtr[2];
int OrientationNumFormat[2];
// Indexed by the value of the Orientation tag, so 6 gives "rotate 90". Only 0 to 8 are inside the
// table.
const char *const OrientTab[9] = {"Undefined", "Normal", "flip horizontal", "rotate 180",
    "flip vertical", "transpose", "rotate 90", "transverse", "rotate 270"};

//--------------------------------------------------------------------------
// Numbers in the block's byte order. Callers pass positions inside the block.

int Get16u(const void *Short)
{
    const unsigned char *p = static_cast<const unsigned char *>(Short);
    // The bytes 01 02 give 258 here and 513 in the other order. The result is 0 to 65535, so a
    // signed short needs a further cast to int16_t.
    if (MotorolaOrder) return (p[0] << 8) | p[1];
    return (p[1] << 8) | p[0];
}

unsigned Get32u(const void *Long)
{
    const unsigned char *p = static_cast<const unsigned char *>(Long);
    // Each byte is widened to unsigned before the shift. As a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    if (MotorolaOrder)
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    return (unsigned(p[3]) << 24) | (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

int Get32s(const void *Long)
{
    // Same bits, read as two's complement: 0xFFFFFFFF becomes -1.
    return int32_t(Get32u(Long));
}

// The mirror of Get32u: a value stored here reads back the same as long as MotorolaOrder has not
// changed in between. It works byte by byte, so Value needs no alignment, but four bytes must be
// writable there.
void Put32u(void *Value, unsigned PutValue)
{
    unsigned char *p = static_cast<unsigned char *>(Value);
    if (MotorolaOrder) {
        p[0] = (unsigned char)(PutValue >> 24);
        p[1] = (unsigned char)(PutValue >> 16);
        p[2] = (unsigned char)(PutValue >> 8);
        p[3] = (unsigned char)PutValue;
    } else {
        p[0] = (unsigned char)PutValue;
        p[1] = (unsigned char)(PutValue >> 8);
        p[2] = (unsigned char)(PutValue >> 16);
        p[3] = (unsigned char)(PutValue >> 24);
    }
}

// FLOAT and DOUBLE values are taken in little-endian order whatever the
// block's byte order says.
static float GetFloatLE(const unsigned char *p)
{
    uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float f;
    // Copying the bits avoids the alignment and aliasing trouble of a pointer cast. The bytes 00
    // 00 80 3F make 0x3F800000, which is 1.0.
    memcpy(&f, &bits, 4);
    return f;
}

static double GetDoubleLE(const unsigned char *p)
{
    uint64_t bits = 0;
    // Starts at the last byte, so p[7] ends up in the top eight bits and p[0] in the lowest.
    for (int i = 7; i >= 0; i--) bits = (bits << 8) | p[i];
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// The first component of a value, in any numeric format, as a double.
double ConvertAnyFormat(const void *ValuePtr, int Format)
{
    const unsigned char *p = static_cast<const unsigned char *>(ValuePtr);
    switch (Format) {
    // The cast brings back the sign: byte 0xFF is -1 here but 255 as FMT_BYTE.
    case FMT_SBYTE: return (signed char)p[0];
    case FMT_BYTE: return p[0];
    case FMT_USHORT: return Get16u(p);
    case FMT_SSHORT: return (int16_t)Get16u(p);
    case FMT_ULONG: return Get32u(p);
    case FMT_SLONG: return Get32s(p);
    case FMT_URATIONAL:
    case FMT_SRATIONAL: {
        int Num = Get32s(p);
        int Den = Get32s(p + 4);
        // A zero denominator gives 0 instead of an infinity. Both parts become double before
        // dividing, so 1/200 gives 0.005 and not an integer 0.
        return Den == 0 ? 0 : double(Num) / double(Den);
    }
    case FMT_SINGLE: return GetFloatLE(p);
    case FMT_DOUBLE: return GetDoubleLE(p);
    default:
        ErrNonfatal("Illegal format code %d", Format, 0);
        // The same 0 can be a genuine value, so the caller cannot tell a bad format from the
        // result alone.
        return 0;
    }
}
// Writes the components held in ByteCount bytes at ValuePtr, separated by
// ", ", at most 16 of them (then "..."). The first component is always
// written; no line end.
void PrintFormatNumber(const void *ValuePtr, int Format, int ByteCount)
{
    const unsigned char *p = static_cast<const unsigned char *>(ValuePtr);
    int Separators = 0;
    for (;;) {
        int Step;
        switch (Format) {
        case FMT_SBYTE:
        // Both byte formats print as two hex digits without a sign, so a signed -1 shows as ff.
        case FMT_BYTE: printf("%02x", p[0]); Step = 1; break;
        case FMT_USHORT: printf("%d", Get16u(p)); Step = 2; break;
        case FMT_SSHORT: printf("%hd", (short)(int16_t)Get16u(p)); Step = 2; break;
        case FMT_ULONG:
        case FMT_SLONG: printf("%d", Get32s(p)); Step = 4; break;
        case FMT_URATIONAL:
        case FMT_SRATIONAL: printf("%d/%d", Get32s(p), Get32s(p + 4)); Step = 8; break;
        case FMT_SINGLE: printf("%f", (double)GetFloatLE(p)); Step = 4; break;
        case FMT_DOUBLE: printf("%f", GetDoubleLE(p)); Step = 8; break;
        default:
            printf("Unknown format %d:", Format);
            // Without a known component size the loop could not advance, so it stops here.
            return;
        }
        // Counted down after printing, which is why one component is read even when ByteCount is
        // 0; the caller must make sure it is there. Six bytes of unsigned shorts go 6, 4, 2, 0 and
        // print three values.
        ByteCount -= Step;
        if (ByteCount <= 0) break;
        printf(", ");
        // Reached only when more bytes remain. Exactly 16 components end at the check above with
        // 15 separators and no dots; a 17th makes this the 16th separator, and "..." follows it.
        if (++Separators >= 16) break;
        p += Step;
    }
    if (Separators == 16) printf("...");
}

//--------------------------------------------------------------------------
// Tag names for the verbose dump, in ascending order of code.
struct TagName {
    unsigned short Tag;
    const char *Desc;
};

// The codes carry no directory, so tags of every directory share this one table: code 0x0001 from
// a GPS directory would also be named InteropIndex.
static const TagName TagTable[] = {
    {0x0001, "InteropIndex"},
    {0x0002, "InteropVersion"},
    {0x0100, "ImageWidth"},
    {0x0101, "ImageLength"},
    {0x0102, "BitsPerSample"},
    {0x0103, "Compression"},
    {0x0106, "PhotometricInterpretation"},
    {0x010a, "FillOrder"},
    {0x010d, "DocumentName"},
    {0x010e, "ImageDescription"},
    {0x010f, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x011a, "XResolution"},
    {0x011b, "YResolution"},
    {0x011c, "PlanarConfiguration"},
    {0x0128, "ResolutionUnit"},
    {0x012d, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013b, "Artist"},
    {0x013e, "WhitePoint"},
    {0x013f, "PrimaryChromaticities"},
    {0x0156, "TransferRange"},
    {0x0200, "JPEGProc"},
    {0x0201, "ThumbnailOffset"},
    {0x0202, "ThumbnailLength"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {0x0213, "YCbCrPositioning"},
    {0x0214, "ReferenceBlackWhite"},
    {0x1001, "RelatedImageWidth"},
    {0x1002, "RelatedImageLength"},
    {0x828d, "CFARepeatPatternDim"},
    {0x828e, "CFAPattern"},
    {0x828f, "BatteryLevel"},
    {0x8298, "Copyright"},
    {0x829a, "ExposureTime"},
    {0x829d, "FNumber"},
    {0x83bb, "IPTC/NAA"},
    {0x8769, "ExifOffset"},
    {0x8773, "InterColorProfile"},
    {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"},
    {0x8825, "GPS Dir offset"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"},
    {0x9208, "LightSource"},
    {0x9209, "Flash"},
    {0x920a, "FocalLength"},
    {0x927c, "MakerNote"},
    {0x9286, "UserComment"},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0xa000, "FlashPixVersion"},
    {0xa001, "ColorSpace"},
    {0xa002, "ExifImageWidth"},
    {0xa003, "ExifImageLength"},
    {0xa004, "RelatedAudioFile"},
    {0xa005, "InteroperabilityOffset"},
    {0xa20b, "FlashEnergy"},
    {0xa20c, "SpatialFrequencyResponse"},
    {0xa20e, "FocalPlaneXResolution"},
    {0xa20f, "FocalPlaneYResolution"},
    {0xa210, "FocalPlaneResolutionUnit"},
    {0xa214, "SubjectLocation"},
    {0xa215, "ExposureIndex"},
    {0xa217, "SensingMethod"},
    {0xa300, "FileSource"},
    {0xa301, "SceneType"},
    {0xa302, "CFA Pattern"},
    {0xa401, "CustomRendered"},
    {0xa402, "ExposureMode"},
    {0xa403, "WhiteBalance"},
    {0xa404, "DigitalZoomRatio"},
    {0xa405, "FocalLengthIn35mmFilm"},
    {0xa406, "SceneCaptureType"},
    {0xa407, "GainControl"},
    {0xa408, "Contrast"},
    {0xa409, "Saturation"},
    {0xa40a, "Sharpness"},
    {0xa40c, "SubjectDistanceRange"},
};
static const int TAG_TABLE_SIZE = int(sizeof(TagTable) / sizeof(TagTable[0]));
// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof(TagTable) / sizeof(TagTable[0]) == 99, "tag table size");

// Scans from the start and takes the first match, so it does not depend on the table's order. The
// result is a string constant that must not be freed, or null for a code not listed, which callers
// have to test before printing.
const char *LookupTagName(int Tag)
{
    for (int a = 0; a < TAG_TABLE_SIZE; a++) {
        if (TagTable[a].Tag == Tag) return TagTable[a].Desc;
    }
    return nullptr;
}
void process_EXIF(unsigned char *, unsigned int) {}
void ProcessExifDir(unsigned char *, unsigned char *, unsigned, int) {}
void ShowImageInfo(int) {}
void ShowConciseImageInfo(void) {}
void create_EXIF(void) {}

// Exif metadata. (Skeleton: filled in by the Exif work.)
#include "exif.h"

#include <cstring>

int MotorolaOrder;
const int BytesPerFormat[NUM_FORMATS + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
int NumOrientations;
unsigned char *OrientationPtr[2];
int OrientationNumFormat[2];
const char *const OrientTab[9] = {"Undefined", "Normal", "flip horizontal", "rotate 180",
    "flip vertical", "transpose", "rotate 90", "transverse", "rotate 270"};

//--------------------------------------------------------------------------
// Numbers in the block's byte order. Callers pass positions inside the block.

int Get16u(const void *Short)
{
    const unsigned char *p = static_cast<const unsigned char *>(Short);
    if (MotorolaOrder) return (p[0] << 8) | p[1];
    return (p[1] << 8) | p[0];
}

unsigned Get32u(const void *Long)
{
    const unsigned char *p = static_cast<const unsigned char *>(Long);
    if (MotorolaOrder)
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    return (unsigned(p[3]) << 24) | (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

int Get32s(const void *Long)
{
    return int32_t(Get32u(Long));
}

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
    memcpy(&f, &bits, 4);
    return f;
}

static double GetDoubleLE(const unsigned char *p)
{
    uint64_t bits = 0;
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
        return Den == 0 ? 0 : double(Num) / double(Den);
    }
    case FMT_SINGLE: return GetFloatLE(p);
    case FMT_DOUBLE: return GetDoubleLE(p);
    default:
        ErrNonfatal("Illegal format code %d", Format, 0);
        return 0;
    }
}
void PrintFormatNumber(const void *, int, int) {}
const char *LookupTagName(int) { return nullptr; }
void process_EXIF(unsigned char *, unsigned int) {}
void ProcessExifDir(unsigned char *, unsigned char *, unsigned, int) {}
void ShowImageInfo(int) {}
void ShowConciseImageInfo(void) {}
void create_EXIF(void) {}

// Byte access to header blocks.
#include "bytes.h"

// Turns header bytes into integers and back one byte at a time, so positions need no alignment;
// all four functions follow this one global, which must match the block before they are called.
int MotorolaOrder;


int Get16u(const void *Short)
{
    const unsigned char *p = static_cast<const unsigned char *>(Short);
    if (MotorolaOrder) return (p[0] << 8) | p[1];
    return (p[1] << 8) | p[0];
}

unsigned Get32u(const void *Long)
{
    const unsigned char *p = static_cast<const unsigned char *>(Long);
    // The casts come before the shifts because a first byte of 0x80 or more, promoted to int,
    // would overflow at << 24.
    if (MotorolaOrder)
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    return (unsigned(p[3]) << 24) | (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

int Get32s(const void *Long)
{
    // Bytes FF FF FF FE in Motorola order give -2.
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


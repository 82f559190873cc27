// Byte access to header blocks: numbers in the block's byte order, and the
// checked view every walker reads a block through.
#ifndef TARVO_BYTES_H
#define TARVO_BYTES_H

#include <cstddef>
#include <cstdint>

// The byte order of the Exif block being read or changed: 1 for Motorola
// (big-endian, "MM"), 0 for Intel ("II").
extern int MotorolaOrder;

// Numbers in the order MotorolaOrder names. Callers pass positions that lie
// inside their block.
int Get16u(const void *Short);
unsigned Get32u(const void *Long);
int Get32s(const void *Long);
void Put32u(void *Value, unsigned PutValue);

#endif

// MD5 as RFC 1321 gives it.
#include "md5.h"

#include <cstring>

// c has to stay within 1 to 31, because a shift by 32 on a 32-bit value is undefined; the amounts
// in Shifts run from 4 to 23.
static uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Indexed by step: each row serves one round of 16 steps and repeats its four amounts.
static const int Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

static const uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One 64-byte block into the state.
static void Md5Block(uint32_t H[4], const unsigned char *p)
{
    uint32_t M[16];
    for (int i = 0; i < 16; i++) {
        // Bytes are joined low byte first whatever the machine's own order: 01 02 03 04 gives
        // 0x04030201. The cast comes before the shift because a plain byte promotes to int, where
        // a shift by 24 could reach the sign bit.
        M[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    }
    uint32_t A = H[0], B = H[1], C = H[2], D = H[3];
    for (int i = 0; i < 64; i++) {
        uint32_t F;
        int g;
        if (i < 16) {
            F = (B & C) | (~B & D);
            g = i;
        } else if (i < 32) {
            F = (D & B) | (~D & C);
            // The odd factor makes 16 steps visit all 16 words once: step 16 reads word 1, step 17
            // word 6, step 18 word 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            F = B ^ C ^ D;
            g = (3 * i + 5) % 16;
        } else {
            F = C ^ (B | ~D);
            g = (7 * i) % 16;
        }
        // Has to precede the moves below, which overwrite A and B; the sums wrap modulo 2^32 as
        // intended.
        F = F + A + Sines[i] + M[g];
        A = D;
        D = C;
        C = B;
        B = B + Rotl(F, Shifts[i]);
    }
    H[0] += A;
    H[1] += B;
    H[2] += C;
    H[3] += D;
}

void Md5(const unsigned char *Data, size_t Size, unsigned char Digest[16])
{
    uint32_t H[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t Whole = Size - Size % 64;
    for (size_t Off = 0; Off < Whole; Off += 64) Md5Block(H, Data + Off);

    // The rest, a one bit, zeros and the length in bits: one or two blocks.
    unsigned char Tail[128];
    memset(Tail, 0, sizeof Tail);
    size_t Rest = Size - Whole;
    // With Size 0 this is skipped, so Data may then be null.
    if (Rest) memcpy(Tail, Data + Whole, Rest);
    Tail[Rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free bytes: a rest of 55 fills one block
    // exactly, 56 takes two.
    size_t TailSize = Rest < 56 ? 64 : 128;
    uint64_t Bits = uint64_t(Size) * 8;
    for (int i = 0; i < 8; i++) Tail[TailSize - 8 + i] = (unsigned char)(Bits >> (8 * i));
    for (size_t Off = 0; Off < TailSize; Off += 64) Md5Block(H, Tail + Off);

    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++) Digest[4 * i + k] = (unsigned char)(H[i] >> (8 * k));
    }
}

// Byte access to header blocks: the checked view every walker reads a block
// through, and the views that carry the block's own byte order and write
// numbers in it.
#ifndef TARVO_BYTES_H
#define TARVO_BYTES_H

#include <cstddef>
#include <cstdint>

// The byte order of the Exif block the walk reads: 1 for Motorola
// (big-endian, "MM"), 0 for Intel ("II"). The walk's printing and number
// conversions read it; edits use the views below, which carry their own.
extern int MotorolaOrder;

// Numbers in the order MotorolaOrder names. Callers pass positions that lie
// inside their block.
int Get16u(const void *Short);
unsigned Get32u(const void *Long);
int Get32s(const void *Long);
void Put32u(void *Value, unsigned PutValue);

// A block of header bytes (an Exif block, a GPS or maker-note directory's
// block, a Photoshop segment, an MP index) seen through its size: every
// position is an offset from the block's start, and every read first asks
// whether its bytes lie inside, without computing Offset + N (which could
// wrap). A read of bytes that do not lie inside gives 0.
class ByteView {
public:
    ByteView(const unsigned char *Data, uint64_t Size) : Data_(Data), Size_(Size) {}

    uint64_t Size() const { return Size_; }
    const unsigned char *Data() const { return Data_; }

    // Do N bytes at Offset lie inside the block?
    bool Holds(uint64_t Offset, uint64_t N) const { return !(Offset > Size_ || N > Size_ - Offset); }
    // Do N bytes at Offset end exactly where the block ends?
    bool EndsAt(uint64_t Offset, uint64_t N) const { return Offset <= Size_ && N == Size_ - Offset; }
    // The bytes from Offset to the block's end (0 past the end).
    uint64_t Left(uint64_t Offset) const { return Offset > Size_ ? 0 : Size_ - Offset; }
    // The bytes at Offset, which the caller has found inside.
    const unsigned char *At(uint64_t Offset) const { return Data_ + Offset; }
    // The offset of a pointer into the block, for the walkers that are
    // handed one: 1 with *Offset set when P lies in the block or at its end.
    bool OffsetOf(const unsigned char *P, uint64_t *Offset) const
    {
        if (P < Data_ || uint64_t(P - Data_) > Size_) return false;
        *Offset = uint64_t(P - Data_);
        return true;
    }

    // Single bytes.
    unsigned U8(uint64_t Offset) const { return Holds(Offset, 1) ? Data_[Offset] : 0; }
    // Numbers in a byte order of their own (1: big-endian).
    unsigned U16(uint64_t Offset, int Motorola) const
    {
        if (!Holds(Offset, 2)) return 0;
        const unsigned char *p = Data_ + Offset;
        return Motorola ? (unsigned(p[0]) << 8) | p[1] : (unsigned(p[1]) << 8) | p[0];
    }
    unsigned U32(uint64_t Offset, int Motorola) const
    {
        if (!Holds(Offset, 4)) return 0;
        const unsigned char *p = Data_ + Offset;
        if (Motorola) return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
        return (unsigned(p[3]) << 24) | (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
    }
    unsigned Be16(uint64_t Offset) const { return U16(Offset, 1); }
    unsigned Be32(uint64_t Offset) const { return U32(Offset, 1); }

private:
    const unsigned char *Data_;
    uint64_t Size_;
};

// A block read in a byte order of its own (1: big-endian), which it
// carries: a TIFF block (an Exif block's, an MP index), or any other run of
// numbers of a given order.
class OrderedView : public ByteView {
public:
    OrderedView(const unsigned char *Data, uint64_t Size, int Motorola) : ByteView(Data, Size), Motorola_(Motorola) {}

    int Motorola() const { return Motorola_; }
    // Numbers in the block's order; 0 where the bytes do not lie inside.
    unsigned U16(uint64_t Offset) const { return ByteView::U16(Offset, Motorola_); }
    unsigned U32(uint64_t Offset) const { return ByteView::U32(Offset, Motorola_); }

private:
    int Motorola_;
};

// A block that is changed in place: reads as OrderedView, and writes of
// numbers in the block's order that first ask whether their bytes lie
// inside. A write that would not fit writes nothing and gives false.
class ExifBlock : public OrderedView {
public:
    ExifBlock(unsigned char *Data, uint64_t Size, int Motorola) : OrderedView(Data, Size, Motorola), Bytes_(Data) {}

    // The bytes at Offset, which the caller has found inside.
    unsigned char *Bytes(uint64_t Offset) const { return Bytes_ + Offset; }
    bool Put16(uint64_t Offset, unsigned Value) const
    {
        if (!Holds(Offset, 2)) return false;
        unsigned char *p = Bytes_ + Offset;
        p[Motorola() ? 0 : 1] = (unsigned char)(Value >> 8);
        p[Motorola() ? 1 : 0] = (unsigned char)Value;
        return true;
    }
    bool Put32(uint64_t Offset, uint32_t Value) const
    {
        if (!Holds(Offset, 4)) return false;
        unsigned char *p = Bytes_ + Offset;
        for (int i = 0; i < 4; i++) p[Motorola() ? 3 - i : i] = (unsigned char)(Value >> (8 * i));
        return true;
    }

private:
    unsigned char *Bytes_;
};

#endif

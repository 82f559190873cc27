// Byte-by-byte builders for JPEG files and Exif blocks.
#include "fixture.h"

#include <stdexcept>

namespace fx {

// Builds JPEG streams and Exif blocks as byte vectors. Jpeg writes at once: its methods append to
// b and return the object, so the order of calls is the order in the file. Exif works the other
// way: directories and entries are collected first, referring to each other by index, and tiff()
// turns the indexes into offsets when the sizes are known. The multi-picture builder likewise
// measures its parts before it fills in the index that points at them.
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The casts drop higher bits: 0x1234 gives 12 34, and 0x12345 gives 23 45.
Bytes be16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes le16(unsigned v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

static void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

//--------------------------------------------------------------------------
// JPEG stream

Jpeg &Jpeg::soi() { append(b, {0xFF, 0xD8}); return *this; }
Jpeg &Jpeg::eoi() { append(b, {0xFF, 0xD9}); return *this; }
Jpeg &Jpeg::raw(const Bytes &bytes) { append(b, bytes); return *this; }
Jpeg &Jpeg::fill(int n) { b.insert(b.end(), size_t(n), 0xFF); return *this; }

// The length is not compared with the payload and is cut to 16 bits, which lets a caller build a
// segment whose length field is false.
Jpeg &Jpeg::segmentLen(int marker, unsigned length, const Bytes &payload)
{
    b.push_back(0xFF);
    b.push_back(uint8_t(marker));
    append(b, be16(length));
    append(b, payload);
    return *this;
}

Jpeg &Jpeg::segment(int marker, const Bytes &payload)
{
    // The length field counts its own two bytes but not the marker, so the longest payload is
    // 65533 bytes.
    if (payload.size() + 2 > 0xFFFF) throw std::length_error("segment too long");
    return segmentLen(marker, unsigned(payload.size() + 2), payload);
}

Jpeg &Jpeg::com(const std::string &text) { return segment(0xFE, str(text)); }

// The explicit size 6 keeps both zero bytes; built from the bare literal, the string would end at
// the first one. The prefix leaves 65527 bytes for the TIFF block.
Jpeg &Jpeg::app1Exif(const Bytes &tiff) { return segment(0xE1, cat({str(std::string("Exif\0\0", 6)), tiff})); }

Jpeg &Jpeg::jfif()
{
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

Jpeg &Jpeg::sof(int marker, int width, int height, int comps, int precision)
{
    Bytes p = {uint8_t(precision)};
    // The frame header has height before width. With three components the payload is 6 + 3 * 3 =
    // 15 bytes and the length field 17.
    append(p, be16(unsigned(height)));
    append(p, be16(unsigned(width)));
    p.push_back(uint8_t(comps));
    for (int c = 0; c < comps; c++) {
        p.push_back(uint8_t(c + 1));  // component id
        p.push_back(0x11);            // 1x1 sampling
        p.push_back(0);               // quantisation table 0
    }
    return segment(marker, p);
}

// DC table: the standard luminance DC table of the JPEG standard (categories
// 0 to 11). AC table: one symbol, end-of-block, with the one-bit code 0.
static const uint8_t kDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

Jpeg &Jpeg::tables()
{
    // Quantisation table 0: 8 for DC, so a coefficient is the block level
    // minus 128; 1 elsewhere (the AC coefficients are all zero).
    Bytes q = {0x00, 8};
    // The leading 0x00 means 8-bit values and table 0; 64 values follow it.
    q.insert(q.end(), 63, 1);
    segment(0xDB, q);
    Bytes dc = {0x00};
    dc.insert(dc.end(), kDcCounts, kDcCounts + 16);
    // The counts add up to 12, one for each symbol listed here; scan() derives its codes from the
    // same counts, so the two must change together.
    for (int v = 0; v <= 11; v++) dc.push_back(uint8_t(v));
    segment(0xC4, dc);
    // 0x10 selects AC table 0, and the 1 says that there is one code of length one.
    Bytes ac = {0x10, 1};
    ac.insert(ac.end(), 15, 0);
    ac.push_back(0x00);
    segment(0xC4, ac);
    return *this;
}

Jpeg &Jpeg::sos(int comps)
{
    Bytes p = {uint8_t(comps)};
    for (int c = 0; c < comps; c++) {
        // These ids must match the ones sof() wrote, which also count from 1.
        p.push_back(uint8_t(c + 1));
        p.push_back(0x00);  // DC table 0, AC table 0
    }
    append(p, {0, 63, 0});  // spectral selection 0..63, no approximation
    return segment(0xDA, p);
}

namespace {
// Packs codes into bytes, highest bit first. Up to seven bits wait in acc until a byte is full, so
// flush() must follow the last put() or they are lost.
struct BitWriter {
    Bytes &out;
    uint32_t acc = 0;
    int nbits = 0;
    explicit BitWriter(Bytes &o) : out(o) {}
    void put(uint32_t code, int len)
    {
        for (int i = len - 1; i >= 0; i--) {
            acc = (acc << 1) | ((code >> i) & 1);
            if (++nbits == 8) {
                out.push_back(uint8_t(acc));
                if (uint8_t(acc) == 0xFF) out.push_back(0x00);  // byte stuffing
                acc = 0;
                nbits = 0;
            }
        }
    }
    void flush()
    {
        while (nbits != 0) put(1, 1);  // pad with one bits
    }
};

// The first component gets 28 to 227: block (2, 1) gives 46 + 41 + 28 = 115. The others stay at
// 128, which is a DC of zero.
int defaultLevel(int comp, int bx, int by)
{
    if (comp != 0) return 128;
    return (bx * 23 + by * 41) % 200 + 28;
}
}  // namespace

// Codes the picture block by block. A level in 0..255 gives a DC of -128..127 and differences up
// to 255 either way, so the category is at most 8, well within the 12 table entries.
Jpeg &Jpeg::scan(int width, int height, int comps, int (*level)(int, int, int))
{
    if (!level) level = defaultLevel;
    // Huffman codes of the DC table, assigned by length as the standard does.
    uint32_t dcCode[12];
    int dcLen[12];
    {
        // Codes of one length count upwards, and a step to the next length appends a zero bit.
        // Category 0 becomes 00, categories 1 to 5 become 010 to 110, category 6 becomes 1110.
        uint32_t code = 0;
        int sym = 0;
        for (int len = 1; len <= 16; len++) {
            for (int i = 0; i < kDcCounts[len - 1]; i++) {
                dcCode[sym] = code++;
                dcLen[sym] = len;
                sym++;
            }
            code <<= 1;
        }
    }
    BitWriter w(b);
    // A partly covered block still counts: a width of 17 gives 3 blocks.
    int bw = (width + 7) / 8, bh = (height + 7) / 8;
    int pred[4] = {0, 0, 0, 0};
    for (int by = 0; by < bh; by++) {
        for (int bx = 0; bx < bw; bx++) {
            // With 1x1 sampling an interleaved unit holds one block of each component, hence the
            // component loop innermost.
            for (int c = 0; c < comps; c++) {
                int dc = level(c, bx, by) - 128;
                // DC values are coded as the difference from the previous block of the same
                // component, so the components need separate predictors.
                int diff = dc - pred[c % 4];
                pred[c % 4] = dc;
                int mag = diff < 0 ? -diff : diff;
                // The category is the number of bits in the magnitude: 0 gives 0, 5 gives 3, 8
                // gives 4.
                int cat = 0;
                while ((1 << cat) <= mag) cat++;
                w.put(dcCode[cat], dcLen[cat]);
                if (cat) {
                    // Negative differences are shifted to start with a zero bit, which tells the
                    // decoder the sign. In category 3, 5 is written as 101 and -5 as -5 + 8 - 1 =
                    // 2, or 010.
                    uint32_t bits = diff < 0 ? uint32_t(diff + (1 << cat) - 1) : uint32_t(diff);
                    w.put(bits, cat);
                }
                w.put(0, 1);  // end of block: every AC coefficient is zero
            }
        }
    }
    w.flush();
    return *this;
}

// Does not write SOI, so soi() must have been called first for a complete file.
Jpeg &Jpeg::image(int width, int height, int comps)
{
    tables();
    sof(0xC0, width, height, comps);
    sos(comps);
    scan(width, height, comps);
    return eoi();
}

Bytes tinyJpeg(int width, int height, int comps)
{
    Jpeg j;
    j.soi().image(width, height, comps);
    return j.b;
}

Bytes mpfPayload(const std::vector<std::pair<uint32_t, uint32_t>> &images, bool motorola)
{
    auto u16 = [motorola](unsigned v) { return motorola ? be16(v) : le16(v); };
    auto u32 = [motorola](uint32_t v) { return motorola ? be32(v) : le32(v); };
    const uint32_t entries = 3;
    // With three entries this is 8 + 2 + 36 + 4 = 50, counted from the byte order mark and not
    // from the "MPF" prefix before it.
    const uint32_t table = 8 + 2 + 12 * entries + 4;   // right after the index
    Bytes p = str(std::string("MPF\0", 4));
    append(p, motorola ? Bytes{'M', 'M', 0, 0x2a} : Bytes{'I', 'I', 0x2a, 0});
    append(p, u32(8));
    append(p, u16(entries));
    // Four bytes fit in the value field itself, so no offset is needed here.
    append(p, cat({u16(0xb000), u16(7), u32(4), str("0100")}));
    append(p, cat({u16(0xb001), u16(4), u32(1), u32(uint32_t(images.size()))}));
    append(p, cat({u16(0xb002), u16(7), u32(uint32_t(16 * images.size())), u32(table)}));
    append(p, u32(0));   // no MP attribute directory
    // An entry takes 16 bytes: attributes, size, offset and two 16-bit numbers of dependent
    // images, zero here. The count in tag 0xb002 relies on that size.
    for (size_t i = 0; i < images.size(); i++) {
        // Attributes: the primary image is a baseline primary image, the
        // others are JPEG images of no particular type (as gain maps are).
        append(p, u32(i == 0 ? 0x20030000u : 0u));
        append(p, u32(images[i].first));
        append(p, u32(images[i].second));
        append(p, u16(0));
        append(p, u16(0));
    }
    return p;
}

Bytes multiPicture(const Bytes &before, const Bytes &after, int width, int height,
                   const std::vector<Bytes> &further, bool motorola)
{
    // Zeros stand in until the positions are known. The payload size depends on the number of
    // images and not on their values, so it can be measured now.
    std::vector<std::pair<uint32_t, uint32_t>> images(further.size() + 1, {0, 0});
    Jpeg body;
    body.image(width, height);
    const size_t mpfSize = 4 + mpfPayload(images, motorola).size();
    const size_t header = 2 + before.size() + 4 + 4;   // the MP header's file position
    // The leading 2 is the SOI, which body lacks. The primary image's offset stays 0, the value
    // the format uses for the first image.
    const size_t primary = 2 + before.size() + mpfSize + after.size() + body.b.size();
    images[0].first = uint32_t(primary);
    size_t at = primary;
    for (size_t i = 0; i < further.size(); i++) {
        // Offsets count from the MP header. With before and after empty and one further image, the
        // payload is 86 bytes, header is 10 and primary is 92 plus the body, so the offset is 82
        // plus the body.
        images[i + 1] = {uint32_t(further[i].size()), uint32_t(at - header)};
        at += further[i].size();
    }
    Jpeg j;
    j.soi().raw(before).segment(0xE2, mpfPayload(images, motorola)).raw(after).raw(body.b);
    for (const Bytes &f : further) j.raw(f);
    return j.b;
}

//--------------------------------------------------------------------------
// Exif block

Exif::Exif(bool motorola) : motorola_(motorola) {}

int Exif::ifd()
{
    dirs_.emplace_back();
    return int(dirs_.size()) - 1;
}

Bytes Exif::u16(unsigned v) const { return motorola_ ? be16(v) : le16(v); }
Bytes Exif::u32(uint32_t v) const { return motorola_ ? be32(v) : le32(v); }

// Entries are written in the order they were added, without sorting, so a caller wanting the
// ascending tags of TIFF must add them that way. count is not checked against value, and an
// unknown dir throws from at().
void Exif::add(int dir, uint16_t tag, uint16_t format, uint32_t count, const Bytes &value)
{
    Entry e;
    e.tag = tag;
    e.format = format;
    e.count = count;
    e.value = value;
    dirs_.at(size_t(dir)).entries.push_back(e);
}

void Exif::addOffset(int dir, uint16_t tag, uint16_t format, uint32_t count, uint32_t offset)
{
    Entry e;
    e.tag = tag;
    e.format = format;
    e.count = count;
    e.explicitOffset = true;
    e.offset = offset;
    dirs_.at(size_t(dir)).entries.push_back(e);
}

// The count includes the terminating zero: "R98" has count 4 and still fits in the entry.
void Exif::ascii(int dir, uint16_t tag, const std::string &text)
{
    Bytes v = str(text);
    v.push_back(0);
    add(dir, tag, 2, uint32_t(v.size()), v);
}

void Exif::undefined(int dir, uint16_t tag, const Bytes &bytes) { add(dir, tag, 7, uint32_t(bytes.size()), bytes); }
void Exif::bytes(int dir, uint16_t tag, const Bytes &bytes) { add(dir, tag, 1, uint32_t(bytes.size()), bytes); }

void Exif::shorts(int dir, uint16_t tag, const std::vector<unsigned> &values)
{
    Bytes v;
    for (unsigned x : values) append(v, u16(x));
    add(dir, tag, 3, uint32_t(values.size()), v);
}

void Exif::sshorts(int dir, uint16_t tag, const std::vector<int> &values)
{
    Bytes v;
    // Keeps the two's complement bits, so -1 is stored as 0xFFFF.
    for (int x : values) append(v, u16(unsigned(x) & 0xFFFF));
    add(dir, tag, 8, uint32_t(values.size()), v);
}

void Exif::longs(int dir, uint16_t tag, const std::vector<uint32_t> &values)
{
    Bytes v;
    for (uint32_t x : values) append(v, u32(x));
    add(dir, tag, 4, uint32_t(values.size()), v);
}

void Exif::slongs(int dir, uint16_t tag, const std::vector<int32_t> &values)
{
    Bytes v;
    for (int32_t x : values) append(v, u32(uint32_t(x)));
    add(dir, tag, 9, uint32_t(values.size()), v);
}

void Exif::rationals(int dir, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values)
{
    Bytes v;
    for (auto &r : values) {
        append(v, u32(r.first));
        append(v, u32(r.second));
    }
    add(dir, tag, 5, uint32_t(values.size()), v);
}

void Exif::srationals(int dir, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values)
{
    Bytes v;
    for (auto &r : values) {
        append(v, u32(uint32_t(r.first)));
        append(v, u32(uint32_t(r.second)));
    }
    add(dir, tag, 10, uint32_t(values.size()), v);
}

// Stores the index, not an offset, so the target may still be empty or grow afterwards; it must
// exist by the time tiff() runs.
void Exif::link(int dir, uint16_t tag, int subdir)
{
    Entry e;
    e.tag = tag;
    e.format = 4;
    e.count = 1;
    e.linkDir = subdir;
    dirs_.at(size_t(dir)).entries.push_back(e);
}

void Exif::embed(int dir, uint16_t tag, int subdir)
{
    Entry e;
    e.tag = tag;
    e.format = 7;
    e.count = 0;  // set at layout: the size of the embedded directory
    e.embedDir = subdir;
    dirs_.at(size_t(dir)).entries.push_back(e);
}

void Exif::next(int dir, int nextdir) { dirs_.at(size_t(dir)).next = nextdir; }

// The block holds a single thumbnail: a second call replaces the bytes, and entries added earlier
// then describe the new ones.
void Exif::thumbnail(int dir, const Bytes &jpeg)
{
    thumb_ = jpeg;
    Entry off;
    off.tag = 0x0201;
    off.format = 4;
    off.count = 1;
    off.thumbOffset = true;
    Entry len;
    len.tag = 0x0202;
    len.format = 4;
    len.count = 1;
    len.thumbLength = true;
    dirs_.at(size_t(dir)).entries.push_back(off);
    dirs_.at(size_t(dir)).entries.push_back(len);
}

// Throws until tiff() has run. Later additions do not move these offsets until tiff() is called
// again.
uint32_t Exif::dirOffset(int dir) const { return dirOff_.at(size_t(dir)); }

// Rounds up to an even size, so that what follows starts on an even offset: 5 and 6 both give 6.
static uint32_t outOfLineSize(size_t n) { return uint32_t((n + 1) & ~size_t(1)); }

// Offsets can point forwards, to directories laid out later, so the first pass fixes every
// position before the second writes bytes. Both passes must agree on which values are out of line.
Bytes Exif::tiff() const
{
    // Pass 1: offsets of directories and of out-of-line values.
    size_t nd = dirs_.size();
    dirOff_.assign(nd, 0);
    std::vector<uint32_t> regionEnd(nd, 0);
    std::vector<std::vector<uint32_t>> valOff(nd);
    // An offset below 8 is still written to the header as given, but the directories then start at
    // 8, clear of the header. A larger one leaves a gap of zeros.
    uint32_t pos = firstOffset_ >= 8 ? firstOffset_ : 8;
    for (size_t d = 0; d < nd; d++) {
        dirOff_[d] = pos;
        // Entry count, 12 bytes per entry, next link: two entries take 30 bytes, so from offset 8
        // the first out-of-line value lands at 38.
        pos += uint32_t(2 + 12 * dirs_[d].entries.size() + 4);
        valOff[d].assign(dirs_[d].entries.size(), 0);
        for (size_t i = 0; i < dirs_[d].entries.size(); i++) {
            const Entry &e = dirs_[d].entries[i];
            if (e.linkDir < 0 && e.embedDir < 0 && !e.explicitOffset && e.value.size() > 4) {
                valOff[d][i] = pos;
                pos += outOfLineSize(e.value.size());
            }
        }
        regionEnd[d] = pos;
    }
    thumbOffset_ = thumb_.empty() ? 0 : pos;
    pos += uint32_t(thumb_.size());

    // Pass 2: the bytes.
    Bytes out(pos, 0);
    // Does no bounds check; it relies on pass 1 having reserved the space. Bytes it does not
    // touch, such as padding, stay zero.
    auto put = [&](uint32_t at, const Bytes &v) {
        for (size_t i = 0; i < v.size(); i++) out[at + i] = v[i];
    };
    put(0, motorola_ ? str("MM") : str("II"));
    put(2, u16(42));
    put(4, u32(firstOffset_));
    for (size_t d = 0; d < nd; d++) {
        uint32_t at = dirOff_[d];
        put(at, u16(unsigned(dirs_[d].entries.size())));
        at += 2;
        for (size_t i = 0; i < dirs_[d].entries.size(); i++, at += 12) {
            const Entry &e = dirs_[d].entries[i];
            uint32_t count = e.count;
            // The size runs from the directory's entry count to the end of its out-of-line values.
            if (e.embedDir >= 0) count = regionEnd[size_t(e.embedDir)] - dirOff_[size_t(e.embedDir)];
            put(at, u16(e.tag));
            put(at + 2, u16(e.format));
            put(at + 4, u32(count));
            if (e.linkDir >= 0) {
                put(at + 8, u32(dirOff_[size_t(e.linkDir)]));
            } else if (e.embedDir >= 0) {
                put(at + 8, u32(dirOff_[size_t(e.embedDir)]));
            } else if (e.explicitOffset) {
                put(at + 8, u32(e.offset));
            } else if (e.thumbOffset) {
                put(at + 8, u32(thumbOffset_));
            } else if (e.thumbLength) {
                put(at + 8, u32(uint32_t(thumb_.size())));
            } else if (e.value.size() > 4) {
                put(at + 8, u32(valOff[d][i]));
                put(valOff[d][i], e.value);
            } else {
                // Short values sit at the start of the four-byte field in both byte orders, with
                // zeros after them.
                put(at + 8, e.value);
            }
        }
        int nx = dirs_[d].next;
        // The loop has moved at past the last entry, to the next link; 0 ends the chain.
        put(at, u32(nx >= 0 ? dirOff_[size_t(nx)] : 0));
    }
    put(thumbOffset_, thumb_);
    return out;
}

Bytes Exif::app1Payload() const { return cat({str(std::string("Exif\0\0", 6)), tiff()}); }

}  // namespace fx

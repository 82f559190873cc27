// Byte-by-byte builders for JPEG files and Exif blocks, used by the tests,
// the sample-image tool and the benchmark. Nothing here depends on tarvo's
// own code, so the fixtures are an independent statement of the formats.
#ifndef TARVO_FIXTURE_H
#define TARVO_FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fx {

using Bytes = std::vector<uint8_t>;

Bytes str(const std::string &s);                // the characters, no terminator
Bytes cat(std::initializer_list<Bytes> parts);
Bytes be16(unsigned v);
Bytes le16(unsigned v);
Bytes be32(uint32_t v);
Bytes le32(uint32_t v);

// A JPEG marker stream, appended piece by piece.
struct Jpeg {
    Bytes b;
    Jpeg &soi();
    Jpeg &eoi();
    Jpeg &raw(const Bytes &bytes);                  // anything, as it is
    Jpeg &fill(int n);                              // n extra 0xFF fill bytes
    // FF marker, the right length, the payload.
    Jpeg &segment(int marker, const Bytes &payload);
    // FF marker, the given length field (right or wrong), the payload.
    Jpeg &segmentLen(int marker, unsigned length, const Bytes &payload);
    Jpeg &com(const std::string &text);
    Jpeg &app1Exif(const Bytes &tiff);              // "Exif\0\0" + TIFF block
    Jpeg &jfif();                                   // a 16-byte JFIF APP0
    // Frame header: precision, height, width, components (ids 1.., 1x1
    // sampling, quantisation table 0).
    Jpeg &sof(int marker, int width, int height, int comps, int precision = 8);
    Jpeg &tables();                                 // DQT and the two DHT
    Jpeg &sos(int comps);
    // Entropy-coded data of a picture made of flat 8x8 blocks (DC only).
    // level(comp, bx, by) gives each block's sample value 0..255; null gives
    // a gradient on the first component and neutral colour on the others.
    Jpeg &scan(int width, int height, int comps, int (*level)(int, int, int) = nullptr);
    // tables + SOF0 + SOS + scan + EOI: a complete decodable picture after
    // whatever header segments were added before. Width and height are
    // rounded up to whole blocks by the encoder.
    Jpeg &image(int width, int height, int comps = 3);
};

// SOI + a small decodable picture: the smallest valid JPEG file.
Bytes tinyJpeg(int width = 16, int height = 8, int comps = 3);

// The payload of an MPF APP2 segment: "MPF\0", the MP header, the MP index
// (MPFVersion, NumberOfImages, MPEntry) with one entry per (size, offset)
// pair, offsets counting from the MP header.
Bytes mpfPayload(const std::vector<std::pair<uint32_t, uint32_t>> &images, bool motorola = false);

// A multi-picture file as cameras and phones write it: SOI, the segments in
// before, the MPF segment, the segments in after, the primary picture
// (width x height), then each of the further images (whole JPEG files),
// with the MP index pointing at them.
Bytes multiPicture(const Bytes &before, const Bytes &after, int width, int height,
                   const std::vector<Bytes> &further, bool motorola = false);

// An Exif (TIFF) block built from directories and entries. Directories are
// laid out in the order they were made, each followed by its out-of-line
// values; the thumbnail, if any, comes last.
class Exif {
public:
    explicit Exif(bool motorola = false);
    bool motorola() const { return motorola_; }

    int ifd();                         // a new directory; the first made is IFD0
    // An entry whose value bytes are given as they are stored (in the block's
    // byte order; use u16/u32 below). count is the component count written.
    void add(int dir, uint16_t tag, uint16_t format, uint32_t count, const Bytes &value);
    // An entry with a value offset given explicitly (for broken pointers).
    void addOffset(int dir, uint16_t tag, uint16_t format, uint32_t count, uint32_t offset);
    void ascii(int dir, uint16_t tag, const std::string &text);  // adds the zero
    void undefined(int dir, uint16_t tag, const Bytes &bytes);
    void bytes(int dir, uint16_t tag, const Bytes &bytes);       // format BYTE
    void shorts(int dir, uint16_t tag, const std::vector<unsigned> &values);
    void sshorts(int dir, uint16_t tag, const std::vector<int> &values);
    void longs(int dir, uint16_t tag, const std::vector<uint32_t> &values);
    void slongs(int dir, uint16_t tag, const std::vector<int32_t> &values);
    void rationals(int dir, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values);
    void srationals(int dir, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values);
    // A LONG entry holding the offset of another directory (0x8769 Exif,
    // 0x8825 GPS, 0xa005 Interop).
    void link(int dir, uint16_t tag, int subdir);
    // An UNDEFINED entry whose value is another directory and its values
    // (a maker note laid out as a directory; its offsets count from the
    // TIFF header like all others).
    void embed(int dir, uint16_t tag, int subdir);
    // The next-directory link of dir (continuation), normally IFD1.
    void next(int dir, int nextdir);
    // ThumbnailOffset and ThumbnailLength entries in dir, and the JPEG
    // bytes placed at the very end of the block.
    void thumbnail(int dir, const Bytes &jpeg);
    void firstIfdOffset(uint32_t off) { firstOffset_ = off; }

    Bytes u16(unsigned v) const;
    Bytes u32(uint32_t v) const;

    Bytes tiff() const;               // the TIFF block: header, directories, values
    Bytes app1Payload() const;        // "Exif\0\0" + tiff()

    // Positions in the last tiff() result (TIFF offsets).
    uint32_t dirOffset(int dir) const;
    uint32_t thumbnailOffset() const { return thumbOffset_; }

private:
    struct Entry {
        uint16_t tag, format;
        uint32_t count;
        Bytes value;
        int linkDir = -1;     // value is the offset of this directory
        int embedDir = -1;    // value is this directory, laid out in place
        bool explicitOffset = false;
        uint32_t offset = 0;
        bool thumbOffset = false, thumbLength = false;
    };
    struct Dir {
        std::vector<Entry> entries;
        int next = -1;
    };
    bool motorola_;
    uint32_t firstOffset_ = 8;
    std::vector<Dir> dirs_;
    Bytes thumb_;
    mutable std::vector<uint32_t> dirOff_;
    mutable uint32_t thumbOffset_ = 0;
};

}  // namespace fx

#endif

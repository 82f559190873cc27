// Writes the seed inputs of the fuzz targets: camera-like files built with
// the fixture builder, plus the pieces each direct target takes (TIFF
// block, GPS directory, maker note, APP13 segment) cut out of those files
// and of any JPEG files named on the command line.
//
// Usage: mkseeds OUTDIR [file.jpg ...]
// Makes OUTDIR/reader, report, edit, exif, gps, makernote and iptc.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "tarvo.h"

using fx::Bytes;

// Set once by main before the first Put, which prefixes it to every path. Written counts
// successful writes for the closing line, so a name written twice counts twice.
static std::string OutDir;
static int Written;

// Creates the target's directory on each call and ignores mkdir's result, since from the second
// call on it already exists; a directory that really can't be made shows up as a failed fopen. An
// existing file of the same name is overwritten, so names must be distinct within a target. An
// empty B still gives an empty seed file.
static void Put(const std::string &Target, const std::string &Name, const Bytes &B)
{
    std::string Dir = OutDir + "/" + Target;
    mkdir(Dir.c_str(), 0755);
    std::string Path = Dir + "/" + Name;
    FILE *f = fopen(Path.c_str(), "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then, so a full
    // disk can first show there.
    if (!f || fwrite(B.data(), 1, B.size(), f) != B.size() || fclose(f) != 0) {
        perror(Path.c_str());
        exit(1);
    }
    Written++;
}

// Returns an empty result both for a file that can't be opened and for one without bytes; main
// skips either.
static Bytes ReadFile(const char *Path)
{
    Bytes B;
    FILE *f = fopen(Path, "rb");
    if (!f) return B;
    unsigned char Buf[65536];
    size_t n;
    while ((n = fread(Buf, 1, sizeof Buf, f)) > 0) B.insert(B.end(), Buf, Buf + n);
    fclose(f);
    return B;
}

//--------------------------------------------------------------------------
// Cutting the pieces out of a JPEG file. Every read is checked against the
// bytes there are; a damaged file just gives fewer pieces.

struct Tiff {
    // A reference, not a copy: the block must outlive this reader. u16 and u32 don't check their
    // offsets, so a caller has to establish the range first, with ok or a size test.
    const Bytes &b;
    bool mm;
    // Written as a subtraction after the first test so that nothing can wrap. With 100 bytes,
    // offset 96 and length 4 pass (4 <= 4), while offset 97 fails (4 <= 3).
    bool ok(uint64_t off, uint64_t n) const { return off <= b.size() && n <= b.size() - off; }
    unsigned u16(uint64_t off) const
    {
        return mm ? (b[off] << 8) | b[off + 1] : (b[off + 1] << 8) | b[off];
    }
    uint32_t u32(uint64_t off) const
    {
        // The upper bytes are widened to unsigned before the shift; a byte of 0x80 or more shifted
        // by 24 as a plain int would run into the sign bit.
        return mm ? (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (b[off + 2] << 8) | b[off + 3]
                  : (uint32_t(b[off + 3]) << 24) | (uint32_t(b[off + 2]) << 16) | (b[off + 1] << 8) | b[off];
    }
    // The value field of the first entry with the tag in the directory at
    // Dir: its offset, and the entry's count. False when there is none.
    bool find(uint64_t Dir, unsigned Tag, uint32_t &Value, uint32_t &Count) const
    {
        if (!ok(Dir, 2)) return false;
        unsigned n = u16(Dir);
        for (unsigned i = 0; i < n; i++) {
            // Entries are 12 bytes each behind the two-byte entry count. For a directory at 8,
            // entry 2 starts at 8 + 2 + 24 = 34, its count at 38 and its value field at 42. The
            // 64-bit sum can't wrap, even for a directory offset near 4 GiB.
            uint64_t e = Dir + 2 + 12 * uint64_t(i);
            if (!ok(e, 12)) return false;
            if (u16(e) == Tag) {
                Count = u32(e + 4);
                // The raw field, neither checked nor interpreted: it is an offset only when the
                // data is too long for four bytes, and the caller has to test it against the
                // block.
                Value = u32(e + 8);
                return true;
            }
        }
        return false;
    }
};

static Bytes Prefix(std::initializer_list<uint8_t> Head, const Bytes &B)
{
    Bytes Out(Head);
    Out.insert(Out.end(), B.begin(), B.end());
    return Out;
}

static void CutTiff(const std::string &Stem, const Bytes &T)
{
    // Stored before any check, so short or damaged blocks become Exif seeds too. The pieces below
    // need the 8-byte header and a block within the 65535 bytes that the GPS and maker-note
    // targets accept.
    Put("exif", Stem, T);
    if (T.size() < 8 || T.size() > 65535) return;
    bool mm = T[0] == 'M';
    Tiff t{T, mm};
    uint32_t Ifd0 = t.u32(4), Value, Count;
    uint8_t Order = mm ? 1 : 0;
    bool Canon = false;
    // A text of up to four bytes sits in the value field itself, so only a longer one has an
    // offset to follow.
    if (t.find(Ifd0, 0x010f, Value, Count) && Count > 4 && t.ok(Value, Count)) {
        Canon = std::string(T.begin() + Value, T.begin() + Value + Count).find("Canon") != std::string::npos;
    }
    // The seed has 16 bits for the offset, so larger ones are dropped. 300 is stored as 1, 44. The
    // target's modulo leaves any offset inside the block as it is.
    if (t.find(Ifd0, 0x8825, Value, Count) && Value <= 0xFFFF) {
        Put("gps", Stem, Prefix({Order, uint8_t(Value >> 8), uint8_t(Value)}, T));
    }
    uint32_t Sub;
    if (t.find(Ifd0, 0x8769, Sub, Count) && t.find(Sub, 0x927c, Value, Count) && Value <= 0xFFFF &&
        Count <= 0xFFFF) {
        // The verbose dump and the map are on in every one of these seeds; a Motorola Canon block
        // gives 1 + 2 + 4 + 8 = 15.
        uint8_t Flags = uint8_t(Order | (Canon ? 2 : 0) | 4 | 8);
        Put("makernote", Stem,
            Prefix({Flags, uint8_t(Value >> 8), uint8_t(Value), uint8_t(Count >> 8), uint8_t(Count)}, T));
    }
}

// The options of the edit target for each file, a few useful mixes, by
// name and value byte; the seed holds their rows in the option table.
struct EditSeed {
    bool NoHardLinks;
    // The value byte goes into the seed even for options that take no value; the target then
    // ignores it.
    std::vector<std::pair<const char *, uint8_t>> Options;
};
// A row's index becomes the suffix of the seed's name, so inserting a row renames the later seeds.
// Values are decoded by the target's ValueFor: -cl with 4 gives 20 characters, -ta with 0x81 gives
// "-1" (sign bit plus one hour).
static const EditSeed EditSeeds[] = {
    {false, {{"-dt", 0}}},
    {false, {{"-rt", 0x20}}},   // a 2 KiB thumbnail
    {false, {{"-norot", 0}}},
    {false, {{"-mkexif", 0}}},
    {false, {{"-ta", 2}}},      // -ta+2
    {false, {{"-ts", 0}}},
    {false, {{"-ds", 0}}},      // -ds2005
    {false, {{"-da", 0}}},
    {false, {{"-dsft", 0}}},
    {false, {{"-dc", 0}, {"-cl", 4}}},
    {false, {{"-ci", 250}}},    // longer than a comment may be
    {false, {{"-te", 0}}},      // the file itself as donor
    {false, {{"-de", 0}, {"-di", 0}, {"-du", 0}, {"-st", 0}, {"-ft", 0}}},
    {false, {{"-purejpg", 0}, {"-cs", 0}}},
    {false, {{"-ta", 0x81}, {"-tz", 0}, {"-dg", 0}}},
    {false, {{"-tz", 7}, {"-v", 0}, {"-q", 0}, {"-se", 0}}},
    {true, {{"-dt", 0}, {"-cl", 2}}},
};

static Bytes EditOptionBytes(const EditSeed &Seed)
{
    Bytes O(15, 0);
    // The count shares this byte with the flag and has only bits 0-2, so a row may hold at most
    // seven options; eight would read back as none.
    O[0] = uint8_t(Seed.Options.size() | (Seed.NoHardLinks ? 0x80 : 0));
    for (size_t i = 0; i < Seed.Options.size() && i < 7; i++) {
        const OptionRow *Row = FindOption(Seed.Options[i].first);
        if (!Row) {
            fprintf(stderr, "mkseeds: no option %s\n", Seed.Options[i].first);
            exit(1);
        }
        // The row number depends on the order of the option table and must fit in a byte. After
        // the table is reordered, existing seeds pick other options until they are written again.
        O[1 + 2 * i] = uint8_t(Row - OptionTable);
        O[2 + 2 * i] = Seed.Options[i].second;
    }
    return O;
}

static void CutFile(const std::string &Stem, const Bytes &J)
{
    // These seeds are written before the JPEG check, so any non-empty file yields them; only the
    // cut pieces need a start marker.
    Put("reader", Stem, J);
    Put("report", Stem, J);
    for (size_t i = 0; i < sizeof EditSeeds / sizeof EditSeeds[0]; i++) {
        Put("edit", Stem + "-" + std::to_string(i), fx::cat({EditOptionBytes(EditSeeds[i]), J}));
    }
    if (J.size() < 4 || J[0] != 0xFF || J[1] != 0xD8) return;
    size_t Pos = 2;
    int Piece = 0;
    while (Pos + 4 <= J.size()) {
        if (J[Pos] != 0xFF) break;
        int Marker = J[Pos + 1];
        if (Marker == 0xFF) {
            // A fill byte: step by one, so that the next 0xFF is tried as the start of the marker.
            Pos++;
            continue;
        }
        // After a scan header comes image data without segment lengths, so the walk can't go on.
        if (Marker == 0xD9 || Marker == 0xDA) break;
        size_t Len = (size_t(J[Pos + 2]) << 8) | J[Pos + 3];
        // The length counts its own two bytes, hence the minimum of 2. The loop condition keeps
        // the subtraction from wrapping: with 100 bytes and Pos 90, at most 8 fit.
        if (Len < 2 || Len > J.size() - Pos - 2) break;
        const uint8_t *Seg = J.data() + Pos + 2;   // length bytes first
        // Piece counts every segment passed, not just those stored, so the number tells the
        // segment's place and two Exif blocks in one file get different names.
        std::string Name = Stem + "-" + std::to_string(Piece++);
        if (Marker == 0xE1 && Len >= 8 && memcmp(Seg + 2, "Exif\0\0", 6) == 0) {
            // Drops the length and the Exif identifier, 8 bytes that the Exif target puts back
            // itself.
            CutTiff(Name, Bytes(Seg + 8, Seg + Len));
        } else if (Marker == 0xED) {
            // The length bytes stay here, because the IPTC target takes the segment as stored.
            Put("iptc", Name, Bytes(Seg, Seg + Len));
        }
        Pos += 2 + Len;
    }
}

//--------------------------------------------------------------------------
// The built files.

static Bytes IptcSegment(const std::vector<std::pair<int, std::string>> &Sets)
{
    Bytes Data;
    for (const auto &s : Sets) {
        // One data set: tag byte, record 2, number, 16-bit length, text. {25, "sea"} becomes 1C 02
        // 19 00 03 and the three letters.
        Bytes d = fx::cat({{0x1C, 2, uint8_t(s.first)}, fx::be16(unsigned(s.second.size())), fx::str(s.second)});
        Data.insert(Data.end(), d.begin(), d.end());
    }
    // The result has no segment length bytes; whoever needs the stored form adds them, as Built
    // does for its last seed.
    return fx::cat({fx::str("Photoshop 3.0"), {0}, fx::str("8BIM"), fx::be16(0x0404), {0, 0},
                    fx::be32(uint32_t(Data.size())), Data});
}

static fx::Exif Camera(bool Motorola, const std::string &Make, int Orientation, bool Gps, bool Thumb)
{
    fx::Exif e(Motorola);
    int ifd0 = e.ifd(), sub = e.ifd(), interop = e.ifd();
    // -1 marks a directory that isn't there; each later use is guarded by the same flag.
    int gps = Gps ? e.ifd() : -1;
    int ifd1 = Thumb ? e.ifd() : -1;
    e.ascii(ifd0, 0x010f, Make);
    e.ascii(ifd0, 0x0110, Make + " Model 7");
    e.shorts(ifd0, 0x0112, {unsigned(Orientation)});
    e.rationals(ifd0, 0x011a, {{72, 1}});
    e.ascii(ifd0, 0x0132, "2006:08:12 14:03:27");
    e.link(ifd0, 0x8769, sub);
    if (Gps) e.link(ifd0, 0x8825, gps);
    if (Thumb) e.next(ifd0, ifd1);

    e.rationals(sub, 0x829a, {{1, 250}});
    e.rationals(sub, 0x829d, {{56, 10}});
    e.shorts(sub, 0x8822, {2});
    e.shorts(sub, 0x8827, {100});
    e.undefined(sub, 0x9000, fx::str("0220"));
    e.ascii(sub, 0x9003, "2006:08:12 14:03:27");
    e.ascii(sub, 0x9004, "2006:08:12 14:03:27");
    e.srationals(sub, 0x9201, {{8, 1}});
    e.rationals(sub, 0x9202, {{5, 1}});
    e.srationals(sub, 0x9204, {{-1, 3}});
    e.rationals(sub, 0x9206, {{250, 100}});
    e.shorts(sub, 0x9207, {5});
    e.shorts(sub, 0x9208, {1});
    e.shorts(sub, 0x9209, {0x19});
    e.rationals(sub, 0x920a, {{63, 10}});
    // The length 8 is explicit because a string made from the bare literal would end at the first
    // zero byte and lose the padding of the character code.
    e.undefined(sub, 0x9286, fx::cat({fx::str(std::string("ASCII\0\0\0", 8)), fx::str("Harbour at noon  ")}));
    e.longs(sub, 0xa002, {320});
    e.longs(sub, 0xa003, {240});
    e.link(sub, 0xa005, interop);
    e.rationals(sub, 0xa20e, {{320000, 224}});
    e.shorts(sub, 0xa210, {2});
    e.shorts(sub, 0xa402, {1});
    e.shorts(sub, 0xa403, {0});
    e.rationals(sub, 0xa404, {{2, 1}});
    e.shorts(sub, 0xa40c, {2});
    // An exact match, so only this make gets a maker note built as a directory; the others get
    // plain bytes.
    if (Make == "Canon") {
        int mn = e.ifd();
        std::vector<unsigned> Settings(20, 0), Shot(20, 0);
        Settings[16] = 17;
        Shot[7] = 3;
        Shot[19] = 250;
        e.shorts(mn, 0x0001, Settings);
        e.shorts(mn, 0x0004, Shot);
        e.ascii(mn, 0x0006, "IMG:PowerShot JPEG");
        e.longs(mn, 0x0008, {1234567});
        e.embed(sub, 0x927c, mn);
    } else {
        e.undefined(sub, 0x927c, fx::str("NIKON\0\x02\x10\0\0MM\0*\0\0\0\x08"));
    }

    e.ascii(interop, 0x0001, "R98");
    e.undefined(interop, 0x0002, fx::str("0100"));

    if (Gps) {
        e.bytes(gps, 0x0000, {2, 2, 0, 0});
        e.ascii(gps, 0x0001, "N");
        e.rationals(gps, 0x0002, {{60, 1}, {10, 1}, {2934, 100}});
        e.ascii(gps, 0x0003, "W");
        e.rationals(gps, 0x0004, {{24, 1}, {57, 1}, {1013, 100}});
        e.bytes(gps, 0x0005, {1});
        e.rationals(gps, 0x0006, {{12, 1}});
        e.rationals(gps, 0x0007, {{14, 1}, {3, 1}, {27, 1}});
        e.ascii(gps, 0x0012, "WGS-84");
        e.ascii(gps, 0x001d, "2006:08:12");
    }
    if (Thumb) {
        e.shorts(ifd1, 0x0103, {6});
        e.thumbnail(ifd1, fx::tinyJpeg(32, 24, 3));
    }
    return e;
}

static void Built(void)
{
    // Number 25 appears twice on purpose of coverage: a repeated data set has to be listed or
    // joined by the reader.
    const Bytes Iptc = IptcSegment({{5, "Harbour"}, {25, "sea"}, {25, "boats"}, {90, "Helsinki"},
                                    {101, "Finland"}, {120, "Boats in the harbour at noon"}, {116, "(c) me"}});
    struct Spec {
        const char *Name;
        bool Motorola;
        const char *Make;
        int Orientation;
        bool Gps, Thumb, WithIptc;
    };
    const Spec Specs[] = {
        {"intel-canon", false, "Canon", 1, false, true, false},
        {"motorola-canon", true, "Canon", 6, false, true, false},
        {"intel-gps", false, "Nikon", 1, true, true, true},
        {"motorola-gps", true, "Tarvo Optics", 8, true, true, false},
        {"motorola-nothumb", true, "Canon", 3, true, false, true},
    };
    for (const Spec &s : Specs) {
        fx::Exif e = Camera(s.Motorola, s.Make, s.Orientation, s.Gps, s.Thumb);
        fx::Jpeg j;
        j.soi().app1Exif(e.tiff()).com("A comment\r\nof two lines");
        if (s.WithIptc) j.segment(0xED, Iptc);
        j.image(32, 16, 3);
        // The name is the stem of all seeds cut from this file and must be unique among the stems.
        CutFile(s.Name, j.b);
    }

    // No Exif: JFIF, comment, IPTC, an unknown APP2 segment, fill bytes
    // and bytes after the end of the image.
    {
        fx::Jpeg j;
        j.soi().jfif().com("only a comment").segment(0xED, Iptc).segment(0xE2, fx::str("ICC_PROFILE\0..."));
        j.fill(3).image(16, 16, 1).raw(fx::str("trailing bytes"));
        CutFile("plain", j.b);
    }
    // Two Exif blocks, the first one small and Motorola, the second Intel.
    {
        fx::Exif a(true), b(false);
        int d = a.ifd();
        a.ascii(d, 0x0132, "2001:01:01 00:00:00");
        a.shorts(d, 0x0112, {6});
        b = Camera(false, "Canon", 1, true, true);
        fx::Jpeg j;
        j.soi().app1Exif(a.tiff()).app1Exif(b.tiff()).image(16, 8, 3);
        CutFile("two-blocks", j.b);
    }
    // A progressive frame header and a tiny file.
    {
        fx::Jpeg j;
        j.soi().com("progressive").tables().sof(0xC2, 8, 8, 3).sos(3).scan(8, 8, 3).eoi();
        CutFile("progressive", j.b);
        CutFile("tiny", fx::tinyJpeg());
    }
    // The same payload without a JPEG around it; the added 2 is the length field counting itself.
    Put("iptc", "built", fx::cat({fx::be16(unsigned(Iptc.size() + 2)), Iptc}));
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: mkseeds OUTDIR [file.jpg ...]\n");
        return 2;
    }
    OutDir = argv[1];
    mkdir(OutDir.c_str(), 0755);
    Built();
    for (int a = 2; a < argc; a++) {
        Bytes J = ReadFile(argv[a]);
        if (J.empty()) continue;
        // Numbered by position on the command line, skipped files included, so argv[2] is "file1"
        // and equal base names from different folders don't collide.
        std::string Stem = std::string("file") + std::to_string(a - 1);
        CutFile(Stem, J);
    }
    printf("mkseeds: %d seed files in %s\n", Written, OutDir.c_str());
    return 0;
}

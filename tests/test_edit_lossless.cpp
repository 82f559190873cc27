// Every edit on every corpus picture and on fixtures that carry what cameras
// and editors put into files (XMP, extended XMP, two comments, JFIF with a
// JFXX thumbnail, RGB and CMYK pictures with an Adobe segment, data after
// EOI): ExifTool sees only what the edit is for change, the segments the
// edit is not about stay byte for byte in their order, and djpeg decodes the
// same pixels.
//
// An edit is one row of a table: its arguments, the ExifTool tags it is for,
// the kinds of segment it may change, and the tags that must be gone after
// it. A new edit or a new fixture is one more row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using fx::Bytes;

//--------------------------------------------------------------------------
// Segments of a file, by kind.

struct Segment {
    std::string kind;
    Bytes bytes;   // marker and all; for "image", everything after SOS
};

bool startsWith(const Bytes &b, size_t at, const std::string &s)
{
    return b.size() >= at + s.size() && std::equal(s.begin(), s.end(), b.begin() + long(at));
}

// Kinds: "jfif" (an APP0 JFIF or JFXX segment), "app0" (any other APP0,
// such as a Canon CIFF heap); "exif" (the first Exif APP1), "exif2" (later
// ones), "app1"
// (XMP and any other APP1); "com1" (the first comment), "com"; "iptc1",
// "iptc"; "adobe"; "mpf" (the multi-picture index); "app" (APP2 to APP15:
// ICC, FlashPix...); "struct"
// (tables, frame and scan headers); "image" (after SOS). Fill bytes are
// not part of a segment. An empty list means the stream could not be split.
std::vector<Segment> segmentsByKind(const Bytes &f)
{
    std::vector<Segment> out;
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return out;
    bool exif = false, com = false, iptc = false;
    size_t p = 2;
    for (;;) {
        while (p < f.size() && f[p] == 0xFF && p + 1 < f.size() && f[p + 1] == 0xFF) p++;
        if (p + 4 > f.size() || f[p] != 0xFF) return {};
        int m = f[p + 1];
        size_t len = size_t(f[p + 2]) << 8 | f[p + 3];
        if (len < 2 || p + 2 + len > f.size()) return {};
        Bytes seg(f.begin() + long(p), f.begin() + long(p + 2 + len));
        std::string kind = "struct";
        if (m == 0xE0) {
            kind = startsWith(f, p + 4, std::string("JFIF\0", 5)) || startsWith(f, p + 4, std::string("JFXX\0", 5))
                       ? "jfif"
                       : "app0";
        } else if (m == 0xE1) {
            kind = startsWith(f, p + 4, "Exif") ? (exif ? "exif2" : "exif") : "app1";
            if (kind == "exif") exif = true;
        } else if (m == 0xFE) {
            kind = com ? "com" : "com1";
            com = true;
        } else if (m == 0xED) {
            kind = iptc ? "iptc" : "iptc1";
            iptc = true;
        } else if (m == 0xEE && startsWith(f, p + 4, "Adobe")) {
            kind = "adobe";
        } else if (m == 0xE2 && startsWith(f, p + 4, std::string("MPF\0", 4))) {
            kind = "mpf";   // its offsets move with the segments in front of the images
        } else if (m >= 0xE2 && m <= 0xEF) {
            kind = "app";
        }
        out.push_back({kind, seg});
        p += 2 + len;
        if (m == 0xDA) break;
    }
    out.push_back({"image", Bytes(f.begin() + long(p), f.end())});
    return out;
}

// The generic JFIF header the writer puts in front of a list that starts
// with neither APP0 nor APP1.
const Bytes kGenericJfif = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                            0x01, 0x01, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

//--------------------------------------------------------------------------
// What ExifTool reads: per file, the lines "[Group0:Group1] Tag : value".

struct Tag {
    std::string g0, g1, name, line;
};

// Hands every line of exiftool's output over a directory to take(file,
// line), with the name of the file it belongs to; the "======== path"
// lines that start each file are not handed on.
template <class Take>
void forEachFileLine(const std::string &output, Take take)
{
    std::string file;
    size_t p = 0, e;
    while ((e = output.find('\n', p)) != std::string::npos) {
        const std::string l = output.substr(p, e - p);
        p = e + 1;
        if (l.rfind("======== ", 0) == 0) {
            file = l.substr(l.rfind('/') + 1);
        } else {
            take(file, l);
        }
    }
}

// exiftool over a directory: file name -> its tags.
std::map<std::string, std::vector<Tag>> exiftoolTags(const std::string &dir)
{
    tu::Run r = tu::run({"exiftool", "-a", "-u", "-G0:1", "-s", "-ext", "jpg", "-m", dir});
    std::map<std::string, std::vector<Tag>> out;
    forEachFileLine(r.out, [&](const std::string &file, const std::string &l) {
        if (l.empty() || l[0] != '[') return;
        size_t close = l.find(']');
        if (close == std::string::npos) return;
        Tag t;
        std::string groups = l.substr(1, close - 1);
        size_t colon = groups.find(':');
        t.g0 = groups.substr(0, colon);
        t.g1 = colon == std::string::npos ? t.g0 : groups.substr(colon + 1);
        size_t nameStart = l.find_first_not_of(' ', close + 1);
        size_t nameEnd = l.find(' ', nameStart);
        t.name = l.substr(nameStart, nameEnd - nameStart);
        t.line = l;
        out[file].push_back(t);
    });
    // A single file is listed without the ======== header.
    if (out.empty() && !r.out.empty()) out[""] = {};
    return out;
}

// A pattern names a family-0 group ("EXIF"), a family-1 group ("IFD1"), or
// a tag in one of them ("File:Comment", "IFD1:ThumbnailLength").
bool matches(const Tag &t, const std::vector<std::string> &patterns)
{
    for (const std::string &p : patterns) {
        if (p == t.g0 || p == t.g1 || p == t.g0 + ":" + t.name || p == t.g1 + ":" + t.name) return true;
    }
    return false;
}

//--------------------------------------------------------------------------
// The edits.

struct LosslessEdit {
    std::vector<std::string> args;
    // ExifTool tags the edit is for: they may change, appear or go.
    std::vector<std::string> tags;
    // When not empty: only tags matching these must stay (for the broad
    // deletions); all others may go.
    std::vector<std::string> keep;
    // Segment kinds the edit may change, add or remove.
    std::set<std::string> segments;
    // Tags that must be gone afterwards.
    std::vector<std::string> gone = {};
    bool pixels = true;     // djpeg gives the same pixels
    bool validate = true;   // exiftool -validate finds nothing new
    // An outside program writes the picture: the segments kept from the
    // file come first (their order among the program's own may change), the
    // APP0 segments are the program's, and a file the program cannot handle
    // is left as it was.
    bool outside = false;
};

// The tags of the date and thumbnail edits (ExifTool's derived tags are
// never compared).
const std::vector<std::string> kDates = {"EXIF:ModifyDate", "EXIF:DateTimeOriginal", "EXIF:CreateDate"};
const std::vector<std::string> kThumb = {"IFD1:ThumbnailLength", "IFD1:ThumbnailImage"};
// The whole Exif block: its directories, the PrintIM block and the maker
// note inside it.
const std::vector<std::string> kWholeExif = {"EXIF", "MakerNotes", "PrintIM", "File:ExifByteOrder",
                                             "File:PreviewImage", "ExifTool:Warning"};

std::vector<LosslessEdit> losslessEdits(const std::string &thumb, const std::string &donor)
{
    std::vector<LosslessEdit> e = {
        {{"-cl", "corpus comment"}, {"File:Comment"}, {}, {"com1"}},
        {{"-dc"}, {"File:Comment"}, {}, {"com1", "com"}, {"File:Comment"}},
        {{"-ta+1:02"}, kDates, {}, {"exif"}},
        {{"-ts2020:01:02-03:04:05"}, kDates, {}, {"exif"}},
        {{"-ds2021:02:03"}, kDates, {}, {"exif"}},
        {{"-dsft"}, kDates, {}, {"exif"}},
        {{"-norot"}, {"EXIF:Orientation"}, {}, {"exif"}},
        {{"-rt", thumb}, kThumb, {}, {"exif"}},
        {{"-dt"}, kThumb, {}, {"exif"}},
        {{"-mkexif"}, kWholeExif, {}, {"exif"}},
        {{"-te", donor}, kWholeExif, {}, {"exif"}},
        {{"-di"}, {"IPTC", "Photoshop", "ExifTool:Warning", "File:CurrentIPTCDigest"}, {}, {"iptc1"}},
        {{"-de"}, kWholeExif, {}, {"exif", "exif2"}, {"EXIF", "MakerNotes"}},
        {{"-du"}, {"ExifTool:Warning"}, {"File", "JFIF", "JFXX", "EXIF", "MakerNotes", "IPTC",
                                                       "Photoshop", "APP14"},
         {"app1", "app"}, {"XMP", "ICC_Profile"}},
        {{"-purejpg"}, {"File:Comment", "File:ExifByteOrder", "File:CurrentIPTCDigest", "File:PreviewImage"},
         {"File", "JFIF", "JFXX", "APP14"},
         {"exif", "exif2", "app1", "com1", "com", "iptc1", "iptc", "app"},
         {"EXIF", "MakerNotes", "XMP", "IPTC", "Photoshop", "ICC_Profile", "File:Comment"}},
    };
    e.push_back({{"-rgt"}, kThumb, {}, {"exif"}});   // needs mogrify
    // The minimal block lacks what a full one has: validator complaints by
    // design. (A removed thumbnail's zero length is left out of them all.)
    for (LosslessEdit &x : e) {
        if (x.args[0] == "-mkexif") x.validate = false;
    }
    // The two-read edits: the picture comes from jpegtran, the header
    // segments from the file.
    LosslessEdit cmd = {{"-cmd", "jpegtran -copy all -outfile &o &i"}, {"JFIF", "ExifTool:Warning"}, {},
                        {"struct", "image", "jfif"}};
    cmd.outside = true;
    e.push_back(cmd);
    LosslessEdit rot = {{"-autorot"},
                        {"File:ImageWidth", "File:ImageHeight", "EXIF:Orientation", "EXIF:ExifImageWidth",
                         "EXIF:ExifImageHeight", "IFD1:ThumbnailLength", "IFD1:ThumbnailImage",
                         "JFIF", "ExifTool:Warning"},
                        {},
                        {"struct", "image", "jfif", "exif"}};
    rot.pixels = false;
    rot.outside = true;
    e.push_back(rot);
    return e;
}

//--------------------------------------------------------------------------
// Fixtures: what real files carry that the corpus has too little of.

Bytes app1(const std::string &ns, const std::string &body)
{
    return fx::Jpeg().segment(0xE1, fx::str(ns + std::string(1, '\0') + body)).b;
}

const char kXmpPacket[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
    " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:xmpNote='http://ns.adobe.com/xmp/note/'"
    " xmp:Rating='4' xmpNote:HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'>"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Fixture title</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// Extended XMP: the rest of a packet too large for one segment, in the
// standard's chunks (GUID, full length, offset of this chunk).
Bytes extendedXmp()
{
    const std::string body =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Extended part</rdf:li></rdf:Alt>"
        "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    Bytes p = fx::cat({fx::str(std::string("http://ns.adobe.com/xmp/extension/\0", 35)), fx::str(guid),
                       fx::be32(uint32_t(body.size())), fx::be32(0), fx::str(body)});
    return fx::Jpeg().segment(0xE1, p).b;
}

Bytes exifWithThumb(const std::string &model)
{
    fx::Exif e;
    int ifd0 = e.ifd();
    e.ascii(ifd0, 0x010f, "Fixture");
    e.ascii(ifd0, 0x0110, model);
    e.ascii(ifd0, 0x0132, "2004:05:06 07:08:09");
    e.shorts(ifd0, 0x0112, {6});
    int sub = e.ifd();
    e.link(ifd0, 0x8769, sub);
    e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
    int ifd1 = e.ifd();
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
    return fx::Jpeg().app1Exif(e.tiff()).b;
}

// An Adobe APP14 segment with the given colour transform (0: none, RGB or
// CMYK; 2: YCCK).
Bytes adobe(int transform)
{
    return fx::Jpeg().segment(0xEE, fx::cat({fx::str("Adobe"), fx::be16(100), fx::be16(0), fx::be16(0),
                                             {uint8_t(transform)}})).b;
}

Bytes jfif(int density) { return fx::Jpeg().segment(0xE0, fx::cat({fx::str(std::string("JFIF\0\1\2\1", 8)),
                                                                    fx::be16(unsigned(density)),
                                                                    fx::be16(unsigned(density)), {0, 0}})).b; }

Bytes jfxx()
{
    return fx::Jpeg().segment(0xE0, fx::cat({fx::str(std::string("JFXX\0\x10", 6)), fx::tinyJpeg(8, 8, 3)})).b;
}

// An APP0 segment that is not JFIF: a Canon CIFF heap (byte order, header
// length, "HEAPJPGM", then the heap: an owner's name and, at the heap's end,
// the root directory and its offset), as some Canon cameras write.
Bytes ciff()
{
    auto le16 = [](unsigned v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    const std::string owner("Jane Photographer\0", 18);
    const Bytes dir = fx::cat({le16(1), le16(0x0810), le32(uint32_t(owner.size())), le32(0)});
    return fx::Jpeg().segment(0xE0, fx::cat({fx::str("II"), le32(0x1a), fx::str("HEAPJPGM"), Bytes(12, 0),
                                             fx::str(owner), dir, le32(uint32_t(owner.size()))})).b;
}

// Exif blocks with something the block points at behind the thumbnail: a
// thumbnail edit must leave them alone. `where` picks what lies there:
// "gps" a GPS value, "maker" a value of a maker note laid out as a
// directory, "nikon" the preview image of a Nikon maker note (its own TIFF
// header, a preview directory with offset and length), "olympus" the
// preview named in the camera-settings directory of an Olympus note (offsets
// from the note's start), "pentax" the preview named by a Pentax note's
// offset and length entries, "fuji" a value of a Fujifilm note (Intel order
// in a Motorola block, offsets from the note's start), "none" nothing (the
// same block with those bytes in front of the thumbnail).
Bytes exifPointingPastThumb(const std::string &where)
{
    const Bytes rationals = {0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1};
    const Bytes behind = where == "nikon" || where == "olympus" || where == "pentax" ? fx::tinyJpeg(8, 8, 1)
                                                                                     : rationals;
    const uint32_t length = uint32_t(behind.size());
    const std::map<std::string, std::string> headers = {{"nikon", std::string("Nikon\0\x02", 7)},
                                                        {"olympus", std::string("OLYMPUS\0", 8)},
                                                        {"pentax", std::string("AOC\0", 4)},
                                                        {"fuji", "FUJIFILM"}};
    auto build = [&](uint32_t at, uint32_t noteAt) {
        fx::Exif e(true);
        int ifd0 = e.ifd();
        e.ascii(ifd0, 0x010f, headers.count(where) ? where : "Fixture");
        e.ascii(ifd0, 0x0110, "Behind " + where);
        int sub = e.ifd();
        e.link(ifd0, 0x8769, sub);
        e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
        if (where == "gps" || where == "none") {
            int gps = e.ifd();
            e.link(ifd0, 0x8825, gps);
            e.ascii(gps, 0x0001, "N");
            if (where == "gps") {
                e.addOffset(gps, 0x0002, 5, 3, at);
            } else {
                e.add(gps, 0x0002, 5, 3, rationals);
            }
        } else if (where == "maker") {
            int note = e.ifd();
            e.embed(sub, 0x927c, note);
            e.shorts(note, 0x0001, {1, 2, 3});
            e.addOffset(note, 0x0002, 7, uint32_t(behind.size()), at);
        } else if (where == "nikon") {
            // "Nikon\0" 2.10, a TIFF header, a directory with the preview
            // directory's link, the preview directory (start, length).
            const uint32_t base = noteAt + 10;
            Bytes note = fx::cat({fx::str(std::string("Nikon\0\x02\x10\0\0", 10)), fx::str("MM"), fx::be16(42),
                                  fx::be32(8), fx::be16(1), fx::be16(0x0011), fx::be16(4), fx::be32(1),
                                  fx::be32(26), fx::be32(0), fx::be16(2), fx::be16(0x0201), fx::be16(4),
                                  fx::be32(1), fx::be32(at - base), fx::be16(0x0202), fx::be16(4), fx::be32(1),
                                  fx::be32(uint32_t(behind.size())), fx::be32(0)});
            e.undefined(sub, 0x927c, note);
        } else if (where == "olympus") {
            // "OLYMPUS\0II", version 3, the directory at 12 with the camera
            // settings (an IFD entry) at 30: preview start and length.
            Bytes note = fx::cat({fx::str(std::string("OLYMPUS\0II\x03\0", 12)), fx::le16(1), fx::le16(0x2020),
                                  fx::le16(13), fx::le32(1), fx::le32(30), fx::le32(0), fx::le16(2),
                                  fx::le16(0x0101), fx::le16(4), fx::le32(1), fx::le32(at - noteAt),
                                  fx::le16(0x0102), fx::le16(4), fx::le32(1), fx::le32(length), fx::le32(0)});
            e.undefined(sub, 0x927c, note);
        } else if (where == "pentax") {
            Bytes note = fx::cat({fx::str(std::string("AOC\0MM", 6)), fx::be16(2), fx::be16(0x0003), fx::be16(4),
                                  fx::be32(1), fx::be32(length), fx::be16(0x0004), fx::be16(4), fx::be32(1),
                                  fx::be32(at), fx::be32(0)});
            e.undefined(sub, 0x927c, note);
        } else if (where == "fuji") {
            Bytes note = fx::cat({fx::str("FUJIFILM"), fx::le32(12), fx::le16(1), fx::le16(0x1234), fx::le16(7),
                                  fx::le32(length), fx::le32(at - noteAt), fx::le32(0)});
            e.undefined(sub, 0x927c, note);
        }
        int ifd1 = e.ifd();
        e.next(ifd0, ifd1);
        e.thumbnail(ifd1, fx::tinyJpeg(8, 8, 1));
        return e.tiff();
    };
    // The layout does not depend on the offsets: the first build finds
    // where the end and the maker note are, the second fills them in.
    Bytes tiff = build(0, 0);
    uint32_t noteAt = 0;
    if (headers.count(where)) {
        const std::string &h = headers.at(where);
        for (size_t i = 0; i + h.size() <= tiff.size(); i++) {
            if (std::equal(h.begin(), h.end(), tiff.begin() + long(i))) noteAt = uint32_t(i);
        }
    }
    const uint32_t at = uint32_t(tiff.size());
    tiff = build(at, noteAt);
    if (where != "none") tiff.insert(tiff.end(), behind.begin(), behind.end());
    return fx::Jpeg().app1Exif(tiff).b;
}

std::vector<std::pair<std::string, Bytes>> losslessFixtures()
{
    const Bytes soi = {0xFF, 0xD8};
    const Bytes pic = fx::Jpeg().image(64, 32).b;
    const Bytes xmp = app1("http://ns.adobe.com/xap/1.0/", kXmpPacket);
    const Bytes iptc = fx::Jpeg().segment(0xED, fx::cat({fx::str(std::string("Photoshop 3.0\0" "8BIM", 18)),
                                                         fx::be16(0x0404), {0, 0}, fx::be32(8),
                                                         {0x1C, 0x02, 0x78, 0x00, 0x03, 'c', 'a', 'p'}})).b;
    const Bytes icc = fx::Jpeg().segment(0xE2, fx::cat({fx::str(std::string("ICC_PROFILE\0\1\1", 14)),
                                                        Bytes(128, 0)})).b;
    return {
        {"fx_xmp.jpg", fx::cat({soi, exifWithThumb("Xmp"), xmp, iptc, pic})},
        {"fx_xmp_first.jpg", fx::cat({soi, xmp, exifWithThumb("Later"), fx::Jpeg().com("c").b, pic})},
        {"fx_extended_xmp.jpg", fx::cat({soi, exifWithThumb("Ext"), xmp, extendedXmp(), pic})},
        {"fx_two_comments.jpg", fx::cat({soi, exifWithThumb("Coms"), fx::Jpeg().com("first").com("second").b, pic})},
        {"fx_jfif_jfxx.jpg", fx::cat({soi, jfif(72), jfxx(), exifWithThumb("Jfxx"), pic})},
        {"fx_jfif_only.jpg", fx::cat({soi, jfif(96), fx::Jpeg().com("plain").b, pic})},
        {"fx_ciff.jpg", fx::cat({soi, ciff(), exifWithThumb("Ciff"), iptc, pic})},
        {"fx_rgb_adobe.jpg", fx::cat({soi, adobe(0), icc, fx::Jpeg().image(32, 16, 3).b})},
        {"fx_cmyk_adobe.jpg", fx::cat({soi, exifWithThumb("Cmyk"), adobe(2), fx::Jpeg().image(32, 16, 4).b})},
        {"fx_trailer.jpg", fx::cat({soi, exifWithThumb("Trailer"), pic, fx::str("trailing data after EOI")})},
        {"fx_second_exif.jpg", fx::cat({soi, exifWithThumb("First"), xmp, exifWithThumb("Copy"), pic})},
        {"fx_multi_picture.jpg", fx::multiPicture(exifWithThumb("Mpf"), fx::Jpeg().com("c").b, 48, 32,
                                                  {fx::tinyJpeg(32, 16), fx::tinyJpeg(8, 8, 1)})},
        {"fx_gps_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("gps"), pic})},
        {"fx_maker_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("maker"), pic})},
        {"fx_nikon_preview_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("nikon"), pic})},
        {"fx_olympus_preview_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("olympus"), pic})},
        {"fx_pentax_preview_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("pentax"), pic})},
        {"fx_fuji_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("fuji"), pic})},
        {"fx_nothing_behind_thumb.jpg", fx::cat({soi, exifPointingPastThumb("none"), pic})},
    };
}

std::string decodedPixels(const std::string &path)
{
    tu::Run r = tu::run({"djpeg", "-pnm", path});
    return r.status == 0 ? r.out : "djpeg failed: " + r.err;
}

// Tags whose value ExifTool gives as a position in the file, which moves
// with any segment in front of it.
bool isFilePosition(const std::string &name)
{
    for (const char *suffix : {"Offset", "Offsets", "Start"}) {
        size_t n = strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

bool hasKind(const Bytes &file, const std::string &kind)
{
    for (const Segment &s : segmentsByKind(file)) {
        if (s.kind == kind) return true;
    }
    return false;
}

std::string exiftoolBinary(const std::string &path, const std::string &tag)
{
    return tu::run({"exiftool", "-b", tag, path}).out;
}

// exiftool -validate over a directory: file name -> complaint lines, but
// the zero length a removed thumbnail leaves.
std::map<std::string, std::set<std::string>> complaints(const std::string &dir)
{
    tu::Run r = tu::run({"exiftool", "-q", "-q", "-validate", "-warning", "-error", "-a", "-s", "-ext", "jpg", "-m",
                         dir});
    std::map<std::string, std::set<std::string>> out;
    forEachFileLine(r.out, [&](const std::string &file, const std::string &l) {
        if (l.find("Validate") == std::string::npos && l.find("ThumbnailLength is zero") == std::string::npos) {
            out[file].insert(l);
        }
    });
    return out;
}

// The differences between two files' tags that the edit is not for.
std::string unexpectedTagChanges(const LosslessEdit &edit, const std::vector<Tag> &before,
                                 const std::vector<Tag> &after, bool jfifAdded)
{
    // A CIFF heap is ExifTool's maker-note group but lives in its own APP0
    // segment: it is kept or removed with that segment, never with the
    // Exif block.
    auto inOwnApp0 = [](const Tag &t) { return t.g0 == "MakerNotes" && t.g1 == "CIFF"; };
    auto ignored = [&](const Tag &t) {
        if (t.g1 == "System" || (t.g0 == "ExifTool" && t.name == "ExifToolVersion")) return true;
        // What ExifTool derives from other tags is judged by those tags.
        if (t.g0 == "Composite") return true;
        if (inOwnApp0(t)) return edit.segments.count("app0") > 0;
        // The primary image's size in the multi-picture index follows the
        // headers in front of it.
        if (t.g1 == "MPImage1" && t.name == "MPImageLength") return true;
        if (isFilePosition(t.name)) return true;
        if (jfifAdded && t.g0 == "JFIF") return true;
        if (matches(t, edit.tags)) return true;
        return !edit.keep.empty() && !matches(t, edit.keep);
    };
    std::multiset<std::string> b, a;
    for (const Tag &t : before) {
        if (!ignored(t)) b.insert(t.line);
    }
    for (const Tag &t : after) {
        if (!ignored(t)) a.insert(t.line);
        if (matches(t, edit.gone) && (!inOwnApp0(t) || edit.segments.count("app0"))) {
            a.insert("still there: " + t.line);
        }
    }
    std::string diff;
    for (const std::string &l : b) {
        if (a.count(l) < b.count(l)) diff += "  lost:  " + l + "\n";
    }
    for (const std::string &l : a) {
        if (b.count(l) < a.count(l)) diff += "  new:   " + l + "\n";
    }
    return diff;
}

// Whether two segments of the same length differ only in 32-bit numbers (in
// either byte order) that grew by Delta: pointers into the images behind the
// primary one (a maker note's preview, say), which follow those images when
// the headers in front of them change length.
bool onlyPointersMoved(const Bytes &b, const Bytes &a, long long delta)
{
    if (a.size() != b.size() || delta == 0) return false;
    auto number = [](const Bytes &x, size_t at, bool big) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= uint32_t(x[at + size_t(k)]) << (big ? 24 - 8 * k : 8 * k);
        return v;
    };
    for (size_t i = 0; i < b.size(); i++) {
        if (a[i] == b[i]) continue;
        bool moved = false;
        for (size_t at = i >= 3 ? i - 3 : 0; at <= i && at + 4 <= b.size() && !moved; at++) {
            for (bool big : {true, false}) {
                if ((long long)number(a, at, big) - (long long)number(b, at, big) == delta) {
                    moved = true;
                    i = at + 3;
                    break;
                }
            }
        }
        if (!moved) return false;
    }
    return true;
}

// The segments the edit is not about, in order, before and after.
std::string unexpectedSegmentChanges(const LosslessEdit &edit, const Bytes &beforeFile, const Bytes &afterFile,
                                     bool *jfifAdded)
{
    std::vector<Segment> before = segmentsByKind(beforeFile), after = segmentsByKind(afterFile);
    *jfifAdded = false;
    if (before.empty()) return "";   // not a stream these checks can split
    if (after.empty()) return "  the written file is not a JPEG marker stream\n";
    if (after[0].bytes == kGenericJfif && before[0].bytes != kGenericJfif && before[0].kind != "jfif" &&
        before[0].kind != "app0") {
        after.erase(after.begin());
        *jfifAdded = true;
    }
    auto kept = [&](const std::vector<Segment> &s) {
        std::vector<const Segment *> k;
        for (const Segment &x : s) {
            // The index changes with what is in front of the images; the
            // images it points at are compared through ExifTool.
            if (!edit.segments.count(x.kind) && x.kind != "mpf") k.push_back(&x);
        }
        return k;
    };
    std::vector<const Segment *> b = kept(before), a = kept(after);
    if (edit.outside) {
        auto byBytes = [](const Segment *x, const Segment *y) { return x->bytes < y->bytes; };
        std::sort(b.begin(), b.end(), byBytes);
        std::sort(a.begin(), a.end(), byBytes);
    }
    std::string diff;
    for (size_t i = 0; i < b.size() || i < a.size(); i++) {
        if (i < b.size() && i < a.size() && b[i]->bytes == a[i]->bytes) continue;
        if (i < b.size() && i < a.size() && b[i]->kind == a[i]->kind &&
            onlyPointersMoved(b[i]->bytes, a[i]->bytes, (long long)afterFile.size() - (long long)beforeFile.size())) {
            continue;
        }
        diff += "  segment " + std::to_string(i) + ": " + (i < b.size() ? b[i]->kind : "-") + " -> " +
                (i < a.size() ? a[i]->kind : "-") + "\n";
        break;
    }
    return diff;
}

}  // namespace

// One test per edit, so that they run side by side.
class EditCorpusLossless : public testing::TestWithParam<size_t> {};

TEST_P(EditCorpusLossless, ChangesOnlyWhatItIsFor)
{
    if (!tu::haveTool("djpeg") || !tu::haveTool("exiftool")) GTEST_SKIP() << "djpeg/exiftool missing";
    tu::TempDir dir;
    const LosslessEdit edit = losslessEdits(dir / "thumb.jpg", dir / "donor.jpg").at(GetParam());
    if (edit.args[0] == "-rgt" && !tu::haveTool("mogrify")) GTEST_SKIP() << "mogrify missing";
    mkdir((dir / "orig").c_str(), 0755);
    mkdir((dir / "edited").c_str(), 0755);

    // The inputs: the corpus and the fixtures, under short names.
    std::vector<std::string> names, sources;
    for (const std::string &f : tu::corpusFiles()) {
        std::string name = std::to_string(names.size()) + ".jpg";
        tu::writeFile(dir / ("orig/" + name), tu::readFile(f));
        names.push_back(name);
        sources.push_back(f);
    }
    for (const auto &fx : losslessFixtures()) {
        tu::writeFile(dir / ("orig/" + fx.first), fx.second);
        names.push_back(fx.first);
        sources.push_back(fx.first);
    }
    tu::writeFile(dir / "thumb.jpg", fx::tinyJpeg(16, 16, 3));
    tu::writeFile(dir / "donor.jpg", fx::cat({{0xFF, 0xD8}, exifWithThumb("Donor"), fx::Jpeg().image(16, 16).b}));

    // One run over every file: an error in one file does not stop the
    // others.
    std::map<std::string, Bytes> origBytes, afterBytes;
    std::vector<std::string> args = edit.args;
    args.insert(args.begin(), {"-q", "-se"});
    for (const std::string &n : names) {
        origBytes[n] = tu::readFile(dir / ("orig/" + n));
        tu::writeFile(dir / ("edited/" + n), origBytes[n]);
        args.push_back("edited/" + n);
    }
    tu::Run r = tu::tarvo(args, dir.path);
    for (const std::string &n : names) afterBytes[n] = tu::readFile(dir / ("edited/" + n));
    // The files that tarvo cannot read as pictures at all (cut short before
    // their image, say): every edit refuses them.
    std::vector<std::string> reportArgs = {"-se"};
    for (const std::string &n : names) reportArgs.push_back("orig/" + n);
    const std::string unreadable = tu::tarvo(reportArgs, dir.path).err;
    // No backup, temporary or side file is left behind.
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(tu::listDir(dir / "edited"), sortedNames) << edit.args[0];
    // An outside program may refuse a damaged picture, and every edit a
    // file that is no readable picture; the file then stays as it was and
    // the checks below do not apply to it. Nothing else may fail.
    std::set<std::string> refused;
    for (const std::string &n : names) {
        if (r.err.find("in file 'edited/" + n + "'") == std::string::npos) continue;
        refused.insert(n);
        EXPECT_TRUE(edit.outside || unreadable.find("in file 'orig/" + n + "'") != std::string::npos)
            << n << " " << edit.args[0] << ": " << r.err;
        EXPECT_TRUE(afterBytes[n] == origBytes[n]) << n << " " << edit.args[0] << ": changed after an error";
    }

    auto before = exiftoolTags(dir / "orig");
    if (edit.validate) {
        auto complainedBefore = complaints(dir / "orig"), complainedAfter = complaints(dir / "edited");
        for (const auto &f : complainedAfter) {
            for (const std::string &w : f.second) {
                EXPECT_TRUE(complainedBefore[f.first].count(w)) << f.first << " " << edit.args[0] << ": new complaint " << w;
            }
        }
    }
    auto after = exiftoolTags(dir / "edited");
    for (size_t i = 0; i < names.size(); i++) {
        const std::string &n = names[i];
        const std::string what = sources[i] + " " + edit.args[0];
        if (refused.count(n)) continue;
        bool jfifAdded = false;
        std::string segs = unexpectedSegmentChanges(edit, origBytes[n], afterBytes[n], &jfifAdded);
        EXPECT_EQ(segs, "") << what;
        EXPECT_EQ(unexpectedTagChanges(edit, before[n], after[n], jfifAdded), "") << what;
        // -cmd and -autorot leave a multi-picture file as it is (their
        // programs write the primary image alone); every other edit moves
        // the further images with the index, and a maker note that points
        // at one of them (its preview) points at it still.
        if (hasKind(origBytes[n], "mpf") && hasKind(afterBytes[n], "mpf")) {
            const std::pair<const char *, bool> images[] = {
                {"-MPImage2", false}, {"-MPImage3", false}, {"-MakerNotes:PreviewImage", true}};
            for (const auto &[image, goesWithTheBlock] : images) {
                std::string was = exiftoolBinary(dir / ("orig/" + n), image);
                std::string is = exiftoolBinary(dir / ("edited/" + n), image);
                if (goesWithTheBlock && is.empty()) continue;   // the edit removed the maker note
                EXPECT_TRUE(is == was) << what << " " << image;
            }
        }
        if (edit.pixels && afterBytes[n] != origBytes[n]) {
            EXPECT_TRUE(decodedPixels(dir / ("edited/" + n)) == decodedPixels(dir / ("orig/" + n)))
                << what << ": pixels differ";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEdit, EditCorpusLossless,
                         testing::Range(size_t(0), losslessEdits("", "").size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             const std::string arg = losslessEdits("", "").at(info.param).args[0];
                             std::string name;
                             for (size_t i = 1; i < arg.size(); i++) {
                                 name += isalnum((unsigned char)arg[i]) ? arg[i] : '_';
                             }
                             return name;
                         });

// A thumbnail edit never cuts off what a directory or value of the block
// points at behind the thumbnail (a GPS value, a maker note's value or its
// preview): the edit is refused and the file stays as it was. With nothing
// behind the thumbnail the same edits go through.
TEST(EditThumbnail, NothingPointedAtIsCutOff)
{
    tu::TempDir dir;
    tu::writeFile(dir / "t.jpg", fx::tinyJpeg(16, 16, 3));
    const Bytes pic = fx::Jpeg().image(32, 16).b;
    for (const char *where : {"gps", "maker", "nikon", "olympus", "pentax", "fuji", "none"}) {
        const Bytes before = fx::cat({{0xFF, 0xD8}, exifPointingPastThumb(where), pic});
        struct Case {
            std::vector<std::string> args;
            std::string err;   // when refused
        } cases[] = {
            {{"-dt"}, ""},
            {{"-rt", "t.jpg"}, "Image contains no thumbnail to replace - add is not possible\n"},
        };
        for (const Case &c : cases) {
            tu::writeFile(dir / "a.jpg", before);
            std::vector<std::string> args = c.args;
            args.push_back("a.jpg");
            tu::Run r = tu::tarvo(args, dir.path);
            EXPECT_EQ(r.status, 0) << where << " " << c.args[0];
            if (std::string(where) == "none") {
                EXPECT_EQ(r.out, "Modified: a.jpg\n") << c.args[0];
                EXPECT_EQ(r.err, "") << c.args[0];
                EXPECT_NE(tu::readFile(dir / "a.jpg"), before) << c.args[0];
            } else {
                EXPECT_EQ(r.out, "") << where << " " << c.args[0];
                EXPECT_EQ(r.err, c.err) << where << " " << c.args[0];
                EXPECT_EQ(tu::readFile(dir / "a.jpg"), before) << where << " " << c.args[0];
            }
        }
    }
}

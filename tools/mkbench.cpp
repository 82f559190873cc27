// Writes the benchmark corpus: camera-like JPEG files whose headers are real
// (an Exif block of about 55 entries over IFD0, the Exif directory, GPS and
// IFD1, a maker-note directory, a 160x120 thumbnail of 6-8 KB; DQT, DHT,
// SOF0 with a camera-sized frame, SOS) and whose entropy-coded data is
// filler: pseudo-random bytes with every 0xFF followed by 0x00, then EOI.
// tarvo never decodes the image data, so the filler only has to be legal.
//
// Usage:
//   mkbench [-j WORKERS] [-min BYTES] [-max BYTES] [-seed N] DIR COUNT
//       DIR/IMG_00001.JPG .. DIR/IMG_<COUNT>.JPG, sizes spread evenly
//       between -min and -max (default 2000000 .. 3000000)
//   mkbench -big BYTES FILE
//       one file of about BYTES bytes (same headers)
//
// Every file is distinct: camera, byte order, dates, exposure, GPS position,
// thumbnail and image bytes all vary with the file number.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) { next(); }
    uint64_t next()
    {
        // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    int range(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }
};

// Filler pool: pseudo-random entropy-coded bytes, 0xFF always stuffed with
// 0x00. Each file takes a slice at its own offset.
const size_t kPoolSize = 8u << 20;
std::vector<uint8_t> g_pool;

void makePool(uint64_t seed)
{
    Rng r(seed ^ 0xF111E5ull);
    g_pool.clear();
    g_pool.reserve(kPoolSize + 8);
    while (g_pool.size() < kPoolSize) {
        uint64_t v = r.next();
        for (int i = 0; i < 8; i++) {
            uint8_t b = uint8_t(v >> (8 * i));
            g_pool.push_back(b);
            if (b == 0xFF) g_pool.push_back(0x00);
        }
    }
    g_pool.resize(kPoolSize);
    if (g_pool.back() == 0xFF) g_pool.back() = 0xFE;
}

struct Camera {
    const char *make, *model, *software;
    bool canon, motorola;
    int width, height;
};

const Camera kCameras[] = {
    {"Canon", "Canon EOS 5D Mark II", nullptr, true, false, 5616, 3744},
    {"Canon", "Canon EOS 40D", nullptr, true, false, 3888, 2592},
    {"Canon", "Canon PowerShot G9", nullptr, true, false, 4000, 3000},
    {"Canon", "Canon PowerShot S95", nullptr, true, false, 3648, 2736},
    {"Canon", "Canon EOS 550D", nullptr, true, false, 5184, 3456},
    {"NIKON CORPORATION", "NIKON D700", "Ver.1.03", false, true, 4256, 2832},
    {"NIKON CORPORATION", "NIKON D90", "Ver.1.00", false, true, 4288, 2848},
    {"SONY", "DSLR-A700", "DSLR-A700 v04", false, false, 4272, 2848},
    {"KONICA MINOLTA", "DYNAX 7D", "DYNAX 7D v1.10", false, true, 3008, 2000},
    {"SAMSUNG", "NX10", "Ver.1.00", false, false, 4592, 3056},
    {"NIKON", "COOLPIX P6000", "COOLPIX P6000V1.1", false, true, 4224, 3168},
    {"PENTAX Corporation", "PENTAX K10D", "K10D Ver 1.30", false, true, 3872, 2592},
};
const int kCameraCount = int(sizeof(kCameras) / sizeof(kCameras[0]));

std::string exifDate(Rng &r, int &year, int &mon, int &day, int &hh, int &mm, int &ss)
{
    year = r.range(2003, 2024);
    mon = r.range(1, 12);
    day = r.range(1, 28);
    hh = r.range(0, 23);
    mm = r.range(0, 59);
    ss = r.range(0, 59);
    char b[32];
    snprintf(b, sizeof b, "%04d:%02d:%02d %02d:%02d:%02d", year, mon, day, hh, mm, ss);
    return b;
}

// A 160x120 thumbnail: real headers, filler scan of 6-8 KB.
fx::Bytes thumbnail(Rng &r)
{
    fx::Jpeg t;
    t.soi().tables().sof(0xC0, 160, 120, 3).sos(3);
    size_t len = size_t(r.range(6000, 8000));
    size_t off = r.below(uint32_t(kPoolSize - len - 1));
    if (off > 0 && g_pool[off - 1] == 0xFF) off++;  // don't start on a stuffed 0x00
    fx::Bytes scan(g_pool.begin() + long(off), g_pool.begin() + long(off + len));
    if (scan.back() == 0xFF) scan.pop_back();
    t.raw(scan).eoi();
    return t.b;
}

// Header bytes of file number n (everything up to and including the SOS
// segment) for a camera-like picture.
fx::Bytes header(uint64_t seed, long n, int &width, int &height)
{
    Rng r(seed * 1000003ull + uint64_t(n));
    const Camera &cam = kCameras[r.below(kCameraCount)];
    width = cam.width;
    height = cam.height;
    bool portrait = r.below(5) == 0;

    fx::Exif e(cam.motorola);
    int ifd0 = e.ifd(), sub = e.ifd(), mk = e.ifd(), interop = e.ifd(), gps = e.ifd(), ifd1 = e.ifd();

    int y, mo, d, h, mi, s;
    std::string date = exifDate(r, y, mo, d, h, mi, s);

    e.ascii(ifd0, 0x010f, cam.make);
    e.ascii(ifd0, 0x0110, cam.model);
    e.shorts(ifd0, 0x0112, {portrait ? (r.below(2) ? 6u : 8u) : 1u});
    e.rationals(ifd0, 0x011a, {{72, 1}});
    e.rationals(ifd0, 0x011b, {{72, 1}});
    e.shorts(ifd0, 0x0128, {2});
    if (cam.software) e.ascii(ifd0, 0x0131, cam.software);
    e.ascii(ifd0, 0x0132, date);
    e.shorts(ifd0, 0x0213, {cam.canon ? 1u : 2u});
    e.link(ifd0, 0x8769, sub);
    e.link(ifd0, 0x8825, gps);
    e.next(ifd0, ifd1);

    static const uint32_t kShutter[] = {4000, 2000, 1000, 500, 250, 125, 60, 30, 15, 8, 4, 2};
    uint32_t shutter = kShutter[r.below(12)];
    static const unsigned kF[] = {14, 18, 20, 28, 40, 56, 80, 110, 160, 220};
    unsigned fnum = kF[r.below(10)];
    static const unsigned kIso[] = {100, 200, 400, 800, 1600, 3200};
    int isoIdx = int(r.below(6));
    unsigned focal = unsigned(r.range(17, 200));
    e.rationals(sub, 0x829a, {{1, shutter}});
    e.rationals(sub, 0x829d, {{fnum, 10}});
    e.shorts(sub, 0x8822, {unsigned(r.range(1, 4))});
    e.shorts(sub, 0x8827, {kIso[isoIdx]});
    e.undefined(sub, 0x9000, fx::str("0221"));
    e.ascii(sub, 0x9003, date);
    e.ascii(sub, 0x9004, date);
    e.undefined(sub, 0x9101, {1, 2, 3, 0});
    e.srationals(sub, 0x9201, {{int32_t(log2(double(shutter)) * 65536), 65536}});
    e.rationals(sub, 0x9202, {{uint32_t(2 * log2(fnum / 10.0) * 65536), 65536}});
    e.srationals(sub, 0x9204, {{-int32_t(r.below(3)), 3}});
    e.rationals(sub, 0x9205, {{95, 32}});
    e.shorts(sub, 0x9207, {5});
    e.shorts(sub, 0x9209, {r.below(4) == 0 ? 9u : 16u});
    e.rationals(sub, 0x920a, {{focal, 1}});
    e.embed(sub, 0x927c, mk);
    e.undefined(sub, 0x9286, fx::Bytes(264, 0));
    e.ascii(sub, 0x9291, std::to_string(r.range(10, 99)));
    e.undefined(sub, 0xa000, fx::str("0100"));
    e.shorts(sub, 0xa001, {1});
    e.longs(sub, 0xa002, {uint32_t(width)});
    e.longs(sub, 0xa003, {uint32_t(height)});
    e.link(sub, 0xa005, interop);
    e.rationals(sub, 0xa20e, {{uint32_t(width) * 1000, 1419}});
    e.rationals(sub, 0xa20f, {{uint32_t(height) * 1000, 945}});
    e.shorts(sub, 0xa210, {2});
    e.shorts(sub, 0xa401, {0});
    e.shorts(sub, 0xa402, {r.below(4) == 0 ? 1u : 0u});
    e.shorts(sub, 0xa403, {r.below(3) == 0 ? 1u : 0u});
    e.shorts(sub, 0xa406, {0});

    e.ascii(interop, 0x0001, "R98");
    e.undefined(interop, 0x0002, fx::str("0100"));

    // Maker note: a directory (Canon's layout for Canon cameras; the same
    // shape, shown only under -v, for the others).
    {
        std::vector<unsigned> settings(46, 0);
        settings[0] = 92;
        settings[1] = 2;
        settings[16] = unsigned(17 + isoIdx);  // ISO code 16.. = 50 << (code-16)
        e.shorts(mk, 0x0001, settings);
        e.shorts(mk, 0x0002, {0, focal, 32, 23});
        e.shorts(mk, 0x0003, {0, 0, 0, 0});
        std::vector<unsigned> shot(34, 0);
        shot[0] = 68;
        shot[7] = unsigned(r.range(0, 5));
        shot[19] = r.below(4) == 0 ? 0xFFFFu : unsigned(r.range(50, 3000));
        e.shorts(mk, 0x0004, shot);
        e.ascii(mk, 0x0006, std::string("IMG:") + cam.model + " JPEG");
        e.ascii(mk, 0x0007, "Firmware Version 1.0.7");
        e.ascii(mk, 0x0009, std::string(31, ' '));
        e.longs(mk, 0x000c, {uint32_t(r.next())});
        e.longs(mk, 0x0010, {0x80000000u + r.below(0x1000)});
        fx::Bytes info(1200);
        for (auto &b : info) b = uint8_t(r.next());
        e.undefined(mk, 0x0050, info);
        std::vector<unsigned> af(48);
        for (auto &v : af) v = unsigned(r.below(4096));
        af[0] = 96;  // byte size of the record
        af[1] = 2;
        af[2] = 9;   // AF points
        af[3] = 9;
        e.shorts(mk, 0x0026, af);
    }

    // GPS
    {
        bool north = r.below(4) != 0, east = r.below(3) != 0;
        e.bytes(gps, 0x0000, {2, 2, 0, 0});
        e.ascii(gps, 0x0001, north ? "N" : "S");
        e.rationals(gps, 0x0002, {{uint32_t(r.range(0, 80)), 1}, {uint32_t(r.range(0, 59)), 1}, {uint32_t(r.range(0, 5999)), 100}});
        e.ascii(gps, 0x0003, east ? "E" : "W");
        e.rationals(gps, 0x0004, {{uint32_t(r.range(0, 179)), 1}, {uint32_t(r.range(0, 59)), 1}, {uint32_t(r.range(0, 5999)), 100}});
        e.bytes(gps, 0x0005, {0});
        e.rationals(gps, 0x0006, {{uint32_t(r.range(0, 3000)), 1}});
        e.rationals(gps, 0x0007, {{uint32_t(h), 1}, {uint32_t(mi), 1}, {uint32_t(s), 1}});
        char ds[16];
        snprintf(ds, sizeof ds, "%04d:%02d:%02d", y, mo, d);
        e.ascii(gps, 0x001d, ds);
    }

    e.shorts(ifd1, 0x0103, {6});
    e.rationals(ifd1, 0x011a, {{72, 1}});
    e.rationals(ifd1, 0x011b, {{72, 1}});
    e.shorts(ifd1, 0x0128, {2});
    e.thumbnail(ifd1, thumbnail(r));

    fx::Jpeg j;
    j.soi().app1Exif(e.tiff());
    if (r.below(10) == 0) j.com("Holiday " + std::to_string(y));
    j.tables().sof(0xC0, width, height, 3).sos(3);
    return j.b;
}

// Writes one file of about total bytes. Returns 0 on success.
int writeFile(const std::string &path, uint64_t seed, long n, size_t total)
{
    int w, h;
    fx::Bytes head = header(seed, n, w, h);
    Rng r(seed * 7919ull + uint64_t(n) * 31ull + 5);
    size_t body = total > head.size() + 2 ? total - head.size() - 2 : 4096;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return 1;
    }
    static char buf[1 << 20];
    setvbuf(f, buf, _IOFBF, sizeof buf);
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
    // The pool in slices, each from its own random offset, until body bytes.
    size_t left = body;
    while (ok && left > 0) {
        size_t take = left < (1u << 20) ? left : (1u << 20);
        size_t off = r.below(uint32_t(kPoolSize - take - 1));
        if (off > 0 && g_pool[off - 1] == 0xFF) off++;
        if (take == left && g_pool[off + take - 1] == 0xFF) take--;  // never end on an unstuffed 0xFF
        // A slice must not end on 0xFF whose stuffing 0x00 is cut off either.
        if (take != left && g_pool[off + take - 1] == 0xFF) take++;
        ok = fwrite(g_pool.data() + off, 1, take, f) == take;
        left = take >= left ? 0 : left - take;
    }
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    ok = ok && fwrite(eoi, 1, 2, f) == 2;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        perror(path.c_str());
        return 1;
    }
    return 0;
}

void usage()
{
    fprintf(stderr,
            "usage: mkbench [-j WORKERS] [-min BYTES] [-max BYTES] [-seed N] DIR COUNT\n"
            "       mkbench -big BYTES FILE\n");
    exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    int workers = 1;
    size_t minSize = 2000000, maxSize = 3000000, big = 0;
    uint64_t seed = 1;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        std::string o = argv[a];
        if (a + 1 >= argc) usage();
        if (o == "-j") workers = atoi(argv[++a]);
        else if (o == "-min") minSize = strtoul(argv[++a], nullptr, 10);
        else if (o == "-max") maxSize = strtoul(argv[++a], nullptr, 10);
        else if (o == "-seed") seed = strtoull(argv[++a], nullptr, 10);
        else if (o == "-big") big = strtoul(argv[++a], nullptr, 10);
        else usage();
    }
    if (big) {
        if (argc - a != 1) usage();
        makePool(seed);
        return writeFile(argv[a], seed, 999999, big);
    }
    if (argc - a != 2 || workers < 1 || maxSize < minSize) usage();
    std::string dir = argv[a];
    long count = atol(argv[a + 1]);
    makePool(seed);

    std::vector<pid_t> kids;
    for (int wk = 0; wk < workers; wk++) {
        pid_t pid = workers == 1 ? 0 : fork();
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        if (pid == 0) {
            int rc = 0;
            for (long n = 1 + wk; n <= count && rc == 0; n += workers) {
                char name[32];
                snprintf(name, sizeof name, "/IMG_%05ld.JPG", n);
                // Sizes spread evenly over [min, max], in a scrambled order.
                size_t span = maxSize - minSize;
                size_t sz = minSize + (count > 1 ? span * size_t((n * 7919) % count) / size_t(count - 1) : 0);
                rc = writeFile(dir + name, seed, n, sz);
            }
            if (workers == 1) return rc;
            _exit(rc);
        }
        kids.push_back(pid);
    }
    int rc = 0;
    for (pid_t p : kids) {
        int st = 0;
        if (waitpid(p, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) rc = 1;
    }
    return rc;
}

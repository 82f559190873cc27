// Writes the sample camera-like picture that the project ships
// (sample/sample.jpg): a 320x240 image with an Exif block (camera, exposure,
// GPS, a thumbnail) and a comment. Usage: mksample OUTPUT
#include <cstdio>

#include "fixture.h"

// Builds the directories of an Exif block in memory, serialises them into a JPEG and writes the
// result to the path in argv[1]. Returns 2 for a wrong argument count and 1 when the output can't
// be written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mksample OUTPUT\n");
        return 2;
    }
    fx::Exif e(true);  // Motorola order, as many cameras write
    // All four directories are created first, so ifd0 can refer to the others before they have
    // entries.
    int ifd0 = e.ifd(), sub = e.ifd(), gps = e.ifd(), ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Tarvo Optics");
    e.ascii(ifd0, 0x0110, "Sample Camera 1");
    e.shorts(ifd0, 0x0112, {1});
    e.rationals(ifd0, 0x011a, {{72, 1}});
    e.rationals(ifd0, 0x011b, {{72, 1}});
    e.shorts(ifd0, 0x0128, {2});
    e.ascii(ifd0, 0x0132, "2006:08:12 14:03:27");
    e.link(ifd0, 0x8769, sub);
    e.link(ifd0, 0x8825, gps);
    // ifd1, the thumbnail directory, is chained after ifd0 rather than reached through a pointer
    // tag like sub and gps.
    e.next(ifd0, ifd1);

    e.rationals(sub, 0x829a, {{1, 250}});
    e.rationals(sub, 0x829d, {{56, 10}});
    e.shorts(sub, 0x8822, {2});
    e.shorts(sub, 0x8827, {100});
    e.undefined(sub, 0x9000, fx::str("0220"));
    e.ascii(sub, 0x9003, "2006:08:12 14:03:27");
    e.ascii(sub, 0x9004, "2006:08:12 14:03:27");
    // Exposure bias can be negative, hence the signed form: -1/3 EV.
    e.srationals(sub, 0x9204, {{-1, 3}});
    e.shorts(sub, 0x9207, {5});
    e.shorts(sub, 0x9209, {24});
    e.rationals(sub, 0x920a, {{63, 10}});
    // The explicit length 8 keeps the three NULs that pad the character code; without it the
    // string would stop after "ASCII".
    e.undefined(sub, 0x9286, fx::cat({fx::str(std::string("ASCII\0\0\0", 8)), fx::str("Harbour at noon")}));
    e.shorts(sub, 0xa001, {1});
    // Width and height here must match the image(320, 240, 3) call below.
    e.longs(sub, 0xa002, {320});
    e.longs(sub, 0xa003, {240});
    e.shorts(sub, 0xa402, {0});
    e.shorts(sub, 0xa403, {0});
    e.shorts(sub, 0xa405, {38});

    e.bytes(gps, 0x0000, {2, 2, 0, 0});
    e.ascii(gps, 0x0001, "N");
    // Degrees, minutes, seconds: 2934/100 gives 60° 10' 29.34".
    e.rationals(gps, 0x0002, {{60, 1}, {10, 1}, {2934, 100}});
    e.ascii(gps, 0x0003, "E");
    e.rationals(gps, 0x0004, {{24, 1}, {57, 1}, {1013, 100}});
    e.bytes(gps, 0x0005, {0});
    e.rationals(gps, 0x0006, {{12, 1}});

    e.shorts(ifd1, 0x0103, {6});
    e.thumbnail(ifd1, fx::tinyJpeg(80, 64, 3));

    fx::Jpeg j;
    j.soi().app1Exif(e.tiff()).com("Sample picture made by tarvo's own fixture tools").image(320, 240, 3);
    FILE *f = fopen(argv[1], "wb");
    // fclose is checked too, since buffered data may fail to reach the disk only then.
    if (!f || fwrite(j.b.data(), 1, j.b.size(), f) != j.b.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}

// The Exif walk on real camera files, checked against ExifTool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "exif.h"
#include "testutil.h"

using fx::Bytes;

namespace {

// The first Exif APP1 segment of a JPEG file as the section store holds it
// (length bytes and payload), or empty.
Bytes FirstExifSection(const Bytes &f)
{
    // From here on, at stands on the 0xFF that begins a marker; 2 is the first byte after the
    // start of image.
    size_t at = 2;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != M_SOI) return {};
    while (at + 4 <= f.size()) {
        if (f[at] != 0xFF) return {};
        while (at + 1 < f.size() && f[at + 1] == 0xFF) at++;
        // Skipping fill bytes may have moved at close to the end, so the four bytes read below
        // need a fresh check.
        if (at + 4 > f.size()) return {};
        int marker = f[at + 1];
        if (marker == M_SOS || marker == M_EOI) return {};
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 means
        // 16, and the next marker is 18 bytes on.
        size_t len = size_t(f[at + 2]) << 8 | f[at + 3];
        if (len < 2 || at + 2 + len > f.size()) return {};
        // Other data also travels in APP1, so the name decides; len of at least 6 keeps the four
        // letters inside the segment.
        if (marker == M_EXIF && len >= 6 && memcmp(&f[at + 4], "Exif", 4) == 0) {
            return Bytes(f.begin() + long(at + 2), f.begin() + long(at + 2 + len));
        }
        at += 2 + len;
    }
    return {};
}

// An empty field between separators is kept, but nothing follows a final one: "a,,b" gives three
// items and "a," gives one. So the newline ending the output adds no extra line.
std::vector<std::string> Split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    return out;
}

bool Present(const std::string &v) { return v != "-" && !v.empty(); }

// The tolerance is relative with a small absolute part: 0.008 may differ by 1.8e-6, and an
// expected 0 still allows 1e-6.
void ExpectNear(double got, const std::string &want, const std::string &what, const std::string &file)
{
    double w = strtod(want.c_str(), nullptr);
    EXPECT_NEAR(got, w, std::fabs(w) * 1e-4 + 1e-6) << what << " in " << file;
}

// The option settings and the record as a run starts, afterwards.
struct Saved {
    ~Saved()
    {
        ResetBase();
        ResetExif();
    }
};

// Parses the section with the options given; returns the error output.
std::string Parse(Bytes sec, int verbose)
{
    // The record is cleared first so no value from the previous file passes for one of this file;
    // it stays filled on return for the caller to check.
    ResetExif();
    ShowTags = verbose;
    DumpExifMap = verbose;
    SupressNonFatalErrors = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    process_EXIF(sec.data(), unsigned(sec.size()));
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // sec is this function's own copy and dies on return, so a pointer into its bytes must not
    // outlive the call.
    ExifPosOwner = nullptr;
    return err;
}

}  // namespace

TEST(ExifCorpus, AgreesWithExiftool)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";

    // The order here fixes the columns: the indices 0 to 19 used on v below must change along with
    // it.
    const std::vector<std::string> tags = {
        "-EXIF:Make", "-EXIF:Model", "-EXIF:DateTimeOriginal", "-IFD0:ModifyDate", "-EXIF:CreateDate",
        "-EXIF:ExposureTime", "-EXIF:ShutterSpeedValue", "-EXIF:FNumber", "-EXIF:ApertureValue",
        "-EXIF:MaxApertureValue", "-EXIF:ISO", "-EXIF:ExposureIndex", "-EXIF:FocalLength",
        "-EXIF:FocalLengthIn35mmFormat", "-EXIF:Flash", "-EXIF:Orientation", "-EXIF:WhiteBalance",
        "-EXIF:MeteringMode", "-EXIF:ExposureProgram", "-File:ExifByteOrder"};
    // -n prints plain numbers that atoi and strtod can read, and -T prints one tab-separated row
    // per file with "-" for a missing tag.
    std::vector<std::string> argv = {"exiftool", "-n", "-T", "-charset", "exif=Latin", "-q", "-m"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.insert(argv.end(), files.begin(), files.end());
    tu::Run r = tu::run(argv);
    std::vector<std::string> lines = Split(r.out, '\n');
    // Rows are paired with files by position, so one missing row would shift every later
    // comparison.
    ASSERT_EQ(lines.size(), files.size()) << r.err;

    Saved saved;
    int compared = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const std::string &file = files[i];
        std::vector<std::string> v = Split(lines[i], '\t');
        // Split drops an empty last column; padding makes v[19] readable. It must come before the
        // references below, since resizing can move the strings.
        v.resize(tags.size(), "-");
        const std::string &make = v[0], &model = v[1], &dto = v[2], &modify = v[3], &create = v[4],
                          &exposure = v[5], &shutter = v[6], &fnumber = v[7], &apval = v[8],
                          &maxap = v[9], &iso = v[10], &expindex = v[11], &focal = v[12],
                          &focal35 = v[13], &flash = v[14], &orient = v[15], &wb = v[16],
                          &metering = v[17], &program = v[18];

        Bytes sec = FirstExifSection(tu::readFile(file));
        if (sec.empty()) continue;
        if (!Present(v[19])) {
            std::cout << "not compared (ExifTool reads no Exif block in it): " << file << "\n";
            continue;
        }
        Parse(sec, 1);   // the dump and map on real data: must not crash
        // This second parse starts from a cleared record, so the values compared below come from
        // the quiet run.
        std::string err = Parse(sec, 0);
        if (!err.empty()) {
            std::cout << "not compared (Exif errors): " << file << "\n" << err;
            continue;   // damaged: ExifTool may recover more
        }
        compared++;

        std::string ourMake = ImageInfo.CameraMake;
        while (!ourMake.empty() && ourMake.back() == ' ') ourMake.pop_back();
        std::string ourModel = ImageInfo.CameraModel;
        while (!ourModel.empty() && ourModel.back() == ' ') ourModel.pop_back();
        EXPECT_EQ(ourMake, Present(make) ? make.substr(0, 31) : "") << file;
        EXPECT_EQ(ourModel, Present(model) ? model.substr(0, 39) : "") << file;

        std::string date = Present(dto) ? dto : Present(modify) ? modify : Present(create) ? create : "";
        // Text that does not begin with a digit is left uncompared, while no date at all must
        // leave DateTime empty. The first 19 characters cover "2003:01:02 11:00:00".
        if (date.empty() || isdigit((unsigned char)date[0])) {
            EXPECT_EQ(std::string(ImageInfo.DateTime), date.substr(0, 19)) << file;
        }

        // ExposureTime takes precedence over ShutterSpeedValue, which ExifTool has already
        // converted to seconds.
        if (Present(exposure)) {
            ExpectNear(ImageInfo.ExposureTime, exposure, "exposure", file);
        } else if (Present(shutter)) {
            ExpectNear(ImageInfo.ExposureTime, shutter, "shutter", file);
        } else {
            EXPECT_EQ(ImageInfo.ExposureTime, 0) << file;
        }
        const std::string &ap = Present(fnumber) ? fnumber : Present(apval) ? apval : maxap;
        if (Present(ap)) {
            ExpectNear(ImageInfo.Aperture, ap, "aperture", file);
        } else {
            EXPECT_EQ(ImageInfo.Aperture, 0) << file;
        }

        // Canon maker notes may set the ISO value themselves.
        if (ourMake.compare(0, 5, "Canon") != 0) {
            int want = 0;
            if (Present(iso)) {
                // As stored; 1 to 9 count in units of 200.
                want = atoi(iso.c_str());
                // A stored 2 is expected as 400, while 50 stays 50.
                if (want >= 1 && want <= 9) want *= 200;
            }
            // The exposure index stands in when ISO is missing or 0.
            if (want == 0 && Present(expindex)) want = int(strtod(expindex.c_str(), nullptr));
            EXPECT_EQ(ImageInfo.IsoEquivalent, want) << file;
        }

        if (Present(focal)) {
            ExpectNear(ImageInfo.FocalLength, focal, "focal length", file);
        } else {
            EXPECT_EQ(ImageInfo.FocalLength, 0) << file;
        }
        if (Present(focal35)) {
            EXPECT_EQ(ImageInfo.FocalLength35mm, atoi(focal35.c_str())) << file;
        }

        // Flash, white balance and metering use -1 for absent because 0 is a real value for them;
        // orientation and program use 0.
        auto whole = [](const std::string &s, int absent) { return Present(s) ? atoi(s.c_str()) : absent; };
        EXPECT_EQ(ImageInfo.FlashUsed, whole(flash, -1)) << file;
        int o = whole(orient, 0);
        // Orientation outside 0 to 8 is expected as 0, so a stored 9 must read as 0.
        EXPECT_EQ(ImageInfo.Orientation, o >= 0 && o <= 8 ? o : 0) << file;
        EXPECT_EQ(ImageInfo.WhiteBalance, whole(wb, -1)) << file;
        EXPECT_EQ(ImageInfo.MeteringMode, whole(metering, -1)) << file;
        EXPECT_EQ(ImageInfo.ExposureProgram, whole(program, 0)) << file;
    }
    // Without this the test would pass even if every file had been skipped above.
    EXPECT_GT(compared, 0);
    std::cout << "compared " << compared << " of " << files.size() << " files\n";
}

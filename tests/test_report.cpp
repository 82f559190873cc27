// The image report and the concise line, from a filled image record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exif.h"
#include "jpgfile.h"
#include "report.h"
#include "reportrecord.h"

namespace {

using rr::ClearRecord;

// Redirects stdout, lets ShowImageInfo print, and returns the captured text, so a test compares
// exactly what a user would see. A nonzero argument adds the file name, size and date lines ahead
// of the rest. GoogleTest allows one stdout capture at a time, so calls to this and Concise can
// follow one another but can't nest.
std::string Report(int showFileInfo = 0)
{
    testing::internal::CaptureStdout();
    ShowImageInfo(showFileInfo);
    // Pushes out what stdio still buffers while stdout is redirected, so the text belongs to this
    // capture and not to a later one.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Works as Report does, but for the one-line form, which takes no option and starts with the
// quoted file name.
std::string Concise()
{
    testing::internal::CaptureStdout();
    ShowConciseImageInfo();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The one line a record fresh from ClearRecord prints, so most expected texts here are built
// around it. If the frame size that ClearRecord sets changes, this has to change with it, as do
// the concise texts that spell out 640x480.
const std::string Res = "Resolution   : 640 x 480\n";

}  // namespace

// The default argument leaves the file lines out, and 1 puts them before the resolution. The
// concise line names the file in either case, as it has no such switch.
TEST(Report, MinimalAndFileLines)
{
    ClearRecord();
    EXPECT_EQ(Report(), Res);
    std::string r = Report(1);
    // Room for the 19 characters of a date such as "2001:09:09 01:46:40" and the terminating zero.
    char date[20];
    // The date text depends on the time zone of the machine, so the expected line takes it from
    // the same function instead of a literal.
    FileTimeAsString(date);
    EXPECT_EQ(r, "File name    : img.jpg\nFile size    : 12345 bytes\nFile date    : " + std::string(date) + "\n" + Res);
    EXPECT_EQ(Concise(), "\"img.jpg\" 640x480\n");
}

// Compares the whole report as one string, so a line that moves, vanishes or appears twice fails
// the test even if its own text is right.
TEST(Report, FullRecordInOrder)
{
    // Has to come before the assignments below, which replace single values of the filled record.
    // With the zone emptied, the line that would stand between Date/Time and Resolution is gone.
    rr::FillRecord();
    // No zone, an altitude with no blank for its sign, a comment without a
    // tab.
    ImageInfo.OffsetTime[0] = '\0';
    // Without a sign character the value follows the label's own blank directly. It is still
    // longer than one character, so the line is printed.
    strcpy(ImageInfo.GpsAltitude, "35.00m");
    // The line feed splits the comment, and each part gets its own label, hence the two Comment
    // lines at the end of the report.
    strcpy(ImageInfo.Comment, "first\nsecond");
    EXPECT_EQ(Report(),
              "Camera make  : Maker\n"
              "Camera model : Model 7\n"
              "Date/Time    : 2004:05:06 07:08:09\n"
              "Resolution   : 640 x 480\n"
              "Orientation  : rotate 90\n"
              "Color/bw     : Black and white\n"
              "Flash used   : Yes (auto, return light detected)\n"
              "Focal length :  6.3mm  (35mm equivalent: 38mm)\n"
              "Digital Zoom : 1.500x\n"
              "CCD width    : 5.76mm\n"
              "Exposure time: 0.0080 s  (1/125)\n"
              "Aperture     : f/2.8\n"
              "Focus dist.  : 1.50m\n"
              "ISO equiv.   : 100\n"
              "Exposure bias: -0.67\n"
              "Whitebalance : Auto\n"
              "Light Source : Shade\n"
              "Metering Mode: center weight\n"
              "Exposure     : LandscapeMode \n"
              "Exposure Mode: Manual\n"
              "Focus range  : macro\n"
              "Jpeg process : Progressive\n"
              "GPS Latitude : N 48d 51m 24.00s\n"
              "GPS Longitude: E  2d 21m  7.00s\n"
              "GPS Altitude : 35.00m\n"
              "Comment      : first\n"
              "Comment      : second\n");
    // The concise words come from the same record: 0.008 s is shown only as its fraction, since 1
    // / 0.008 = 125, and the flash word says no more than that it fired.
    EXPECT_EQ(Concise(), "\"img.jpg\" 640x480 (1/125) f/2.8 f(35)=38mm (flash) (bw)\n");
}

// Each case sets one field; the report is the resolution line plus the
// line given (empty: nothing added), in its place after the resolution.
TEST(Report, SingleLines)
{
    // A table row per case, so a new value needs only a new row. A field may have several rows,
    // since many values select their own wording.
    struct Case {
        // Printed with a failed comparison, as the loop shares one EXPECT_EQ among all rows and
        // its line alone would not tell which row failed.
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing and write to the
        // global ImageInfo. The flash rows set Exif bit values: 77 is 64 + 8 + 4 + 1, which is red
        // eye reduction, manual, return light not detected, and fired. 24 is 16 + 8 with the
        // lowest bit clear, so it reads "No (auto)". A negative value gives no line at all.
        void (*set)();
        const char *line;
    } cases[] = {
        {"flash 0", [] { ImageInfo.FlashUsed = 0; }, "Flash used   : No\n"},
        {"flash 16", [] { ImageInfo.FlashUsed = 16; }, "Flash used   : No\n"},
        {"flash 24", [] { ImageInfo.FlashUsed = 24; }, "Flash used   : No (auto)\n"},
        {"flash 1", [] { ImageInfo.FlashUsed = 1; }, "Flash used   : Yes\n"},
        {"flash 97", [] { ImageInfo.FlashUsed = 97; }, "Flash used   : Yes\n"},
        {"flash 25", [] { ImageInfo.FlashUsed = 25; }, "Flash used   : Yes (auto)\n"},
        {"flash 5", [] { ImageInfo.FlashUsed = 5; }, "Flash used   : Yes (Strobe light not detected)\n"},
        {"flash 7", [] { ImageInfo.FlashUsed = 7; }, "Flash used   : Yes (Strobe light detected) \n"},
        {"flash 9", [] { ImageInfo.FlashUsed = 9; }, "Flash used   : Yes (manual)\n"},
        {"flash 13", [] { ImageInfo.FlashUsed = 13; }, "Flash used   : Yes (manual, return light not detected)\n"},
        {"flash 15", [] { ImageInfo.FlashUsed = 15; }, "Flash used   : Yes (manual, return light  detected)\n"},
        {"flash 29", [] { ImageInfo.FlashUsed = 29; }, "Flash used   : Yes (auto, return light not detected)\n"},
        {"flash 65", [] { ImageInfo.FlashUsed = 65; }, "Flash used   : Yes (red eye reduction mode)\n"},
        {"flash 69", [] { ImageInfo.FlashUsed = 69; },
         "Flash used   : Yes (red eye reduction mode return light not detected)\n"},
        {"flash 71", [] { ImageInfo.FlashUsed = 71; },
         "Flash used   : Yes (red eye reduction mode return light  detected)\n"},
        {"flash 73", [] { ImageInfo.FlashUsed = 73; }, "Flash used   : Yes (manual, red eye reduction mode)\n"},
        {"flash 77", [] { ImageInfo.FlashUsed = 77; },
         "Flash used   : Yes (manual, red eye reduction mode, return light not detected)\n"},
        {"flash 79", [] { ImageInfo.FlashUsed = 79; },
         "Flash used   : Yes (red eye reduction mode, return light detected)\n"},
        {"flash 89", [] { ImageInfo.FlashUsed = 89; }, "Flash used   : Yes (auto, red eye reduction mode)\n"},
        {"flash 93", [] { ImageInfo.FlashUsed = 93; },
         "Flash used   : Yes (auto, red eye reduction mode, return light not detected)\n"},
        {"flash 95", [] { ImageInfo.FlashUsed = 95; },
         "Flash used   : Yes (auto, red eye reduction mode, return light detected)\n"},
        {"flash -2", [] { ImageInfo.FlashUsed = -2; }, ""},
        {"focal", [] { ImageInfo.FocalLength = 50; }, "Focal length : 50.0mm\n"},
        {"35mm alone", [] { ImageInfo.FocalLength35mm = 50; }, ""},
        {"exp 0.008", [] { ImageInfo.ExposureTime = 0.008f; }, "Exposure time: 0.0080 s  (1/125)\n"},
        {"exp 0.01", [] { ImageInfo.ExposureTime = 0.01f; }, "Exposure time: 0.0100 s  (1/100)\n"},
        {"exp 1/60", [] { ImageInfo.ExposureTime = 1.0f / 60; }, "Exposure time: 0.017 s  (1/60)\n"},
        {"exp 0.5", [] { ImageInfo.ExposureTime = 0.5f; }, "Exposure time: 0.500 s  (1/2)\n"},
        {"exp 2", [] { ImageInfo.ExposureTime = 2; }, "Exposure time: 2.000 s \n"},
        {"exp tiny", [] { ImageInfo.ExposureTime = 1e-30f; }, "Exposure time: 0.0000 s  (1/2147483647)\n"},
        {"zoom 1", [] { ImageInfo.DigitalZoom = 1.0f; }, ""},
        {"zoom 1.5", [] { ImageInfo.DigitalZoom = 1.5f; }, "Digital Zoom : 1.500x\n"},
        {"ccd", [] { ImageInfo.CcdWidth = 50.8f; }, "CCD width    : 50.80mm\n"},
        {"aperture", [] { ImageInfo.Aperture = 11; }, "Aperture     : f/11.0\n"},
        {"focus inf", [] { ImageInfo.FocusDistance = -1; }, "Focus dist.  : Infinite\n"},
        {"focus 12", [] { ImageInfo.FocusDistance = 12.345f; }, "Focus dist.  : 12.35m\n"},
        {"iso 5", [] { ImageInfo.IsoEquivalent = 5; }, "ISO equiv.   :  5\n"},
        {"bias", [] { ImageInfo.ExposureBias = 1; }, "Exposure bias: 1.00\n"},
        {"wb 1", [] { ImageInfo.WhiteBalance = 1; }, "Whitebalance : Manual\n"},
        {"wb 2", [] { ImageInfo.WhiteBalance = 2; }, ""},
        {"light 1", [] { ImageInfo.LightSource = 1; }, "Light Source : Daylight\n"},
        {"light 2", [] { ImageInfo.LightSource = 2; }, "Light Source : Fluorescent\n"},
        {"light 3", [] { ImageInfo.LightSource = 3; }, "Light Source : Incandescent\n"},
        {"light 4", [] { ImageInfo.LightSource = 4; }, "Light Source : Flash\n"},
        {"light 9", [] { ImageInfo.LightSource = 9; }, "Light Source : Fine weather\n"},
        {"light 10", [] { ImageInfo.LightSource = 10; }, ""},
        {"meter 3", [] { ImageInfo.MeteringMode = 3; }, "Metering Mode: spot\n"},
        {"meter 5", [] { ImageInfo.MeteringMode = 5; }, "Metering Mode: matrix\n"},
        {"meter 1", [] { ImageInfo.MeteringMode = 1; }, ""},
        {"prog 1", [] { ImageInfo.ExposureProgram = 1; }, "Exposure     : Manual\n"},
        {"prog 2", [] { ImageInfo.ExposureProgram = 2; }, "Exposure     : program (auto)\n"},
        {"prog 3", [] { ImageInfo.ExposureProgram = 3; }, "Exposure     : aperture priority (semi-auto)\n"},
        {"prog 4", [] { ImageInfo.ExposureProgram = 4; }, "Exposure     : shutter priority (semi-auto)\n"},
        {"prog 5", [] { ImageInfo.ExposureProgram = 5; },
         "Exposure     : Creative Program (based towards depth of field)\n"},
        {"prog 6", [] { ImageInfo.ExposureProgram = 6; },
         "Exposure     : Action program (based towards fast shutter speed)\n"},
        {"prog 7", [] { ImageInfo.ExposureProgram = 7; }, "Exposure     : Portrait Mode\n"},
        {"prog 9", [] { ImageInfo.ExposureProgram = 9; }, ""},
        {"mode 2", [] { ImageInfo.ExposureMode = 2; }, "Exposure Mode: Auto bracketing\n"},
        {"mode 0", [] { ImageInfo.ExposureMode = 0; }, ""},
        {"range 2", [] { ImageInfo.FocusRange = 2; }, "Focus range  : close\n"},
        {"range 3", [] { ImageInfo.FocusRange = 3; }, "Focus range  : distant\n"},
        {"range 4", [] { ImageInfo.FocusRange = 4; }, "Focus range  : \n"},
        {"proc c4", [] { ImageInfo.JpegProcess = 0xC4; }, "Jpeg process : Unknown\n"},
        {"proc 0", [] { ImageInfo.JpegProcess = 0; }, "Jpeg process : Unknown\n"},
        {"proc c1", [] { ImageInfo.JpegProcess = 0xC1; }, "Jpeg process : Extended sequential\n"},
        {"proc c3", [] { ImageInfo.JpegProcess = 0xC3; }, "Jpeg process : Lossless\n"},
        {"proc c5", [] { ImageInfo.JpegProcess = 0xC5; }, "Jpeg process : Differential sequential\n"},
        {"proc c6", [] { ImageInfo.JpegProcess = 0xC6; }, "Jpeg process : Differential progressive\n"},
        {"proc c7", [] { ImageInfo.JpegProcess = 0xC7; }, "Jpeg process : Differential lossless\n"},
        {"proc c9", [] { ImageInfo.JpegProcess = 0xC9; }, "Jpeg process : Extended sequential, arithmetic coding\n"},
        {"proc ca", [] { ImageInfo.JpegProcess = 0xCA; }, "Jpeg process : Progressive, arithmetic coding\n"},
        {"proc cb", [] { ImageInfo.JpegProcess = 0xCB; }, "Jpeg process : Lossless, arithmetic coding\n"},
        {"proc cd", [] { ImageInfo.JpegProcess = 0xCD; },
         "Jpeg process : Differential sequential, arithmetic coding\n"},
        {"proc ce", [] { ImageInfo.JpegProcess = 0xCE; },
         "Jpeg process : Differential progressive, arithmetic coding\n"},
        {"proc cf", [] { ImageInfo.JpegProcess = 0xCF; },
         "Jpeg process : Differential lossless, arithmetic coding\n"},
        {"gps no alt", [] {
             // The coordinates are set together with this flag. The altitude is left as
             // ClearRecord made it, so the report ends after the longitude.
             ImageInfo.HasGps = 1;
             strcpy(ImageInfo.GpsLatitude, "N 1");
             strcpy(ImageInfo.GpsLongitude, "W 2");
         },
         "GPS Latitude : N 1\nGPS Longitude: W 2\n"},
        {"orient 1", [] { ImageInfo.Orientation = 1; }, ""},
        {"orient 2", [] { ImageInfo.Orientation = 2; }, "Orientation  : flip horizontal\n"},
        {"orient 8", [] { ImageInfo.Orientation = 8; }, "Orientation  : rotate 270\n"},
        {"comment lf end", [] { strcpy(ImageInfo.Comment, "a\nb\n"); }, "Comment      : a\nComment      : b\n\n"},
        {"comment cr", [] { strcpy(ImageInfo.Comment, "a\r\x01z"); }, "Comment      : a??z\n"},
        {"comment lf lf", [] { strcpy(ImageInfo.Comment, "a\n\nb"); }, "Comment      : a\nComment      : \nComment      : b\n"},
    };
    for (const Case &c : cases) {
        // Resets the global record before each row; otherwise values from earlier rows would add
        // their lines to this report.
        ClearRecord();
        c.set();
        EXPECT_EQ(Report(), Res + c.line) << c.what;
    }
}

// The altitude line needs both the sign character and the metres behind it.
TEST(Report, GpsAltitudeLine)
{
    // Both coordinate lines are expected in every row, so a missing altitude must not take them
    // away.
    const std::string coords = "GPS Latitude : N 1d\nGPS Longitude: E 2d\n";
    struct Case {
        // Begins with the sign character, a blank or '-'. For " 640m" the report shows two blanks
        // after the colon, one from the label and one from the value. A lone " " is a sign with
        // nothing behind it and gives no line.
        const char *altitude;
        // A std::string, unlike the literal in the table above, because the rows join it from
        // coords at run time.
        std::string lines;
    } cases[] = {
        {" 640m", coords + "GPS Altitude :  640m\n"},
        {"-3m", coords + "GPS Altitude : -3m\n"},
        {" ", coords},   // a zero denominator, or AltitudeRef alone
        {"", coords},
    };
    for (const Case &c : cases) {
        ClearRecord();
        ImageInfo.HasGps = 1;
        strcpy(ImageInfo.GpsLatitude, "N 1d");
        strcpy(ImageInfo.GpsLongitude, "E 2d");
        strcpy(ImageInfo.GpsAltitude, c.altitude);
        // The quotes in the message keep the " " row and the "" row apart, which would otherwise
        // look alike.
        EXPECT_EQ(Report(), Res + c.lines) << "'" << c.altitude << "'";
    }
}

// The make decides for both camera lines: with a make, the model line appears even when empty, and
// without one a model that is set is not shown. The date does not depend on either.
TEST(Report, CameraLinesBeforeResolution)
{
    ClearRecord();
    strcpy(ImageInfo.CameraMake, "OnlyMake");
    EXPECT_EQ(Report(), "Camera make  : OnlyMake\nCamera model : \n" + Res);
    // Needed so that the make from the first half is gone; with it still set, the model would be
    // printed.
    ClearRecord();
    strcpy(ImageInfo.CameraModel, "Model without make");
    strcpy(ImageInfo.DateTime, "2001:02:03 04:05:06");
    EXPECT_EQ(Report(), "Date/Time    : 2001:02:03 04:05:06\n" + Res);
}

TEST(Report, CommentWithoutTerminator)
{
    // A full comment field with no zero byte: the walk stops at its end.
    ClearRecord();
    // Overwrites every byte, including any terminating zero, so code that looked for one would
    // read past the array.
    memset(ImageInfo.Comment, 'x', sizeof ImageInfo.Comment);
    // The last byte is a line feed, so the end of the field and the end of a line fall together.
    ImageInfo.Comment[sizeof ImageInfo.Comment - 1] = '\n';
    std::string r = Report();
    // One 'x' fewer than the field's size, as the last byte is the line feed. The first "\n" ends
    // the labelled line, and the second is the bare line that follows a final line feed, as with
    // "a\nb\n" in SingleLines.
    EXPECT_EQ(r, Res + "Comment      : " + std::string(sizeof ImageInfo.Comment - 1, 'x') + "\n\n");
}

TEST(Report, ConciseLine)
{
    // No name per row, since each expected line tells what was set.
    struct Case {
        void (*set)();
        // Seconds above one are shown as a decimal, "(2.0)", and shorter times as a fraction.
        // Flash value 24 has its lowest bit clear and adds no word, while 9 is 8 + 1 and adds
        // "(flash)".
        const char *line;
    } cases[] = {
        {[] { ImageInfo.ExposureTime = 2; }, "\"img.jpg\" 640x480 (2.0)\n"},
        {[] { ImageInfo.ExposureTime = 0.5f; }, "\"img.jpg\" 640x480 (1/2)\n"},
        {[] { ImageInfo.ExposureTime = 1.0f / 60; }, "\"img.jpg\" 640x480 (1/60)\n"},
        {[] { ImageInfo.Aperture = 4; }, "\"img.jpg\" 640x480 f/4.0\n"},
        {[] { ImageInfo.FlashUsed = 24; }, "\"img.jpg\" 640x480\n"},
        {[] { ImageInfo.FlashUsed = 9; }, "\"img.jpg\" 640x480 (flash)\n"},
        {[] { ImageInfo.FocalLength = 10; ImageInfo.FocalLength35mm = 28; }, "\"img.jpg\" 640x480 f(35)=28mm\n"},
        {[] {
             // Changes the size along with the colour flag, which shows that the numbers are read
             // from the record and that "(bw)" follows them directly when nothing else is known.
             ImageInfo.IsColor = 0;
             ImageInfo.Width = 16;
             ImageInfo.Height = 8;
         },
         "\"img.jpg\" 16x8 (bw)\n"},
    };
    for (const Case &c : cases) {
        // As in the other tables, each row starts from the cleared record, so its line holds only
        // the words its own values cause.
        ClearRecord();
        c.set();
        EXPECT_EQ(Concise(), c.line);
    }
}

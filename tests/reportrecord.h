// Image records as the reader leaves them, for the tests of the report, the
// concise line and the list of fields they print from.
#pragma once

#include <cstring>

#include "exif.h"
#include "jpgfile.h"

namespace rr {

// A colour baseline image without Exif data.
inline void ClearRecord()
{
    ResetExif();
    strcpy(ImageInfo.FileName, "img.jpg");
    ImageInfo.FileSize = 12345;
    ImageInfo.FileDate = 1000000000;
    ImageInfo.Width = 640;
    ImageInfo.Height = 480;
    ImageInfo.IsColor = 1;
    ImageInfo.JpegProcess = M_SOF0;
}

// Every value the report and the concise line show, none at a value that
// leaves its line out.
inline void FillRecord()
{
    ClearRecord();
    strcpy(ImageInfo.CameraMake, "Maker");
    strcpy(ImageInfo.CameraModel, "Model 7");
    strcpy(ImageInfo.DateTime, "2004:05:06 07:08:09");
    strcpy(ImageInfo.OffsetTime, "+01:00");
    ImageInfo.Orientation = 6;
    ImageInfo.IsColor = 0;
    ImageInfo.FlashUsed = 0x1f;
    ImageInfo.FocalLength = 6.3f;
    ImageInfo.FocalLength35mm = 38;
    ImageInfo.DigitalZoom = 1.5f;
    ImageInfo.CcdWidth = 5.76f;
    ImageInfo.ExposureTime = 0.008f;
    ImageInfo.Aperture = 2.8f;
    ImageInfo.FocusDistance = 1.5f;
    ImageInfo.IsoEquivalent = 100;
    ImageInfo.ExposureBias = -0.67f;
    ImageInfo.WhiteBalance = 0;
    ImageInfo.LightSource = 11;
    ImageInfo.MeteringMode = 2;
    ImageInfo.ExposureProgram = 8;
    ImageInfo.ExposureMode = 1;
    ImageInfo.FocusRange = 1;
    ImageInfo.JpegProcess = M_SOF2;
    ImageInfo.HasGps = 1;
    strcpy(ImageInfo.GpsLatitude, "N 48d 51m 24.00s");
    strcpy(ImageInfo.GpsLongitude, "E  2d 21m  7.00s");
    strcpy(ImageInfo.GpsAltitude, " 35.00m");
    strcpy(ImageInfo.Comment, "first\tline\nsecond");
}

}  // namespace rr

// The record of the current file that the Exif walk fills, and the owner of
// the positions it records.
#ifndef TARVO_IMAGEINFO_H
#define TARVO_IMAGEINFO_H

#include <climits>
#include <cstdint>
#include <ctime>

//--------------------------------------------------------------------------
// The image record (defined in imageinfo.cpp).
#define MAX_DATE_COPIES 10

// Everything known about the current file. Cleared for every file; 0 or
// empty text means absent, except FlashUsed, MeteringMode and WhiteBalance,
// which are -1 when absent.
struct ImageInfoRecord {
    char FileName[PATH_MAX];
    time_t FileDate;
    int64_t FileSize;
    char CameraMake[32];
    char CameraModel[40];
    char DateTime[20];
    int HasDateTimeOriginal;      // DateTime came from DateTimeOriginal
    int MomentFromCopies;         // DateTime came from XMP or IPTC instead
    char OffsetTime[8];           // "+09:00": the zones of ModifyDate
    char OffsetTimeOriginal[8];   //   and of DateTimeOriginal
    int Height, Width;
    int Orientation;
    int IsColor;
    int JpegProcess;
    int FlashUsed;
    float FocalLength;
    float ExposureTime;
    float Aperture;
    float FocusDistance;
    float CcdWidth;
    float ExposureBias;
    float DigitalZoom;
    int FocalLength35mm;
    int WhiteBalance;
    int MeteringMode;
    int ExposureProgram;
    int ExposureMode;
    int IsoEquivalent;
    int LightSource;
    int FocusRange;
    char Comment[2000];

    // Positions inside the Exif block, counted from the TIFF header (byte 8
    // of the section's stored data). They describe the block named by
    // ExifPosOwner (below) and nothing else.
    unsigned ThumbnailOffset;
    unsigned ThumbnailSize;
    unsigned ExifDataEnd;   // end of the furthest directory or value
    char ThumbnailAtEnd;
    int ThumbnailSizePos;
    int DateTimeTagPos[MAX_DATE_COPIES];
    int DateTimeTagCount;

    int HasGps;
    char GpsLatitude[31];
    char GpsLongitude[31];
    char GpsAltitude[20];
};

extern ImageInfoRecord ImageInfo;

//--------------------------------------------------------------------------
// Which Exif block the recorded positions belong to.
//
// The Exif walk records positions (date values, orientation values, the
// thumbnail and its length tag) so that later steps can change the block in
// place. Only the first Exif block parsed for a file records them; it is the
// block FindSection(M_EXIF) returns and the one that is edited and written.
// ExifPosOwner is the Data pointer of that block's section, and ExifPosMotorola
// its byte order (a second block may leave MotorolaOrder different). When the
// owner's data is freed the section store calls ForgetExifPositions, so no
// position ever outlives its block; when the data moves (ReplaceThumbnail) the
// store updates ExifPosOwner and drops the orientation positions the cut
// removed.
extern unsigned char *ExifPosOwner;
extern int ExifPosMotorola;

#endif

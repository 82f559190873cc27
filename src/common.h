// Shared record types, option settings and the declarations that cross
// modules. Every module of tarvo includes this header.
#ifndef TARVO_COMMON_H
#define TARVO_COMMON_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#define TARVO_VERSION "2.8"

//--------------------------------------------------------------------------
// JPEG marker codes (JPEG standard names beside them).
#define M_SOF0  0xC0   // baseline frame header
#define M_SOF1  0xC1
#define M_SOF2  0xC2
#define M_SOF3  0xC3
#define M_DHT   0xC4
#define M_SOF5  0xC5
#define M_SOF6  0xC6
#define M_SOF7  0xC7
#define M_SOF9  0xC9
#define M_SOF10 0xCA
#define M_SOF11 0xCB
#define M_SOF13 0xCD
#define M_SOF14 0xCE
#define M_SOF15 0xCF
#define M_SOI   0xD8   // start of image
#define M_EOI   0xD9   // end of image
#define M_SOS   0xDA   // start of scan
#define M_DQT   0xDB
#define M_DRI   0xDD
#define M_JFIF  0xE0   // APP0
#define M_EXIF  0xE1   // APP1
#define M_IPTC  0xED   // APP13, Photoshop resources holding IPTC
#define M_ADOBE 0xEE   // APP14, Adobe colour transform
#define M_COM   0xFE   // comment
#define PSEUDO_IMAGE_MARKER 0x123  // the image data after the SOS header

//--------------------------------------------------------------------------
// One marker segment of the current file. Data holds the two big-endian
// length bytes and the payload (for the image-data section: everything
// after the SOS header, no length field). Owned by the section list.
struct JpegSection {
    unsigned char *Data;
    int Type;
    unsigned Size;
};

// Read modes of ReadJpegFile.
enum {
    ReadFlagMeta = 1,   // keep and decode Exif, comment, IPTC
    ReadFlagImage = 2   // also read the image data to the end of the file
};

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
// store updates ExifPosOwner and OrientationPtr.
extern unsigned char *ExifPosOwner;
extern int ExifPosMotorola;

//--------------------------------------------------------------------------
// Option settings (set by main before the first file).
extern int TrimExif;
extern int RenameToDate;
extern const char *strftime_args;
extern int Exif2FileTime;
extern int DoModify;
extern int DoReadAction;
extern int ShowTags;
extern int Quiet;
extern int DumpExifMap;
extern int ShowConcise;
extern int CreateExifSection;
extern const char *ApplyCommand;
extern const char *FilterModel;
extern int ExifOnly;
extern int PortraitOnly;
extern int ExifTimeAdjust;
extern time_t ExifTimeSet;
extern char DateSet[11];
extern int DateSetChars;
extern int FileTimeToExif;
extern int DeleteComments;
extern int DeleteExif;
extern int DeleteIptc;   // 1: the first IPTC section (-di), 2: every one
extern int DeleteUnknown;
extern const char *ThumbSaveName;
extern const char *ThumbInsertName;
extern int RegenThumbnail;
extern const char *ExifXferScrFile;
extern int EditComment;
extern int SupressNonFatalErrors;
extern const char *CommentSavefileName;
extern const char *CommentInsertfileName;
extern const char *CommentInsertLiteral;
extern int AutoRotate;
extern int ZeroRotateTagOnly;
extern int ShowFileInfo;

// Run state.
extern const char *progname;
extern const char *CurrentFile;
extern int FileSequence;

//--------------------------------------------------------------------------
// Error reporters (tarvo.cpp).
//
// ErrFatal ends the run: for what concerns every file (allocation failure,
// a write that fails, an outside program that cannot be started, the
// options). ErrFile ends only the current file: it prints the same message,
// removes the temporaries, leaves the file unchanged and goes on with the
// next file argument (the run's exit status becomes 1). Both print
// "Error : msg" and "in file 'name'".
[[noreturn]] void ErrFatal(const char *msg);
[[noreturn]] void ErrFile(const char *msg);
// Ends the current file as ErrFile does, after its message has been printed.
[[noreturn]] void EndFile(void);
void ErrNonfatal(const char *format, int a1, int a2);
// A file's error that has been reported otherwise and does not stop its
// processing: the run's exit status becomes 1.
void NoteFileError(void);

//--------------------------------------------------------------------------
// Output (output.cpp).

// Formats a message and writes it to standard error in one call, after
// flushing standard output.
void ErrMessage(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// Terminal-safe text: a byte below 0x20 or 0x7F, a byte outside a valid
// UTF-8 sequence and a UTF-8 C1 control show as '?' (with SAFE_KEEP_LF_TAB
// LF and TAB are kept, for comments). The copy has as many bytes as the text
// or fewer.
#define SAFE_KEEP_LF_TAB 1
// Out has room for Len + 1 bytes; the copy is zero-terminated. Returns its
// length.
size_t MakeTerminalSafe(char *Out, const char *Text, size_t Len, int Flags);
// Writes the safe form of Len bytes of Text to To.
void PutSafe(FILE *To, const char *Text, size_t Len, int Flags);
// The safe form of Len bytes of Text, or of a zero-terminated name, in one
// of four buffers used in turn (valid until the fourth call after it).
const char *SafeText(const char *Text, size_t Len);
const char *SafeName(const char *Name);

#endif

// Exif metadata: number formats, tag names, the directory walk and the
// minimal Exif block.
#include "exif.h"

#include "gpsinfo.h"
#include "makernote.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int NumOrientations;
int OrientationPos[2];
int OrientationNumFormat[2];
int ExifSizeTagPos[2] = {-1, -1};
int ExifSizeTagFormat[2];
int NumOutsideRefs;
unsigned OutsideRefPos[MAX_OUTSIDE_REFS];
unsigned OutsideRefOffset[MAX_OUTSIDE_REFS];
unsigned OutsideRefSize[MAX_OUTSIDE_REFS];
const char *const OrientTab[9] = {"Undefined", "Normal", "flip horizontal", "rotate 180",
    "flip vertical", "transpose", "rotate 90", "transverse", "rotate 270"};

//--------------------------------------------------------------------------
// Tag names for the verbose dump, in ascending order of code.
struct TagName {
    unsigned short Tag;
    const char *Desc;
};

static constexpr TagName TagTable[] = {
    {0x0001, "InteropIndex"},
    {0x0002, "InteropVersion"},
    {0x0100, "ImageWidth"},
    {0x0101, "ImageLength"},
    {0x0102, "BitsPerSample"},
    {0x0103, "Compression"},
    {0x0106, "PhotometricInterpretation"},
    {0x010a, "FillOrder"},
    {0x010d, "DocumentName"},
    {0x010e, "ImageDescription"},
    {0x010f, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x011a, "XResolution"},
    {0x011b, "YResolution"},
    {0x011c, "PlanarConfiguration"},
    {0x0128, "ResolutionUnit"},
    {0x012d, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013b, "Artist"},
    {0x013e, "WhitePoint"},
    {0x013f, "PrimaryChromaticities"},
    {0x0156, "TransferRange"},
    {0x0200, "JPEGProc"},
    {0x0201, "ThumbnailOffset"},
    {0x0202, "ThumbnailLength"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {0x0213, "YCbCrPositioning"},
    {0x0214, "ReferenceBlackWhite"},
    {0x1001, "RelatedImageWidth"},
    {0x1002, "RelatedImageLength"},
    {0x828d, "CFARepeatPatternDim"},
    {0x828e, "CFAPattern"},
    {0x828f, "BatteryLevel"},
    {0x8298, "Copyright"},
    {0x829a, "ExposureTime"},
    {0x829d, "FNumber"},
    {0x83bb, "IPTC/NAA"},
    {0x8769, "ExifOffset"},
    {0x8773, "InterColorProfile"},
    {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"},
    {0x8825, "GPS Dir offset"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"},
    {0x9208, "LightSource"},
    {0x9209, "Flash"},
    {0x920a, "FocalLength"},
    {0x927c, "MakerNote"},
    {0x9286, "UserComment"},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0xa000, "FlashPixVersion"},
    {0xa001, "ColorSpace"},
    {0xa002, "ExifImageWidth"},
    {0xa003, "ExifImageLength"},
    {0xa004, "RelatedAudioFile"},
    {0xa005, "InteroperabilityOffset"},
    {0xa20b, "FlashEnergy"},
    {0xa20c, "SpatialFrequencyResponse"},
    {0xa20e, "FocalPlaneXResolution"},
    {0xa20f, "FocalPlaneYResolution"},
    {0xa210, "FocalPlaneResolutionUnit"},
    {0xa214, "SubjectLocation"},
    {0xa215, "ExposureIndex"},
    {0xa217, "SensingMethod"},
    {0xa300, "FileSource"},
    {0xa301, "SceneType"},
    {0xa302, "CFA Pattern"},
    {0xa401, "CustomRendered"},
    {0xa402, "ExposureMode"},
    {0xa403, "WhiteBalance"},
    {0xa404, "DigitalZoomRatio"},
    {0xa405, "FocalLengthIn35mmFilm"},
    {0xa406, "SceneCaptureType"},
    {0xa407, "GainControl"},
    {0xa408, "Contrast"},
    {0xa409, "Saturation"},
    {0xa40a, "Sharpness"},
    {0xa40c, "SubjectDistanceRange"},
};
static constexpr int TAG_TABLE_SIZE = int(sizeof(TagTable) / sizeof(TagTable[0]));
// The lookup takes the first entry of a code: each code comes once, in
// ascending order.
static constexpr bool TagTableAscending()
{
    for (int a = 1; a < TAG_TABLE_SIZE; a++) {
        if (TagTable[a - 1].Tag >= TagTable[a].Tag) return false;
    }
    return true;
}
static_assert(TagTableAscending(), "tag codes must be unique and in ascending order");

const char *LookupTagName(int Tag)
{
    for (int a = 0; a < TAG_TABLE_SIZE; a++) {
        if (TagTable[a].Tag == Tag) return TagTable[a].Desc;
    }
    return nullptr;
}

//--------------------------------------------------------------------------
// The directory walk.

static const unsigned char ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// State of the block being walked.
static double FocalplaneXRes;
static double FocalplaneUnits;
static int ExifImageWidth;
// Orientation tags met in this block (NumOrientations counts only those
// recorded for the block that owns the positions).
static int BlockOrientations;
// Whether this block records positions (it is the ExifPosOwner block); its
// layout is recorded then too.
static int RecordPositions;
// Directories (also those refused), GPS directories and maker notes walked
// in this block. Links can point back at directories already walked, many
// times over; the nesting limit bounds the depth and this bounds the width.
static int WalksLeft;
static int WalkLimitReported;
#define MAX_WALKS_PER_BLOCK 100
// Offsets of the directories walked in this block: each is walked once, so
// links back to a directory cannot repeat its output.
static uint64_t WalkedDirs[MAX_WALKS_PER_BLOCK];
static int WalkedDirCount;
static int RevisitReported;

#define MAX_DIR_NESTING 4

// A number truncated toward zero and cut to 32 bits (the low 32 bits of
// the integer part); NaN and values beyond 64-bit range give 0.
static uint32_t Truncate32(double Value)
{
    if (!(Value > -9.2e18 && Value < 9.2e18)) return 0;
    return uint32_t(uint64_t(int64_t(Value)));
}

static int WholeNumber(double Value)
{
    return int32_t(Truncate32(Value));
}

// A number rounded to single precision; beyond its range, infinity.
static float ToFloat(double Value)
{
    if (Value > 3.4028234663852886e38) return HUGE_VALF;
    if (Value < -3.4028234663852886e38) return -HUGE_VALF;
    return float(Value);
}

// A computed number truncated toward zero, held to the range of int.
static int ClampToInt(double Value)
{
    if (Value != Value) return 0;
    if (Value >= 2147483647.0) return 2147483647;
    if (Value <= -2147483648.0) return -2147483647 - 1;
    return int(Value);
}

// Takes one more walk from this block's budget; 0 once it is spent.
static int TakeWalk(void)
{
    if (WalksLeft > 0) {
        WalksLeft--;
        return 1;
    }
    if (!WalkLimitReported) {
        ErrNonfatal("Maximum directory nesting exceeded (corrupt exif header)", 0, 0);
        WalkLimitReported = 1;
    }
    return 0;
}

// Whether the directory at Offset has been walked in this block already;
// otherwise it is recorded as walked now. A repeated link is reported once.
static int WalkedBefore(uint64_t Offset)
{
    for (int a = 0; a < WalkedDirCount; a++) {
        if (WalkedDirs[a] == Offset) {
            if (!RevisitReported) {
                ErrNonfatal("Illegal subdirectory link", 0, 0);
                RevisitReported = 1;
            }
            return 1;
        }
    }
    if (WalkedDirCount < MAX_WALKS_PER_BLOCK) WalkedDirs[WalkedDirCount++] = Offset;
    return 0;
}

// Copies at most Max bytes of a value of ByteCount bytes into Dest,
// stopping at a zero byte, and fills the rest of the Max + 1 bytes of Dest
// with zeros.
static void CopyText(char *Dest, size_t Max, const unsigned char *Value, uint64_t ByteCount)
{
    size_t n = 0;
    while (n < Max && n < ByteCount && Value[n]) {
        Dest[n] = char(Value[n]);
        n++;
    }
    memset(Dest + n, 0, Max + 1 - n);
}

static void RecordDatePosition(uint64_t ValueOffset, uint64_t ByteCount, unsigned ExifLength)
{
    if (!RecordPositions) return;
    if (ImageInfo.DateTimeTagCount >= MAX_DATE_COPIES) {
        ErrNonfatal("More than %d date fields!  This is nuts", MAX_DATE_COPIES, 0);
        return;
    }
    // The date changes write 19 characters there; a value that cannot
    // hold them (shorter than 19 bytes, or running past the block) is not
    // offered to them, so they never write over its neighbours.
    if (ByteCount < 19 || !ByteView(nullptr, ExifLength).Holds(ValueOffset, 19)) return;
    ImageInfo.DateTimeTagPos[ImageInfo.DateTimeTagCount++] = int(ValueOffset);
}

static void ProcessUserComment(const unsigned char *Value, unsigned ByteCount)
{
    // Trailing blanks are left out of the copy; the block keeps them.
    while (ByteCount > 0 && Value[ByteCount - 1] == ' ') ByteCount--;
    if (ByteCount >= 5 && memcmp(Value, "ASCII", 5) == 0) {
        for (unsigned a = 5; a < 10 && a < ByteCount; a++) {
            if (Value[a] != 0 && Value[a] != ' ') {
                CopyText(ImageInfo.Comment, 199, Value + a, ByteCount - a);
                return;
            }
        }
        return;
    }
    CopyText(ImageInfo.Comment, 199, Value, ByteCount);
}

static void ProcessOrientation(uint64_t ValueOffset, const unsigned char *NumPtr, int Format)
{
    if (BlockOrientations >= 2) {
        ErrNonfatal("More than two orientation tags!", 0, 0);
        return;
    }
    if (RecordPositions) {
        OrientationPos[BlockOrientations] = int(ValueOffset);
        OrientationNumFormat[BlockOrientations] = Format;
    }
    if (BlockOrientations == 0) ImageInfo.Orientation = WholeNumber(ConvertAnyFormat(NumPtr, Format));
    if (unsigned(ImageInfo.Orientation) > 8) {
        ErrNonfatal("Undefined rotation value %d", ImageInfo.Orientation, 0);
        ImageInfo.Orientation = 0;
    }
    BlockOrientations++;
    if (RecordPositions) NumOrientations = BlockOrientations;
}

void ForgetBlockPositions(void)
{
    NumOrientations = 0;
    ExifSizeTagPos[0] = ExifSizeTagPos[1] = -1;
    NumOutsideRefs = 0;
}

void ResetExif(void)
{
    memset(&ImageInfo, 0, sizeof ImageInfo);
    ImageInfo.FlashUsed = -1;
    ImageInfo.MeteringMode = -1;
    ImageInfo.WhiteBalance = -1;
    ExifPosOwner = nullptr;
    ExifPosMotorola = 0;
    ForgetBlockPositions();
    ForgetLayout();
}

// ExifImageWidth (Which 0) or ExifImageLength (1): its value's place, when
// it is one SHORT or LONG held in the entry (so it can be rewritten there).
static void RecordSizePosition(int Which, uint64_t ValueOffset, int Format, unsigned Components,
                               unsigned ExifLength)
{
    if (!RecordPositions || ExifSizeTagPos[Which] >= 0 || Components != 1) return;
    if (Format != FMT_USHORT && Format != FMT_ULONG) return;
    unsigned Width = unsigned(BytesPerFormat[Format]);
    if (!ByteView(nullptr, ExifLength).Holds(ValueOffset, Width)) return;
    ExifSizeTagPos[Which] = int(ValueOffset);
    ExifSizeTagFormat[Which] = Format;
}

// The maker note's values that point past the end of the block.
static void RecordOutsideRefs(const unsigned char *ValuePtr, uint64_t ByteCount,
                              const unsigned char *OffsetBase, unsigned ExifLength)
{
    if (!RecordPositions) return;
    uint64_t NoteOffset = uint64_t(ValuePtr - OffsetBase);
    unsigned FieldPos, Offset, Size;
    if (NumOutsideRefs < MAX_OUTSIDE_REFS &&
        FindSonyPreviewRef(OffsetBase, ExifLength, NoteOffset, ByteCount, &FieldPos, &Offset, &Size)) {
        OutsideRefPos[NumOutsideRefs] = FieldPos;
        OutsideRefOffset[NumOutsideRefs] = Offset;
        OutsideRefSize[NumOutsideRefs] = Size;
        NumOutsideRefs++;
    }
}

// The verbose line of one entry's value (after its name).
static void ShowTagValue(const unsigned char *Value, const unsigned char *NumPtr, int Format,
                         unsigned ByteCount)
{
    const char *Text = reinterpret_cast<const char *>(Value);
    if (Format == FMT_STRING || Format == FMT_UNDEFINED) {
        // A run of control bytes shows as one '?', none at the very end;
        // the rest is printed terminal-safe.
        putchar('"');
        unsigned a = 0;
        while (a < ByteCount) {
            unsigned Start = a;
            while (a < ByteCount && Value[a] >= 32) a++;
            if (a > Start) PutSafe(stdout, Text + Start, a - Start, 0);
            if (a >= ByteCount) break;
            unsigned RunStart = a;
            while (a < ByteCount && Value[a] < 32) a++;
            if (RunStart + 1 < ByteCount) putchar('?');
        }
        printf("\"\n");
    } else if (Format == FMT_BYTE && ByteCount >= 2) {
        unsigned Len = 0;
        while (Len < ByteCount / 2 && Value[Len]) Len++;
        PutSafe(stdout, Text, Len, 0);
        printf("\n");
    } else {
        PrintFormatNumber(NumPtr, Format, int(ByteCount));
        printf("\n");
    }
}

static void WalkExifDir(unsigned char *OffsetBase, uint64_t DirOffset, unsigned ExifLength,
                        int NestingLevel);

// What the walk of one directory carries from entry to entry.
struct DirWalk {
    unsigned char *OffsetBase;   // the TIFF header
    unsigned ExifLength;
    OrderedView Block;           // the ExifLength bytes from the TIFF header, in its order
    uint64_t DirOffset;          // of the directory
    int NestingLevel;
    const char *Indent;          // of the verbose lines
    uint32_t ThumbOffset;        // as the directory's entries give them
    uint32_t ThumbLength;
};

// A link to a sub-directory: the Exif and Interop directories are walked as
// directories of the block, the GPS directory by its own walker.
static void WalkSubdirLink(DirWalk &W, int Tag, const unsigned char *NumPtr)
{
    if (Tag == 0x8825) {
        if (ShowTags) printf("%s    GPS info dir:", W.Indent);
        uint64_t SubdirOffset = Get32u(NumPtr);
        if (!W.Block.Holds(SubdirOffset, 0)) {
            ErrNonfatal("Illegal GPS directory link", 0, 0);
        } else if (!WalkedBefore(SubdirOffset) && TakeWalk()) {
            ProcessGpsInfo(W.OffsetBase + SubdirOffset, W.OffsetBase, W.ExifLength);
        }
        return;
    }
    if (ShowTags) printf("%s    %s", W.Indent, Tag == 0x8769 ? "Exif Dir:" : "Interop Dir:");
    uint64_t SubdirOffset = Get32u(NumPtr);
    if (!W.Block.Holds(SubdirOffset, 0)) {
        ErrNonfatal("Illegal exif or interop ofset directory link", 0, 0);
    } else {
        WalkExifDir(W.OffsetBase, SubdirOffset, W.ExifLength, W.NestingLevel + 1);
    }
}

// What one entry's value means for the image record, the recorded positions
// and the walk. ValuePtr is the value at ValueOffset (ByteCount bytes inside
// the block), NumPtr its first bytes as a number is read from them.
static void StoreTagValue(DirWalk &W, int Tag, int Format, unsigned Components, unsigned char *ValuePtr,
                          const unsigned char *NumPtr, uint64_t ValueOffset, uint64_t ByteCount)
{
    const unsigned ExifLength = W.ExifLength;
    switch (Tag) {
    case 0x010f:   // Make
        CopyText(ImageInfo.CameraMake, sizeof ImageInfo.CameraMake - 1, ValuePtr, ByteCount);
        break;
    case 0x0110:   // Model
        CopyText(ImageInfo.CameraModel, sizeof ImageInfo.CameraModel - 1, ValuePtr, ByteCount);
        break;
    case 0x9003:   // DateTimeOriginal
        CopyText(ImageInfo.DateTime, 19, ValuePtr, ByteCount);
        ImageInfo.HasDateTimeOriginal = 1;
        RecordDatePosition(ValueOffset, ByteCount, ExifLength);
        break;
    case 0x0132:   // DateTime
    case 0x9004:   // DateTimeDigitized
        if (!(ImageInfo.DateTime[0] >= '0' && ImageInfo.DateTime[0] <= '9')) {
            CopyText(ImageInfo.DateTime, 19, ValuePtr, ByteCount);
        }
        RecordDatePosition(ValueOffset, ByteCount, ExifLength);
        break;
    case 0x9010:   // OffsetTime
        if (Format == FMT_STRING) CopyText(ImageInfo.OffsetTime, 7, ValuePtr, ByteCount);
        break;
    case 0x9011:   // OffsetTimeOriginal
        if (Format == FMT_STRING) CopyText(ImageInfo.OffsetTimeOriginal, 7, ValuePtr, ByteCount);
        break;
    case 0x9286:   // UserComment
        ProcessUserComment(ValuePtr, unsigned(ByteCount));
        break;
    case 0x829d:   // FNumber
        ImageInfo.Aperture = ToFloat(ConvertAnyFormat(NumPtr, Format));
        break;
    case 0x9202:   // ApertureValue
    case 0x9205:   // MaxApertureValue
        if (ImageInfo.Aperture == 0) {
            ImageInfo.Aperture = ToFloat(exp(log(2.0) * ConvertAnyFormat(NumPtr, Format) * 0.5));
        }
        break;
    case 0x829a:   // ExposureTime
        ImageInfo.ExposureTime = ToFloat(ConvertAnyFormat(NumPtr, Format));
        break;
    case 0x9201:   // ShutterSpeedValue, an APEX value
        if (ImageInfo.ExposureTime == 0) {
            ImageInfo.ExposureTime = ToFloat(1.0 / exp(log(2.0) * ConvertAnyFormat(NumPtr, Format)));
        }
        break;
    case 0x920a: ImageInfo.FocalLength = ToFloat(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x9206: ImageInfo.FocusDistance = ToFloat(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x9204: ImageInfo.ExposureBias = ToFloat(ConvertAnyFormat(NumPtr, Format)); break;
    case 0xa404: ImageInfo.DigitalZoom = ToFloat(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x9209: ImageInfo.FlashUsed = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x9207: ImageInfo.MeteringMode = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x9208: ImageInfo.LightSource = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0xa403: ImageInfo.WhiteBalance = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x8822: ImageInfo.ExposureProgram = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0xa402: ImageInfo.ExposureMode = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0xa40c: ImageInfo.FocusRange = WholeNumber(ConvertAnyFormat(NumPtr, Format)); break;
    case 0x8827: {  // ISOSpeedRatings
        // No camera shoots below ISO 10: a value of 1 to 9 is taken as
        // counting in units of 200, as some early cameras stored it.
        // Phones at ISO 25 to 40 store their value as it is.
        int Iso = WholeNumber(ConvertAnyFormat(NumPtr, Format));
        if (Iso >= 1 && Iso <= 9) Iso *= 200;
        ImageInfo.IsoEquivalent = Iso;
        break;
    }
    case 0xa215:   // ExposureIndex
        if (ImageInfo.IsoEquivalent == 0) {
            ImageInfo.IsoEquivalent = WholeNumber(ConvertAnyFormat(NumPtr, Format));
        }
        break;
    case 0xa405:   // FocalLengthIn35mmFilm
        ImageInfo.FocalLength35mm = int32_t(Truncate32(ConvertAnyFormat(NumPtr, Format)));
        break;
    case 0x0112:   // Orientation
        ProcessOrientation(ValueOffset, NumPtr, Format);
        break;
    case 0xa002:   // ExifImageWidth
    case 0xa003: { // ExifImageLength
        int a = WholeNumber(ConvertAnyFormat(NumPtr, Format));
        if (ExifImageWidth < a) ExifImageWidth = a;
        RecordSizePosition(Tag == 0xa002 ? 0 : 1, ValueOffset, Format, Components, ExifLength);
        break;
    }
    case 0xa20e:   // FocalPlaneXResolution
        FocalplaneXRes = ConvertAnyFormat(NumPtr, Format);
        break;
    case 0xa210:   // FocalPlaneResolutionUnit
        switch (WholeNumber(ConvertAnyFormat(NumPtr, Format))) {
        case 1: FocalplaneUnits = 25.4; break;   // inch
        case 2: FocalplaneUnits = 25.4; break;   // inch
        case 3: FocalplaneUnits = 10; break;     // centimetre
        case 4: FocalplaneUnits = 1; break;      // millimetre
        case 5: FocalplaneUnits = .001; break;   // micrometre
        }
        break;
    case 0x0201:   // ThumbnailOffset
        W.ThumbOffset = Truncate32(ConvertAnyFormat(NumPtr, Format));
        break;
    case 0x0202:   // ThumbnailLength
        W.ThumbLength = Truncate32(ConvertAnyFormat(NumPtr, Format));
        if (RecordPositions) ImageInfo.ThumbnailSizePos = int(ValueOffset);
        break;
    case 0x8769:   // ExifOffset
    case 0xa005:   // InteroperabilityOffset
    case 0x8825:   // GPS directory
        WalkSubdirLink(W, Tag, NumPtr);
        break;
    }
}

// One 12-byte entry at EntryOffset: its format and count are checked, its
// value found (in the entry, or at the offset it holds), shown, and stored.
// A format of 0 (no bytes) is let through, as in the maker note.
static void WalkEntry(DirWalk &W, uint64_t EntryOffset)
{
    const OrderedView &Block = W.Block;
    DirEntry E;
    EntryCheck Check = DecodeDirEntry(Block, EntryOffset, 0, 0x10000, &E);
    if (Check != EntryOk) {
        ReportRefusedEntry(Check, E);
        return;
    }
    const int Tag = E.Tag, Format = E.Format;
    const unsigned Components = E.Components;
    const uint64_t ByteCount = E.ByteCount, ValueOffset = E.ValueOffset;
    if (ByteCount > 4) {
        NoteLayoutPiece(PieceValue, ValueOffset, ByteCount, W.DirOffset);
        if (DumpExifMap) {
            printf("Map: %05d-%05d:   Data for tag %04x\n", int(ValueOffset), int(ValueOffset + ByteCount), Tag);
        }
    }
    unsigned char *ValuePtr = W.OffsetBase + ValueOffset;

    // A value shorter than one component (zero components) is read from
    // the bytes that follow it; where those run past the block, the
    // missing bytes read as zero.
    unsigned char Padded[8];
    const unsigned char *NumPtr = ValuePtr;
    if (Block.Left(ValueOffset) < 8) {
        memset(Padded, 0, sizeof Padded);
        memcpy(Padded, ValuePtr, size_t(Block.Left(ValueOffset)));
        NumPtr = Padded;
    }

    if (Tag == 0x927c) {
        if (ShowTags) printf("%s    Maker note: ", W.Indent);
        if (!WalkedBefore(ValueOffset) && TakeWalk()) {
            ProcessMakerNote(ValuePtr, int(ByteCount), W.OffsetBase, W.ExifLength);
            RecordOutsideRefs(ValuePtr, ByteCount, W.OffsetBase, W.ExifLength);
        }
        return;
    }

    if (ShowTags) {
        const char *Name = LookupTagName(Tag);
        if (Name) {
            printf("%s    %s = ", W.Indent, Name);
        } else {
            printf("%s    Unknown Tag %04x Value = ", W.Indent, Tag);
        }
        ShowTagValue(ValuePtr, NumPtr, Format, unsigned(ByteCount));
    }
    StoreTagValue(W, Tag, Format, Components, ValuePtr, NumPtr, ValueOffset, ByteCount);
}

// The next directory in the chain, normally the thumbnail's: its link
// follows the DirSize bytes of the directory at DirOffset, and is there
// only when the directory leaves room for all four bytes.
static void WalkNextDir(DirWalk &W, uint64_t DirOffset, uint64_t DirSize)
{
    const OrderedView &Block = W.Block;
    if (!Block.Holds(DirOffset, DirSize + 4)) return;
    uint64_t Offset = Block.U32(DirOffset + DirSize);
    if (!Offset) return;
    if (Block.Holds(Offset, 0)) {
        if (ShowTags) printf("%s    Continued directory ", W.Indent);
        WalkExifDir(W.OffsetBase, Offset, W.ExifLength, W.NestingLevel + 1);
    } else if (Offset - Block.Size() < 20) {
        // Early versions cut the thumbnail off and left the link.
        if (ShowTags) printf("Thumbnail removed with Tarvo 1.3 or earlier\n");
    } else {
        ErrNonfatal("Illegal subdirectory link", 0, 0);
    }
    NoteLayoutPiece(PieceLink, Offset, 0, DirOffset);
}

// The thumbnail the directory's entries named: cut to the block, and
// recorded for the block that owns the positions.
static void NoteThumbnail(DirWalk &W)
{
    uint32_t ThumbOffset = W.ThumbOffset, ThumbLength = W.ThumbLength;
    if (!ThumbOffset) return;
    if (DumpExifMap) {
        printf("Map: %05d-%05d: Thumbnail\n", int(ThumbOffset), int(uint64_t(ThumbOffset) + ThumbLength));
    }
    if (!W.Block.Holds(ThumbOffset, 0)) return;
    if (!W.Block.Holds(ThumbOffset, ThumbLength)) {
        ThumbLength = uint32_t(W.Block.Left(ThumbOffset));
        if (ShowTags) printf("Thumbnail incorrectly placed in header\n");
    }
    if (RecordPositions) {
        ImageInfo.ThumbnailOffset = ThumbOffset;
        ImageInfo.ThumbnailSize = ThumbLength;
    }
    if (ShowTags) printf("Thumbnail size: %d bytes\n", int(ThumbLength));
}

// Walks the directory at DirOffset (from the TIFF header) of a block of
// ExifLength bytes, its sub-directories and its continuation.
static void WalkExifDir(unsigned char *OffsetBase, uint64_t DirOffset, unsigned ExifLength,
                        int NestingLevel)
{
    if (NestingLevel < 0) NestingLevel = 0;
    if (WalkedBefore(DirOffset)) return;
    if (!TakeWalk()) return;
    if (NestingLevel > MAX_DIR_NESTING) {
        ErrNonfatal("Maximum directory nesting exceeded (corrupt exif header)", 0, 0);
        return;
    }
    char Indent[4 * MAX_DIR_NESTING + 1];
    memset(Indent, ' ', size_t(4 * NestingLevel));
    Indent[4 * NestingLevel] = 0;
    DirWalk W = {OffsetBase, ExifLength, OrderedView(OffsetBase, ExifLength, MotorolaOrder), DirOffset, NestingLevel, Indent, 0, 0};
    const OrderedView &Block = W.Block;

    // The entry count and the entries must lie inside; the link to the next
    // directory may be missing, or half of it, where the directory ends the
    // block.
    if (!Block.Holds(DirOffset, 2)) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }
    int NumDirEntries = int(Block.U16(DirOffset));
    const uint64_t DirSize = 2 + 12 * uint64_t(NumDirEntries);
    if (!Block.Holds(DirOffset, DirSize + 4) &&
        !(Block.EndsAt(DirOffset, DirSize + 2) || Block.EndsAt(DirOffset, DirSize))) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }

    NoteLayoutPiece(PieceDirectory, DirOffset, Block.Holds(DirOffset, DirSize + 4) ? DirSize + 4 : Block.Left(DirOffset),
                    DirOffset);
    if (DumpExifMap) printf("Map: %05d-%05d: Directory\n", int(DirOffset), int(DirOffset + DirSize + 4));
    if (ShowTags) printf("(dir has %d entries)\n", NumDirEntries);

    for (int de = 0; de < NumDirEntries; de++) WalkEntry(W, DirOffset + 2 + 12 * uint64_t(de));
    WalkNextDir(W, DirOffset, DirSize);
    NoteThumbnail(W);
}

void ProcessExifDir(unsigned char *DirStart, unsigned char *OffsetBase, unsigned ExifLength,
                    int NestingLevel)
{
    // Positions are compared, not subtracted, so a stray pointer is caught.
    if (DirStart < OffsetBase || DirStart > OffsetBase + ExifLength) {
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }
    WalkExifDir(OffsetBase, uint64_t(DirStart - OffsetBase), ExifLength, NestingLevel);
}

// The header checks and the walk of one block.
static void ParseExifBlock(unsigned char *ExifSection, unsigned int length)
{
    if (ShowTags) printf("Exif header %d bytes long\n", int(length));

    if (length < 8 || memcmp(ExifSection + 2, ExifHeader, 6) != 0) {
        ErrNonfatal("Incorrect Exif header", 0, 0);
        return;
    }
    const unsigned ExifLength = length - 8;
    unsigned char *OffsetBase = ExifSection + 8;
    TiffHeader H;
    const TiffHeaderCheck Check = ReadTiffHeader(OffsetBase, ExifLength, &H);
    if (Check == TiffBadOrder) {
        ErrNonfatal("Invalid Exif alignment marker.", 0, 0);
        return;
    }
    if (ShowTags) printf(H.Motorola ? "Exif section in Motorola order\n" : "Exif section in Intel order\n");
    MotorolaOrder = H.Motorola;
    if (RecordPositions) ExifPosMotorola = MotorolaOrder;

    if (Check == TiffBadMagic) {
        ErrNonfatal("Invalid Exif start (1)", 0, 0);
        return;
    }
    if (Check == TiffNoFirstIfd) {
        // No room for the offset of the first directory.
        ErrNonfatal("Illegally sized directory", 0, 0);
        return;
    }

    unsigned FirstOffset = H.FirstIfd;
    if (FirstOffset < 8 || FirstOffset > 16) {
        ErrNonfatal("Suspicious offset of first IFD value", 0, 0);
    }

    WalkExifDir(OffsetBase, FirstOffset, ExifLength, 0);

    if (RecordPositions) ImageInfo.ThumbnailAtEnd = !LayoutEndsAfter(ImageInfo.ThumbnailOffset);

    if (DumpExifMap) {
        printf("Map: %05d- End of exif\n", int(ExifLength));
        for (unsigned a = 0; a < ExifLength; a += 10) {
            printf("Map: %05d ", int(a));
            for (unsigned b = a; b < a + 10 && b < ExifLength; b++) printf(" %02x", OffsetBase[b]);
            printf("\n");
        }
    }

    // The sensor width from the focal-plane resolution, and from it the
    // 35 mm equivalent when the camera did not give one. ExifImageWidth is
    // often the width an editor scaled the picture to, while the
    // resolution still describes the sensor: a width outside 1 to 100 mm
    // (no sensor is smaller or larger) comes from such a mismatch and is
    // not believed.
    if (FocalplaneXRes != 0) {
        double Width = ExifImageWidth * FocalplaneUnits / FocalplaneXRes;
        if (Width >= 1.0 && Width <= 100.0) {
            ImageInfo.CcdWidth = ToFloat(Width);
            if (ImageInfo.FocalLength != 0 && ImageInfo.FocalLength35mm == 0) {
                ImageInfo.FocalLength35mm = ClampToInt(ImageInfo.FocalLength / ImageInfo.CcdWidth * 36 + 0.5);
            }
        }
    }
}

// Parses one Exif APP1 section as stored: two length bytes, "Exif\0\0",
// then the TIFF block. length counts the two length bytes.
void process_EXIF(unsigned char *ExifSection, unsigned int length)
{
    FocalplaneXRes = 0;
    FocalplaneUnits = 0;
    ExifImageWidth = 0;
    BlockOrientations = 0;
    WalksLeft = MAX_WALKS_PER_BLOCK;
    WalkLimitReported = 0;
    WalkedDirCount = 0;
    RevisitReported = 0;

    // Only the first block of a file records where its values lie; any
    // later block just adds to the record.
    if (ExifPosOwner == nullptr) {
        ExifPosOwner = ExifSection;
        ExifPosMotorola = MotorolaOrder;
    }
    RecordPositions = ExifPosOwner == ExifSection;
    RecordingLayout = RecordPositions;
    if (RecordPositions) ForgetBlockPositions();

    ParseExifBlock(ExifSection, length);

    // After another block the byte order is again that of the owner, for
    // the code that later edits the owner in place.
    if (!RecordPositions) MotorolaOrder = ExifPosMotorola;
}

void RewalkExifBlock(unsigned char *ExifSection, unsigned int Length)
{
    const ImageInfoRecord Read = ImageInfo;
    const int SavedShowTags = ShowTags, SavedDumpExifMap = DumpExifMap, SavedSupress = SupressNonFatalErrors;
    ShowTags = DumpExifMap = 0;
    SupressNonFatalErrors = 1;
    ImageInfo.ThumbnailOffset = ImageInfo.ThumbnailSize = 0;
    ImageInfo.ThumbnailSizePos = 0;
    ImageInfo.DateTimeTagCount = 0;
    ExifPosOwner = nullptr;
    process_EXIF(ExifSection, Length);
    ShowTags = SavedShowTags;
    DumpExifMap = SavedDumpExifMap;
    SupressNonFatalErrors = SavedSupress;

    // What the walk read stays as the first walk had it; only the
    // positions are new.
    ImageInfoRecord Walked = ImageInfo;
    ImageInfo = Read;
    ImageInfo.ThumbnailOffset = Walked.ThumbnailOffset;
    ImageInfo.ThumbnailSize = Walked.ThumbnailSize;
    ImageInfo.ExifDataEnd = Walked.ExifDataEnd;
    ImageInfo.ThumbnailAtEnd = Walked.ThumbnailAtEnd;
    ImageInfo.ThumbnailSizePos = Walked.ThumbnailSizePos;
    memcpy(ImageInfo.DateTimeTagPos, Walked.DateTimeTagPos, sizeof ImageInfo.DateTimeTagPos);
    ImageInfo.DateTimeTagCount = Walked.DateTimeTagCount;
}

//--------------------------------------------------------------------------
// A new Exif block holding only the date and an empty thumbnail slot at its
// end, so that a thumbnail can be added later. Intel order.

// One 12-byte entry at Entry: tag, format, count and the value field's
// four bytes as a number.
static void PutEntry(const ExifBlock &Tiff, uint64_t Entry, unsigned Tag, unsigned Format, uint32_t Count,
                     uint32_t Value)
{
    Tiff.Put16(Entry, Tag);
    Tiff.Put16(Entry + 2, Format);
    Tiff.Put32(Entry + 4, Count);
    Tiff.Put32(Entry + 8, Value);
}

unsigned char *BuildMinimalExifBlock(void)
{
    // TIFF offsets: IFD0 at 8 (DateTime, ExifOffset; linked to IFD1), the
    // date text at 38, the Exif sub-directory at 58 (ExifVersion), and IFD1
    // at 76 with the thumbnail entries where readers look for them
    // (Compression 6: a JPEG thumbnail; its offset and its length, 0 for
    // none yet), the slot at the very end of the block.
    unsigned char Buffer[MINIMAL_EXIF_SIZE];
    memset(Buffer, 0, sizeof Buffer);
    const ExifBlock Segment(Buffer, MINIMAL_EXIF_SIZE, 1);
    Segment.Put16(0, MINIMAL_EXIF_SIZE);   // the segment's length field
    memcpy(Buffer + 2, ExifHeader, 6);
    const ExifBlock Tiff(Buffer + 8, MINIMAL_EXIF_SIZE - 8, 0);
    memcpy(Tiff.Bytes(0), "II", 2);
    Tiff.Put16(2, 0x2a);
    Tiff.Put32(4, 8);                      // first directory right after the header

    Tiff.Put16(8, 2);
    PutEntry(Tiff, 10, 0x0132, FMT_STRING, 20, 38);   // DateTime
    PutEntry(Tiff, 22, 0x8769, FMT_ULONG, 1, 58);     // ExifOffset
    Tiff.Put32(34, 76);                               // next directory: IFD1

    char *Date = reinterpret_cast<char *>(Tiff.Bytes(38));
    if (ImageInfo.DateTimeTagCount) {
        memcpy(Date, ImageInfo.DateTime, 19);
        Date[19] = 0;
    } else {
        FileTimeAsString(Date);
    }

    Tiff.Put16(58, 1);
    PutEntry(Tiff, 60, 0x9000, FMT_UNDEFINED, 4, 0);   // ExifVersion, held in the entry
    memcpy(Tiff.Bytes(68), "0230", 4);
    Tiff.Put32(72, 0);                                 // no next directory

    Tiff.Put16(76, 3);
    PutEntry(Tiff, 78, 0x0103, FMT_USHORT, 1, 6);                        // Compression: JPEG
    PutEntry(Tiff, 90, 0x0201, FMT_ULONG, 1, MINIMAL_EXIF_SIZE - 8);     // ThumbnailOffset: the end
    PutEntry(Tiff, 102, 0x0202, FMT_ULONG, 1, 0);                        // ThumbnailLength: none yet
    Tiff.Put32(114, 0);                                                  // no next directory

    unsigned char *Data = static_cast<unsigned char *>(malloc(MINIMAL_EXIF_SIZE));
    if (!Data) ErrFatal("Could not allocate memory");
    memcpy(Data, Buffer, MINIMAL_EXIF_SIZE);
    return Data;
}

void TakeMinimalExifBlock(unsigned char *Data)
{
    // The positions recorded so far belong to the old block: the new one
    // records its own, and its thumbnail slot counts as at the end.
    ImageInfo.DateTimeTagCount = 0;
    ImageInfo.ExifDataEnd = 0;
    ForgetLayout();
    ExifPosOwner = nullptr;

    process_EXIF(Data, MINIMAL_EXIF_SIZE);
}

//--------------------------------------------------------------------------
// The file's time as an Exif date.

void FileTimeAsString(char *TimeStr)
{
    struct tm Tm;
    time_t When = ImageInfo.FileDate;
    if (localtime_r(&When, &Tm) == nullptr || strftime(TimeStr, 20, "%Y:%m:%d %H:%M:%S", &Tm) == 0) {
        TimeStr[0] = 0;   // a year that does not fit in four digits
    }
}

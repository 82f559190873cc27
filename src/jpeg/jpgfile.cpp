// JPEG section store: the section list of the current file, the marker-stream
// reader, the section edits, the writer and the Exif thumbnail.
//
// Input goes through a small buffered reader on a plain file descriptor, so
// that a report on a typical camera file costs one open, one read of up to
// 64 KiB and one close. Output coalesces the header sections in a 64 KiB
// buffer and copies the image data from the old file through a 1 MiB buffer
// in page-aligned writes (on a file server, in the kernel).
#include "jpgfile.h"

#include "exif.h"
#include "mpf.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>


//--------------------------------------------------------------------------
// The section list. Private to this file; other modules use the operations
// below and the entry pointers that FindSection and CreateSection return.
static JpegSection *Sections;
static int SectionsAllocated;
static int SectionsRead;
static int HaveAll;
// Set when the marker stream of the current file needed a guess: a marker
// code with no 0xFF in front of it (stray bytes between segments). Such a
// list is reported but never written back.
static int MarkerGuessed;

// The image data of a regular file is not read into memory: the file stays
// open and the writer copies the bytes from it in the kernel. The open
// descriptor keeps the old contents reachable while the write-back gives
// the file's name to the new contents.
static int ImageFd = -1;
static uint64_t ImageOffset;
static struct stat ImageSt;   // ImageFd's status when it was read
// The part of the image data that the read already brought into memory (an
// edit reads a camera file whole, in one call), or null.
static const unsigned char *ImageMem;
static uint64_t ImageMemLen;
// The file being read by ReadJpegFile (it may become ImageFd), or -1.
static int ReadingFd = -1;

// Each read of a file has its own number, so that positions noted in one
// file are never taken for positions in another (the two-read paths).
static unsigned ReadNumber;
// Where the first scan's data starts in the file read last (0: unknown).
static uint64_t ScanStart;

static void CloseImageFd(void)
{
    if (ImageFd >= 0) close(ImageFd);
    ImageFd = -1;
    ImageMem = nullptr;
    ImageMemLen = 0;
}

// Both descriptors of the current file, after a read that did not finish.
static void CloseFileDescriptors(void)
{
    if (ReadingFd >= 0 && ReadingFd != ImageFd) close(ReadingFd);
    ReadingFd = -1;
    CloseImageFd();
}

#define INITIAL_SECTIONS 5
#define IO_BUF_SIZE 65536
#define FIRST_READ_SIZE 16384
// The buffer of an edit: a file up to this size is read into it whole, as
// the edit needs every byte of it; the image data of a larger one is copied
// through it. Only an edit touches it.
#define EDIT_BUF_SIZE (4u << 20)
static unsigned char EditBuffer[EDIT_BUF_SIZE];

int SectionCount(void) { return SectionsRead; }
int SectionsCapacity(void) { return SectionsAllocated; }
int HaveAllSections(void) { return HaveAll; }
int MarkerStreamGuessed(void) { return MarkerGuessed; }

int IsExifSection(const JpegSection *Sec)
{
    return Sec->Type == M_EXIF && Sec->Size >= 6 && memcmp(Sec->Data + 2, "Exif", 4) == 0;
}

// An Adobe APP14 segment: it names the colour transform of the picture
// (none for RGB, YCCK for CMYK), which a JFIF header would contradict.
static int IsAdobeSection(const JpegSection *Sec)
{
    return Sec->Type == M_ADOBE && Sec->Size >= 7 && memcmp(Sec->Data + 2, "Adobe", 5) == 0;
}
JpegSection *SectionAt(int i)
{
    if (i < 0 || i >= SectionsRead) return nullptr;
    return &Sections[i];
}

//--------------------------------------------------------------------------
// Recorded Exif positions.

JpegSection *ExifPosSection(void)
{
    if (ExifPosOwner == nullptr) return nullptr;
    for (int a = 0; a < SectionsRead; a++) {
        if (Sections[a].Data == ExifPosOwner) return &Sections[a];
    }
    return nullptr;
}

void ForgetExifPositions(void)
{
    ExifPosOwner = nullptr;
    ForgetBlockPositions();
    ForgetExifFilePosition();
}

// Frees one section's bytes, dropping the recorded positions with them when
// they belong to it.
static void FreeSectionData(JpegSection *Sec)
{
    if (Sec->Data != nullptr && Sec->Data == ExifPosOwner) ForgetExifPositions();
    ForgetSectionRefs(Sec->Data);
    free(Sec->Data);
    Sec->Data = nullptr;
}

//--------------------------------------------------------------------------
// List life cycle.

void ResetJpgfile(void)
{
    if (Sections == nullptr) {
        Sections = static_cast<JpegSection *>(malloc(sizeof(JpegSection) * INITIAL_SECTIONS));
        if (Sections == nullptr) ErrFatal("Could not allocate memory");
        SectionsAllocated = INITIAL_SECTIONS;
    }
    SectionsRead = 0;
    HaveAll = 0;
    MarkerGuessed = 0;
    CloseFileDescriptors();
    ForgetExifPositions();
    ResetImageRefs();
    ScanStart = 0;
}

void CheckSectionsAllocated(void)
{
    if (SectionsRead > SectionsAllocated) ErrFatal("allocation screwup");
    if (Sections == nullptr) {
        // Used before the first reset: start the array as the reset would.
        Sections = static_cast<JpegSection *>(malloc(sizeof(JpegSection) * INITIAL_SECTIONS));
        if (Sections == nullptr) ErrFatal("could not allocate data for entire image");
        SectionsAllocated = INITIAL_SECTIONS;
        return;
    }
    if (SectionsRead < SectionsAllocated) return;

    int Grow = SectionsAllocated / 2;
    if (Grow < 1) Grow = 1;
    if (SectionsAllocated > INT_MAX - Grow) ErrFatal("could not allocate data for entire image");
    int NewCount = SectionsAllocated + Grow;
    void *New = realloc(Sections, sizeof(JpegSection) * (size_t)NewCount);
    if (New == nullptr) ErrFatal("could not allocate data for entire image");
    Sections = static_cast<JpegSection *>(New);
    SectionsAllocated = NewCount;
}

JpegSection *FindSection(int SectionType)
{
    for (int a = 0; a < SectionsRead; a++) {
        if (Sections[a].Type == SectionType) return &Sections[a];
    }
    return nullptr;
}

void DiscardData(void)
{
    for (int a = 0; a < SectionsRead; a++) free(Sections[a].Data);
    SectionsRead = 0;
    HaveAll = 0;
    MarkerGuessed = 0;
    CloseFileDescriptors();
    ForgetExifPositions();
    ResetImageRefs();
    ScanStart = 0;
    memset(&ImageInfo, 0, sizeof ImageInfo);
}

//--------------------------------------------------------------------------
// Buffered input on a file descriptor.

struct JpegReader {
    int Fd;
    unsigned char *Buf;
    size_t Pos, Len;     // unread bytes are Buf[Pos .. Len-1]
    uint64_t BufStart;   // file offset of Buf[0]
    int Failed;          // a read error (not end of file) was seen
    const struct stat *Opened;   // the file's status when it was opened, or null
    size_t Cap;          // the size of Buf
    size_t FirstRead;    // how much the first read asks for
};

static unsigned char ReadBuffer[IO_BUF_SIZE];

// One read call, retried on EINTR. Returns the byte count, 0 at end of file
// or on error (Failed set).
static size_t ReadSome(JpegReader *In, unsigned char *To, size_t Max)
{
    for (;;) {
        ssize_t Got = read(In->Fd, To, Max);
        if (Got >= 0) return (size_t)Got;
        if (errno == EINTR) continue;
        In->Failed = 1;
        return 0;
    }
}

// Whether first reads ask the page cache alone first (NoteReadWaits), and
// what the last one found.
static int AskCacheFirst;
static int CacheRefusesAsking;
static int LastFirstRead = ReadWaitNone;

// The first read of a file, when the read-ahead wants to know whether reads
// wait: it asks for what the page cache holds (RWF_NOWAIT, which returns at
// once with EAGAIN when nothing is there) and only then reads as usual. A
// cached header costs the one call as before.
static size_t ReadFirst(JpegReader *In, unsigned char *To, size_t Max)
{
    if (!AskCacheFirst || CacheRefusesAsking) return ReadSome(In, To, Max);
    struct iovec Part = {To, Max};
    for (;;) {
        ssize_t Got = preadv2(In->Fd, &Part, 1, -1, RWF_NOWAIT);
        if (Got >= 0) {
            LastFirstRead = ReadWaitNo;
            return (size_t)Got;
        }
        if (errno != EINTR) break;
    }
    // Not cached, or this kind of file cannot be asked: either way the
    // read may wait, and is counted as one that does.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) CacheRefusesAsking = 1;
    LastFirstRead = ReadWaitYes;
    return ReadSome(In, To, Max);
}

void NoteReadWaits(int On)
{
    AskCacheFirst = On;
}

int LastReadWaited(void)
{
    int Was = LastFirstRead;
    LastFirstRead = ReadWaitNone;
    return Was;
}

// Refills the empty buffer. Returns 0 at end of file.
static int FillBuffer(JpegReader *In)
{
    In->BufStart += In->Len;
    In->Pos = In->Len = 0;
    if (In->Failed) return 0;
    // The first read asks for the 16 KiB that hold the headers of most
    // camera files (the kernel copies no more than is asked for), or for
    // the whole file in an edit; later ones fill the whole buffer.
    if (In->BufStart == 0) {
        In->Len = ReadFirst(In, In->Buf, In->FirstRead);
    } else {
        In->Len = ReadSome(In, In->Buf, In->Cap);
    }
    return In->Len != 0;
}

// The next byte, or -1 at end of file.
static int ReadByte(JpegReader *In)
{
    if (In->Pos >= In->Len && !FillBuffer(In)) return -1;
    return In->Buf[In->Pos++];
}

// Reads up to N bytes into To: what the buffer holds is copied, the rest is
// read straight into To. Returns the number of bytes delivered.
static uint64_t ReadBlock(JpegReader *In, unsigned char *To, uint64_t N)
{
    uint64_t Done = 0;
    size_t Have = In->Len - In->Pos;
    if (Have > 0) {
        size_t Take = N < Have ? (size_t)N : Have;
        memcpy(To, In->Buf + In->Pos, Take);
        In->Pos += Take;
        Done = Take;
    }
    if (Done == N) return Done;

    // The buffer is empty now; go around it.
    In->BufStart += In->Len;
    In->Pos = In->Len = 0;
    while (Done < N && !In->Failed) {
        uint64_t Left = N - Done;
        size_t Chunk = Left > (uint64_t)SSIZE_MAX ? (size_t)SSIZE_MAX : (size_t)Left;
        size_t Got = ReadSome(In, To + Done, Chunk);
        if (Got == 0) break;
        Done += Got;
        In->BufStart += Got;
    }
    return Done;
}

static uint64_t ReaderPosition(const JpegReader *In)
{
    return In->BufStart + In->Pos;
}

//--------------------------------------------------------------------------
// The marker-stream reader.

static int IsFrameHeader(int Marker)
{
    return Marker >= 0xC0 && Marker <= 0xCF && Marker != M_DHT && Marker != 0xC8 && Marker != 0xCC;
}

static void TakeFrameHeader(const JpegSection *Sec)
{
    if (Sec->Size < 8) return;   // too short to hold the fields
    const unsigned char *D = Sec->Data;
    int Precision = D[2];
    ImageInfo.Height = (D[3] << 8) | D[4];
    ImageInfo.Width = (D[5] << 8) | D[6];
    int Components = D[7];
    ImageInfo.IsColor = Components == 3 ? 1 : 0;
    ImageInfo.JpegProcess = Sec->Type;
    if (ShowTags) {
        printf("JPEG image is %uw * %uh, %d color components, %d bits per sample\n",
               (unsigned)ImageInfo.Width, (unsigned)ImageInfo.Height, Components, Precision);
    }
}

static void TakeComment(const JpegSection *Sec)
{
    char Text[sizeof ImageInfo.Comment];
    unsigned n = Sec->Size < 2000 ? Sec->Size : 2000;
    unsigned Len = 0;
    for (unsigned a = 2; a < n; a++) {
        unsigned char c = Sec->Data[a];
        if (c == 13 && a + 1 < Sec->Size && Sec->Data[a + 1] == 10) continue;
        if (c >= 32 || c == 10 || c == 9) {
            Text[Len++] = (char)c;
        } else {
            Text[Len++] = '?';
        }
    }
    Text[Len] = 0;
    if (ShowTags) {
        printf("COM marker comment: ");
        PutSafe(stdout, Text, Len, SAFE_KEEP_LF_TAB);
        putchar('\n');
    }
    memcpy(ImageInfo.Comment, Text, Len + 1);
}

// The verbose line of a segment that is kept as it is.
static void ShowCarried(const JpegSection *Sec)
{
    if (ShowTags) printf("Jpeg section marker 0x%02x size %d\n", Sec->Type, (int)Sec->Size);
}

// Takes the entry just appended off the list again.
static void DropLastSection(void)
{
    SectionsRead--;
    FreeSectionData(&Sections[SectionsRead]);
}

// The second read of a two-read edit reads the outside program's output
// behind the sections kept from the first: its APP0 segments (JFIF, JFXX)
// move in front of those, after the APP0 segments already there, as a JFIF
// header must come first.
static void KeepOutputApp0(void)
{
    int To = 0;
    while (To < SectionsRead - 1 && Sections[To].Type == M_JFIF) To++;
    JpegSection Sec = Sections[SectionsRead - 1];
    memmove(Sections + To + 1, Sections + To, sizeof(JpegSection) * (size_t)(SectionsRead - 1 - To));
    Sections[To] = Sec;
    if (ShowTags) printf("Jpeg section marker 0x%02x size %d\n", Sec.Type, (int)Sec.Size);
}

static void AppendSection(unsigned char *Data, int Type, unsigned Size)
{
    Sections[SectionsRead].Data = Data;
    Sections[SectionsRead].Type = Type;
    Sections[SectionsRead].Size = Size;
    SectionsRead++;
}

// Everything after the SOS header, to the end of the file, becomes the
// image-data section.
static void ReadImageData(JpegReader *In)
{
    uint64_t Here = ReaderPosition(In);
    struct stat St;
    unsigned char *Data;
    uint64_t Size;

    // The status taken when the file was opened serves, if there is one:
    // the write-back compares it with the file's status before it replaces
    // the file, so any change since the open is caught there.
    int Known = In->Opened != nullptr;
    if (Known) St = *In->Opened;
    if ((Known || fstat(In->Fd, &St) == 0) && S_ISREG(St.st_mode)) {
        uint64_t End = St.st_size > 0 ? (uint64_t)St.st_size : 0;
        if (End < Here) ErrFile("could not read the rest of the image");
        Size = End - Here;
        if (Size > UINT_MAX) ErrFile("could not allocate data for entire image");
        // Not read: the writer copies it straight from this descriptor, or
        // from the buffer as far as the read brought it in.
        Data = nullptr;
        CloseImageFd();
        ImageFd = In->Fd;
        ImageOffset = Here;
        ImageSt = St;
        In->Fd = -1;
        if (In->Buf == EditBuffer && In->Len > In->Pos) {
            ImageMem = In->Buf + In->Pos;
            ImageMemLen = In->Len - In->Pos < Size ? In->Len - In->Pos : Size;
        }
    } else {
        // A pipe or device has no size to ask for: read until it ends.
        uint64_t Room = IO_BUF_SIZE;
        Size = 0;
        Data = static_cast<unsigned char *>(malloc(Room));
        if (Data == nullptr) ErrFatal("could not allocate data for entire image");
        for (;;) {
            uint64_t Got = ReadBlock(In, Data + Size, Room - Size);
            Size += Got;
            if (Size < Room) break;
            if (Room > UINT_MAX / 2) ErrFatal("could not allocate data for entire image");
            Room *= 2;
            unsigned char *New = static_cast<unsigned char *>(realloc(Data, (size_t)Room));
            if (New == nullptr) ErrFatal("could not allocate data for entire image");
            Data = New;
        }
        if (In->Failed) {
            free(Data);
            ErrFile("could not read the rest of the image");
        }
    }

    CheckSectionsAllocated();
    AppendSection(Data, PSEUDO_IMAGE_MARKER, (unsigned)Size);
    HaveAll = 1;
    NoteImageData(Here, Here + Size, ReadNumber);
}

// The next marker code into *Marker (negative at the end of the input). Any
// number of 0xFF fill bytes may stand before a marker code. A byte other
// than 0xFF where a marker belongs is taken as the code itself, and the
// list is marked as guessed. 0 when the headers end without an image.
static int ReadMarkerCode(JpegReader *In, int *Marker)
{
    *Marker = ReadByte(In);
    if (*Marker == 0xFF) {
        while ((*Marker = ReadByte(In)) == 0xFF) {
        }
        if (*Marker < 0) {
            ErrMessage("too many padding bytes\n");
            return 0;
        }
    } else if (*Marker >= 0) {
        MarkerGuessed = 1;
    }
    if (*Marker == M_EOI) {
        ErrMessage("No image in jpeg!\n");
        return 0;
    }
    return 1;
}

// The segment after the marker code: its length field and payload, as a new
// entry of the list.
static JpegSection *ReadSegment(JpegReader *In, int Marker)
{
    int High = ReadByte(In);
    int Low = High < 0 ? -1 : ReadByte(In);
    if (Low < 0) ErrFile("invalid marker");
    unsigned Length = ((unsigned)High << 8) | (unsigned)Low;
    if (Length < 2) ErrFile("invalid marker");

    unsigned char *Data = static_cast<unsigned char *>(malloc(Length));
    if (Data == nullptr) ErrFatal("Could not allocate memory");
    Data[0] = (unsigned char)High;
    Data[1] = (unsigned char)Low;
    if (ReadBlock(In, Data + 2, Length - 2) != Length - 2) {
        free(Data);
        ErrFile("Premature end of file?");
    }
    AppendSection(Data, Marker, Length);
    return &Sections[SectionsRead - 1];
}

// What a segment just read means, by its marker: the Exif block is walked,
// the first comment taken, what the read mode does not keep dropped, the
// rest carried. 1 at the start of the scan (the headers are complete).
static int TakeSegment(JpegReader *In, JpegSection *Sec, int Marker, int ReadMode, uint64_t SegmentPos,
                       int *HaveCom)
{
    unsigned char *Data = Sec->Data;
    unsigned Length = Sec->Size;
    switch (Marker) {
        case M_SOS:
            ScanStart = ReaderPosition(In);
            if (ReadMode & ReadFlagImage) ReadImageData(In);
            return 1;

        case M_JFIF:
            if (ReadMode & ReadFlagMeta) {
                ShowCarried(Sec);
            } else {
                KeepOutputApp0();
            }
            break;

        case M_EXIF:
            // The first Exif block of the list is parsed; every other
            // APP1 (XMP, extended XMP, a second Exif copy) is carried.
            if (!(ReadMode & ReadFlagMeta)) {
                DropLastSection();
            } else if (ExifPosOwner == nullptr && IsExifSection(Sec)) {
                process_EXIF(Data, Length);
                if (ExifPosOwner == Data) NoteExifFilePosition(SegmentPos, ReadNumber);
            } else {
                ShowCarried(Sec);
            }
            break;

        case M_IPTC:
            if (ReadMode & ReadFlagMeta) {
                if (ShowTags) printf("Image cotains IPTC section, %d bytes long\n", (int)Length);
            } else {
                DropLastSection();
            }
            break;

        case M_COM:
            if (!(ReadMode & ReadFlagMeta)) {
                DropLastSection();
            } else if (!*HaveCom) {
                TakeComment(Sec);
                *HaveCom = 1;
            } else {
                ShowCarried(Sec);
            }
            break;

        case 0xE2:   // APP2: ICC profile, FlashPix, MPF
            NoteApp2Section(Sec, SegmentPos, ReadNumber);
            if (ShowTags) printf("Jpeg section marker 0x%02x size %d\n", Marker, (int)Length);
            break;

        default:
            ShowCarried(Sec);
            break;
    }
    return 0;
}

// The segments from the start of image to the scan, into the list. 1 when
// the scan was reached.
static int ReadJpegSections(JpegReader *In, int ReadMode)
{
    int HaveCom = 0;

    if (ReadByte(In) != 0xFF || ReadByte(In) != M_SOI) return 0;

    for (;;) {
        CheckSectionsAllocated();

        int Marker;
        if (!ReadMarkerCode(In, &Marker)) return 0;

        uint64_t SegmentPos = ReaderPosition(In);
        JpegSection *Sec = ReadSegment(In, Marker);

        if (IsFrameHeader(Marker)) {
            TakeFrameHeader(Sec);
            continue;
        }
        if (TakeSegment(In, Sec, Marker, ReadMode, SegmentPos, &HaveCom)) return 1;
    }
}

static int ReadOpenedFd(int Fd, const char *FileName, int ReadMode, const struct stat *Opened);

int ReadJpegFile(const char *FileName, int ReadMode)
{
    struct stat St;
    int Fd = OpenRegularFile(FileName, &St);
    if (Fd == -1) {
        ErrMessage("can't open '%s'\n", SafeName(FileName));
        return 0;
    }
    if (Fd < 0) {
        ErrMessage("Error : Not a regular file\nin file '%s'\n", SafeName(FileName));
        return 0;
    }
    return ReadOpenedFd(Fd, FileName, ReadMode, &St);
}

int ReadJpegFd(int Fd, const char *FileName, int ReadMode)
{
    return ReadOpenedFd(Fd, FileName, ReadMode, nullptr);
}

int ReadJpegOpened(int Fd, const char *FileName, int ReadMode, const struct stat *St)
{
    return ReadOpenedFd(Fd, FileName, ReadMode, St);
}

static int ReadOpenedFd(int Fd, const char *FileName, int ReadMode, const struct stat *Opened)
{
    // An error of the file while it is read leaves through ErrFile; the
    // section store closes the descriptor then (DiscardData).
    ReadingFd = Fd;

    JpegReader In;
    In.Fd = Fd;
    In.Buf = ReadBuffer;
    In.Cap = IO_BUF_SIZE;
    In.FirstRead = FIRST_READ_SIZE;
    In.Pos = In.Len = 0;
    In.BufStart = 0;
    In.Failed = 0;
    In.Opened = Opened;
    // An edit writes every byte of the file again: one read brings a camera
    // file in whole.
    if ((ReadMode & ReadFlagImage) && Opened != nullptr && S_ISREG(Opened->st_mode) && Opened->st_size > 0 &&
        (uint64_t)Opened->st_size <= EDIT_BUF_SIZE) {
        In.Buf = EditBuffer;
        In.Cap = EDIT_BUF_SIZE;
        In.FirstRead = (size_t)Opened->st_size;
    }

    ReadNumber++;
    if (ReadNumber == 0) ReadNumber = 1;   // 0 stands for no read
    int Ret = ReadJpegSections(&In, ReadMode);
    ReadingFd = -1;
    if (!Ret) ErrMessage("Not JPEG: %s\n", SafeName(FileName));
    if (In.Fd >= 0) close(In.Fd);   // else kept for the image data
    if (!Ret) DiscardData();
    return Ret;
}

int ImageSource(struct stat *St)
{
    if (ImageFd >= 0 && St != nullptr) *St = ImageSt;
    return ImageFd;
}

int DetachImageSource(void)
{
    int Fd = ImageFd;
    ImageFd = -1;
    ImageMem = nullptr;
    ImageMemLen = 0;
    HaveAll = 0;   // the list has no image data left to write
    return Fd;
}

//--------------------------------------------------------------------------
// The end of the primary image.

// Finds the EOI in the entropy-coded data and marker segments from From
// on: 0xFF 0x00 is a coded 0xFF, RSTn and fill bytes stand alone, any other
// marker (the tables and scan headers between the scans of a progressive
// picture) has a length to skip. Sets *End to the position after the EOI
// and returns 1; 0 when the file ends first or cannot be read.
static int FindImageEnd(int Fd, uint64_t From, uint64_t FileSize, uint64_t *End)
{
    enum { InData, AfterFF, LengthHigh, LengthLow } State = InData;
    uint64_t Pos = From, Skip = 0;
    unsigned High = 0;
    while (Pos < FileSize) {
        size_t Want = FileSize - Pos < IO_BUF_SIZE ? (size_t)(FileSize - Pos) : IO_BUF_SIZE;
        ssize_t Got = pread(Fd, ReadBuffer, Want, (off_t)Pos);
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) return 0;
        size_t n = (size_t)Got, i = 0;
        while (i < n) {
            if (Skip > 0) {
                size_t Take = Skip < n - i ? (size_t)Skip : n - i;
                i += Take;
                Skip -= Take;
                continue;
            }
            if (State == InData) {
                const void *Ff = memchr(ReadBuffer + i, 0xFF, n - i);
                if (Ff == nullptr) {
                    i = n;
                    continue;
                }
                i = (size_t)(static_cast<const unsigned char *>(Ff) - ReadBuffer) + 1;
                State = AfterFF;
                continue;
            }
            unsigned c = ReadBuffer[i++];
            if (State == AfterFF) {
                if (c == M_EOI) {
                    *End = Pos + i;
                    return 1;
                }
                if (c == 0xFF) continue;
                if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD8)) {
                    State = InData;
                } else {
                    State = LengthHigh;
                }
            } else if (State == LengthHigh) {
                High = c;
                State = LengthLow;
            } else {
                unsigned Length = (High << 8) | c;
                if (Length < 2) return 0;
                Skip = Length - 2;
                State = InData;
            }
        }
        Pos += n;
    }
    return 0;
}

int DataFollowsImage(int Fd)
{
    if (ScanStart == 0) return 0;
    struct stat St;
    uint64_t End = 0;
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size <= 0) return 0;
    uint64_t Size = (uint64_t)St.st_size;
    return FindImageEnd(Fd, ScanStart, Size, &End) && End < Size;
}

//--------------------------------------------------------------------------
// Section edits.

static void RemoveSectionAt(int Index)
{
    FreeSectionData(&Sections[Index]);
    memmove(Sections + Index, Sections + Index + 1, sizeof(JpegSection) * (size_t)(SectionsRead - Index - 1));
    SectionsRead--;
}

int RemoveSectionType(int SectionType)
{
    for (int a = 0; a < SectionsRead - 1; a++) {
        if (Sections[a].Type == SectionType) {
            RemoveSectionAt(a);
            return 1;
        }
    }
    return 0;
}

// Removes every entry but the last for which Drop says so; 1 when any was
// removed.
static int RemoveSectionsWhere(int (*Drop)(const JpegSection *))
{
    int Modified = 0;
    for (int a = 0; a < SectionsRead - 1;) {
        if (!Drop(&Sections[a])) {
            a++;
        } else {
            RemoveSectionAt(a);
            Modified = 1;
        }
    }
    return Modified;
}

static int IsComment(const JpegSection *Sec) { return Sec->Type == M_COM; }
static int IsIptc(const JpegSection *Sec) { return Sec->Type == M_IPTC; }

int RemoveComments(void) { return RemoveSectionsWhere(IsComment); }
int RemoveExifSections(void) { return RemoveSectionsWhere(IsExifSection); }
int RemoveIptcSections(void) { return RemoveSectionsWhere(IsIptc); }

// An APP13 segment that holds (a part of) a Photoshop resource block.
static int IsPhotoshopBlock(const JpegSection *Sec)
{
    static const char Mark[] = "Photoshop 3.0";
    const size_t MarkLen = sizeof Mark - 1;
    if (Sec->Type != M_IPTC || Sec->Data == nullptr) return 0;
    const ByteView Seg(Sec->Data, Sec->Size);
    return Seg.Holds(2, MarkLen) && memcmp(Sec->Data + 2, Mark, MarkLen) == 0;
}

int RemovePhotoshopBlock(void)
{
    for (int a = 0; a < SectionsRead - 1; a++) {
        if (!IsPhotoshopBlock(&Sections[a])) continue;
        // A block too large for one segment goes on in the next ones, each
        // with the same header: they are one block and go together.
        do {
            RemoveSectionAt(a);
        } while (a < SectionsRead - 1 && IsPhotoshopBlock(&Sections[a]));
        return 1;
    }
    return 0;
}

int RemoveFirstExifSection(void)
{
    for (int a = 0; a < SectionsRead - 1; a++) {
        if (IsExifSection(&Sections[a])) {
            RemoveSectionAt(a);
            return 1;
        }
    }
    return 0;
}

// An APP0 segment of JFIF or its extension JFXX (a thumbnail). Other APP0
// segments (Canon's CIFF block, with the owner's name and a preview) are
// not image structure.
static int IsJfifSection(const JpegSection *Sec)
{
    if (Sec->Data == nullptr || Sec->Size < 7) return 0;
    return memcmp(Sec->Data + 2, "JFIF", 5) == 0 || memcmp(Sec->Data + 2, "JFXX", 5) == 0;
}

// Segments that a -du keeps: image structure, the Exif block, IPTC, the
// comments, the JFIF and JFXX APP0 segments, and the Adobe segment that
// names the colour transform. The image data itself is never removed.
static int IsUnknownSection(const JpegSection *Sec)
{
    switch (Sec->Type) {
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        case M_SOI: case M_EOI: case M_SOS: case M_DQT: case M_DRI:
        case M_IPTC: case M_COM:
        case PSEUDO_IMAGE_MARKER:
            return 0;
        case M_JFIF:
            return !IsJfifSection(Sec);
        case M_EXIF:
            return !IsExifSection(Sec);
        case M_ADOBE:
            return !IsAdobeSection(Sec);
        default:
            return 1;
    }
}

int RemoveUnknownSections(void)
{
    return RemoveSectionsWhere(IsUnknownSection);
}

// Keeps the header sections that an outside program's output does not
// replace: the Exif block, every other APP1 segment (XMP, extended XMP, a
// second Exif copy), every comment and every IPTC segment. The APP1
// segments come first, so that the list still starts with the Exif block;
// otherwise the file's order stays. Everything else will come from the
// program's output.
void DiscardAllButExif(void)
{
    int Kept = 0;
    for (int Pass = 0; Pass < 2; Pass++) {
        for (int a = Kept; a < SectionsRead; a++) {
            JpegSection Sec = Sections[a];
            int Keep = Pass == 0 ? Sec.Type == M_EXIF : (Sec.Type == M_COM || Sec.Type == M_IPTC);
            if (!Keep) continue;
            memmove(Sections + Kept + 1, Sections + Kept, sizeof(JpegSection) * (size_t)(a - Kept));
            Sections[Kept++] = Sec;
        }
    }
    for (int a = Kept; a < SectionsRead; a++) FreeSectionData(&Sections[a]);
    SectionsRead = Kept;
    // The image data never survives, so the list can no longer be written.
    HaveAll = 0;
    CloseImageFd();
}

void KeepOnlyExif(void)
{
    JpegSection Exif = {nullptr, 0, 0};
    for (int a = 0; a < SectionsRead; a++) {
        if (Sections[a].Data != nullptr && Sections[a].Data == ExifPosOwner) {
            Exif = Sections[a];
        } else {
            FreeSectionData(&Sections[a]);
        }
    }
    SectionsRead = 0;
    HaveAll = 0;
    CloseImageFd();
    if (Exif.Data != nullptr) Sections[SectionsRead++] = Exif;
}

// Where a new section of the type goes: a new Exif block after the leading
// APP0 segments (a JFIF header stays first), anything else after the leading
// run of APP0 and APP1 segments, so that it never lands between tables or
// splits a run of segments that belong together.
static int NewSectionIndex(int SectionType)
{
    int Index = 0;
    while (Index < SectionsRead &&
           (Sections[Index].Type == M_JFIF || (SectionType != M_EXIF && Sections[Index].Type == M_EXIF))) {
        Index++;
    }
    return Index;
}

static void InsertSectionAt(int Index, const JpegSection *Sec)
{
    CheckSectionsAllocated();
    memmove(Sections + Index + 1, Sections + Index, sizeof(JpegSection) * (size_t)(SectionsRead - Index));
    SectionsRead++;
    Sections[Index] = *Sec;
}

JpegSection *CreateSection(int SectionType, unsigned char *Data, int Size)
{
    int NewIndex = NewSectionIndex(SectionType);
    JpegSection New = {Data, SectionType, (unsigned)Size};
    InsertSectionAt(NewIndex, &New);
    return &Sections[NewIndex];
}

void PlaceDonorExif(int HaveDonor)
{
    JpegSection Donor = {nullptr, 0, 0};
    if (HaveDonor && SectionsRead > 0) {
        Donor = Sections[0];
        memmove(Sections, Sections + 1, sizeof(JpegSection) * (size_t)(SectionsRead - 1));
        SectionsRead--;
    }
    for (int a = 0; a < SectionsRead - 1; a++) {
        if (IsExifSection(&Sections[a])) {
            if (Donor.Data == nullptr) {
                RemoveSectionAt(a);
            } else {
                FreeSectionData(&Sections[a]);
                Sections[a] = Donor;
            }
            return;
        }
    }
    if (Donor.Data != nullptr) InsertSectionAt(NewSectionIndex(M_EXIF), &Donor);
}

//--------------------------------------------------------------------------
// Output.

static const unsigned char JfifHead[18] = {
    0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

static unsigned char WriteBuffer[IO_BUF_SIZE];

// Writes A (NA bytes) and then B (NB bytes), retrying short writes and
// EINTR. Returns 1 when everything was written.
static int WriteAll(int Fd, const unsigned char *A, size_t NA, const unsigned char *B, size_t NB)
{
    while (NA > 0 || NB > 0) {
        struct iovec Iov[2];
        int Count = 0;
        if (NA > 0) {
            Iov[Count].iov_base = const_cast<unsigned char *>(A);
            Iov[Count].iov_len = NA;
            Count++;
        }
        if (NB > 0) {
            Iov[Count].iov_base = const_cast<unsigned char *>(B);
            Iov[Count].iov_len = NB;
            Count++;
        }
        ssize_t Done = writev(Fd, Iov, Count);
        if (Done < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (Done == 0) return 0;
        size_t D = (size_t)Done;
        if (D >= NA) {
            D -= NA;
            NA = 0;
            B += D;
            NB -= D;
        } else {
            A += D;
            NA -= D;
        }
    }
    return 1;
}

// The image data goes through the edit buffer, in writes of at most
// COPY_CHUNK bytes that begin on a page of the new file: on a local disk
// that costs no more than a copy of the whole file in the kernel, while
// copy_file_range from and to offsets inside pages, as an edit's are, takes
// about half as long again. Where the file lives on a file server,
// copy_file_range lets the server copy it without the bytes crossing the
// network: there it is used.
//
// A file read whole goes out in writes that end on 64 KiB boundaries of the
// new file. The page cache takes memory for a write in pieces as large as
// the write, and on a machine whose memory is full of cached files large
// pieces are slow to get: over 1,000 camera files of 2-3 MB, writes of
// 64 KiB took 1.03 times as long as the copy in the kernel of a plain
// rewrite, of 128 KiB 1.14 to 1.18, of 256 KiB up to 1.5, and one write
// for all 1.6 to 2.2 times (a copy in the kernel from and to offsets inside
// pages, one call, 1.2 to 1.3 times).
#define COPY_PAGE 4096
#define COPY_CHUNK (1u << 20)
#define MEMORY_CHUNK 65536

// Copies in the kernel, from ImageFd at From. 1 when every byte arrived, 0
// on an error, -1 when the file systems cannot do it (nothing was copied
// then).
static int CopyInKernel(int Fd, uint64_t From, uint64_t Size)
{
    loff_t In = (loff_t)From;
    uint64_t Left = Size;
    while (Left > 0) {
        size_t Chunk = Left > (1u << 30) ? (1u << 30) : (size_t)Left;
        ssize_t Done = copy_file_range(ImageFd, &In, Fd, nullptr, Chunk, 0);
        if (Done < 0 && Left == Size &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            return -1;
        }
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return 0;   // an error, or the file got shorter
        Left -= (uint64_t)Done;
    }
    return 1;
}

// Writes the NHead bytes at Head, then Size bytes of image data (what the
// read brought into memory, the rest from ImageFd), to Fd, where Written
// bytes have gone before them. 1 when every byte arrived.
static int CopyImageData(int Fd, const unsigned char *Head, size_t NHead, uint64_t Written, uint64_t Size)
{
    uint64_t In = ImageOffset, Left = Size;
    if (ImageMem != nullptr && ImageMemLen > 0) {
        // The part in memory follows the head; for a file read whole that
        // is all. The first write takes the head and the image data up to
        // the first boundary.
        uint64_t Mem = ImageMemLen < Size ? ImageMemLen : Size;
        const unsigned char *From = ImageMem;
        uint64_t Rest = Mem;
        Written += NHead;
        while (Rest > 0 || NHead > 0) {
            size_t Room = MEMORY_CHUNK - (size_t)(Written % MEMORY_CHUNK);
            size_t Take = Rest < Room ? (size_t)Rest : Room;
            if (!WriteAll(Fd, Head, NHead, From, Take)) return 0;
            NHead = 0;
            From += Take;
            Rest -= Take;
            Written += Take;
        }
        In += Mem;
        Left -= Mem;
        if (Left == 0) return 1;
    }
    if (Left > 0 && FileSystemOf(ImageFd, ImageSt.st_dev)->Remote) {
        if (!WriteAll(Fd, Head, NHead, nullptr, 0)) return 0;
        int Done = CopyInKernel(Fd, In, Left);
        if (Done >= 0) return Done;
        Written += NHead;
        NHead = 0;
    }
    // The buffer is used for the copy from here on: what it held of the
    // image data is read again from the file by a later write of the list
    // (the copy for a new thumbnail comes before the write-back).
    ImageMem = nullptr;
    ImageMemLen = 0;
    // The head goes into the buffer's first write, which ends on a page of
    // the file (Written is where that write begins).
    size_t Used = 0;
    if (NHead > COPY_CHUNK / 2) {
        if (!WriteAll(Fd, Head, NHead, nullptr, 0)) return 0;
        Written += NHead;
    } else if (NHead > 0) {
        memcpy(EditBuffer, Head, NHead);
        Used = NHead;
    }
    size_t Room = COPY_CHUNK - (size_t)(Written % COPY_PAGE) - Used;
    while (Left > 0 || Used > 0) {
        size_t Want = Left < Room ? (size_t)Left : Room;
        size_t Got = 0;
        while (Got < Want) {
            ssize_t Done = pread(ImageFd, EditBuffer + Used + Got, Want - Got, (off_t)(In + Got));
            if (Done < 0 && errno == EINTR) continue;
            if (Done <= 0) return 0;   // an error, or the file got shorter
            Got += (size_t)Done;
        }
        if (!WriteAll(Fd, EditBuffer, Used + Got, nullptr, 0)) return 0;
        In += Got;
        Left -= Got;
        Used = 0;
        Room = COPY_CHUNK;
    }
    return 1;
}

// The generic JFIF header goes in front of a list that starts with neither
// APP0 nor APP1 and holds no Adobe segment: an RGB or CMYK picture must not
// be declared YCbCr.
static int NeedsJfifHead(void)
{
    if (Sections[0].Type == M_JFIF || Sections[0].Type == M_EXIF) return 0;
    for (int a = 0; a < SectionsRead - 1; a++) {
        if (IsAdobeSection(&Sections[a])) return 0;
    }
    return 1;
}

// Writes the section list to a new file under FileName (which may be the
// file the image data is read from: the old contents stay readable through
// the open descriptor until the new file is renamed over the name).
int WriteJpegFile(const char *FileName)
{
    if (!HaveAll || SectionsRead < 1 || Sections[SectionsRead - 1].Type != PSEUDO_IMAGE_MARKER) {
        ErrFile("Can't write back - didn't read all");
    }
    char TempName[PATH_MAX];
    int Fd = CreateOutputFile(FileName, TempName);
    if (Fd < 0) ErrFatal("Could not open file for write");
    if (!WriteJpegFd(Fd)) {
        close(Fd);
        ReleaseTempFile(TempName);
        return 0;
    }
    return CommitOutputFile(Fd, TempName, FileName);
}

int WriteJpegFd(int Fd)
{
    if (!HaveAll || SectionsRead < 1 || Sections[SectionsRead - 1].Type != PSEUDO_IMAGE_MARKER) {
        ErrFatal("Can't write back - didn't read all");
    }
    JpegSection *Image = &Sections[SectionsRead - 1];
    int AddJfif = NeedsJfifHead();
    AdjustImageRefs(Sections, SectionsRead, 2 + (AddJfif ? sizeof JfifHead : 0));

    size_t Used = 0;
    uint64_t Written = 0;   // bytes written before those in the buffer
    WriteBuffer[Used++] = 0xFF;
    WriteBuffer[Used++] = M_SOI;
    if (AddJfif) {
        memcpy(WriteBuffer + Used, JfifHead, sizeof JfifHead);
        Used += sizeof JfifHead;
    }

    int Ok = 1;
    for (int a = 0; a < SectionsRead - 1 && Ok; a++) {
        const JpegSection *Sec = &Sections[a];
        if (IO_BUF_SIZE - Used < 2) {
            Ok = WriteAll(Fd, WriteBuffer, Used, nullptr, 0);
            Written += Used;
            Used = 0;
        }
        WriteBuffer[Used++] = 0xFF;
        WriteBuffer[Used++] = (unsigned char)Sec->Type;
        if (Sec->Size <= IO_BUF_SIZE - Used) {
            memcpy(WriteBuffer + Used, Sec->Data, Sec->Size);
            Used += Sec->Size;
        } else {
            Ok = Ok && WriteAll(Fd, WriteBuffer, Used, Sec->Data, Sec->Size);
            Written += Used + Sec->Size;
            Used = 0;
        }
    }
    // The image data goes last, without a marker, together with whatever
    // is still buffered.
    if (Image->Data != nullptr || ImageFd < 0) {
        Ok = Ok && WriteAll(Fd, WriteBuffer, Used, Image->Data, Image->Size);
    } else {
        Ok = Ok && CopyImageData(Fd, WriteBuffer, Used, Written, Image->Size);
    }
    return Ok;
}

//--------------------------------------------------------------------------
// The Exif thumbnail.

// The thumbnail's bytes inside the Exif block, or null (with the message)
// when there is none.
static const unsigned char *ThumbnailBytes(uint64_t *SizeOut)
{
    JpegSection *Exif = ExifPosSection();
    uint64_t Offset = ImageInfo.ThumbnailOffset, Size = ImageInfo.ThumbnailSize;
    if (Offset == 0 || Size == 0 || Exif == nullptr || !ByteView(Exif->Data, Exif->Size).Holds(8 + Offset, Size)) {
        ErrMessage("Image contains no thumbnail\n");
        return nullptr;
    }
    *SizeOut = Size;
    return Exif->Data + 8 + Offset;
}

int SaveThumbnailFd(int Fd)
{
    uint64_t Size;
    const unsigned char *Thumb = ThumbnailBytes(&Size);
    if (Thumb == nullptr) return 0;
    return WriteAll(Fd, Thumb, (size_t)Size, nullptr, 0) ? 1 : -1;
}

int SaveThumbnail(const char *ThumbFileName)
{
    uint64_t Size;
    const unsigned char *Thumb = ThumbnailBytes(&Size);
    if (Thumb == nullptr) return 0;

    if (strcmp(ThumbFileName, "-") == 0) {
        // Thumbnails stand alone on standard output: what was printed before
        // goes out first, then the program's own text output is sent to
        // /dev/null for the rest of the run, while this and any later
        // thumbnail go to the real standard output through a saved copy.
        static int ThumbOutFd = -1;
        if (ThumbOutFd < 0) {
            if (fflush(stdout) != 0) ErrFatal("Could not write thumbnail file");
            int Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            ThumbOutFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            if (Null < 0 || ThumbOutFd < 0 || dup2(Null, STDOUT_FILENO) < 0) {
                ErrFatal("Could not write thumbnail file");
            }
            close(Null);
        }
        if (!WriteAll(ThumbOutFd, Thumb, (size_t)Size, nullptr, 0)) ErrFatal("Could not write thumbnail file");
        return 1;
    }

    if (!WriteOutputFile(ThumbFileName, Thumb, (size_t)Size)) ErrFatal("Could not write thumbnail file");
    return 1;
}

static int ReplaceThumbnailFrom(const char *ThumbFileName, int GivenFd);

// The limit keeps the rebuilt segment within JPEG's 16-bit segment length.
#define MAX_THUMB_END 65516u

// Opens the new thumbnail (unless Fd is open already) and checks that it is
// a regular file that fits behind the block's Offset bytes; *NewSize gets
// its size. Returns the descriptor.
static int OpenNewThumbnail(const char *ThumbFileName, int Fd, uint64_t Offset, uint64_t *NewSize)
{
    struct stat St;
    if (Fd < 0) {
        Fd = OpenRegularFile(ThumbFileName, &St);
    } else if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(Fd);
        Fd = -1;
    }
    if (Fd < 0) ErrFile("Could not read thumbnail file");
    *NewSize = St.st_size > 0 ? (uint64_t)St.st_size : 0;
    if (*NewSize > MAX_THUMB_END || Offset + *NewSize > MAX_THUMB_END) {
        close(Fd);
        ErrFile("Thumbnail is too large to insert into exif header");
    }
    return Fd;
}

// Gives the Exif section NewSecSize bytes of storage, which may move it; the
// section stays the owner of the recorded positions. Returns the new
// storage.
static unsigned char *ResizeExifBlock(JpegSection *Exif, unsigned NewSecSize)
{
    // The positions are offsets: they stay valid where the storage moves to,
    // except those of values the new size cuts off (a first byte in the
    // removed part), which are dropped.
    unsigned OldSize = Exif->Size;
    int64_t OrientOff[2] = {-1, -1};
    int Count = NumOrientations < 0 ? 0 : (NumOrientations > 2 ? 2 : NumOrientations);
    for (int a = 0; a < Count; a++) {
        if (OrientationPos[a] >= 0 && 8 + (uint64_t)OrientationPos[a] < OldSize) {
            OrientOff[a] = 8 + (int64_t)OrientationPos[a];
        }
    }

    unsigned char *Data = static_cast<unsigned char *>(realloc(Exif->Data, NewSecSize));
    if (Data == nullptr) ErrFatal("Could not allocate memory");
    Exif->Data = Data;
    ExifPosOwner = Data;

    int Kept = 0;
    for (int a = 0; a < Count; a++) {
        if (OrientOff[a] >= 0 && (uint64_t)OrientOff[a] < NewSecSize) {
            OrientationPos[Kept] = int(OrientOff[a] - 8);
            OrientationNumFormat[Kept] = OrientationNumFormat[a];
            Kept++;
        }
    }
    NumOrientations = Kept;
    return Data;
}

int ReplaceThumbnail(const char *ThumbFileName)
{
    return ReplaceThumbnailFrom(ThumbFileName, -1);
}

int ReplaceThumbnailFd(int Fd)
{
    return ReplaceThumbnailFrom("", Fd);
}

// The new thumbnail comes from the open descriptor GivenFd (which this
// closes) or, when that is -1, from the file ThumbFileName; a null name
// removes the thumbnail.
static int ReplaceThumbnailFrom(const char *ThumbFileName, int GivenFd)
{
    JpegSection *Exif = ExifPosSection();
    uint64_t Offset = ImageInfo.ThumbnailOffset;
    int64_t SizePos = ImageInfo.ThumbnailSizePos;

    // Only a thumbnail that ends the block can be cut off and replaced, and
    // only when its length tag lies in the part that is kept (never in the
    // TIFF header).
    if (Offset == 0 || !ImageInfo.ThumbnailAtEnd || Exif == nullptr ||
        !ByteView(Exif->Data, Exif->Size).Holds(8, Offset) || SizePos < 8 ||
        !ByteView(nullptr, Offset).Holds((uint64_t)SizePos, 4)) {
        if (ThumbFileName) {
            ErrMessage("Image contains no thumbnail to replace - add is not possible\n");
        }
        if (GivenFd >= 0) close(GivenFd);
        return 0;
    }

    int Fd = GivenFd;
    uint64_t NewSize = 0;
    if (ThumbFileName) {
        Fd = OpenNewThumbnail(ThumbFileName, Fd, Offset, &NewSize);
    } else {
        if (ImageInfo.ThumbnailSize == 0) return 0;
    }

    unsigned NewSecSize = (unsigned)(Offset + 8 + NewSize);
    unsigned char *Data = ResizeExifBlock(Exif, NewSecSize);

    if (Fd >= 0) {
        JpegReader In;
        In.Fd = Fd;
        In.Buf = ReadBuffer;
        In.Pos = In.Len = 0;
        In.BufStart = 0;
        In.Failed = 0;
        In.Opened = nullptr;
        uint64_t Got = ReadBlock(&In, Data + 8 + Offset, NewSize);
        close(Fd);
        if (Got != NewSize) ErrFile("Could not read thumbnail file");
    }

    ImageInfo.ThumbnailSize = (unsigned)NewSize;

    ExifBlock(Data + 8, NewSecSize - 8, ExifPosMotorola).Put32(uint64_t(SizePos), (unsigned)NewSize);

    ExifBlock(Data, NewSecSize, 1).Put16(0, NewSecSize);   // the segment's length field
    Exif->Size = NewSecSize;
    return 1;
}

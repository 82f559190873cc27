// JPEG section store: the section list, the reader, section edits, the writer
// and the Exif thumbnail.
#ifndef TARVO_JPGFILE_H
#define TARVO_JPGFILE_H

#include "common.h"
#include "exif.h"

struct stat;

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

//--------------------------------------------------------------------------
// Section store (jpgfile.cpp).
void ResetJpgfile(void);
int ReadJpegFile(const char *FileName, int ReadMode);
// The same on a descriptor opened for reading (Name is for the messages);
// the descriptor is closed, or kept for the image data.
int ReadJpegFd(int Fd, const char *Name, int ReadMode);
// The same for a file opened with status St, which the write-back checks
// the file against before it replaces it.
int ReadJpegOpened(int Fd, const char *FileName, int ReadMode, const struct stat *St);
// The descriptor the image data of the list is copied from, and its status
// when it was read (*St, unless St is null); -1 when the image data is in
// memory or not read.
int ImageSource(struct stat *St);
// Hands that descriptor over (the caller closes it); the list can then no
// longer be written.
int DetachImageSource(void);
JpegSection *FindSection(int SectionType);
void DiscardData(void);
void CheckSectionsAllocated(void);
int RemoveSectionType(int SectionType);
// Removes every section that is not image structure, APP0, the Exif block,
// IPTC, a comment or the Adobe colour-transform segment (so also XMP and
// every other APP1). 1 when any was removed.
int RemoveUnknownSections(void);
// Remove every comment, every Exif block (not XMP), every IPTC section;
// 1 when any was removed. The image data is never removed.
int RemoveComments(void);
int RemoveExifSections(void);
int RemoveIptcSections(void);
// Removes the first Photoshop resource block ("Photoshop 3.0" APP13): its
// first segment and the ones directly after it that continue it. APP13
// segments of other kinds (Adobe_CM) stay. 1 when any was removed.
int RemovePhotoshopBlock(void);
int RemoveFirstExifSection(void);
// An APP1 section holding an Exif block.
int IsExifSection(const JpegSection *Sec);
void DiscardAllButExif(void);
// 1 when bytes follow the EOI that ends the file's primary image (further
// images, a video, any trailer); 0 when the image ends the file, or its end
// cannot be found. Scans the image data of the file open at Fd (the file
// the last read took) from the first scan that read met.
int DataFollowsImage(int Fd);
// Keeps the parsed Exif section alone (or nothing), for a transfer.
void KeepOnlyExif(void);
// After the file itself was read behind a kept donor Exif section (present
// when HaveDonor): the donor's block takes the place of the file's own first
// Exif block, which is dropped, or goes where a new Exif block goes.
void PlaceDonorExif(int HaveDonor);
// Inserts a new section: an Exif block after the leading APP0 segments,
// anything else after the leading run of APP0 and APP1 segments.
JpegSection *CreateSection(int SectionType, unsigned char *Data, int Size);
// Writes the section list as a JPEG file. Returns 1 when every byte was
// written and the file closed; 0 after a failed write or close (the partial
// file has been removed). Ends the run through ErrFatal when the list is
// incomplete or the file cannot be created.
int WriteJpegFile(const char *FileName);
// Writes the section list to the open descriptor. 1 when every byte was
// written.
int WriteJpegFd(int Fd);
int SaveThumbnail(const char *ThumbFileName);
// Writes the thumbnail to the open descriptor: 1 when written, 0 when the
// image has none (with the message), -1 when the write failed.
int SaveThumbnailFd(int Fd);
int ReplaceThumbnail(const char *ThumbFileName);
// ReplaceThumbnail with the new thumbnail read from the open descriptor
// (closed here).
int ReplaceThumbnailFd(int Fd);
// The section whose Data is ExifPosOwner, or null.
JpegSection *ExifPosSection(void);
// Drops the link between recorded positions and their block.
void ForgetExifPositions(void);

// Read-only views of the list, for the report code and the tests.
int SectionCount(void);              // entries in use
JpegSection *SectionAt(int i);       // entry i, or null outside 0..count-1
int SectionsCapacity(void);          // entries the array has room for
int HaveAllSections(void);           // 1 when the list ends with the image data
// 1 when the current file's marker stream needed a guess (a marker code
// without 0xFF in front); such a list must not be written back.
int MarkerStreamGuessed(void);

#endif

// JPEG section store. (Skeleton: filled in by the section-store work.)
#include "jpgfile.h"

ImageInfoRecord ImageInfo;
// AdjustImageRefs compares this address with each section's Data to find the Exif block; while it
// is null, as at startup, no Exif offsets are moved.
unsigned char *ExifPosOwner;
// Nonzero makes AdjustExifRefs write moved offsets high byte first.
int ExifPosMotorola;

void ResetJpgfile(void) {}
int ReadJpegFile(const char *, int) { return 0; }
JpegSection *FindSection(int) { return nullptr; }
void DiscardData(void) {}
// TimeStr must have room for at least the terminator.
void FileTimeAsString(char *TimeStr) { TimeStr[0] = 0; }
void CheckSectionsAllocated(void) {}
int RemoveSectionType(int) { return 0; }
int RemoveUnknownSections(void) { return 0; }
void DiscardAllButExif(void) {}
JpegSection *CreateSection(int, unsigned char *, int) { return nullptr; }
int WriteJpegFile(const char *) { return 0; }
int SaveThumbnail(const char *) { return 0; }
int ReplaceThumbnail(const char *) { return 0; }
JpegSection *ExifPosSection(void) { return nullptr; }
void ForgetExifPositions(void) {}

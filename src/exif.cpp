// Exif metadata. (Skeleton: filled in by the Exif work.)
#include "exif.h"

int MotorolaOrder;
const int BytesPerFormat[NUM_FORMATS + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
int NumOrientations;
unsigned char *OrientationPtr[2];
int OrientationNumFormat[2];
const char *const OrientTab[9] = {"Undefined", "Normal", "flip horizontal", "rotate 180",
    "flip vertical", "transpose", "rotate 90", "transverse", "rotate 270"};

int Get16u(const void *) { return 0; }
unsigned Get32u(const void *) { return 0; }
int Get32s(const void *) { return 0; }
void Put32u(void *, unsigned) {}
double ConvertAnyFormat(const void *, int) { return 0; }
void PrintFormatNumber(const void *, int, int) {}
const char *LookupTagName(int) { return nullptr; }
void process_EXIF(unsigned char *, unsigned int) {}
void ProcessExifDir(unsigned char *, unsigned char *, unsigned, int) {}
void ShowImageInfo(int) {}
void ShowConciseImageInfo(void) {}
void create_EXIF(void) {}

// Date and time changes. (Skeleton.)
#include "tarvo.h"

// Links the date functions without any effect: arguments go unread, Exif2tm returns 0 with its
// struct unfilled, and both Do steps return 1.
time_t ParseCmdDate(char *) { return 0; }
int Exif2tm(struct tm *, const char *) { return 0; }
void ParseTimeAdjustOption(const char *) {}
void ParseDateAdjustOption(char *) {}
void ParseDateSetOption(const char *) {}
void ParseTimeSetOption(char *) {}
int DoExifDateChange(int *) { return 1; }
int DoExif2FileTime(const char *) { return 1; }

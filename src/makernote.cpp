// Camera maker notes. (Skeleton.)
#include "makernote.h"

void ProcessMakerNote(unsigned char *, int, unsigned char *, unsigned) {}

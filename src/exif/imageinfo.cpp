// The image record and the owner of the recorded positions.
#include "imageinfo.h"

ImageInfoRecord ImageInfo;
unsigned char *ExifPosOwner;
int ExifPosMotorola;

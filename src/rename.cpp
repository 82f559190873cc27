// Renaming files after their date. (Skeleton.)
#include "tarvo.h"

void DoFileRenaming(const char *) {}

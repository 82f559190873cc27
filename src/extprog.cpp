// Outside programs: user commands, the comment editor and lossless rotation.
#include "tarvo.h"

#include <cstring>

int AppendShellQuoted(char *Dest, size_t DestSize, const char *Text)
{
    // 'abc' with every ' inside written as '\'' (close, escaped quote, reopen).
    size_t len = strlen(Dest);
    size_t need = 2;
    for (const char *p = Text; *p; p++) need += (*p == '\'') ? 4 : 1;
    if (len + need + 1 > DestSize) return 0;
    char *d = Dest + len;
    *d++ = '\'';
    for (const char *p = Text; *p; p++) {
        if (*p == '\'') {
            memcpy(d, "'\\''", 4);
            d += 4;
        } else {
            *d++ = *p;
        }
    }
    *d++ = '\'';
    *d = 0;
    return 1;
}

void DoCommand(const char *, int) {}
int FileEditComment(const char *, char *, int) { return 0; }
int DoAutoRotate(const char *) { return 0; }
const char *ClearOrientation(void) { return nullptr; }

// Output helpers: terminal-safe copies of text taken from pictures and file
// names, and messages to standard error.
//
// Text from a file may hold anything: escape sequences that retitle a
// window, clear the screen or fill the clipboard, carriage returns and
// backspaces that hide what was printed before, raw C1 bytes that some
// terminals read as CSI. Before such text is printed, every byte below 0x20
// (LF and TAB only where a comment may hold them), 0x7F, every byte that is
// not part of a valid UTF-8 sequence and the UTF-8 forms of the C1 controls
// (U+0080..U+009F) are shown as '?'. Each byte becomes at most one byte, so
// a safe copy is never longer than the text and keeps its column widths.
// Files tarvo writes keep their exact bytes; this is for printing only.
#include "common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Length of the UTF-8 sequence that starts Text (Left bytes remain) when it
// is valid and not a C1 control; 0 otherwise.
static size_t SafeUtf8Length(const unsigned char *Text, size_t Left)
{
    unsigned char c = Text[0];
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    if (n > Left) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((Text[i] & 0xC0) != 0x80) return 0;
    }
    unsigned char d = Text[1];
    if (c == 0xC2 && d < 0xA0) return 0;   // U+0080..U+009F, the C1 controls
    if (c == 0xE0 && d < 0xA0) return 0;   // overlong
    if (c == 0xED && d > 0x9F) return 0;   // UTF-16 surrogates
    if (c == 0xF0 && d < 0x90) return 0;   // overlong
    if (c == 0xF4 && d > 0x8F) return 0;   // beyond U+10FFFF
    return n;
}

// Copies the bytes of Text that begin at *Pos into Out as far as Room
// allows (at most Room bytes, whole UTF-8 sequences only), advancing *Pos.
// Returns the number of bytes put into Out.
static size_t CopySafe(char *Out, size_t Room, const char *Text, size_t Len, size_t *Pos, int Flags)
{
    const unsigned char *T = reinterpret_cast<const unsigned char *>(Text);
    size_t Used = 0;
    size_t p = *Pos;
    while (p < Len && Used < Room) {
        unsigned char c = T[p];
        if (c >= 0x20 && c < 0x7F) {
            Out[Used++] = char(c);
            p++;
        } else if (c < 0x80) {
            int Keep = (Flags & SAFE_KEEP_LF_TAB) && (c == '\n' || c == '\t');
            Out[Used++] = Keep ? char(c) : '?';
            p++;
        } else {
            size_t n = SafeUtf8Length(T + p, Len - p);
            if (n == 0) {
                Out[Used++] = '?';
                p++;
            } else {
                if (n > Room - Used) break;
                memcpy(Out + Used, T + p, n);
                Used += n;
                p += n;
            }
        }
    }
    *Pos = p;
    return Used;
}

size_t MakeTerminalSafe(char *Out, const char *Text, size_t Len, int Flags)
{
    size_t Pos = 0;
    size_t Used = CopySafe(Out, Len, Text, Len, &Pos, Flags);
    Out[Used] = 0;
    return Used;
}

void PutSafe(FILE *To, const char *Text, size_t Len, int Flags)
{
    char Chunk[1024];
    size_t Pos = 0;
    while (Pos < Len) {
        size_t n = CopySafe(Chunk, sizeof Chunk, Text, Len, &Pos, Flags);
        fwrite(Chunk, 1, n, To);
    }
}

const char *SafeText(const char *Text, size_t Len)
{
    // A few copies live at once, so that one message can quote two names.
    static char *Slot[4];
    static size_t SlotSize[4];
    static int Next;
    int s = Next;
    Next = (Next + 1) % 4;
    if (SlotSize[s] < Len + 1) {
        char *New = static_cast<char *>(realloc(Slot[s], Len + 1));
        // Out of memory: the error reporters quote names through here too.
        if (New == nullptr) return "?";
        Slot[s] = New;
        SlotSize[s] = Len + 1;
    }
    MakeTerminalSafe(Slot[s], Text, Len, 0);
    return Slot[s];
}

const char *SafeName(const char *Name)
{
    return SafeText(Name, strlen(Name));
}

void ErrMessage(const char *Format, ...)
{
    // What was printed before goes out first, and the message goes out in
    // one write, so that with both streams on one file the order holds.
    fflush(stdout);
    char Buf[4096];
    va_list Args;
    va_start(Args, Format);
    int n = vsnprintf(Buf, sizeof Buf, Format, Args);
    va_end(Args);
    if (n < 0) return;
    if (size_t(n) < sizeof Buf) {
        fputs(Buf, stderr);
        return;
    }
    char *Long = static_cast<char *>(malloc(size_t(n) + 1));
    if (Long == nullptr) {
        fputs(Buf, stderr);
        return;
    }
    va_start(Args, Format);
    vsnprintf(Long, size_t(n) + 1, Format, Args);
    va_end(Args);
    fputs(Long, stderr);
    free(Long);
}

// JSON output for scripts.
#include "json.h"

#include "common.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

// Builds one JSON object at a time as text in a file-wide buffer and writes it out in a single
// call. JsonBegin empties the buffer, the value and list calls append to it, and JsonEnd closes
// the object and writes it. The buffer is shared by every JsonObject, so two objects cannot be
// built at once. Values arrive as text, and their spelling alone decides whether they stand bare
// or quoted.
static const char Hex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at Text (Left bytes there), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
static size_t Utf8SequenceLength(const unsigned char *Text, size_t Left)
{
    unsigned c = Text[0];
    size_t n;
    unsigned Min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; Min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; Min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; Min = 0x10000; }
    else return 0;
    if (Left < n) return 0;
    // The shift leaves the lead byte's payload bits: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    unsigned Code = c & (0x7F >> n);
    for (size_t a = 1; a < n; a++) {
        if ((Text[a] & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (Text[a] & 0x3F);
    }
    // Min catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return n;
}

// Writes two or six bytes and returns the position after them. Code must be below 0x100, as only
// its low two hex digits are written.
static char *PutEscape(char *p, unsigned Code)
{
    *p++ = '\\';
    switch (Code) {
    case '\b': *p++ = 'b'; return p;
    case '\f': *p++ = 'f'; return p;
    case '\n': *p++ = 'n'; return p;
    case '\r': *p++ = 'r'; return p;
    case '\t': *p++ = 't'; return p;
    }
    *p++ = 'u';
    *p++ = '0';
    *p++ = '0';
    *p++ = Hex[(Code >> 4) & 15];
    *p++ = Hex[Code & 15];
    return p;
}

size_t JsonQuote(char *Out, const unsigned char *Text, size_t Len)
{
    char *p = Out;
    *p++ = '"';
    size_t a = 0;
    while (a < Len) {
        unsigned c = Text[a];
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\') *p++ = '\\';
            *p++ = char(c);
            a++;
            continue;
        }
        if (c < 0x80) {
            p = PutEscape(p, c);
            a++;
            continue;
        }
        size_t n = Utf8SequenceLength(Text + a, Len - a);
        if (n == 0) {
            // U+FFFD REPLACEMENT CHARACTER
            *p++ = char(0xEF);
            *p++ = char(0xBF);
            *p++ = char(0xBD);
            // Skips one byte only, so what follows is examined afresh: E2 41 gives U+FFFD, then A.
            a++;
            continue;
        }
        if (n == 2 && c == 0xC2 && Text[a + 1] < 0xA0) {
            p = PutEscape(p, Text[a + 1]);   // a C1 control, U+0080 to U+009F
        } else {
            memcpy(p, Text + a, n);
            p += n;
        }
        a += n;
    }
    *p++ = '"';
    return size_t(p - Out);
}

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from *i on: how many.
static size_t CountDigits(const char *Text, size_t Len, size_t *i)
{
    size_t Start = *i;
    while (*i < Len && IsDigit(Text[*i])) (*i)++;
    return *i - Start;
}

int JsonPlainNumber(const char *Text, size_t Len)
{
    size_t i = 0;
    if (i < Len && Text[i] == '-') i++;
    size_t IntStart = i;
    size_t Digits = CountDigits(Text, Len, &i);
    // JSON forbids leading zeros, so "007" ends up quoted. Up to 15 digits survive a reader that
    // stores numbers as doubles.
    if (Digits == 0 || Digits > 15 || (Digits > 1 && Text[IntStart] == '0')) return 0;
    if (i < Len && Text[i] == '.') {
        i++;
        size_t Frac = CountDigits(Text, Len, &i);
        if (Frac == 0 || Frac > 16) return 0;
    }
    if (i < Len && (Text[i] == 'e' || Text[i] == 'E')) {
        i++;
        if (i < Len && (Text[i] == '+' || Text[i] == '-')) i++;
        size_t Exp = CountDigits(Text, Len, &i);
        if (Exp == 0 || Exp > 3) return 0;
    }
    // Trailing text disqualifies a number: "12 mm" stops at i = 2.
    return i == Len;
}

// The object being written, kept whole until it ends and then written in
// one piece; the buffer is kept for the next object, grown as objects need.
static char *ObjBuf;
static size_t ObjLen, ObjCap;

// Room for N more bytes.
static char *Reserve(size_t N)
{
    // ObjLen never exceeds ObjCap, so the subtraction cannot wrap. The pointer returned holds only
    // until the next Reserve, which may move the buffer.
    if (N > ObjCap - ObjLen) {
        size_t Cap = ObjCap ? ObjCap : 4096;
        while (Cap - ObjLen < N) Cap *= 2;
        char *Buf = static_cast<char *>(realloc(ObjBuf, Cap));
        if (!Buf) ErrFatal("Could not allocate memory");
        ObjBuf = Buf;
        ObjCap = Cap;
    }
    return ObjBuf + ObjLen;
}

static void Append(const char *Text, size_t Len)
{
    memcpy(Reserve(Len), Text, Len);
    ObjLen += Len;
}

static void AppendText(const char *Text)
{
    Append(Text, strlen(Text));
}

static void PutQuoted(const char *Text, size_t Len)
{
    // Reserves the worst case, then advances ObjLen by what was really written.
    char *To = Reserve(JSON_QUOTED_MAX(Len));
    ObjLen += JsonQuote(To, reinterpret_cast<const unsigned char *>(Text), Len);
}

static int IsLiteral(const char *Text, size_t Len, const char *Word)
{
    if (Len != strlen(Word)) return 0;
    for (size_t a = 0; a < Len; a++) {
        char c = Text[a];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != Word[a]) return 0;
    }
    return 1;
}

// A value, bare or quoted as JsonValue says.
static void PutValue(const char *Text, size_t Len)
{
    if (JsonPlainNumber(Text, Len)) {
        Append(Text, Len);
    } else if (IsLiteral(Text, Len, "true")) {
        AppendText("true");
    } else if (IsLiteral(Text, Len, "false")) {
        AppendText("false");
    } else {
        PutQuoted(Text, Len);
    }
}

void JsonBegin(JsonObject *J, FILE *Out)
{
    J->Out = Out;
    J->Fields = 0;
    J->InList = 0;
    // Drops the text of an earlier object that never reached JsonEnd.
    ObjLen = 0;
    Append("{", 1);
}

void JsonEnd(JsonObject *J)
{
    AppendText("\n}");
    fwrite(ObjBuf, 1, ObjLen, J->Out);
    ObjLen = 0;
}

int JsonWants(const JsonObject *J, const char *Key)
{
    return !J->Allow || J->Allow(Key);
}

static void PutKey(JsonObject *J, const char *Key)
{
    AppendText(J->Fields++ ? ",\n  " : "\n  ");
    PutQuoted(Key, strlen(Key));
    Append(": ", 2);
}

void JsonValue(JsonObject *J, const char *Key, const char *Text, size_t Len)
{
    if (!JsonWants(J, Key)) return;
    PutKey(J, Key);
    PutValue(Text, Len);
}

void JsonText(JsonObject *J, const char *Key, const char *Text)
{
    JsonValue(J, Key, Text, strlen(Text));
}

void JsonInt(JsonObject *J, const char *Key, long long Value)
{
    char Text[24];
    int Len = snprintf(Text, sizeof Text, "%lld", Value);
    // Goes through the same number test as text, so an integer of 16 or more digits comes out
    // quoted.
    JsonValue(J, Key, Text, size_t(Len));
}

// Does not ask JsonWants, unlike JsonValue; a caller that wants the filter applied to a list must
// ask first.
void JsonListBegin(JsonObject *J, const char *Key)
{
    PutKey(J, Key);
    Append("[", 1);
    J->InList = 0;
}

void JsonListItem(JsonObject *J, const char *Text, size_t Len)
{
    if (J->InList++) Append(",", 1);
    PutValue(Text, Len);
}

void JsonListEnd(JsonObject *J)
{
    (void)J;
    Append("]", 1);
}

size_t JsonFormatDouble(char *Out, size_t Size, double Value, int Digits)
{
    // to_chars ignores the locale and adds no zero, so one byte is held back for it; Size must be
    // at least 1. Digits counts significant digits: 0.123456 with 3 gives 0.123.
    std::to_chars_result r = std::to_chars(Out, Out + Size - 1, Value, std::chars_format::general, Digits);
    if (r.ec != std::errc()) {
        Out[0] = 0;
        return 0;
    }
    *r.ptr = 0;
    return size_t(r.ptr - Out);
}

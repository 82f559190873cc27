// JSON output for scripts: strings made valid UTF-8 with every control
// character escaped, and objects written key by key to a stream.
#ifndef TARVO_JSON_H
#define TARVO_JSON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The most bytes JsonQuote writes for Len bytes of text.
#define JSON_QUOTED_MAX(Len) (6 * (Len) + 2)

// Writes Len bytes of Text into Out as a JSON string, quotes included, and
// returns the bytes written (no zero at the end). A byte that is not part
// of a valid UTF-8 sequence becomes U+FFFD; '"' and '\' are escaped, and so
// is every control character (C0, DEL and C1), as \n, \t, ... or \u00XX.
// Out has room for JSON_QUOTED_MAX(Len) bytes.
size_t JsonQuote(char *Out, const unsigned char *Text, size_t Len);

// Whether Len bytes of Text read as a number that goes out bare: an
// optional minus, at most 15 digits without a leading zero, at most 16
// after a point, an exponent of at most 3 digits. ExifTool prints other
// numbers as strings.
int JsonPlainNumber(const char *Text, size_t Len);

// Value with Digits significant digits, as printf's "%.*g" writes it, into
// Out (Size bytes, at least 32), zero-terminated; returns its length.
size_t JsonFormatDouble(char *Out, size_t Size, double Value, int Digits);

// One object of an array, made key by key as the values are found and
// written to Out in one piece when it ends.
// Allow, when set, is asked about every key first: 0 leaves it out.
struct JsonObject {
    FILE *Out;
    int Fields;
    int InList;
    int (*Allow)(const char *Key);
};
void JsonBegin(JsonObject *J, FILE *Out);
void JsonEnd(JsonObject *J);
int JsonWants(const JsonObject *J, const char *Key);
// A value in ExifTool's form: a text that reads as a plain number (see
// above) goes out bare, "true" and "false" in any case go out as the
// literals in lower case, everything else as a string.
void JsonValue(JsonObject *J, const char *Key, const char *Text, size_t Len);
void JsonText(JsonObject *J, const char *Key, const char *Text);   // zero-terminated
void JsonInt(JsonObject *J, const char *Key, long long Value);
// A list: JsonListBegin, a JsonListItem for each value, JsonListEnd.
void JsonListBegin(JsonObject *J, const char *Key);
void JsonListItem(JsonObject *J, const char *Text, size_t Len);
void JsonListEnd(JsonObject *J);

#endif

// The IPTC data sets of a Photoshop APP13 segment under ExifTool's key
// names.
#include "iptcjson.h"

#include "bytes.h"

#include <cstring>

#define RESOURCES_START 16   // after the length bytes, "Photoshop 3.0" and a zero

struct IptcKey {
    int DataSet;
    const char *Key;
    int List;   // repeatable: printed as a list; 2: a date, printed as "YYYY:MM:DD"
};

static const IptcKey IptcKeys[] = {
    {0x05, "ObjectName", 0},
    {0x0A, "Urgency", 0},
    {0x0F, "Category", 0},
    {0x14, "SupplementalCategories", 1},
    {0x19, "Keywords", 1},
    {0x28, "SpecialInstructions", 0},
    {0x2D, "ReferenceService", 1},
    {0x37, "DateCreated", 2},
    {0x50, "By-line", 1},
    {0x55, "By-lineTitle", 1},
    {0x5A, "City", 0},
    {0x5F, "Province-State", 0},
    {0x64, "Country-PrimaryLocationCode", 0},
    {0x65, "Country-PrimaryLocationName", 0},
    {0x67, "OriginalTransmissionReference", 0},
    {0x69, "Headline", 0},
    {0x6E, "Credit", 0},
    {0x73, "Source", 0},
    {0x74, "CopyrightNotice", 0},
    {0x78, "Caption-Abstract", 0},
    {0x7A, "Writer-Editor", 1},
};

// Calls Each for every Photoshop resource of the segment: its id and where
// its data lies. 0 when a resource runs past the segment.
template <class F> static int ForEachResource(const ByteView &Seg, F Each)
{
    if (Seg.Size() < RESOURCES_START || memcmp(Seg.At(2), "Photoshop 3.0", 14) != 0) return 1;
    uint64_t Off = RESOURCES_START;
    while (Seg.Holds(Off, 4) && memcmp(Seg.At(Off), "8BIM", 4) == 0) {
        if (!Seg.Holds(Off, 7)) return 0;
        unsigned Id = Seg.Be16(Off + 4);
        unsigned NameField = (Seg.U8(Off + 6) + 2) & ~1u;
        Off += 6;
        if (!Seg.Holds(Off, NameField)) return 0;
        Off += NameField;
        if (!Seg.Holds(Off, 4)) return 0;
        unsigned Len = Seg.Be32(Off);
        Off += 4;
        if (!Seg.Holds(Off, Len)) return 0;
        Each(Id, Off, Len);
        Off += Len;
        if (Len % 2 && Off < Seg.Size()) Off++;
    }
    return 1;
}

// Calls Each for every data set of the IPTC block at Off (Len bytes):
// record, number, value. 0 when the block does not read to its end as
// plain data sets (an extended length, a stray byte, a set running past).
template <class F> static int ForEachDataSet(const ByteView &Seg, uint64_t Off, uint64_t Len, F Each)
{
    uint64_t End = Off + Len;   // inside the segment
    while (Off < End) {
        if (End - Off < 5 || Seg.U8(Off) != 0x1C) {
            // Padding of zero bytes may end the block.
            while (Off < End && Seg.U8(Off) == 0) Off++;
            return Off == End;
        }
        unsigned Record = Seg.U8(Off + 1), DataSet = Seg.U8(Off + 2);
        unsigned Length = Seg.Be16(Off + 3);
        if (Length & 0x8000) return 0;
        Off += 5;
        if (Length > End - Off) return 0;
        Each(Record, DataSet, reinterpret_cast<const char *>(Seg.At(Off)), size_t(Length));
        Off += Length;
    }
    return 1;
}

void IptcJsonFactsOf(const unsigned char *Data, unsigned Size, IptcJsonFacts *Facts)
{
    memset(Facts, 0, sizeof *Facts);
    const ByteView Seg(Data, Size);
    int Ok = ForEachResource(Seg, [&](unsigned Id, uint64_t Off, uint64_t Len) {
        if (Id == 0x0404) {
            Facts->IptcBlocks++;
            if (!ForEachDataSet(Seg, Off, Len, [](unsigned, unsigned, const char *, size_t) {})) {
                Facts->Damaged = 1;
            }
        }
        if (Id == 0x0422) Facts->HasExif = 1;
        if (Id == 0x0424) Facts->HasXmp = 1;
    });
    if (!Ok) Facts->Damaged = 1;
}

// Text without the zero bytes some programs put at its end.
static size_t Trimmed(const char *Value, size_t Len)
{
    while (Len > 0 && Value[Len - 1] == 0) Len--;
    return Len;
}

static int IsAscii(const char *Value, size_t Len)
{
    for (size_t a = 0; a < Len; a++) {
        if (static_cast<unsigned char>(Value[a]) >= 0x80) return 0;
    }
    return 1;
}

// Whether Len bytes are valid UTF-8 (JsonQuote would keep every byte).
static int IsUtf8(const char *Value, size_t Len)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(Value);
    size_t a = 0;
    while (a < Len) {
        unsigned c = p[a];
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || Len - a < n) return 0;
        unsigned Code = c & (0x7F >> n);
        for (size_t i = 1; i < n; i++) {
            if ((p[a + i] & 0xC0) != 0x80) return 0;
            Code = (Code << 6) | (p[a + i] & 0x3F);
        }
        static const unsigned Min[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (Code < Min[n] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
        a += n;
    }
    return 1;
}

// A date data set (CCYYMMDD) as ExifTool gives it, with colons; only a date
// of eight digits is printed.
static void EmitDate(JsonObject *J, const char *Key, const ByteView &Seg, uint64_t Off, uint64_t Len, int Wanted)
{
    ForEachDataSet(Seg, Off, Len, [&](unsigned Record, unsigned DataSet, const char *Value, size_t ValueLen) {
        if (Record != 2 || int(DataSet) != Wanted) return;
        ValueLen = Trimmed(Value, ValueLen);
        if (ValueLen != 8) return;
        for (size_t a = 0; a < 8; a++) {
            if (Value[a] < '0' || Value[a] > '9') return;
        }
        char Date[11] = {Value[0], Value[1], Value[2], Value[3], ':', Value[4], Value[5], ':', Value[6], Value[7], 0};
        JsonValue(J, Key, Date, 10);
    });
}

void EmitIptcJson(JsonObject *J, const unsigned char *Data, unsigned Size)
{
    IptcJsonFacts Facts;
    IptcJsonFactsOf(Data, Size, &Facts);
    if (Facts.Damaged || Facts.IptcBlocks != 1) return;
    const ByteView Seg(Data, Size);
    uint64_t BlockOff = 0, BlockLen = 0;
    ForEachResource(Seg, [&](unsigned Id, uint64_t Off, uint64_t Len) {
        if (Id == 0x0404) {
            BlockOff = Off;
            BlockLen = Len;
        }
    });
    // The envelope record's character set: ESC % G is UTF-8.
    int Utf8 = 0;
    ForEachDataSet(Seg, BlockOff, BlockLen, [&](unsigned Record, unsigned DataSet, const char *Value, size_t Len) {
        if (Record == 1 && DataSet == 90) Utf8 = Trimmed(Value, Len) == 3 && memcmp(Value, "\x1b%G", 3) == 0;
    });
    for (const IptcKey &K : IptcKeys) {
        if (!JsonWants(J, K.Key)) continue;
        int Count = 0, Printable = 1;
        ForEachDataSet(Seg, BlockOff, BlockLen, [&](unsigned Record, unsigned DataSet, const char *Value, size_t Len) {
            if (Record != 2 || int(DataSet) != K.DataSet) return;
            Count++;
            Len = Trimmed(Value, Len);
            if (!IsAscii(Value, Len) && !(Utf8 && IsUtf8(Value, Len))) Printable = 0;
        });
        if (Count == 0 || !Printable || (Count > 1 && K.List != 1)) continue;
        if (K.List == 2) {
            EmitDate(J, K.Key, Seg, BlockOff, BlockLen, K.DataSet);
            continue;
        }
        int Item = 0;
        ForEachDataSet(Seg, BlockOff, BlockLen, [&](unsigned Record, unsigned DataSet, const char *Value, size_t Len) {
            if (Record != 2 || int(DataSet) != K.DataSet) return;
            Len = Trimmed(Value, Len);
            if (Count == 1) {
                JsonValue(J, K.Key, Value, Len);
                return;
            }
            if (Item++ == 0) JsonListBegin(J, K.Key);
            JsonListItem(J, Value, Len);
        });
        if (Count > 1) JsonListEnd(J);
    }
}

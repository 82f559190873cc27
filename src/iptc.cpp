// IPTC data sets of a Photoshop APP13 segment: one labelled line for each
// known data set of the application record.
#include "iptc.h"

#include <cstdio>
#include <cstring>

// Data set numbers of the application record (record 2).
#define IPTC_SUPLEMENTAL_CATEGORIES 0x14
#define IPTC_KEYWORDS               0x19
#define IPTC_CAPTION                0x78
#define IPTC_AUTHOR                 0x7A
#define IPTC_HEADLINE               0x69
#define IPTC_SPECIAL_INSTRUCTIONS   0x28
#define IPTC_CATEGORY               0x0F
#define IPTC_BYLINE                 0x50
#define IPTC_BYLINE_TITLE           0x55
#define IPTC_CREDIT                 0x6E
#define IPTC_SOURCE                 0x73
#define IPTC_COPYRIGHT_NOTICE       0x74
#define IPTC_OBJECT_NAME            0x05
#define IPTC_CITY                   0x5A
#define IPTC_STATE                  0x5F
#define IPTC_COUNTRY                0x65
#define IPTC_TRANSMISSION_REFERENCE 0x67
#define IPTC_DATE                   0x37
#define IPTC_COPYRIGHT              0x0A
#define IPTC_COUNTRY_CODE           0x64
#define IPTC_REFERENCE_SERVICE      0x2D

#define IPTC_MARKER      0x1C
#define IPTC_APP_RECORD  2
#define IPTC_LABEL_WIDTH 13

struct IptcLabel {
    int DataSet;
    const char *Label;
};

static const IptcLabel IptcLabels[] = {
    {IPTC_OBJECT_NAME, "ObjectName"},
    {IPTC_COPYRIGHT, "(C)Flag"},
    {IPTC_CATEGORY, "Category"},
    {IPTC_SUPLEMENTAL_CATEGORIES, "SuplementalCategories"},
    {IPTC_KEYWORDS, "Keywords"},
    {IPTC_SPECIAL_INSTRUCTIONS, "Spec.Instr."},
    {IPTC_REFERENCE_SERVICE, "Ref.Service"},
    {IPTC_DATE, "DateCreated"},
    {IPTC_BYLINE, "Byline"},
    {IPTC_BYLINE_TITLE, "BylineTitle"},
    {IPTC_CITY, "City"},
    {IPTC_STATE, "State"},
    {IPTC_COUNTRY_CODE, "CountryCode"},
    {IPTC_COUNTRY, "Country"},
    {IPTC_TRANSMISSION_REFERENCE, "OriginalTransmissionReference"},
    {IPTC_HEADLINE, "Headline"},
    {IPTC_CREDIT, "Credit"},
    {IPTC_SOURCE, "Source"},
    {IPTC_COPYRIGHT_NOTICE, "(C)Notice"},
    {IPTC_CAPTION, "Caption"},
    {IPTC_AUTHOR, "Author"},
};

static const char *IptcLabelOf(int DataSet)
{
    for (const IptcLabel &l : IptcLabels) {
        if (l.DataSet == DataSet) return l.Label;
    }
    return nullptr;
}

// Data is the stored segment, starting with its two length bytes; itemlen
// is the number of stored bytes.
void show_IPTC(unsigned char *Data, unsigned int itemlen)
{
    static const char IptcSig1[] = "Photoshop 3.0";
    static const char IptcSig2[] = "8BIM";
    static const unsigned char IptcSig3[] = {0x04, 0x04};

    if (itemlen <= 24) {
        ErrNonfatal("Pointer corruption in IPTC\n", 0, 0);
        return;
    }

    // The first resource must be the IPTC one.
    if (memcmp(Data + 2, IptcSig1, 13) != 0 || memcmp(Data + 16, IptcSig2, 4) != 0 ||
        memcmp(Data + 20, IptcSig3, 2) != 0) {
        if (ShowTags) ErrNonfatal("IPTC type signature mismatch\n", 0, 0);
        return;
    }

    // Skip the resource name (a length byte and the name, padded to an even
    // size) and the 4-byte resource size.
    unsigned NameLen = Data[22];
    unsigned Pos = 22 + (NameLen & ~1u) + 6;
    if (Pos >= itemlen) {
        ErrNonfatal("Pointer corruption in IPTC\n", 0, 0);
        return;
    }

    printf("======= IPTC data: =======\n");

    for (;;) {
        if (itemlen - Pos < 6) return;

        // A data set: marker, record, number, 16-bit big-endian length.
        if (Data[Pos] != IPTC_MARKER) return;
        int Record = Data[Pos + 1];
        int DataSet = Data[Pos + 2];
        unsigned Length = (unsigned(Data[Pos + 3]) << 8) | Data[Pos + 4];
        Pos += 5;
        if (Length > itemlen - Pos) {
            ErrNonfatal("Pointer corruption in IPTC\n", 0, 0);
            return;
        }
        const char *Value = reinterpret_cast<const char *>(Data + Pos);
        Pos += Length;

        // Other records (the envelope record's character set, for one)
        // hold nothing shown here.
        if (Record != IPTC_APP_RECORD) continue;

        const char *Label = IptcLabelOf(DataSet);
        if (!Label) {
            if (ShowTags) printf("Unrecognised IPTC tag: 0x%02x \n", unsigned(DataSet));
            continue;
        }

        char Header[32];
        memset(Header, ' ', IPTC_LABEL_WIDTH);
        Header[IPTC_LABEL_WIDTH] = '\0';
        size_t LabelLen = strlen(Label);
        memcpy(Header, Label, LabelLen);
        if (LabelLen >= IPTC_LABEL_WIDTH) Header[LabelLen] = '\0';
        strcat(Header, ":");
        // Right-aligned in Length columns, stopping at a zero byte.
        size_t Shown = strnlen(Value, Length);
        printf("%s %*s%s\n", Header, int(Length - Shown), "", SafeText(Value, Shown));
    }
}

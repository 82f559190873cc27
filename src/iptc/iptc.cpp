// IPTC data sets of a Photoshop APP13 segment: one labelled line for each
// known data set of the application record.
#include "iptc.h"

#include "bytes.h"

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

#define PHOTOSHOP_RESOURCES_START 16   // after the length bytes, "Photoshop 3.0" and a zero

// Looks for a resource among the Photoshop image resources of the segment.
// Each resource is "8BIM", a 16-bit id, a name (a length byte and the
// name, padded to an even size), a 32-bit data size and the data, padded
// to an even size. Returns 1 with the place of the resource's data, 0 when
// the resources hold none of that id, -1 when a resource runs past the
// segment.
static int FindResource(const ByteView &Seg, unsigned ResourceId, unsigned *DataOff, unsigned *DataLen)
{
    unsigned Off = PHOTOSHOP_RESOURCES_START;
    while (Seg.Holds(Off, 4) && memcmp(Seg.At(Off), "8BIM", 4) == 0) {
        if (!Seg.Holds(Off, 7)) return -1;
        unsigned Id = Seg.Be16(Off + 4);
        unsigned NameField = (Seg.U8(Off + 6) + 2) & ~1u;
        Off += 6;
        if (!Seg.Holds(Off, NameField)) return -1;
        Off += NameField;
        if (!Seg.Holds(Off, 4)) return -1;
        unsigned Len = Seg.Be32(Off);
        Off += 4;
        if (!Seg.Holds(Off, Len)) return -1;
        if (Id == ResourceId) {
            *DataOff = Off;
            *DataLen = Len;
            return 1;
        }
        // The padding byte of the last resource may be missing.
        Off += Len;
        if (Len % 2 && Off < Seg.Size()) Off++;
    }
    return 0;
}

int FindPhotoshopResource(const unsigned char *Data, unsigned Size, unsigned ResourceId, unsigned *DataOff,
                          unsigned *DataLen)
{
    static const char IptcSig1[] = "Photoshop 3.0";
    const ByteView Seg(Data, Size);
    if (!Seg.Holds(2, 14) || memcmp(Data + 2, IptcSig1, 13) != 0) return 0;
    return FindResource(Seg, ResourceId, DataOff, DataLen);
}

// Data is the stored segment, starting with its two length bytes; itemlen
// is the number of stored bytes.
void show_IPTC(unsigned char *Data, unsigned int itemlen)
{
    static const char IptcSig1[] = "Photoshop 3.0";

    if (itemlen <= 24) {
        ErrNonfatal("Pointer corruption in IPTC\n", 0, 0);
        return;
    }

    unsigned Pos = 0, ResourceLen = 0;
    int Found = 0;
    const ByteView Seg(Data, itemlen);
    if (memcmp(Data + 2, IptcSig1, 13) == 0) Found = FindResource(Seg, IPTC_RESOURCE_ID, &Pos, &ResourceLen);
    if (Found < 0) {
        ErrNonfatal("Pointer corruption in IPTC\n", 0, 0);
        return;
    }
    if (Found == 0) {
        if (ShowTags) ErrNonfatal("IPTC type signature mismatch\n", 0, 0);
        return;
    }
    // The data sets end with the resource.
    const ByteView Sets(Data, uint64_t(Pos) + ResourceLen);

    printf("======= IPTC data: =======\n");

    for (;;) {
        if (!Sets.Holds(Pos, 6)) return;

        // A data set: marker, record, number, 16-bit big-endian length.
        if (Sets.U8(Pos) != IPTC_MARKER) return;
        int Record = int(Sets.U8(Pos + 1));
        int DataSet = int(Sets.U8(Pos + 2));
        unsigned Length = Sets.Be16(Pos + 3);
        Pos += 5;
        if (!Sets.Holds(Pos, Length)) {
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

// The moments of the IPTC data sets: a date "CCYYMMDD" and a time
// "HHMMSS+HHMM" (the zone is sometimes left out) in separate data sets,
// rewritten digit for digit.
#include "iptc.h"

#include "bytes.h"
#include "md5.h"

#include <cstring>

#define IPTC_MARKER 0x1C
#define IPTC_APP_RECORD 2
#define IPTC_DATE_CREATED 55
#define IPTC_TIME_CREATED 60
#define IPTC_DIGITAL_DATE 62
#define IPTC_DIGITAL_TIME 63

namespace {

// Where one data set's value lies in the segment (Len 0: absent).
struct IptcValue {
    unsigned Off = 0, Len = 0;
};

struct IptcMoments {
    IptcValue Date[2], Time[2];   // [0] created, [1] digital creation
};

int AllDigits(const unsigned char *p, unsigned n)
{
    for (unsigned i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return 0;
    }
    return 1;
}

// The first value of each of the four data sets in the application record.
// 0 when the segment holds no IPTC data.
int FindMoments(const unsigned char *Data, unsigned Size, IptcMoments *M, unsigned *SetsOff, unsigned *SetsLen)
{
    unsigned Pos = 0, Len = 0;
    if (FindPhotoshopResource(Data, Size, IPTC_RESOURCE_ID, &Pos, &Len) != 1) return 0;
    *SetsOff = Pos;
    *SetsLen = Len;
    const ByteView Sets(Data, uint64_t(Pos) + Len);
    while (Sets.Holds(Pos, 5) && Sets.U8(Pos) == IPTC_MARKER) {
        unsigned Record = Sets.U8(Pos + 1);
        unsigned DataSet = Sets.U8(Pos + 2);
        unsigned Length = Sets.Be16(Pos + 3);
        Pos += 5;
        // An extended length (high bit set) is never a date.
        if (Length & 0x8000) break;
        if (!Sets.Holds(Pos, Length)) break;
        if (Record == IPTC_APP_RECORD) {
            IptcValue *V = nullptr;
            switch (DataSet) {
            case IPTC_DATE_CREATED: V = &M->Date[0]; break;
            case IPTC_TIME_CREATED: V = &M->Time[0]; break;
            case IPTC_DIGITAL_DATE: V = &M->Date[1]; break;
            case IPTC_DIGITAL_TIME: V = &M->Time[1]; break;
            }
            if (V && V->Len == 0 && Length > 0) {
                V->Off = Pos;
                V->Len = Length;
            }
        }
        Pos += Length;
    }
    return 1;
}

int DateReadable(const unsigned char *Data, const IptcValue &V)
{
    return V.Len == 8 && AllDigits(Data + V.Off, 8);
}

int TimeReadable(const unsigned char *Data, const IptcValue &V)
{
    return V.Len >= 6 && AllDigits(Data + V.Off, 6);
}

int ZoneReadable(const unsigned char *Data, const IptcValue &V)
{
    return V.Len == 11 && (Data[V.Off + 6] == '+' || Data[V.Off + 6] == '-') && AllDigits(Data + V.Off + 7, 4);
}

// The pair's moment as Exif text.
void PairText(const unsigned char *Data, const IptcValue &Date, const IptcValue &Time, int HasTime, char Text[20])
{
    const unsigned char *d = Data + Date.Off;
    const unsigned char *t = HasTime ? Data + Time.Off : reinterpret_cast<const unsigned char *>("000000");
    char *o = Text;
    memcpy(o, d, 4);
    o[4] = ':';
    memcpy(o + 5, d + 4, 2);
    o[7] = ':';
    memcpy(o + 8, d + 6, 2);
    o[10] = ' ';
    memcpy(o + 11, t, 2);
    o[13] = ':';
    memcpy(o + 14, t + 2, 2);
    o[16] = ':';
    memcpy(o + 17, t + 4, 2);
    o[19] = '\0';
}

// What one pair becomes: the bytes of the date and the time (8 and 11, of
// which the value's own length is written).
struct PairChange {
    int Date = 0, Time = 0;
    char NewDate[8], NewTime[11];
};

int NewPair(const unsigned char *Data, const IptcValue &Date, const IptcValue &Time, const MomentEdit &Edit,
            PairChange *C)
{
    int HasTime = TimeReadable(Data, Time);
    if (HasTime) memcpy(C->NewTime, Data + Time.Off, Time.Len < 11 ? Time.Len : 11);
    if (Edit.Change && DateReadable(Data, Date)) {
        char Old[20], New[20];
        PairText(Data, Date, Time, HasTime, Old);
        int r = Edit.Change(Old, HasTime, New, Edit.Ctx);
        if (r == MomentRefused) return MomentRefused;
        if (r == MomentChanged) {
            if (New[4] != ':' || !AllDigits(reinterpret_cast<unsigned char *>(New), 4)) return MomentRefused;
            const char Digits[8] = {New[0], New[1], New[2], New[3], New[5], New[6], New[8], New[9]};
            memcpy(C->NewDate, Digits, 8);
            C->Date = memcmp(C->NewDate, Data + Date.Off, 8) != 0;
            if (HasTime) {
                const char T[6] = {New[11], New[12], New[14], New[15], New[17], New[18]};
                memcpy(C->NewTime, T, 6);
            }
        }
    }
    if (Edit.Zone && HasTime && ZoneReadable(Data, Time)) {
        const char *z = Edit.Zone;
        const char Zone[5] = {z[0], z[1], z[2], z[4], z[5]};
        memcpy(C->NewTime + 6, Zone, 5);
    }
    if (HasTime) C->Time = memcmp(C->NewTime, Data + Time.Off, Time.Len < 11 ? Time.Len : 11) != 0;
    return C->Date || C->Time ? MomentChanged : MomentKept;
}

}  // namespace

int EditIptcMoments(unsigned char *Data, unsigned Size, const MomentEdit &Edit)
{
    IptcMoments M;
    unsigned SetsOff = 0, SetsLen = 0;
    if (!FindMoments(Data, Size, &M, &SetsOff, &SetsLen)) return 0;

    PairChange C[2];
    int Any = 0;
    for (int i = 0; i < 2; i++) {
        int r = NewPair(Data, M.Date[i], M.Time[i], Edit, &C[i]);
        if (r == MomentRefused) return MomentRefused;
        Any |= r == MomentChanged;
    }
    if (!Any) return 0;

    // The digest is kept true only where it was true.
    unsigned DigestOff = 0, DigestLen = 0;
    int DigestTrue = 0;
    if (FindPhotoshopResource(Data, Size, IPTC_DIGEST_ID, &DigestOff, &DigestLen) == 1 && DigestLen == 16) {
        unsigned char Sum[16];
        Md5(Data + SetsOff, SetsLen, Sum);
        DigestTrue = memcmp(Sum, Data + DigestOff, 16) == 0;
    }

    for (int i = 0; i < 2; i++) {
        if (C[i].Date) memcpy(Data + M.Date[i].Off, C[i].NewDate, 8);
        if (C[i].Time) memcpy(Data + M.Time[i].Off, C[i].NewTime, M.Time[i].Len < 11 ? M.Time[i].Len : 11);
    }
    if (DigestTrue) Md5(Data + SetsOff, SetsLen, Data + DigestOff);
    return 1;
}

int IptcCaptureMoment(const unsigned char *Data, unsigned Size, char Moment[20])
{
    IptcMoments M;
    unsigned SetsOff = 0, SetsLen = 0;
    if (!FindMoments(Data, Size, &M, &SetsOff, &SetsLen)) return 0;
    if (!DateReadable(Data, M.Date[0])) return 0;
    PairText(Data, M.Date[0], M.Time[0], TimeReadable(Data, M.Time[0]), Moment);
    return 1;
}

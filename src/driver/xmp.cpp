// The standard XMP packet: finding its date and GPS properties in the text
// and rewriting them without touching anything around them.
//
// A property is written either as an attribute of its rdf:Description,
//     xmp:CreateDate="2005-06-15T12:30:00+02:00"
// or as an element,
//     <xmp:CreateDate>2005-06-15T12:30:00+02:00</xmp:CreateDate>
// and a name only counts where it stands as one: after a blank (attribute)
// or a "<" (element), and followed by something that cannot continue a name.
#include "xmp.h"

#include "jpgfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const char XmpNamespace[] = "http://ns.adobe.com/xap/1.0/";   // and a zero byte
static const size_t XmpHeader = sizeof XmpNamespace;                // with the zero
static const size_t MaxSegmentData = 65535;                         // length field included

// Namespaces, by the names XMP gives them (files may bind other prefixes
// to them: "xap:" for the first in older ones).
static const char NsXmp[] = "http://ns.adobe.com/xap/1.0/";
static const char NsExif[] = "http://ns.adobe.com/exif/1.0/";
static const char NsPhotoshop[] = "http://ns.adobe.com/photoshop/1.0/";
static const char NsTiff[] = "http://ns.adobe.com/tiff/1.0/";

struct XmpName {
    const char *Namespace;
    const char *Local;
};
static const XmpName DateProperties[] = {{NsXmp, "CreateDate"},           {NsXmp, "ModifyDate"},
                                         {NsExif, "DateTimeOriginal"},    {NsExif, "DateTimeDigitized"},
                                         {NsPhotoshop, "DateCreated"},    {NsTiff, "DateTime"}};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || (unsigned char)c >= 0x80;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One occurrence of a property: where its name starts, where its value's
// text lies (an element's without the blanks around it), and where the
// whole property (attribute, or element from its start tag to its end tag)
// ends.
struct Property {
    size_t NameAt = 0;
    size_t ValueAt = 0, ValueLen = 0;
    size_t End = 0;
    bool Element = false;
};

// The property whose name starts at At (the caller found the name there and
// checked what stands before it). False when it is not a property with a
// value of its own there.
bool ReadAttribute(const std::string &P, size_t At, size_t NameLen, Property *Out)
{
    size_t i = At + NameLen;
    while (i < P.size() && IsBlank(P[i])) i++;
    if (i >= P.size() || P[i] != '=') return false;
    i++;
    while (i < P.size() && IsBlank(P[i])) i++;
    if (i >= P.size() || (P[i] != '"' && P[i] != '\'')) return false;
    char Quote = P[i];
    size_t Close = P.find(Quote, i + 1);
    if (Close == std::string::npos) return false;
    Out->NameAt = At;
    Out->ValueAt = i + 1;
    Out->ValueLen = Close - (i + 1);
    Out->End = Close + 1;
    Out->Element = false;
    return true;
}

bool ReadElement(const std::string &P, size_t At, size_t NameLen, Property *Out)
{
    size_t i = At + NameLen;
    size_t Gt = P.find('>', i);
    if (Gt == std::string::npos) return false;
    std::string Closing = "</" + P.substr(At, NameLen);
    Out->NameAt = At - 1;
    Out->Element = true;
    if (P[Gt - 1] == '/') {   // empty: <name/>
        Out->ValueAt = Gt + 1;
        Out->ValueLen = 0;
        Out->End = Gt + 1;
        return true;
    }
    size_t Close = P.find(Closing, Gt + 1);
    if (Close == std::string::npos) return false;
    size_t CloseEnd = Close + Closing.size();
    while (CloseEnd < P.size() && IsBlank(P[CloseEnd])) CloseEnd++;
    if (CloseEnd >= P.size() || P[CloseEnd] != '>') return false;
    size_t ValueAt = Gt + 1, ValueEnd = Close;
    while (ValueAt < ValueEnd && IsBlank(P[ValueAt])) ValueAt++;
    while (ValueEnd > ValueAt && IsBlank(P[ValueEnd - 1])) ValueEnd--;
    Out->ValueAt = ValueAt;
    Out->ValueLen = ValueEnd - ValueAt;
    Out->End = CloseEnd + 1;
    return true;
}

// The next property whose name is Name (or, with Prefix, starts with Name)
// at or after From.
bool NextProperty(const std::string &P, size_t From, const char *Name, bool Prefix, Property *Out)
{
    size_t BaseLen = strlen(Name);
    for (size_t At = P.find(Name, From); At != std::string::npos; At = P.find(Name, At + 1)) {
        size_t NameLen = BaseLen;
        if (Prefix) {
            while (At + NameLen < P.size() && IsNameChar(P[At + NameLen])) NameLen++;
        }
        if (At + NameLen >= P.size() || IsNameChar(P[At + NameLen])) continue;
        if (At == 0) continue;
        char Before = P[At - 1];
        char After = P[At + NameLen];
        if (Before == '<' && (After == '>' || After == '/' || IsBlank(After))) {
            if (ReadElement(P, At, NameLen, Out)) return true;
        } else if (IsBlank(Before) && (After == '=' || IsBlank(After))) {
            if (ReadAttribute(P, At, NameLen, Out)) return true;
        }
    }
    return false;
}

// The qualified names the packet gives the property: one for each prefix
// it binds to the namespace (xmlns:prefix="namespace").
std::vector<std::string> QualifiedNames(const std::string &P, const XmpName &Name)
{
    std::vector<std::string> Names;
    static const char Decl[] = "xmlns:";
    for (size_t At = P.find(Decl); At != std::string::npos; At = P.find(Decl, At + 1)) {
        size_t i = At + sizeof Decl - 1, Start = i;
        while (i < P.size() && IsNameChar(P[i]) && P[i] != ':') i++;
        std::string Prefix = P.substr(Start, i - Start);
        while (i < P.size() && IsBlank(P[i])) i++;
        if (Prefix.empty() || i >= P.size() || P[i] != '=') continue;
        i++;
        while (i < P.size() && IsBlank(P[i])) i++;
        if (i >= P.size() || (P[i] != '"' && P[i] != '\'')) continue;
        size_t Close = P.find(P[i], i + 1);
        if (Close == std::string::npos) continue;
        if (P.compare(i + 1, Close - i - 1, Name.Namespace) != 0) continue;
        std::string Q = Prefix + ":" + Name.Local;
        bool Seen = false;
        for (const std::string &n : Names) Seen |= n == Q;
        if (!Seen) Names.push_back(Q);
    }
    return Names;
}

// A date value "YYYY[-MM[-DD[Thh:mm[:ss[.fraction]][zone]]]]" (or, as some
// editors wrote it, in the Exif form "YYYY:MM:DD hh:mm:ss"): how many
// fields it has (1 year .. 3 day, 4 hour and minute, 5 seconds), their
// values, and the fraction and zone as they are written.
struct XmpDate {
    int Fields = 0;
    char DateSep = '-', TimeSep = 'T';   // ':' and ' ' where a writer used the Exif form
    int V[6] = {0, 1, 1, 0, 0, 0};
    std::string Fraction, Zone;
};

bool Digits(const std::string &s, size_t At, size_t n, int *Value)
{
    if (At > s.size() || n > s.size() - At) return false;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!IsDigit(s[At + i])) return false;
        v = v * 10 + (s[At + i] - '0');
    }
    *Value = v;
    return true;
}

bool ParseZone(const std::string &s, size_t i, std::string *Zone)
{
    if (i == s.size()) return true;
    if (s[i] == 'Z' && i + 1 == s.size()) {
        *Zone = "Z";
        return true;
    }
    int h, m;
    if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && Digits(s, i + 1, 2, &h) && s[i + 3] == ':' &&
        Digits(s, i + 4, 2, &m)) {
        *Zone = s.substr(i);
        return true;
    }
    return false;
}

bool ParseXmpDate(const std::string &s, XmpDate *D)
{
    const size_t n = s.size();
    if (!Digits(s, 0, 4, &D->V[0])) return false;
    size_t i = 4;
    D->Fields = 1;
    if (i < n && s[i] == ':') D->DateSep = ':';
    for (int f = 1; f <= 2; f++) {   // month, day
        if (i == n) return true;
        if (s[i] != D->DateSep || !Digits(s, i + 1, 2, &D->V[f])) return false;
        i += 3;
        D->Fields = f + 1;
    }
    if (i == n) return true;
    D->TimeSep = s[i];
    if ((s[i] != 'T' && !(s[i] == ' ' && D->DateSep == ':')) || !Digits(s, i + 1, 2, &D->V[3]) || i + 3 >= n || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, &D->V[4])) {
        return false;
    }
    i += 6;
    D->Fields = 4;
    if (i < n && s[i] == ':') {
        if (!Digits(s, i + 1, 2, &D->V[5])) return false;
        i += 3;
        D->Fields = 5;
        if (i < n && s[i] == '.') {
            size_t Start = i++;
            while (i < n && IsDigit(s[i])) i++;
            if (i == Start + 1) return false;
            D->Fraction = s.substr(Start, i - Start);
        }
    }
    return ParseZone(s, i, &D->Zone);
}

}  // namespace

//--------------------------------------------------------------------------
// The dates.

namespace {

void MomentOf(const XmpDate &D, char Text[20])
{
    char Buf[64];
    snprintf(Buf, sizeof Buf, "%04d:%02d:%02d %02d:%02d:%02d", D.V[0] % 10000, D.V[1] % 100, D.V[2] % 100,
             D.V[3] % 100, D.V[4] % 100, D.V[5] % 100);
    memcpy(Text, Buf, 20);
}

// The fields of an Exif text back into D. False unless it has the form.
bool TakeMoment(const char *Text, XmpDate *D)
{
    static const char Shape[] = "dddd:dd:dd dd:dd:dd";
    for (int i = 0; i < 19; i++) {
        if (Shape[i] == 'd' ? !IsDigit(Text[i]) : Text[i] != Shape[i]) return false;
    }
    if (Text[19] != '\0') return false;
    static const int At[6] = {0, 5, 8, 11, 14, 17};
    D->V[0] = atoi(std::string(Text, 4).c_str());
    for (int f = 1; f < 6; f++) D->V[f] = (Text[At[f]] - '0') * 10 + (Text[At[f] + 1] - '0');
    return true;
}

std::string DateText(const XmpDate &D)
{
    char Buf[64];
    std::string s;
    snprintf(Buf, sizeof Buf, "%04d", D.V[0]);
    s = Buf;
    for (int f = 1; f < 3 && f < D.Fields; f++) {
        snprintf(Buf, sizeof Buf, "%c%02d", D.DateSep, D.V[f]);
        s += Buf;
    }
    if (D.Fields < 4) return s;
    snprintf(Buf, sizeof Buf, "%c%02d:%02d", D.TimeSep, D.V[3], D.V[4]);
    s += Buf;
    if (D.Fields >= 5 || D.V[5] != 0) {
        snprintf(Buf, sizeof Buf, ":%02d", D.V[5]);
        s += Buf;
        if (D.Fields >= 5) s += D.Fraction;
    }
    return s + D.Zone;
}

struct Replacement {
    size_t At, Len;
    std::string Text;
};

// The new text of one date value, or false to leave it; *Refused when the
// new moment cannot be written.
bool NewDateValue(const std::string &Value, const MomentEdit &Edit, std::string *Out, bool *Refused)
{
    XmpDate D;
    if (!ParseXmpDate(Value, &D)) return false;
    int HasTime = D.Fields >= 4;
    if (Edit.Change) {
        char Old[20], New[20];
        MomentOf(D, Old);
        int r = Edit.Change(Old, HasTime, New, Edit.Ctx);
        if (r == MomentRefused || (r == MomentChanged && !TakeMoment(New, &D))) {
            *Refused = true;
            return false;
        }
    }
    // A value in the Exif form has no place for a zone unless it has one.
    bool ZoneFits = D.DateSep == '-' || !D.Zone.empty();
    if (Edit.Zone && HasTime && ZoneFits && !(D.Zone == "Z" && strcmp(Edit.Zone, "+00:00") == 0)) {
        D.Zone = Edit.Zone;
    }
    *Out = DateText(D);
    return *Out != Value;
}

}  // namespace

int EditXmpPacketMoments(std::string &Packet, const MomentEdit &Edit)
{
    std::vector<Replacement> Changes;
    std::vector<std::string> Names;
    for (const XmpName &N : DateProperties) {
        for (const std::string &Q : QualifiedNames(Packet, N)) Names.push_back(Q);
    }
    for (const std::string &Name : Names) {
        Property Pr;
        for (size_t From = 0; NextProperty(Packet, From, Name.c_str(), false, &Pr); From = Pr.End) {
            std::string New;
            bool Refused = false;
            if (NewDateValue(Packet.substr(Pr.ValueAt, Pr.ValueLen), Edit, &New, &Refused)) {
                Changes.push_back({Pr.ValueAt, Pr.ValueLen, New});
            }
            if (Refused) return MomentRefused;
        }
    }
    if (Changes.empty()) return 0;

    std::sort(Changes.begin(), Changes.end(),
              [](const Replacement &a, const Replacement &b) { return a.At < b.At; });
    std::string Out;
    Out.reserve(Packet.size() + 16 * Changes.size());
    size_t Done = 0;
    for (const Replacement &R : Changes) {
        if (R.At < Done) continue;   // cannot happen: properties do not overlap
        Out.append(Packet, Done, R.At - Done);
        Out += R.Text;
        Done = R.At + R.Len;
    }
    Out.append(Packet, Done, std::string::npos);
    Packet.swap(Out);
    return 1;
}

int BlankXmpPacketGps(std::string &Packet)
{
    int Found = 0;
    for (const std::string &Name : QualifiedNames(Packet, {NsExif, "GPS"})) {
        Property Pr;
        for (size_t From = 0; NextProperty(Packet, From, Name.c_str(), true, &Pr); From = Pr.End) {
            for (size_t i = Pr.NameAt; i < Pr.End; i++) Packet[i] = ' ';
            Found = 1;
        }
    }
    return Found;
}

// The first readable date of the property, as Exif text.
static int FirstDate(const std::string &Packet, const std::string &Name, char Moment[20])
{
    Property Pr;
    for (size_t From = 0; NextProperty(Packet, From, Name.c_str(), false, &Pr); From = Pr.End) {
        XmpDate D;
        if (!ParseXmpDate(Packet.substr(Pr.ValueAt, Pr.ValueLen), &D)) continue;
        MomentOf(D, Moment);
        return 1;
    }
    return 0;
}

int XmpPacketCaptureMoment(const std::string &Packet, char Moment[20])
{
    static const XmpName Moments[] = {{NsExif, "DateTimeOriginal"}, {NsPhotoshop, "DateCreated"}};
    for (const XmpName &N : Moments) {
        for (const std::string &Name : QualifiedNames(Packet, N)) {
            if (FirstDate(Packet, Name, Moment)) return 1;
        }
    }
    return 0;
}

void FitXmpPacket(std::string &Packet, size_t OldSize)
{
    size_t End = Packet.rfind("<?xpacket end");
    if (Packet.size() > OldSize) {
        if (End == std::string::npos) return;
        size_t Run = 0;
        while (Run < End && IsBlank(Packet[End - 1 - Run])) Run++;
        size_t Cut = Packet.size() - OldSize;
        if (Cut > Run) Cut = Run;
        Packet.erase(End - Cut, Cut);
    } else if (Packet.size() < OldSize) {
        Packet.insert(End == std::string::npos ? Packet.size() : End, OldSize - Packet.size(), ' ');
    }
}

//--------------------------------------------------------------------------
// The section.

int IsXmpSection(const JpegSection *Sec)
{
    return Sec && Sec->Type == M_EXIF && Sec->Data && Sec->Size >= 2 + XmpHeader &&
           memcmp(Sec->Data + 2, XmpNamespace, XmpHeader) == 0;
}

static std::string PacketOf(const JpegSection *Sec)
{
    return std::string(reinterpret_cast<const char *>(Sec->Data) + 2 + XmpHeader, Sec->Size - 2 - XmpHeader);
}

// The packet into the section. 0 when it would not fit in a segment.
static int StorePacket(JpegSection *Sec, const std::string &Packet)
{
    size_t Size = 2 + XmpHeader + Packet.size();
    if (Size > MaxSegmentData) return 0;
    if (Size != Sec->Size) {
        unsigned char *Data = static_cast<unsigned char *>(malloc(Size));
        if (!Data) ErrFatal("Could not allocate memory");
        memcpy(Data, Sec->Data, 2 + XmpHeader);
        free(Sec->Data);
        Sec->Data = Data;
        Sec->Size = unsigned(Size);
        Data[0] = (unsigned char)(Size >> 8);
        Data[1] = (unsigned char)Size;
    }
    memcpy(Sec->Data + 2 + XmpHeader, Packet.data(), Packet.size());
    return 1;
}

int EditXmpMoments(JpegSection *Sec, const MomentEdit &Edit)
{
    if (!IsXmpSection(Sec)) return 0;
    std::string Packet = PacketOf(Sec);
    size_t OldSize = Packet.size();
    int r = EditXmpPacketMoments(Packet, Edit);
    if (r != 1) return r;
    FitXmpPacket(Packet, OldSize);
    return StorePacket(Sec, Packet) ? 1 : MomentRefused;
}

int BlankXmpGps(JpegSection *Sec)
{
    if (!IsXmpSection(Sec)) return 0;
    std::string Packet = PacketOf(Sec);
    if (!BlankXmpPacketGps(Packet)) return 0;
    StorePacket(Sec, Packet);
    return 1;
}

int XmpCaptureMoment(const JpegSection *Sec, char Moment[20])
{
    if (!IsXmpSection(Sec)) return 0;
    return XmpPacketCaptureMoment(PacketOf(Sec), Moment);
}

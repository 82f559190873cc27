// The image report and the concise line, both printed from one list of the
// fields the image record yields.
#ifndef TARVO_REPORT_H
#define TARVO_REPORT_H

#include <string>
#include <vector>

// Which printer shows a field (bits; a list may ask for several).
#define FIELD_REPORT     1u   // a line of the report
#define FIELD_FILE_LINE  2u   // a line of the report when the file lines are asked for
#define FIELD_CONCISE    4u   // a word of the concise line

// One field of the image record as a printer shows it. A report line is
// Label, Text and a line feed; a concise word is Text alone.
struct ReportField {
    unsigned Shown;      // FIELD_REPORT, FIELD_FILE_LINE or FIELD_CONCISE
    const char *Label;   // the report's label, spacing and colon included
                         // ("Aperture     : "); "" for a concise word and
                         // for the bare line after a comment's last line feed
    std::string Text;    // terminal-safe; empty when absent, and may be
                         // empty when present (a camera model left out)
    bool Present;        // whether the printer shows the field at all
};

// Into *Fields, the fields of ImageInfo that the printers in Wanted
// (FIELD_* bits) show, in their order: the report's lines, then the concise
// line's words. Every field is listed, the absent ones too; which are absent
// and how each text is formed is decided here and nowhere else. What
// *Fields held before is replaced (its elements are reused).
void ListReportFields(unsigned Wanted, std::vector<ReportField> *Fields);

// The report: its lines, the file lines first with ShowFileInfo.
void ShowImageInfo(int ShowFileInfo);
// The concise line: its words, one space apart.
void ShowConciseImageInfo(void);

#endif

// What a date edit does to one stored moment, as the XMP and IPTC rewrites
// are handed it: they read each date value in its own text form, pass it on
// in the Exif form and write the answer back in their form.
#ifndef TARVO_MOMENT_H
#define TARVO_MOMENT_H

// Answers of MomentEdit::Change.
enum {
    MomentRefused = -1,   // the new moment cannot be written (a year past 9999)
    MomentKept = 0,       // the value stays as it is
    MomentChanged = 1     // New holds the new moment
};

struct MomentEdit {
    // The new moment of a stored one. Old and New are Exif texts
    // "YYYY:MM:DD HH:MM:SS" (20 bytes with the zero). HasTime is 0 for a
    // value that holds a date alone (a year, a month or a day); its
    // missing fields read 01 and its time 00:00:00, and only the fields it
    // has are written back. Null: no moment changes.
    int (*Change)(const char *Old, int HasTime, char *New, void *Ctx);
    void *Ctx;
    // The zone every value with a time of day gets, "+09:00" or "-05:30"
    // (six characters); null keeps the zones.
    const char *Zone;
};

#endif

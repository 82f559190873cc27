// The layout of the Exif block whose positions are recorded: each
// directory the walks met and each value a directory points at, with its
// offset and size (from the TIFF header) and the directory it belongs to.
// Edits ask it what lies where instead of walking the block themselves.
#ifndef TARVO_EXIFLAYOUT_H
#define TARVO_EXIFLAYOUT_H

#include <cstdint>
#include <vector>

enum LayoutKind {
    PieceDirectory,   // entries, and the link to the next directory where it fits
    PieceValue,       // a value stored outside its entry
    PieceLink,        // where a directory's next link points (no bytes)
};

struct LayoutPiece {
    LayoutKind Kind;
    uint64_t Offset, Size;
    uint64_t Dir;     // the directory the piece belongs to (its own offset for one)
};

// The pieces of the block that owns the positions, in the order the walks
// met them. A maker note's own directories and values count as pieces of
// its directories. Pieces stay until the block is replaced (a new file, a
// new minimal block): after an edit walks the block again, the bytes it
// used before still count as used. Past a bound, further pieces are merged
// into one that belongs to no directory.
extern std::vector<LayoutPiece> BlockLayout;

// Whether the block being walked is the one whose layout is recorded; the
// walk sets it for each block, and the notes below are ignored otherwise.
extern int RecordingLayout;
// Starts the record of a new block (ResetExif and the minimal block do).
void ForgetLayout(void);

// The walks call these for every directory and value they meet in the
// block, maker notes and GPS included (offsets and sizes inside the
// block). ImageInfo.ExifDataEnd follows the end of the furthest piece.
void NoteLayoutPiece(LayoutKind Kind, uint64_t Offset, uint64_t Size, uint64_t Dir);

// Does any recorded piece end after Offset? (Then a thumbnail starting at
// Offset cannot be cut off without losing what a directory points at.)
int LayoutEndsAfter(uint64_t Offset);
// Does any recorded piece other than the directory at Dir and the values
// it points at share bytes with the Size bytes at Offset?
int LayoutSharedOutside(uint64_t Offset, uint64_t Size, uint64_t Dir);

#endif

// What changed between two pictures of one drawing area, as the rects that hold every pixel that
// differs: the part of the window a scroll step repaints. No window needed.
#pragma once

#include <bitset>
#include <vector>

#include "display/picture.h"
#include "platform/types.h"

// Ring rows (StripRing::Index) written since a picture was painted.
using RowSet = std::bitset<kRingRows>;

// Scratch of ChangedRects, kept by the caller so that a step allocates nothing.
struct ChangeScratch {
    // Pixel rows of one stretch of a picture, down to y1, that show one colour.
    struct Run {
        int32_t y1;
        DWORD colour;  // 0x00RRGGBB, as the strip reads
    };
    std::vector<Run> runsShown;
    std::vector<Run> runsNow;
};

// What the paint of a step will write: its rects whole, or only the damage inside them (where the
// platform keeps the window's pixels). The comparison gives up once that much passes a quarter of
// the drawing area.
enum class StepWrites { Rects, Damage };

// The rects, in client coordinates, that cover every pixel where picture now, drawn from pStrip
// (kStripRows pixels 0x00RRGGBB), differs from picture shown, drawn from the strip as it was
// before the rows in changedRows were written; both have the same drawing area. rects are few, to
// repaint; damage, inside them, holds only the runs that differ. False, with both incomplete,
// where repainting everything is as cheap or the pictures draw no columns.
bool ChangedRects(const Picture& shown, const Picture& now, const DWORD* pStrip, const RowSet& changedRows,
                  StepWrites writes, ChangeScratch& scratch, std::vector<RECT>& rects, std::vector<RECT>& damage);

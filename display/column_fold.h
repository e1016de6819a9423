// How blocks fold into columns of one beat period: the row each block's colour takes and the
// moment a new column opens. The window's strip and the scanner's picture fold alike through it.
#pragma once

#include <cstdint>

#include "display/picture.h"

// Rows numbered on without end, for a picture that keeps every block (the strip's are StripRing).
struct LinearRows {
    static constexpr int32_t Next(int32_t nRow) { return nRow + 1; }
    static constexpr int32_t WrapEnd(int32_t nPos) { return nPos; }
};

// The fold's state over rows of kind Rows (Next and WrapEnd as StripRing has them).
template <class Rows>
struct ColumnFold {
    int32_t nWriteRow;  // row of the latest block
    int32_t nEndPos;    // end row of the column being filled, rows × 1024
    int32_t nPeriod;    // beat period used for columns opened from now on, rows × 1024

    // Whether the next block opens a new column: the latest block filled the current one's end row.
    constexpr bool ColumnComplete() const { return nWriteRow == nEndPos / kRowScale; }
    // Opens the next column; it ends one period further on. It holds P rows, or P + 1 when the
    // fractions of the end position and the period add up to a whole row.
    constexpr void OpenColumn() { nEndPos = Rows::WrapEnd(nEndPos + nPeriod); }
    // Moves on to the next block's row and returns it.
    constexpr int32_t NextRow() { return nWriteRow = Rows::Next(nWriteRow); }
};

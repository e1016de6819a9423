// Graphics: device contexts for painting and in memory, bitmaps and fonts.
#pragma once

#include <vector>

#include "platform/types.h"

class CWnd;
struct HFONT__;
using HFONT = HFONT__*;

// A colour, 0x00BBGGRR: red in the low byte.
using COLORREF = DWORD;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// Font parameters. The weight is the system's scale; the other values are our own.
enum : int {
    FW_BOLD = 700,
};
enum : BYTE {
    DEFAULT_CHARSET = 1,
    OUT_DEFAULT_PRECIS = 0,
    CLIP_DEFAULT_PRECIS = 0,
    DEFAULT_QUALITY = 0,
    VARIABLE_PITCH = 2,  // proportional glyphs
};

// A graphics object; the wrapper deletes what it holds when it is destroyed.
class CGdiObject {
public:
    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject();

    struct Impl;
    Impl* m_pImpl = nullptr;  // the backend's object, null while there is none
};

class CDC;

class CBitmap : public CGdiObject {
public:
    // A bitmap of the screen's format, nWidth × nHeight pixels, its content undefined.
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);

    // Copies up to dwCount bytes of the pixels, row after row from the top, 4 bytes a pixel,
    // each read as a DWORD 0x00RRGGBB; returns the number of bytes copied, 0 without a bitmap.
    DWORD GetBitmapBits(DWORD dwCount, LPVOID lpBits) const;
};

class CFont : public CGdiObject {
public:
    // A font in the desktop's sans-serif face whose cell is nHeight pixels high (FALSE unless
    // nHeight > 0), with glyphs averaging nWidth pixels across (0: the face's own proportion), of
    // weight nWeight. Every other argument stays at the plain upright default the program passes
    // (no italic, underline or strike-out, no face name). The result is not checked by the program.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCSTR lpszFacename);

    operator HFONT() const { return reinterpret_cast<HFONT>(m_pImpl); }
};

// One rect of a batch of solid fills: cx × cy at (x, y), in one colour.
struct SOLIDFILL {
    int x, y, cx, cy;
    COLORREF colour;
};

// A device context. Drawing outside the target is clipped.
class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC();

    // Makes this a memory device context like pDC (null: like the screen); it draws into the bitmap
    // selected into it.
    BOOL CreateCompatibleDC(CDC* pDC);

    // Selects a bitmap into a memory device context; returns the one selected before, or null.
    CBitmap* SelectObject(CBitmap* pBitmap);

    // Sets one pixel of a memory context's bitmap; outside it, or on another kind of context, it does nothing.
    BOOL SetPixelV(int x, int y, COLORREF crColor);

    // Fills the cx × cy rectangle at (x, y) with one solid colour, as fast as the target allows:
    // on a paint context the pixels are written straight into the window's, clipped to the
    // region being painted. An empty rectangle fills nothing.
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);

    // FillSolidRect for each of nCount rects, which must not overlap, in whatever order the
    // target writes fastest: for the many narrow rects of one paint.
    void FillSolidRects(const SOLIDFILL* pFills, size_t nCount);

    // Fills the cx × cy rectangle at (x, y) with one row of pixels repeated down it: pixel x + i
    // of every row takes pRow[i], a DWORD 0x00RRGGBB as CBitmap::GetBitmapBits reads them. Clipped
    // and written like FillSolidRect; an empty rectangle fills nothing.
    void FillRows(int x, int y, int cx, int cy, const DWORD* pRow);

    struct Impl;
    Impl* m_pImpl = nullptr;  // the backend's context, null while there is none
};

// The context WM_PAINT draws with; only valid inside that message's handler. Constructing it
// validates the window's invalid region and clips drawing to it.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);

    // The rectangles of the region being painted, client coordinates, in bands from top to
    // bottom and left to right within a band, none overlapping; none outside a paint.
    std::vector<CRect> GetPaintRects() const;

    // Whether every pixel of the region being painted still shows what the window's paints last
    // wrote there: the platform paints each window into one buffer of its own, which only painting
    // changes. Where FALSE the platform may hand the paint a buffer that holds an older picture in
    // the region, and every pixel of it must be written.
    BOOL KeepsPixels() const;
};

// A context for a window's client area outside WM_PAINT: a reference for compatible memory
// contexts and bitmaps. It draws nothing.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* pWnd);
};

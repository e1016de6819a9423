// Graphics: device contexts for painting and in memory, bitmaps, brushes and fonts.
#pragma once

#include "platform/basic.h"

class CWnd;
struct HFONT__;
using HFONT = HFONT__*;

// A colour, 0x00BBGGRR: red in the low byte.
using COLORREF = DWORD;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// Raster operations. Values are our own.
enum : DWORD {
    SRCCOPY = 1,  // the destination becomes the source
};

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

    // Deletes the object held, if any; returns whether there was one.
    BOOL DeleteObject();

    struct Impl;
    Impl* m_pImpl = nullptr;  // the backend's object, null while there is none
};

class CDC;

class CBitmap : public CGdiObject {
public:
    // A bitmap of the screen's format, nWidth × nHeight pixels, its content undefined.
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
};

class CBrush : public CGdiObject {
public:
    // A solid brush of one colour.
    explicit CBrush(COLORREF crColor);
};

class CFont : public CGdiObject {
public:
    // A font whose cell is nHeight pixels high (nHeight > 0) with glyphs averaging nWidth pixels
    // across (0: the face's own proportion). Escapement, orientation, charset, precision and
    // quality take the defaults the program passes; a null face name means the desktop's
    // sans-serif face. The result is not checked by the program.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCSTR lpszFacename);

    operator HFONT() const { return reinterpret_cast<HFONT>(m_pImpl); }
};

// A device context. Drawing outside the target is clipped.
class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC();

    // Makes this a memory device context like pDC; it draws into the bitmap selected into it.
    BOOL CreateCompatibleDC(CDC* pDC);

    // Selects a bitmap into a memory device context; returns the one selected before, or null.
    CBitmap* SelectObject(CBitmap* pBitmap);

    // Sets one pixel; outside the target it does nothing.
    BOOL SetPixelV(int x, int y, COLORREF crColor);

    // Copies the nSrcWidth × nSrcHeight pixels of pSrcDC at (xSrc, ySrc) into the nWidth × nHeight
    // rectangle at (x, y), stretched nearest-pixel (no smoothing, no blending); a negative
    // destination extent mirrors the copy. dwRop must be SRCCOPY.
    BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                    int nSrcHeight, DWORD dwRop);

    // Fills the rectangle, right and bottom excluded; an empty or inverted rectangle fills nothing.
    void FillRect(LPCRECT lpRect, CBrush* pBrush);

    struct Impl;
    Impl* m_pImpl = nullptr;  // the backend's context, null while there is none
};

// The context WM_PAINT draws with; only valid inside that message's handler. Constructing it
// validates the window's invalid region and clips drawing to it.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
};

// A context for a window's client area outside WM_PAINT: a reference for compatible memory
// contexts and bitmaps. It draws nothing.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* pWnd);
};

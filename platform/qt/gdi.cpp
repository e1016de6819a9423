// Implements the graphics objects (bitmaps on QImage, brushes, fonts on QFont) and the device
// contexts (paint, client, memory) on QPainter. UI thread only.
#include <QFontMetricsF>
#include <cmath>

#include "platform/qt/impl.h"

namespace {

QColor toQColor(COLORREF colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

QRgb toQRgb(COLORREF colour) {
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

QImage* selectedImage(const CDC* pDC) {
    if (pDC == nullptr || pDC->m_pImpl == nullptr || pDC->m_pImpl->kind != CDC::Impl::Kind::Memory)
        return nullptr;
    CBitmap* pBitmap = pDC->m_pImpl->pSelected;
    return pBitmap != nullptr && pBitmap->m_pImpl != nullptr ? &pBitmap->m_pImpl->image : nullptr;
}

// Runs draw with a painter on the context's target: the paint event's painter, or a short-lived
// one on a memory context's bitmap. A client context has nothing to draw on.
template <class Draw>
void withPainter(CDC* pDC, Draw draw) {
    if (pDC->m_pImpl == nullptr)
        return;
    if (pDC->m_pImpl->painter != nullptr) {
        draw(*pDC->m_pImpl->painter);
    } else if (QImage* image = selectedImage(pDC)) {
        QPainter painter(image);
        draw(painter);
    }
}

// A font whose ascent plus descent is nHeight pixels.
int pixelSizeForCellHeight(QFont font, int nHeight) {
    font.setPixelSize(nHeight);
    const int nAtHeight = QFontMetrics(font).height();
    int nPixels = nAtHeight > 0 ? std::max(1, nHeight * nHeight / nAtHeight) : nHeight;
    // The estimate is within a pixel or two; walk to the largest size that fits.
    for (int i = 0; i < 8; ++i) {
        font.setPixelSize(nPixels + 1);
        if (QFontMetrics(font).height() > nHeight)
            break;
        ++nPixels;
    }
    for (int i = 0; i < 8 && nPixels > 1; ++i) {
        font.setPixelSize(nPixels);
        if (QFontMetrics(font).height() <= nHeight)
            break;
        --nPixels;
    }
    return nPixels;
}

}  // namespace

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
    if (m_pImpl == nullptr)
        return FALSE;
    delete m_pImpl;
    m_pImpl = nullptr;
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight) {
    if (m_pImpl != nullptr || nWidth <= 0 || nHeight <= 0)
        return FALSE;
    m_pImpl = new Impl{Impl::Kind::Bitmap, QImage(nWidth, nHeight, QImage::Format_RGB32), {}, {}};
    if (m_pImpl->image.isNull()) {
        DeleteObject();
        return FALSE;
    }
    m_pImpl->image.fill(Qt::black);
    return TRUE;
}

CBrush::CBrush(COLORREF crColor) { m_pImpl = new Impl{Impl::Kind::Brush, {}, toQColor(crColor), {}}; }

BOOL CFont::CreateFont(int nHeight, int nWidth, int, int, int nWeight, BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut,
                       BYTE, BYTE, BYTE, BYTE, BYTE, LPCSTR lpszFacename) {
    if (m_pImpl != nullptr)
        return FALSE;
    platform::qt::ensureApplication();
    // Charset, precisions, quality and pitch keep their defaults: Qt's faces are proportional.
    QFont font(lpszFacename != nullptr && lpszFacename[0] != '\0' ? QString::fromUtf8(lpszFacename)
                                                                   : QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    if (nWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(nWeight, 1, 1000)));
    font.setItalic(bItalic != 0);
    font.setUnderline(bUnderline != 0);
    font.setStrikeOut(cStrikeOut != 0);
    // A positive height is the cell's (ascent + descent), a negative one the glyphs' em size.
    if (nHeight > 0)
        font.setPixelSize(pixelSizeForCellHeight(font, nHeight));
    else if (nHeight < 0)
        font.setPixelSize(-nHeight);
    // The average width comes from stretching the face horizontally.
    if (nWidth > 0) {
        const qreal natural = QFontMetricsF(font).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * nWidth / natural)), 1, 4000));
    }
    m_pImpl = new Impl{Impl::Kind::Font, {}, {}, font};
    return TRUE;
}

CDC::~CDC() {
    if (m_pImpl != nullptr && m_pImpl->painter != nullptr)
        m_pImpl->painter->end();
    delete m_pImpl;
}

BOOL CDC::CreateCompatibleDC(CDC*) {
    if (m_pImpl != nullptr)
        return FALSE;
    m_pImpl = new Impl{Impl::Kind::Memory, {}, {}, nullptr};
    return TRUE;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    if (m_pImpl == nullptr || m_pImpl->kind != Impl::Kind::Memory)
        return nullptr;
    CBitmap* pOld = m_pImpl->pSelected;
    m_pImpl->pSelected = pBitmap;
    return pOld;
}

BOOL CDC::SetPixelV(int x, int y, COLORREF crColor) {
    if (QImage* image = selectedImage(this)) {
        if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
            return FALSE;
        image->setPixel(x, y, toQRgb(crColor));
        return TRUE;
    }
    BOOL bDrawn = FALSE;
    withPainter(this, [&](QPainter& painter) {
        painter.fillRect(x, y, 1, 1, toQColor(crColor));
        bDrawn = TRUE;
    });
    return bDrawn;
}

BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                     int nSrcHeight, DWORD dwRop) {
    const QImage* source = selectedImage(pSrcDC);
    if (source == nullptr || dwRop != SRCCOPY || nWidth == 0 || nHeight == 0 || nSrcWidth <= 0 || nSrcHeight <= 0)
        return FALSE;
    const QRect sourceRect(xSrc, ySrc, nSrcWidth, nSrcHeight);
    withPainter(this, [&](QPainter& painter) {
        // Without SmoothPixmapTransform the raster engine samples the nearest source pixel.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.translate(x, y);
        painter.scale(nWidth < 0 ? -1 : 1, nHeight < 0 ? -1 : 1);
        painter.drawImage(QRect(0, 0, std::abs(nWidth), std::abs(nHeight)), *source, sourceRect);
        painter.restore();
    });
    return TRUE;
}

void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    if (lpRect == nullptr || pBrush == nullptr || pBrush->m_pImpl == nullptr || lpRect->right <= lpRect->left ||
        lpRect->bottom <= lpRect->top)
        return;
    const QRect rect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top);
    const QColor colour = pBrush->m_pImpl->color;
    withPainter(this, [&](QPainter& painter) { painter.fillRect(rect, colour); });
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    m_pImpl = new Impl{Impl::Kind::Paint, {}, {}, nullptr};
    if (pWnd == nullptr || pWnd->m_pImpl == nullptr || pWnd->m_pImpl->widget == nullptr)
        return;
    m_pImpl->widget = pWnd->m_pImpl->widget;
    // Qt allows painting on a widget only inside its paint event, which clips to the update region.
    if (pWnd->m_pImpl->bPainting)
        m_pImpl->painter = std::make_unique<QPainter>(pWnd->m_pImpl->widget.data());
}

CClientDC::CClientDC(CWnd* pWnd) {
    m_pImpl = new Impl{Impl::Kind::Client, {}, {}, nullptr};
    if (pWnd != nullptr && pWnd->m_pImpl != nullptr)
        m_pImpl->widget = pWnd->m_pImpl->widget;
}

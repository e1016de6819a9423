// Implements the graphics objects (bitmaps on QImage, fonts on QFont) and the device
// contexts (paint, client, memory) on QPainter. UI thread only.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEngine>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/qt/impl.h"
#include "platform/qt/widget_access.h"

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

// The lists of the paint contexts that have ended, for the next to fill. A paint inside a paint
// starts with empty ones.
DirectTarget::Lists& spareLists() {
    static DirectTarget::Lists lists;
    return lists;
}

// Sets up the direct writes of a paint context: only onto the raster engine's image of the
// window in a 32-bit format, not shared with another image (writing would then need a copy),
// with logical pixels mapped to whole blocks of device pixels. The writes go in as native
// painting, the painter's own way of letting others write into its device. Otherwise the fills
// go through the painter.
void setUpDirect(CDC::Impl& impl) {
    QPainter* painter = impl.painter.get();
    QPaintEngine* engine = painter != nullptr && painter->isActive() ? painter->paintEngine() : nullptr;
    QPaintDevice* device = engine != nullptr && engine->type() == QPaintEngine::Raster ? engine->paintDevice()
                                                                                       : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return;
    auto* image = static_cast<QImage*>(device);
    if (!image->isDetached())
        return;
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return;
    const QTransform t = painter->deviceTransform();
    const qreal scale = t.m11();
    if (t.type() > QTransform::TxScale || scale != t.m22() || scale < 1 || scale != std::floor(scale) ||
        t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return;
    DirectTarget& direct = impl.direct;
    direct.nScale = static_cast<int>(scale);
    direct.offset = QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
    const QRect bounds = image->rect();
    // Scaling and moving keep QRegion's bands and their order; clipping to the image may only
    // drop rects or shorten them.
    for (const QRect& logical : impl.painting) {
        const QRect rect = QRect(logical.topLeft() * direct.nScale + direct.offset, logical.size() * direct.nScale)
                               .intersected(bounds);
        if (rect.isEmpty())
            continue;
        if (direct.lists.bands.empty() || direct.lists.bands.back().nTop != rect.top() ||
            direct.lists.bands.back().nBottom != rect.bottom() + 1)
            direct.lists.bands.push_back(
                {rect.top(), rect.bottom() + 1, direct.lists.rects.size(), direct.lists.rects.size()});
        direct.lists.rects.push_back({rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1});
        direct.lists.bands.back().nEnd = direct.lists.rects.size();
    }
    painter->beginNativePainting();
    // Detached already: no copy is made, and the painter's engine writes to the same pixels.
    direct.pBits = image->bits();
    direct.nStride = image->bytesPerLine();
    direct.image = image;
}

// Writes one colour into rows y0 to y1 − 1, columns x0 to x1 − 1.
void fillPixels(const DirectTarget& direct, int x0, int x1, int y0, int y1, QRgb rgb) {
    if (x1 - x0 == 1) {
        for (int y = y0; y < y1; ++y)
            direct.pixelRow(y)[x0] = rgb;
        return;
    }
    QRgb* first = direct.pixelRow(y0) + x0;
    std::fill(first, first + (x1 - x0), rgb);
    // Every further row is a copy of the first: memcpy is the library's widest store loop.
    const size_t nBytes = sizeof(QRgb) * static_cast<size_t>(x1 - x0);
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(direct.pixelRow(y) + x0, first, nBytes);
}

// Copies n pixels 0x00RRGGBB as opaque ones, each nScale times over. In blocks of a fixed length,
// between buffers known not to overlap, so that the compiler makes vector code of it at -O2: this
// runs for nearly every pixel row of a whole picture.
void opaqueRow(const DWORD* __restrict pFrom, int n, int nScale, QRgb* __restrict pTo) {
    constexpr int kBlock = 16;
    int i = 0;
    if (nScale == 1) {
        for (; i + kBlock <= n; i += kBlock) {
            for (int k = 0; k < kBlock; ++k)
                pTo[i + k] = pFrom[i + k] | 0xFF000000u;
        }
    } else if (nScale == 2) {
        for (; i + kBlock <= n; i += kBlock) {
            for (int k = 0; k < kBlock; ++k) {
                const QRgb rgb = pFrom[i + k] | 0xFF000000u;
                pTo[2 * (i + k)] = rgb;
                pTo[2 * (i + k) + 1] = rgb;
            }
        }
    }
    for (; i < n; ++i)
        std::fill_n(pTo + static_cast<std::ptrdiff_t>(i) * nScale, nScale, QRgb{pFrom[i] | 0xFF000000u});
}

// Calls write(x0, x1, y0, y1) for each piece of the device rect rect that lies in the painted
// region, pieces of one band left to right, bands top to bottom.
template <class Write>
void forEachPiece(const DirectTarget& direct, const DirectTarget::Rect& rect, Write write) {
    // A painter fills rect after rect within one piece of the region, or in the piece beside it:
    // try those first (size_t: the one before piece 0 wraps round and is skipped).
    for (size_t i = direct.nLast - 1; i != direct.nLast + 2; ++i) {
        if (i < direct.lists.rects.size() && direct.lists.rects[i].contains(rect)) {
            direct.nLast = i;
            write(rect.nLeft, rect.nRight, rect.nTop, rect.nBottom);
            return;
        }
    }
    // Bands run top to bottom without overlapping.
    auto first = std::partition_point(direct.lists.bands.begin(), direct.lists.bands.end(),
                                      [&](const DirectTarget::Band& band) { return band.nBottom <= rect.nTop; });
    for (auto band = first; band != direct.lists.bands.end(); ++band) {
        if (band->nTop >= rect.nBottom)
            break;
        const int y0 = std::max(rect.nTop, band->nTop);
        const int y1 = std::min(rect.nBottom, band->nBottom);
        // A band's rects do not overlap and run left to right.
        auto it = std::lower_bound(direct.lists.rects.begin() + static_cast<std::ptrdiff_t>(band->nBegin),
                                   direct.lists.rects.begin() + static_cast<std::ptrdiff_t>(band->nEnd), rect.nLeft,
                                   [](const DirectTarget::Rect& r, int x) { return r.nRight <= x; });
        const auto end = direct.lists.rects.begin() + static_cast<std::ptrdiff_t>(band->nEnd);
        for (; it != end && it->nLeft < rect.nRight; ++it) {
            if (it->contains(rect))
                direct.nLast = static_cast<size_t>(it - direct.lists.rects.begin());
            write(std::max(rect.nLeft, it->nLeft), std::min(rect.nRight, it->nRight), y0, y1);
        }
    }
}

// The device rect of the logical cx × cy rect at (x, y).
DirectTarget::Rect deviceRect(const DirectTarget& direct, int x, int y, int cx, int cy) {
    const int nScale = direct.nScale;
    const int nLeft = x * nScale + direct.offset.x();
    const int nTop = y * nScale + direct.offset.y();
    return {nLeft, nTop, nLeft + cx * nScale, nTop + cy * nScale};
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

CGdiObject::~CGdiObject() { delete m_pImpl; }

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight) {
    if (m_pImpl != nullptr || nWidth <= 0 || nHeight <= 0)
        return FALSE;
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    if (image.isNull())
        return FALSE;
    image.fill(Qt::black);
    m_pImpl = new Impl{Impl::Kind::Bitmap, std::move(image), {}};
    return TRUE;
}

DWORD CBitmap::GetBitmapBits(DWORD dwCount, LPVOID lpBits) const {
    if (m_pImpl == nullptr || lpBits == nullptr)
        return 0;
    // Bitmaps are made in one 32-bit format, whose pixels read 0xffRRGGBB.
    const QImage& image = m_pImpl->image;
    auto* pOut = static_cast<DWORD*>(lpBits);
    const DWORD nPixels = dwCount / sizeof(DWORD);
    DWORD nCopied = 0;
    const int nWidth = image.width();
    const int nHeight = image.height();
    const uchar* pBits = image.constBits();
    const qsizetype nStride = image.bytesPerLine();
    for (int y = 0; y < nHeight && nCopied < nPixels; ++y) {
        const auto* pRow = reinterpret_cast<const QRgb*>(pBits + nStride * y);
        for (int x = 0; x < nWidth && nCopied < nPixels; ++x)
            pOut[nCopied++] = pRow[x] & 0xFFFFFFu;
    }
    return nCopied * sizeof(DWORD);
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int, int, int nWeight, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE,
                       LPCSTR) {
    if (m_pImpl != nullptr || nHeight <= 0)
        return FALSE;
    // Charset, precisions, quality and pitch keep their defaults: Qt's faces are proportional.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    if (nWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(nWeight, 1, 1000)));
    font.setPixelSize(pixelSizeForCellHeight(font, nHeight));
    // The average width comes from stretching the face horizontally.
    if (nWidth > 0) {
        const qreal natural = QFontMetricsF(font).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * nWidth / natural)), 1, 4000));
    }
    m_pImpl = new Impl{Impl::Kind::Font, {}, font};
    return TRUE;
}

CDC::~CDC() {
    if (m_pImpl != nullptr && m_pImpl->painter != nullptr) {
        if (m_pImpl->direct.image != nullptr)
            m_pImpl->painter->endNativePainting();
        m_pImpl->painter->end();
        m_pImpl->direct.lists.clear();
        spareLists() = std::move(m_pImpl->direct.lists);
    }
    delete m_pImpl;
}

BOOL CDC::CreateCompatibleDC(CDC*) {
    if (m_pImpl != nullptr)
        return FALSE;
    m_pImpl = new Impl{Impl::Kind::Memory, {}, {}, nullptr, {}, {}};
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
    QImage* image = selectedImage(this);
    if (image == nullptr || x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return FALSE;
    image->setPixel(x, y, toQRgb(crColor));
    return TRUE;
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    if (m_pImpl == nullptr || cx <= 0 || cy <= 0)
        return;
    if (m_pImpl->direct.image != nullptr) {
        const DirectTarget& direct = m_pImpl->direct;
        const QRgb rgb = toQRgb(clr);
        forEachPiece(direct, deviceRect(direct, x, y, cx, cy),
                     [&](int x0, int x1, int y0, int y1) { fillPixels(direct, x0, x1, y0, y1, rgb); });
        return;
    }
    const QColor colour = toQColor(clr);
    withPainter(this, [&](QPainter& painter) { painter.fillRect(QRect(x, y, cx, cy), colour); });
}

void CDC::FillSolidRects(const SOLIDFILL* pFills, size_t nCount) {
    if (m_pImpl == nullptr || nCount == 0)
        return;
    if (m_pImpl->direct.image == nullptr) {
        for (size_t i = 0; i < nCount; ++i)
            FillSolidRect(pFills[i].x, pFills[i].y, pFills[i].cx, pFills[i].cy, pFills[i].colour);
        return;
    }
    // Written in slabs of kSlabRows device rows, top to bottom, each slab across all rects. A
    // batch is mostly narrow, tall rects, many one pixel wide; written rect by rect, in a window
    // over 1024 pixels wide every pixel row of such a rect would land on another memory page, and
    // a batch would walk all the window's pages once per rect.
    constexpr int kSlabRows = 32;
    DirectTarget& direct = m_pImpl->direct;
    std::vector<DirectTarget::Fill>& fills = direct.lists.fills;
    std::vector<DirectTarget::Stream>& streams = direct.lists.streams;
    fills.clear();
    streams.clear();
    // The face's fast order: runs of fills, each below the one before, taken up slab by slab, the
    // runs side by side, with no sorting. A fill that begins above the end of the one before
    // starts a run.
    for (size_t i = 0; i < nCount; ++i) {
        const SOLIDFILL& f = pFills[i];
        if (f.cx <= 0 || f.cy <= 0)
            continue;
        const DirectTarget::Rect rect = deviceRect(direct, f.x, f.y, f.cx, f.cy);
        if (streams.empty() || rect.nTop < fills.back().rect.nBottom)
            streams.push_back({fills.size(), fills.size()});
        fills.push_back({rect, toQRgb(f.colour)});
        streams.back().nEnd = fills.size();
    }
    int y = INT_MAX;
    int yLast = INT_MIN;
    for (const DirectTarget::Stream& stream : streams) {
        y = std::min(y, fills[stream.nNext].rect.nTop);
        yLast = std::max(yLast, fills[stream.nEnd - 1].rect.nBottom);
    }
    for (; y < yLast; y += kSlabRows) {
        const int yEnd = y + kSlabRows;
        for (DirectTarget::Stream& stream : streams) {
            for (; stream.nNext < stream.nEnd && fills[stream.nNext].rect.nTop < yEnd; ++stream.nNext) {
                const DirectTarget::Fill& fill = fills[stream.nNext];
                const DirectTarget::Rect slab{fill.rect.nLeft, std::max(fill.rect.nTop, y), fill.rect.nRight,
                                              std::min(fill.rect.nBottom, yEnd)};
                forEachPiece(direct, slab,
                             [&](int x0, int x1, int y0, int y1) { fillPixels(direct, x0, x1, y0, y1, fill.rgb); });
                if (fill.rect.nBottom > yEnd)
                    break;
            }
        }
    }
}

void CDC::FillRows(int x, int y, int cx, int cy, const DWORD* pRow) {
    if (m_pImpl == nullptr || cx <= 0 || cy <= 0 || pRow == nullptr)
        return;
    if (m_pImpl->direct.image != nullptr) {
        DirectTarget& direct = m_pImpl->direct;
        const DirectTarget::Rect rect = deviceRect(direct, x, y, cx, cy);
        const int nScale = direct.nScale;
        // At a scale above 1 the row is first made in device pixels, each logical pixel as wide
        // as the scale; at 1 it is made opaque on its way into the first pixel row of each piece.
        const QRgb* pDevice = nullptr;
        if (nScale > 1) {
            direct.lists.row.resize(static_cast<size_t>(rect.nRight - rect.nLeft));
            opaqueRow(pRow, cx, nScale, direct.lists.row.data());
            pDevice = direct.lists.row.data();
        }
        forEachPiece(direct, rect, [&](int x0, int x1, int y0, int y1) {
            QRgb* first = direct.pixelRow(y0) + x0;
            const size_t nBytes = sizeof(QRgb) * static_cast<size_t>(x1 - x0);
            if (pDevice == nullptr)
                opaqueRow(pRow + (x0 - rect.nLeft), x1 - x0, 1, first);
            else
                std::memcpy(first, pDevice + (x0 - rect.nLeft), nBytes);
            for (int yy = y0 + 1; yy < y1; ++yy)
                std::memcpy(direct.pixelRow(yy) + x0, first, nBytes);
        });
        return;
    }
    // Through the painter: one rect per run of equal pixels.
    withPainter(this, [&](QPainter& painter) {
        for (int i = 0; i < cx;) {
            int j = i + 1;
            while (j < cx && pRow[j] == pRow[i])
                ++j;
            painter.fillRect(QRect(x + i, y, j - i, cy), QColor::fromRgb(static_cast<QRgb>(pRow[i]) | 0xFF000000u));
            i = j;
        }
    });
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    m_pImpl = new Impl{Impl::Kind::Paint, {}, {}, nullptr, {}, {}};
    if (pWnd == nullptr || pWnd->m_pImpl == nullptr || pWnd->m_pImpl->widget == nullptr)
        return;
    m_pImpl->widget = pWnd->m_pImpl->widget;
    // Qt allows painting on a widget only inside its paint event, which clips to the update region.
    if (pWnd->m_pImpl->bPainting) {
        m_pImpl->painter = std::make_unique<QPainter>(pWnd->m_pImpl->widget.data());
        m_pImpl->painting = pWnd->m_pImpl->painting;
        m_pImpl->direct.lists = std::move(spareLists());
        spareLists().clear();
        setUpDirect(*m_pImpl);
    }
}

std::vector<CRect> CPaintDC::GetPaintRects() const {
    std::vector<CRect> rects;
    if (m_pImpl == nullptr || m_pImpl->painter == nullptr)
        return rects;
    rects.reserve(static_cast<size_t>(m_pImpl->painting.rectCount()));
    for (const QRect& rect : m_pImpl->painting)
        rects.emplace_back(rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1);
    return rects;
}

BOOL CPaintDC::KeepsPixels() const {
    return m_pImpl != nullptr && m_pImpl->direct.image != nullptr && platform::qt::platformKeepsPixels() ? TRUE : FALSE;
}

namespace platform::qt {

namespace {
bool g_bTrustKept = true;
}

void trustKeptPixels(bool bTrust) { g_bTrustKept = bTrust; }

bool platformKeepsPixels() {
    // The X and offscreen backing stores are one image per window, written only by painting. A
    // Wayland window has several buffers, and a paint may get one that missed the last paints.
    static const bool bOneImage = [] {
        const QString name = QGuiApplication::platformName();
        return name == QLatin1String("xcb") || name == QLatin1String("offscreen");
    }();
    return bOneImage && g_bTrustKept;
}

}  // namespace platform::qt

CClientDC::CClientDC(CWnd* pWnd) {
    m_pImpl = new Impl{Impl::Kind::Client, {}, {}, nullptr, {}, {}};
    if (pWnd != nullptr && pWnd->m_pImpl != nullptr)
        m_pImpl->widget = pWnd->m_pImpl->widget;
}

// The Qt backend's side of windows, graphics objects and device contexts, shared by its sources.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/core/dialog_layout.h"
#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/wnd.h"

class QEventLoop;

namespace platform::qt {

enum class WndKind {
    Window,   // made by CreateEx from a registered class
    Bar,      // a control bar made from a template
    Dialog,   // a modal dialog made from a template
    Control,  // a control made from a template item
};

class WndWidget;

}  // namespace platform::qt

struct CWnd::Impl {
    CWnd* pWnd = nullptr;
    platform::qt::WndKind kind = platform::qt::WndKind::Window;
    QPointer<QWidget> widget;  // WndWidget for every kind but Control, the Qt control for a Control
    CWnd* pParent = nullptr;
    std::vector<CWnd*> children;                       // child windows and controls, in creation order
    std::vector<std::unique_ptr<CWnd>> ownedControls;  // the controls made from a template
    UINT nId = 0;
    DWORD dwBarStyle = 0;              // a Bar's CBRS_* style
    QRegion invalid;                   // waiting for WM_PAINT
    bool bPaintQueued = false;         // the request for that paint waits for the next turn of the loop
    bool bPainting = false;            // inside the widget's paint event
    QRegion painting;                  // the region the paint event paints, while bPainting
    std::map<UINT_PTR, int> timers;    // timer id → Qt timer id
    UINT nDefaultButton = 0;           // a dialog's BS_DEFPUSHBUTTON, 0 if none
    QEventLoop* pModalLoop = nullptr;  // a dialog's modal loop while it runs
    bool bDestroying = false;
    QSize sizeMin;  // a top-level window's SetMinClientSize as asked; invalid until asked
    // The framework's own signal connections on the widget, cut when the window is destroyed;
    // the toolkit's (the accessibility cache watches destroyed()) must stay until the widget goes.
    std::vector<QMetaObject::Connection> connections;
};

struct CGdiObject::Impl {
    enum class Kind { Bitmap, Font } kind;
    QImage image;  // Bitmap
    QFont font;    // Font
};

// Where a paint context writes pixels itself (FillSolidRect, FillRows): the window's backing store in
// device pixels, the mapping from logical pixels, and the painted region in device pixels.
struct DirectTarget {
    // Device pixels, right and bottom excluded: plain numbers for the arithmetic of every fill.
    struct Rect {
        int nLeft, nTop, nRight, nBottom;
        bool contains(const Rect& r) const {
            return r.nLeft >= nLeft && r.nRight <= nRight && r.nTop >= nTop && r.nBottom <= nBottom;
        }
    };
    QImage* image = nullptr;  // null: draw through the painter
    uchar* pBits = nullptr;   // the image's pixels, the same the raster engine writes to
    qsizetype nStride = 0;
    int nScale = 1;  // device pixels per logical pixel, a whole number
    QPoint offset;   // device position of the logical origin
    struct Band {
        int nTop, nBottom;  // device rows, bottom excluded
        size_t nBegin, nEnd;
    };
    struct Fill {
        Rect rect;
        QRgb rgb;
    };
    struct Stream {
        size_t nNext, nEnd;  // fills, each below the one before
    };
    // What a paint fills in as it goes. Paints follow one another at the pace of the picture, and
    // the lists keep their capacity from one to the next (see CPaintDC), so a paint allocates
    // nothing once the picture has settled.
    struct Lists {
        std::vector<Rect> rects;  // the painted region, y-x banded as QRegion keeps it
        std::vector<Band> bands;
        std::vector<QRgb> row;    // FillRows' row in device pixels
        std::vector<Fill> fills;  // FillSolidRects' batch in device pixels
        std::vector<Stream> streams;
        void clear() {
            rects.clear();
            bands.clear();
            row.clear();
            fills.clear();
            streams.clear();
        }
    };
    Lists lists;
    mutable size_t nLast = 0;  // the rect of the region the last fill lay in, if one held it

    QRgb* pixelRow(int y) const { return reinterpret_cast<QRgb*>(pBits + nStride * y); }
};

struct CDC::Impl {
    enum class Kind { Paint, Client, Memory } kind;
    QPointer<QWidget> widget;           // Paint, Client
    std::unique_ptr<QPainter> painter;  // Paint, while the paint event runs
    CBitmap* pSelected = nullptr;       // Memory
    QRegion painting;                   // Paint: the region being painted, logical pixels
    DirectTarget direct;                // Paint
};

namespace platform::qt {

// The framework's widget for windows, bars and dialogs: turns Qt events into messages.
class WndWidget : public QWidget {
public:
    WndWidget(CWnd::Impl* pImpl, QWidget* parent, Qt::WindowFlags flags);
    void detach() { m_pImpl = nullptr; }

    // Whether Qt timer nQtId is one of the window's SetTimer timers.
    bool ownsTimer(int nQtId) const;

    // Asks the toolkit, on the next turn of the loop, to paint what is invalid by then.
    void queuePaint();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CWnd::Impl* m_pImpl;
};

inline HWND toHwnd(CWnd::Impl* pImpl) { return reinterpret_cast<HWND>(pImpl); }

// Whether the platform paints each window into one image that only painting changes
// (CPaintDC::KeepsPixels), unless a test has said not to trust it (widget_access.h).
bool platformKeepsPixels();

// The icon of an icon resource handle (LoadIcon's), or an empty icon for null.
QIcon iconFromHandle(HICON hIcon);
QIcon iconFromResource(UINT nIconId);

// The font a template names: the desktop's sans-serif face at the template's point size.
QFont templateFont(const DialogTemplate& tmpl);
platform::core::BaseUnits baseUnitsOf(const QFont& font);

// Makes the template's controls as children of pParent (a Bar or Dialog window), in the
// template's font, and returns the id of the default push button or 0.
UINT createTemplateControls(CWnd* pParent, const DialogTemplate& tmpl, const QFont& font,
                            platform::core::BaseUnits units);

// Attaches a new Impl of the given kind to pWnd and links it to pParent's children.
CWnd::Impl* attachImpl(CWnd* pWnd, WndKind kind, CWnd* pParent);

}  // namespace platform::qt

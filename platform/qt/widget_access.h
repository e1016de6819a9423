// What code that drives the Qt backend from outside the framework (the tests, the strip renderer,
// the benchmarks) may inspect: the widgets and pixels behind framework objects, and how the
// message loop classifies an event. The program itself never includes it.
#pragma once

#include <optional>

#include "platform/core/idle_rule.h"
#include "platform/types.h"

class QEvent;
class QImage;
class QRect;
class QRegion;
class QObject;
class QWidget;
class CBitmap;
class CWnd;

namespace platform::qt {

// The widget of a window or control, or null while it has none.
QWidget* widgetOf(const CWnd* pWnd);

// The pixels of a bitmap, or null before it is created.
const QImage* imageOf(const CBitmap& bitmap);

// With false, paints write every pixel of their region as on a platform whose buffers may hold
// an older picture (CPaintDC::KeepsPixels is FALSE); true, the default, restores what the
// platform does.
void trustKeptPixels(bool bTrust);

// The region of nCount rects clipped to bounds, as CWnd::InvalidateRects makes it in one go; empty
// where it leaves them to unions (rects that overlap, or too many at too many heights).
QRegion regionOf(const RECT* pRects, size_t nCount, const QRect& bounds);

// What the message loop makes of an event delivered to receiver, or nothing for the toolkit's
// own bookkeeping, which is no message of the program's.
std::optional<core::DeliveredMessage> classifyEvent(const QObject* receiver, const QEvent* event);

}  // namespace platform::qt

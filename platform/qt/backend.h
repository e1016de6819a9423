// What tests and tools that drive the Qt backend may reach: the widgets and images behind objects.
#pragma once

class QImage;
class QWidget;
class CBitmap;
class CWnd;

namespace platform::qt {

// Makes the QApplication if there is none yet.
void ensureApplication();

// The widget of a window or control, or null while it has none.
QWidget* widgetOf(const CWnd* pWnd);

// The pixels of a bitmap, or null before it is created.
const QImage* imageOf(const CBitmap& bitmap);

}  // namespace platform::qt

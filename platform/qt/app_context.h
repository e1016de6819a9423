// What the Qt backend knows of the running application: its title and its main window.
#pragma once

class QWidget;

namespace platform::qt {

// The main window's widget, or null while there is none. UI thread only.
QWidget* mainWindowWidget();
void setMainWindowWidget(QWidget* widget);

// The application title that captions the application's message boxes; "" until set. UI thread only.
const char* applicationTitle();
void setApplicationTitle(const char* title);

}  // namespace platform::qt

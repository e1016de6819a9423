// The application title and main window as the framework sets them.
#include "platform/qt/app_context.h"

#include <QPointer>
#include <QWidget>
#include <string>

namespace platform::qt {

namespace {

// A guarded pointer, so a main window destroyed without telling us reads as none.
QPointer<QWidget>& mainWidget() {
    static QPointer<QWidget> widget;
    return widget;
}

std::string& title() {
    static std::string text;
    return text;
}

}  // namespace

QWidget* mainWindowWidget() { return mainWidget().data(); }

void setMainWindowWidget(QWidget* widget) { mainWidget() = widget; }

const char* applicationTitle() { return title().c_str(); }

void setApplicationTitle(const char* text) { title() = text != nullptr ? text : ""; }

}  // namespace platform::qt

// The message boxes in a process that has no widget application: nothing to show, no crash.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/msgbox.h"

TEST(MessageBox, WithoutAWidgetApplicationShowsNothingAndFails) {
    EXPECT_EQ(AfxMessageBox("text", MB_OK | MB_ICONWARNING), 0);
    EXPECT_EQ(MessageBox(nullptr, "text", nullptr, MB_OK | MB_ICONWARNING), 0);

    // A non-widget application cannot show widgets either.
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(MessageBox(nullptr, "text", nullptr, MB_OK | MB_ICONWARNING), 0);
}

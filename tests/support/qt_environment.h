// The QApplication of a Qt test binary: made only when tests run, not when they are listed, and
// deleted after the last. Qt keeps argc and argv, which are main's, for its whole life.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

class QtEnvironment : public ::testing::Environment {
public:
    QtEnvironment(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}
    void SetUp() override { m_app = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int& m_argc;
    char** m_argv;
    std::unique_ptr<QApplication> m_app;
};

// Shared set-up of the display tests: an application object, a main window on Qt's offscreen
// platform, and the pixels it shows.
#pragma once

#include <gtest/gtest.h>
#include <QImage>
#include <QWidget>

#include "display/beat_wnd.h"
#include "platform/win_app.h"

// The application object of the test program. Its map answers the about command, as the real one does.
class CTestApp : public CWinApp {
public:
    CTestApp();
    const platform::MessageMap* GetMessageMap() const override;

    int m_nAboutCommands = 0;
    bool m_bRunAbout = false;    // run the about box on the command, or only count it
    INT_PTR m_nAboutResult = 0;  // what the about box returned

protected:
    void OnAppAbout();

    static const platform::MessageMap messageMap;
    static const platform::MessageEntry messageEntries[];
};

CTestApp& TestApp();

class BeatWndTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Creates the main window, with or without its control bar, and gives it a client area of
    // nWidth × nHeight pixels.
    CBeatWnd* Open(int nWidth, int nHeight, bool bWithBar);
    void Resize(int nWidth, int nHeight);
    QWidget* Widget() const;

    // Invalidates the whole client area and paints it now.
    void Repaint();
    // What the window shows now, from the platform's copy of it (no repaint), in device pixels
    // with the window's device pixel ratio.
    QImage Shot() const;

    CBeatWnd* m_pWnd = nullptr;
};

// The colour of logical pixel (x, y) of an image whose devicePixelRatio() says how many device
// pixels make a logical one, at any ratio.
COLORREF PixelAt(const QImage& image, int x, int y);
QRgb PixelRgbAt(const QImage& image, int x, int y);

// A distinct colour for every row of the ring, never black.
COLORREF RowColour(int32_t nRingRow);
// The ring row that strip row nRow reads as (mirror rows and rows below them fold into the ring).
int32_t RingRow(int32_t nRow);
// Writes RowColour into every ring row and its mirror.
void FillStrip(CBeatWnd& wnd);
// The colour of strip row nRow.
COLORREF StripRow(const CBeatStrip& strip, int32_t nRow);

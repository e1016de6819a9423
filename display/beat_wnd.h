// The main window: shows a beat strip through the column painter, below the control bar.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/beat_strip.h"
#include "display/picture.h"
#include "display/picture_changes.h"
#include "platform/ctrl_bar.h"
#include "platform/gdi.h"
#include "platform/wnd.h"

// What the window's timer drives besides its default processing: the application's fallback pass.
class CTimerClient {
public:
    virtual void OnTimerTick() = 0;

protected:
    ~CTimerClient() = default;
};

class CBeatWnd : public CWnd {
public:
    // Every timer tick goes on to pTimerClient, when there is one: the application's fallback pass.
    explicit CBeatWnd(CTimerClient* pTimerClient = nullptr);
    ~CBeatWnd() override;

    // Registers the window class and creates the main window, titled "Metrovo", at (10, 10),
    // 620 × 200, resizable, with no minimise or maximise box and no menu. WM_CREATE builds the
    // strip; should it fail, the window is destroyed again and the object deletes itself.
    BOOL CreateMainWindow();

    // Creates the control bar from template nIDTemplate, gives the readout field the large font
    // and places the bar across the top; from then on the window is never smaller than the bar's
    // controls. 0 if the bar cannot be created.
    BOOL CreateControlBar(UINT nIDTemplate);

    // The tempo range button checked in the control bar (IDC_RANGE_50 to IDC_RANGE_150), 0 when none is.
    int GetCheckedRange();
    // Checks range button nID and clears the others.
    void CheckRange(int nID);
    // Shows lpszText in the readout field.
    void SetReadout(LPCSTR lpszText);

    // The strip's PlotBlock, with this window's drawing area.
    void PlotBlock(COLORREF colour) { m_strip.PlotBlock(colour, DrawWidth()); }

    // The period for columns opened from now on, rows × 1024, 0 to kLongestPeriod.
    void SetPeriod(int32_t nPeriod) { m_strip.SetPeriod(nPeriod); }

    // The strip's drift in this window's drawing area, pixels.
    int64_t GetDrift() { return m_strip.GetDrift(DrawWidth()); }

    // Moves the picture one pixel left and repaints it at once; returns whether it is now ahead
    // of the audio. The repaint covers only what changed since the picture last painted (see
    // picture_changes.cpp); while the window is minimised or not on the screen it paints nothing,
    // but the phase follows the same course as if it had, and the next paint is whole.
    BOOL ScrollStep();

    // The drawing area: the client area below the control bar.
    void GetDrawRect(LPRECT lpRect);

    // Commands the window does not handle go on to the application object.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    const platform::MessageMap* GetMessageMap() const override;

    // The strip this window shows, for callers that set it up or read it (the tests); a change
    // made here shows from the next paint on.
    CBeatStrip& Strip() { return m_strip; }
    // The control bar, for callers that look at its controls (the tests).
    CDialogBar& ControlBar() { return m_wndBar; }

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnPaint();
    void OnTimer(UINT_PTR nIDEvent);
    void PostNcDestroy() override;

    static const platform::MessageMap messageMap;
    static const platform::MessageEntry messageEntries[];

private:
    int32_t DrawWidth();
    // The painter's first step: brings the drift within a column width.
    void CorrectPhase();
    Picture CurrentPicture();
    // Reads the strip into m_stripRows, for a paint or a comparison.
    void ReadStrip();
    void PaintRects(CPaintDC& dc, const Picture& picture, const std::vector<CRect>& rects);

    // Destruction releases these in reverse order: font, bar, then the strip.
    CBeatStrip m_strip;
    CDialogBar m_wndBar;
    int32_t m_nBarHeight = 0;  // pixels; 0 until the bar exists
    CFont m_font;              // the readout's font

    CTimerClient* m_pTimerClient;  // null when no one takes the ticks
    // While m_bShownValid, every pixel of the drawing area outside the window's invalid region
    // shows m_shown drawn from the strip as it was then, except the strip's rows written since.
    Picture m_shown;
    bool m_bShownValid = false;
    bool m_bHiddenInvalid = false;  // the drawing area was invalidated while not shown
    std::vector<RECT> m_changed;    // what a step invalidates
    // Inside m_changed, the runs where m_shown differs from what the screen showed before the
    // step; valid from the step until the next paint.
    std::vector<RECT> m_damage;
    bool m_bDamageValid = false;
    // The last paint's platform kept the window's pixels: the next step's paint will likely write
    // only the damage, and the step measures its cost by that.
    bool m_bPaintKeepsPixels = false;
    std::vector<CRect> m_paintRects;              // what a paint writes, kept for the next
    ChangeScratch m_scratch;                      // kept, so that a step's comparison allocates nothing
    std::array<DWORD, kStripRows> m_stripRows{};  // the strip's rows as ReadStrip last found them, 0x00RRGGBB
    std::vector<SOLIDFILL> m_fills;               // a paint's batch of solid runs, kept for the next
    // The rest of a paint's lists, kept for the next.
    struct PaintScratch {
        struct ColumnCursor {
            RowBoundary row;
            const DWORD* pRows;  // the column's first strip row
            int32_t nRow;        // the row whose run the cursor is in, from −1 before the first
            size_t nOffset;      // the column's stretch in the rect's row of colours
            size_t nCount;
            size_t nNext;  // the next cursor whose run ends on the same pixel row
        };
        std::vector<Segment> columns;
        std::vector<ColumnCursor> cursors;
        std::vector<DWORD> line;
        std::vector<size_t> ends;  // per pixel row of a rect: the first cursor whose run ends there
    } m_paintScratch;
};

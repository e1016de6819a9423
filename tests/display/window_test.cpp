// The main window, its control bar, the about box, command routing and timers.
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iterator>

#include "display/about_dlg.h"
#include "display_fixture.h"
#include "platform/core/app_state.h"
#include "platform/dialog.h"
#include "platform/qt/widget_access.h"
#include "res/resource.h"

namespace {

QWidget* ControlOf(CBeatWnd& wnd, int nId) { return platform::qt::widgetOf(wnd.ControlBar().GetDlgItem(nId)); }

// Runs action on the modal dialog once its loop is running.
void WhenModal(std::function<void(QWidget*)> action) {
    // The zero timer cannot fire until an event loop runs, so WhenModal has to be called before
    // the call that opens the dialog and blocks. The action is copied into the timer's lambda, but
    // whatever the action captured by reference must outlive the dialog.
    QTimer::singleShot(0, [action]() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        action(dialog);
    });
}

// Searches nested children as well and returns the first button with exactly this text, or null if
// there is none.
QPushButton* ButtonNamed(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The pixels of du dialog units, with per the base units of the template's 8-point font.
struct DialogUnits {
    int x;
    int y;
    // Rounds du * x / 4 to the nearest pixel, halves upward. With x = 6, 213 units are 319.5
    // pixels: (2556 + 4) / 8 = 320.
    int ToX(int du) const { return (2 * du * x + 4) / 8; }
    // The same rounding for du * y / 8. With y = 13, 3 units are 4.875 pixels: (78 + 8) / 16 = 5.
    int ToY(int du) const { return (2 * du * y + 8) / 16; }
};

// Measures the font at run time, because the pixel size of an 8-point font depends on the screen
// and the installed fonts. Expected positions derived from it hold on any machine.
DialogUnits TemplateFontUnits() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    const int nLetters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width of the 52 letters, rounded to the nearest pixel by dividing in two stages.
    // A total of 338 gives 13, then (13 + 1) / 2 = 7 for an exact 6.5.
    return DialogUnits{(nLetters / 26 + 1) / 2, metrics.height()};
}

// What the message loop would be handed while pending events are delivered.
std::vector<platform::core::MessageClass> DeliverPending() {
    struct Recorder : QObject {
        std::vector<platform::core::MessageClass> classes;
        // A filter on the application object sees events before their receivers do. Returning
        // false passes them on, so recording does not change what is delivered.
        bool eventFilter(QObject* receiver, QEvent* event) override {
            if (const auto msg = platform::qt::classifyEvent(receiver, event))
                classes.push_back(msg->kind);
            return false;
        }
    } recorder;
    QCoreApplication::instance()->installEventFilter(&recorder);
    // Handling one event may post another, so a single pass could miss a paint that the first pass
    // caused.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&recorder);
    return recorder.classes;
}

}  // namespace

using MainWindow = BeatWndTest;
using ControlBar = BeatWndTest;
using AboutBox = BeatWndTest;

TEST_F(MainWindow, IsTheTitledResizableWindowWithTheIconAndNoMinimiseOrMaximiseBox) {
    m_pWnd = new CBeatWnd;
    ASSERT_TRUE(m_pWnd->CreateMainWindow());
    TestApp().m_pMainWnd = m_pWnd;
    EXPECT_EQ(static_cast<CBeatWnd*>(TestApp().m_pMainWnd), m_pWnd);
    QWidget* widget = Widget();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle(), "Metrovo");
    // The position is the frame's (the platform adds one), the size the window's own.
    EXPECT_EQ(widget->pos(), QPoint(10, 10));
    EXPECT_EQ(widget->size(), QSize(620, 200));
    // A window of fixed size would have equal minimum and maximum sizes.
    EXPECT_NE(widget->minimumSize(), widget->maximumSize());
    const Qt::WindowFlags flags = widget->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QList<QSize> sizes = widget->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

TEST_F(MainWindow, FirstPaintCoversTheWholeClientArea) {
    // Before the bar exists the drawing area is the whole client area; the empty strip is black.
    Open(300, 120, false);
    Repaint();
    // A grid of every seventh pixel is enough to find an unpainted area and includes the bottom
    // row, y = 119.
    const QImage shot = Shot();
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 300; x += 7)
            ASSERT_EQ(PixelAt(shot, x, y), RGB(0, 0, 0)) << x << ", " << y;
}

// The idle loop steps the picture with InvalidateRect and UpdateWindow on every pass; a paint
// message left behind would cost each pass another turn of the loop.
TEST_F(MainWindow, PaintsWhatIsInvalidOnlyUntilUpdateWindowHasPainted) {
    CBeatWnd& wnd = *Open(300, 120, false);
    // Drains the events left over from opening the window, so that the counts below come only from
    // the two invalidations.
    DeliverPending();
    const auto paints = [](const std::vector<platform::core::MessageClass>& classes) {
        return std::count(classes.begin(), classes.end(), platform::core::MessageClass::Paint);
    };
    wnd.InvalidateRect(nullptr, TRUE);
    wnd.UpdateWindow();
    // UpdateWindow paints before it returns and must use up the invalid area; nothing may be left
    // for the loop.
    EXPECT_EQ(paints(DeliverPending()), 0);
    // Left to the loop, the invalid area is painted on a later turn.
    FillStrip(wnd);
    // Moves the picture on by the full window width. The rightmost column then shows the filled
    // strip, where an empty strip would leave it black.
    wnd.Strip().SetPhase(int64_t{300} * kPixelPhase);
    wnd.InvalidateRect(nullptr, TRUE);
    EXPECT_GT(paints(DeliverPending()), 0);
    EXPECT_NE(PixelAt(Shot(), 299, 60), RGB(0, 0, 0));
}

TEST_F(MainWindow, ClosingDestroysTheWindowAndEndsTheLoop) {
    Open(620, 200, true);
    // QPointer turns null when the widget is destroyed, so it can be checked after the object has
    // gone.
    QPointer<QWidget> widget = Widget();
    widget->close();
    m_pWnd = nullptr;  // deleted itself after its window went

    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    int nExitCode = -1;
    EXPECT_TRUE(platform::core::takeQuit(&nExitCode));
    EXPECT_EQ(nExitCode, 0);
    // Widgets released with deleteLater wait for a DeferredDelete event, which plain event
    // processing may hold back. Sending that type explicitly completes the deletion here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

TEST_F(ControlBar, ControlsSitWhereTheTemplatePutsThemInDialogUnits) {
    CBeatWnd& wnd = *Open(620, 200, true);
    const DialogUnits du = TemplateFontUnits();
    struct Item {
        int nId;
        int x, y, cx, cy;
    };
    // Id, position and size, all in dialog units. 57664 is ID_APP_ABOUT, the "?" button.
    const Item items[] = {
        {1002, 20, 3, 40, 10},  {1003, 63, 3, 40, 10},   {1004, 106, 3, 44, 10},
        {1005, 153, 3, 44, 10}, {1006, 213, 0, 101, 15}, {57664, 1, 3, 13, 11},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.nId);
        QWidget* control = ControlOf(wnd, item.nId);
        ASSERT_NE(control, nullptr);
        // Position and size are converted separately, so each is rounded on its own and the right
        // edge is their sum.
        EXPECT_EQ(control->geometry(), QRect(du.ToX(item.x), du.ToY(item.y), du.ToX(item.cx), du.ToY(item.cy)));
        EXPECT_TRUE(control->isVisible());
    }
    // 16 dialog units high, placed once across the top, wider than any screen; a resize leaves it.
    const int nBarHeight = wnd.ControlBar().m_sizeDefault.cy;
    EXPECT_EQ(nBarHeight, du.ToY(16));
    EXPECT_EQ(wnd.ControlBar().m_sizeDefault.cx, du.ToX(492));
    QWidget* bar = platform::qt::widgetOf(&wnd.ControlBar());
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 10000, nBarHeight));
    EXPECT_TRUE(bar->isVisible());
    Resize(900, 300);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 10000, nBarHeight));
    // The drawing area starts directly below the bar and takes the rest of the 300 pixels, so the
    // picture never lies under the controls.
    CRect rect;
    wnd.GetDrawRect(rect);
    EXPECT_EQ(rect.top, nBarHeight);
    EXPECT_EQ(rect.Height(), 300 - nBarHeight);
}

// Sized down as far as it goes, the window still shows every control of the bar whole, and no
// more than that: the readout's right edge is the client area's.
TEST_F(ControlBar, WindowShrinksNoFurtherThanTheControls) {
    CBeatWnd& wnd = *Open(620, 200, true);
    const DialogUnits du = TemplateFontUnits();
    // Adds the two rounded values as the layout does. Converting the sum could be a pixel off:
    // with x = 6 the parts give 320 + 152 = 472, but ToX(314) gives 471.
    const QSize smallest(du.ToX(213) + du.ToX(101), du.ToY(16));
    for (const QSize asked : {QSize(500, 80), QSize(300, 120), QSize(1, 1)}) {
        SCOPED_TRACE(::testing::Message() << asked.width() << " x " << asked.height());
        Widget()->resize(asked);
        QCoreApplication::processEvents();
        // Each dimension is limited separately. If the smallest size were 472 x 26, asking for 300
        // x 120 would give 472 x 120, and 500 x 80 would be granted as asked.
        EXPECT_EQ(Widget()->size(), asked.expandedTo(smallest));
        for (int nId : {1002, 1003, 1004, 1005, 1006, 57664}) {
            QWidget* control = ControlOf(wnd, nId);
            ASSERT_NE(control, nullptr);
            // The controls are children of the bar, so their positions are mapped into window
            // coordinates before the comparison.
            const QRect shown(control->mapTo(Widget(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(Widget()->rect().contains(shown)) << "control " << nId << " cut";
        }
    }
    Resize(620, 200);
}

TEST_F(ControlBar, HoldsTheRangeButtonsTheReadoutAndTheAboutButton) {
    CBeatWnd& wnd = *Open(620, 200, true);
    const char* const ranges[] = {"50..100", "75..150", "100..200", "150..300"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = qobject_cast<QRadioButton*>(ControlOf(wnd, 1002 + i));
        ASSERT_NE(radio, nullptr) << 1002 + i;
        EXPECT_EQ(radio->text(), ranges[i]);
        EXPECT_FALSE(radio->focusPolicy() & Qt::TabFocus) << "range buttons are no tab stops";
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(radio);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible->text(QAccessible::Name), ranges[i]);
    }
    auto* readout = qobject_cast<QLineEdit*>(ControlOf(wnd, 1006));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->isReadOnly());
    EXPECT_FALSE(readout->hasFrame());
    EXPECT_TRUE(readout->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(readout->accessibleName(), "Tempo");
    // The readout font: cell height 25 and average glyph width 25 pixels, bold.
    const QFontMetrics metrics(readout->font());
    EXPECT_TRUE(readout->font().bold());
    // One pixel of tolerance, since font matching only approximates the requested cell height and
    // glyph width.
    EXPECT_NEAR(metrics.height(), 25, 1);
    EXPECT_NEAR(metrics.averageCharWidth(), 25, 1);

    // Written through the bar by control id and read back from the widget, which ties IDC_READOUT
    // to control 1006.
    wnd.ControlBar().SetDlgItemText(IDC_READOUT, "120.5");
    EXPECT_EQ(readout->text(), "120.5");
    // What a screen reader reads: the field named "Tempo" with the readout as its text.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(readout);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Tempo");
    ASSERT_NE(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->textInterface()->text(0, accessible->textInterface()->characterCount()), "120.5");
    EXPECT_LE(metrics.horizontalAdvance("120.5"), readout->width()) << "the readout fits its field";

    auto* about = qobject_cast<QPushButton*>(ControlOf(wnd, ID_APP_ABOUT));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), "?");
}

// A screen reader keeps the interfaces it was given; the toolkit drops them when their control
// goes, and a new control at the same address must not inherit a dead one.
TEST_F(ControlBar, DestroyedControlsLeaveNoAccessibleInterfaceBehind) {
    CBeatWnd& wnd = *Open(620, 200, true);
    // Keeps ids instead of pointers: an id can still be looked up after its interface is gone,
    // while a pointer would dangle.
    std::vector<QAccessible::Id> ids;
    for (int nId : {1002, 1003, 1004, 1005, 1006, static_cast<int>(ID_APP_ABOUT)}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(ControlOf(wnd, nId));
        ASSERT_NE(accessible, nullptr) << nId;
        ids.push_back(QAccessible::uniqueId(accessible));
    }
    wnd.DestroyWindow();
    // The controls must really be deleted before the lookup, so pending deferred deletions are
    // carried out first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QAccessible::Id id : ids)
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "interface " << id << " outlived its control";
}

TEST_F(ControlBar, DrawsItsBottomLineInTheButtonShadowColour) {
    CBeatWnd& wnd = *Open(620, 200, true);
    Repaint();
    QCoreApplication::processEvents();
    const QImage shot = Shot();
    const QPalette palette = platform::qt::widgetOf(&wnd.ControlBar())->palette();
    const int nBarHeight = wnd.ControlBar().m_sizeDefault.cy;
    const QRgb shadow = palette.color(QPalette::Dark).rgb();
    const QRgb face = palette.color(QPalette::Button).rgb();
    // If the palette used one colour for both, the checks below could not tell the line from the
    // bar's face.
    ASSERT_NE(shadow, face);
    // Across the whole width; right of the controls (they end at 314 dialog units) the face above it.
    for (int x : {0, 600, 619})
        EXPECT_EQ(PixelRgbAt(shot, x, nBarHeight - 1), shadow) << x;
    // Face one row above and picture one row below show that the line is exactly one pixel thick
    // and is the bar's last row.
    EXPECT_EQ(PixelRgbAt(shot, 600, nBarHeight - 2), face);
    EXPECT_EQ(PixelRgbAt(shot, 600, 0), face);
    EXPECT_EQ(PixelAt(shot, 600, nBarHeight), RGB(0, 0, 0)) << "the picture starts below the bar";
}

TEST_F(ControlBar, ExactlyOneRangeIsCheckedAtATime) {
    CBeatWnd& wnd = *Open(620, 200, true);
    CDialogBar& bar = wnd.ControlBar();
    // Zero means that no button in the range is checked, which is the state of a newly made bar.
    EXPECT_EQ(bar.GetCheckedRadioButton(1002, 1005), 0);
    // What start-up does.
    bar.CheckRadioButton(1002, 1005, 1003);
    EXPECT_EQ(bar.GetCheckedRadioButton(1002, 1005), 1003);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(ControlOf(wnd, 1003))->isChecked());

    // Counts on the widgets themselves, so a second checked button shows up even though
    // GetCheckedRadioButton returns just one id.
    auto checkedCount = [&]() {
        int n = 0;
        for (int nId = 1002; nId <= 1005; ++nId)
            n += qobject_cast<QRadioButton*>(ControlOf(wnd, nId))->isChecked() ? 1 : 0;
        return n;
    };
    // 1002 comes twice in a row because clicking the checked button must leave it checked, not
    // clear it.
    for (int nId : {1005, 1002, 1002, 1004, 1003}) {
        SCOPED_TRACE(nId);
        QTest::mouseClick(ControlOf(wnd, nId), Qt::LeftButton);
        EXPECT_EQ(checkedCount(), 1);
        EXPECT_EQ(bar.GetCheckedRadioButton(1002, 1005), nId);
    }
    bar.CheckRadioButton(1002, 1005, 1005);
    EXPECT_EQ(checkedCount(), 1);
    EXPECT_EQ(bar.GetCheckedRadioButton(1002, 1005), 1005);
    // The first checked in id order is the answer, also over a part of the group.
    EXPECT_EQ(bar.GetCheckedRadioButton(1002, 1004), 0);
}

TEST_F(ControlBar, CommandsGoFromTheBarThroughTheWindowToTheApplication) {
    CBeatWnd& wnd = *Open(620, 200, true);
    QTest::mouseClick(ControlOf(wnd, ID_APP_ABOUT), Qt::LeftButton);
    EXPECT_EQ(TestApp().m_nAboutCommands, 1);
    // Range clicks are notifications nobody handles.
    QTest::mouseClick(ControlOf(wnd, 1004), Qt::LeftButton);
    EXPECT_EQ(TestApp().m_nAboutCommands, 1);

    // Calls the routing directly to see its result: TRUE if a handler took the command, FALSE for
    // an id without one or for a code other than CN_COMMAND.
    EXPECT_TRUE(wnd.OnCmdMsg(ID_APP_ABOUT, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(TestApp().m_nAboutCommands, 2);
    EXPECT_FALSE(wnd.OnCmdMsg(1004, CN_COMMAND, nullptr, nullptr));
    EXPECT_FALSE(wnd.OnCmdMsg(ID_APP_ABOUT, 1, nullptr, nullptr)) << "a notification is no command";
    EXPECT_EQ(TestApp().m_nAboutCommands, 2);
}

TEST_F(AboutBox, QuestionMarkOpensItAndTheWindowStaysDisabledUntilItCloses) {
    CBeatWnd& wnd = *Open(620, 200, true);
    // Makes the application run the real dialog for the command, so the click further down does
    // not return until the box has closed.
    TestApp().m_bRunAbout = true;
    // The checks inside the lambda count only if it ran; this flag proves that it did.
    bool bSeen = false;
    WhenModal([&](QWidget* dialog) {
        bSeen = true;
        EXPECT_EQ(dialog->windowTitle(), "About Metrovo");
        QStringList texts;
        bool bIcon = false;
        // The icon is shown by a label too, so all labels are searched for a pixmap while their
        // texts are collected.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
            bIcon = bIcon || !label->pixmap().isNull();
        }
        EXPECT_TRUE(texts.contains("Metrovo Version 1.1a"));
        EXPECT_TRUE(texts.contains(QString::fromUtf8("Copyright \u00a9 2026\nThe Metrovo authors")));
        EXPECT_TRUE(texts.contains("metrovo.example.org"));
        EXPECT_TRUE(bIcon);
        EXPECT_FALSE(Widget()->isEnabled());
        // Only the main window has to be disabled: a Qt child counts as disabled when its parent
        // is.
        EXPECT_FALSE(ControlOf(wnd, 1002)->isEnabled()) << "the range buttons wait for the box to close";
        QPushButton* ok = ButtonNamed(dialog, "OK");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        // Ends the modal loop. The blocked mouse click then returns and the result can be checked.
        ok->click();
    });
    QTest::mouseClick(ControlOf(wnd, ID_APP_ABOUT), Qt::LeftButton);
    EXPECT_TRUE(bSeen);
    EXPECT_EQ(TestApp().m_nAboutResult, IDOK);
    EXPECT_TRUE(Widget()->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutBox, ClosesWithOkEnterEscapeOrTheCloseBox) {
    Open(620, 200, true);
    struct Case {
        const char* name;
        std::function<void(QWidget*)> close;
        INT_PTR nResult;
    };
    // The default button answers Enter, so it gives IDOK like a click on OK. Escape and the close
    // box both count as cancelling.
    const Case cases[] = {
        {"OK", [](QWidget* d) { ButtonNamed(d, "OK")->click(); }, IDOK},
        {"Enter", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); }, IDOK},
        {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](QWidget* d) { d->close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAboutDlg dlg;
        WhenModal(c.close);
        EXPECT_EQ(dlg.DoModal(), c.nResult);
        // The dialog object outlives its window, so its handle must be cleared once DoModal
        // returns.
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_TRUE(Widget()->isEnabled());
    }
}

namespace {

// A window that counts its timer ticks.
class CTickWnd : public CWnd {
public:
    // Dispatch starts from the map returned here; without this override WM_TIMER would be looked
    // up in CWnd's map and OnTimer would not be reached.
    const platform::MessageMap* GetMessageMap() const override { return &messageMap; }
    int m_nTicks = 0;
    UINT_PTR m_nLastId = 0;

protected:
    void OnTimer(UINT_PTR nIDEvent) {
        ++m_nTicks;
        m_nLastId = nIDEvent;
    }
    static const platform::MessageEntry messageEntries[];
    static const platform::MessageMap messageMap;
};

// Must be defined before messageMap. The class declares the array without a length, and std::size
// needs the length that this definition supplies.
const platform::MessageEntry CTickWnd::messageEntries[] = {platform::MapMessage(WM_TIMER, &CTickWnd::OnTimer)};
// The first member links to CWnd's map, where messages without an entry here are looked up.
const platform::MessageMap CTickWnd::messageMap{&CWnd::messageMap, messageEntries, std::size(messageEntries)};

}  // namespace

TEST_F(MainWindow, TimersTickAlsoWhileTheAboutBoxRuns) {
    Open(620, 200, true);
    CTickWnd ticker;
    ASSERT_TRUE(ticker.CreateEx(0, AfxRegisterWndClass(0), "ticker", 0, 0, 0, 10, 10, nullptr, 0));
    EXPECT_EQ(ticker.SetTimer(101, 5, nullptr), 101u);
    // qWaitFor runs the event loop while it waits, which lets the timer tick; it gives up after
    // ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticker.m_nTicks >= 2; }, 10000));
    EXPECT_EQ(ticker.m_nLastId, 101u);

    int nTicksInDialog = 0;
    // The modal loop has to deliver the ticks, so the check is made from inside it, by a second
    // timer that polls the count.
    WhenModal([&](QWidget* dialog) {
        const int nBefore = ticker.m_nTicks;
        auto* poll = new QTimer(dialog);
        // nBefore, dialog and poll are copied because they are locals of the outer lambda, which
        // has returned when the poll fires. ticker and nTicksInDialog belong to the test and
        // outlive the dialog, so references are enough.
        QObject::connect(poll, &QTimer::timeout, dialog, [&, nBefore, dialog, poll]() {
            // Two ticks beyond the count at opening: if three had come before, the box closes at
            // five.
            if (ticker.m_nTicks >= nBefore + 2) {
                nTicksInDialog = ticker.m_nTicks - nBefore;
                poll->stop();
                dialog->close();
            }
        });
        poll->start(1);
    });
    CAboutDlg dlg;
    // Closing the widget counts as cancelling, so IDCANCEL shows that the poll ended the dialog.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_GE(nTicksInDialog, 2);
}

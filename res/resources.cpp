// The program's resources: the control bar and about box templates, the title, the icon.
#include <iterator>

#include "icon_images.h"  // generated from res/icons
#include "platform/ctrl_bar.h"
#include "platform/dialog.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

using platform::ControlKind;
using platform::DialogItemTemplate;
using platform::DialogTemplate;

// Lays out the program's resources as constant tables that refer to one another by pointer and
// count. Dialog items feed the dialog templates, and dialogs, strings and icons are then gathered
// into one set that AppResources hands out. A table must therefore be defined before the one that
// names it. Nothing is allocated or filled in at run time.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;

// The control bar across the top of the main window. The radio buttons are no tab stops: the
// readout field is the bar's first.
constexpr DialogItemTemplate kControlBarItems[] = {
    {ControlKind::Button, kRadio | WS_GROUP, 20, 3, 40, 10, IDC_RANGE_50, kTempoRanges[0].pszLabel, 0, nullptr},
    {ControlKind::Button, kRadio, 63, 3, 40, 10, IDC_RANGE_75, kTempoRanges[1].pszLabel, 0, nullptr},
    {ControlKind::Button, kRadio, 106, 3, 44, 10, IDC_RANGE_100, kTempoRanges[2].pszLabel, 0, nullptr},
    {ControlKind::Button, kRadio, 153, 3, 44, 10, IDC_RANGE_150, kTempoRanges[3].pszLabel, 0, nullptr},
    {ControlKind::Edit, kChild | ES_READONLY | WS_TABSTOP, 213, 0, 101, 15, IDC_READOUT, "", 0, "Tempo"},
    {ControlKind::Button, kChild | BS_PUSHBUTTON | WS_TABSTOP, 1, 3, 13, 11, ID_APP_ABOUT, "?", 0, "About"},
};

// The static items share IDC_STATIC, so only OK can be told apart by its id. The icon item has no
// text and names its picture through IDR_MAINFRAME, which must stay an id listed in kIcons.
constexpr DialogItemTemplate kAboutItems[] = {
    {ControlKind::Static, kChild | SS_ICON, 10, 1, 20, 20, IDC_STATIC, "", IDR_MAINFRAME, "Metrovo icon"},
    {ControlKind::Static, kChild | SS_LEFT, 40, 31, 119, 8, IDC_STATIC, "Metrovo Version 1.1a", 0, nullptr},
    {ControlKind::Static, kChild | SS_LEFT, 40, 4, 87, 19, IDC_STATIC, "Copyright \u00a9 2026\nThe Metrovo authors", 0,
     nullptr},
    {ControlKind::Button, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 176, 6, 32, 14, IDOK, "OK", 0, nullptr},
    {ControlKind::Static, kChild | SS_LEFT, 40, 42, 103, 10, IDC_STATIC, "metrovo.example.org", 0, nullptr},
};

// Item counts come from std::size, so adding a control to an item array needs no change here.
constexpr DialogTemplate kDialogs[] = {
    {IDD_CONTROLBAR, WS_CHILD | DS_SETFONT, 0, 0, 492, 16, "", 8, kControlBarItems, std::size(kControlBarItems)},
    {IDD_ABOUTBOX, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 34, 22, 217, 55, "About Metrovo", 8,
     kAboutItems, std::size(kAboutItems)},
};

constexpr platform::StringResource kStrings[] = {
    {AFX_IDS_APP_TITLE, "Metrovo"},
};

constexpr platform::IconResource kIcons[] = {
    {IDR_MAINFRAME, kAppIconImages, std::size(kAppIconImages)},
};

// Each table is followed by its own count, and the pairs must stay in step.
constexpr platform::ModuleResources kResources{kDialogs, std::size(kDialogs), kStrings, std::size(kStrings),
                                               kIcons,   std::size(kIcons)};

}  // namespace

// The set has static storage, so the reference stays good for the whole run.
const platform::ModuleResources& AppResources() { return kResources; }

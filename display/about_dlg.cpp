// The about box runs on its template alone; the dialog's default OK and cancel close it.
#include "display/about_dlg.h"

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

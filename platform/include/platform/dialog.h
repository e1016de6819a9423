// Modal dialogs made from a dialog template.
#pragma once

#include "platform/wnd.h"

class CDialog : public CWnd {
public:
    // A dialog on template nIDTemplate, owned by the application's main window.
    explicit CDialog(UINT nIDTemplate);

    // Creates the dialog from its template, disables the owner, runs a modal loop (timers still
    // fire, the application's idle handler does not run) until EndDialog, then enables the owner
    // again, destroys the dialog and returns EndDialog's result; -1 if it could not be created.
    // The template must exist among the program's resources (asserted).
    // Enter presses the default button, Escape and the close box give IDCANCEL.
    virtual INT_PTR DoModal();

    // Ends the modal loop with nResult once the current message is done.
    void EndDialog(int nResult);

    const platform::MessageMap* GetMessageMap() const override;

protected:
    // Command IDOK: EndDialog(IDOK). Command IDCANCEL: EndDialog(IDCANCEL).
    virtual void OnOK();
    virtual void OnCancel();

    static const platform::MessageMap messageMap;
    static const platform::MessageEntry messageEntries[];

    UINT m_nIDTemplate;
    int m_nModalResult = -1;
    bool m_bEnded = false;
};

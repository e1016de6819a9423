// Reads every message box as it is shown and presses its OK button (or cancels it), from inside
// the box's own modal loop, so a test can run code that shows one and check what it said.
#pragma once

#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

struct ShownBox {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner;
    bool bOwnerVisible;
    bool bOwnerHasBar;  // the readout field of the control bar sits in the owner
};

class BoxReader {
public:
    BoxReader();
    const std::vector<ShownBox>& Boxes() const { return m_boxes; }

private:
    void Poll();
    QTimer m_timer;
    std::vector<ShownBox> m_boxes;
};

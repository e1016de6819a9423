/*
 * Polls from a zero-interval timer, which Qt also fires inside a message box's nested event loop;
 * there it records the box and then closes it, so the code that showed it can continue.
 */
#include "tests/support/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

BoxReader::BoxReader() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(0);
}

void BoxReader::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    QWidget* owner = box->parentWidget();
    // Recorded before the click, since closing may end the box's life.
    m_boxes.push_back({box->text().toStdString(), box->windowTitle().toStdString(), box->icon(), box->standardButtons(),
                       owner, owner != nullptr && owner->isVisible(),
                       owner != nullptr && owner->findChild<QLineEdit*>() != nullptr});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

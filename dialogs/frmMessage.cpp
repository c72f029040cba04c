#include "dialogs/frmMessage.h"

#include <QAccessible>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

// The resource sits in a static library; naming it here keeps the linker from dropping it.
static void initDialogResources() {
    Q_INIT_RESOURCE(dialogs);
}

frmMessage::frmMessage(std::function<void()> openSite, QWidget* parent)
    : TavloDialog(FormLayout::kMessage, parent), m_openSite(std::move(openSite)) {
    initDialogResources();
    setWindowFlag(Qt::WindowStaysOnTopHint);

    control<QLabel>(u"Image1")->setPixmap(QPixmap(QStringLiteral(":/dialogs/tavlo_logo.png")));
    // What a screen reader reads out with the alert, after the window's name.
    setAccessibleDescription(control<QLabel>(u"lblMessage")->text());

    auto* cmdOpen = control<QPushButton>(u"cmdOpen");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
    setDefaultButton(cmdOpen);
    setCancelButton(cmdClose);
    connect(cmdOpen, &QPushButton::clicked, this, &frmMessage::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMessage::cmdClose_Click);
    setTabOrder(cmdOpen, cmdClose);
    setFirstFocus(cmdOpen);
}

void frmMessage::cmdOpen_Click() {
    if (m_opening)
        return;
    m_opening = true;
    if (m_openSite)
        m_openSite();
    m_opening = false;
    accept();
}

void frmMessage::cmdClose_Click() {
    if (m_opening)
        return;
    QDialog::reject();
}

void frmMessage::showEvent(QShowEvent* event) {
    TavloDialog::showEvent(event);
    // The notice comes up without the keyboard, so a screen reader would never move to it by
    // itself: the alert has it read out wherever the user is.
    QAccessibleEvent alert(this, QAccessible::Alert);
    if (alertObserver())
        alertObserver()(alert);
    QAccessible::updateAccessibility(&alert);
}

std::function<void(QAccessibleEvent&)>& frmMessage::alertObserver() {
    static std::function<void(QAccessibleEvent&)> observer;
    return observer;
}

void frmMessage::setAlertObserverForTesting(std::function<void(QAccessibleEvent&)> observer) {
    alertObserver() = std::move(observer);
}

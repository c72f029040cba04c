#include "dialogs/MessageBoxes.h"

#include "dialogs/DialogFinished.h"

#include <QMessageBox>

#include <memory>

namespace MessageBoxes {

namespace {
Observer& observer() {
    static Observer current;
    return current;
}

QMessageBox::Icon toQt(Icon icon) {
    switch (icon) {
        case Icon::Exclamation:
            return QMessageBox::Warning;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

std::unique_ptr<QMessageBox> makeBox(const QString& text, Icon icon) {
    auto box = std::make_unique<QMessageBox>(toQt(icon), QStringLiteral("TavloMonitor"), text,
                                             QMessageBox::Ok);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}
}  // namespace

void ShowAndWait(const QString& text, Icon icon) {
    if (observer()) {
        observer()(text, icon);
        return;
    }
    makeBox(text, icon)->exec();
}

void ShowOver(QWidget* dialog, const QString& text, Icon icon) {
    if (observer()) {
        observer()(text, icon);
        return;
    }
    QMessageBox* const box = makeBox(text, icon).release();
    box->setParent(dialog, box->windowFlags());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

Task<void> Shown(QString text, Icon icon) {
    if (observer()) {
        observer()(text, icon);
        co_return;
    }
    const std::unique_ptr<QMessageBox> box = makeBox(text, icon);
    // Not open(): that makes a box without a parent modal to nothing.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    co_await DialogFinished(box.get());
}

void setObserverForTesting(Observer next) {
    observer() = std::move(next);
}

}  // namespace MessageBoxes

Task<void> MessageBoxHost::showMessage(QString text, Icon icon) {
    return MessageBoxes::Shown(std::move(text), icon);
}

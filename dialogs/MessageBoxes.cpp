#include "dialogs/MessageBoxes.h"

#include <QMessageBox>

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
}  // namespace

void Show(const QString& text, Icon icon) {
    if (observer()) {
        observer()(text, icon);
        return;
    }
    QMessageBox box(toQt(icon), QStringLiteral("TavloMonitor"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void setObserverForTesting(Observer next) {
    observer() = std::move(next);
}

}  // namespace MessageBoxes

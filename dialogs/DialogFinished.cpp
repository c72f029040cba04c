#include "dialogs/DialogFinished.h"

#include <QDialog>
#include <QPointer>

namespace {
// The dialog's two ways of being done, opening the gate; cut when the wait goes, however it goes.
class Watch {
  public:
    Watch(QDialog* dialog, Gate& done) {
        const auto open = [&done] { done.openOne(); };
        m_finished = QObject::connect(dialog, &QDialog::finished, open);
        m_destroyed = QObject::connect(dialog, &QObject::destroyed, open);
    }
    ~Watch() {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

  private:
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
};
}  // namespace

Task<void> DialogFinished(QDialog* dialog) {
    const QPointer<QDialog> watched(dialog);
    if (!watched || !watched->isVisible())
        co_return;
    Gate done;
    const Watch watch(dialog, done);
    co_await done.wait();
}

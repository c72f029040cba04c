#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal dialog of that kind from inside its event loop, once it is shown;
// gives up after about five seconds.
template <typename Dialog>
void whenDialogOpens(std::function<void(QWidget*)> answer) {
    auto attempt = std::make_shared<std::function<void(int)>>();
    // Only the pending timer holds the attempt: one that held itself would never be freed.
    *attempt = [answer, self = std::weak_ptr(attempt)](int triesLeft) {
        if (auto* modal = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            answer(modal);
            return;
        }
        if (triesLeft > 0)
            QTimer::singleShot(20,
                               [attempt = self.lock(), triesLeft] { (*attempt)(triesLeft - 1); });
    };
    QTimer::singleShot(0, [attempt] { (*attempt)(250); });
}

#pragma once
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Drives a modal dialog as a user would: the steps run once exec() has shown it, and keys go to
// whichever control has the focus.
namespace DialogDriver {

// exec() returns this when the steps left the dialog open and the driver had to end it.
inline constexpr int kLeftOpen = 99;

// Runs steps inside exec(), and ends a dialog the steps left open, so a failing case cannot hang
// the run. Returns exec()'s result.
inline int execDriven(QDialog& dialog, const std::function<void()>& steps) {
    QTimer::singleShot(0, &dialog, [&dialog, steps] {
        steps();
        if (dialog.isVisible())
            dialog.done(kLeftOpen);
    });
    return dialog.exec();
}

// For a dialog that code under test creates and shows itself: while this object lives, it waits
// (bounded, about five seconds) for a visible window of type T, runs steps on it once, and ends
// it if the steps left it open.
template <typename T>
class WhenShown {
  public:
    explicit WhenShown(std::function<void(T&)> steps) : m_steps(std::move(steps)) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
        m_timer.start(10);
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    bool ran() const { return m_ran; }

  private:
    void poll() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            T* dialog = qobject_cast<T*>(window);
            if (!dialog || !dialog->isVisible())
                continue;
            m_timer.stop();
            m_ran = true;
            m_steps(*dialog);
            if (dialog->isVisible())
                dialog->done(kLeftOpen);
            return;
        }
        if (++m_tries > 500)
            m_timer.stop();
    }

    std::function<void(T&)> m_steps;
    QTimer m_timer;
    int m_tries = 0;
    bool m_ran = false;
};

inline QWidget* focused(QWidget* window) {
    QWidget* widget = window->focusWidget();
    return widget ? widget : window;
}

inline void press(QWidget* window, Qt::Key key) {
    QTest::keyClick(focused(window), key);
}
// Any text, Japanese included: each character arrives as one key press carrying that text.
inline void type(QWidget* window, const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f)
            QTest::keyClick(focused(window), char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, focused(window), Qt::Key_unknown, QString(ch),
                                Qt::NoModifier);
    }
}

}  // namespace DialogDriver

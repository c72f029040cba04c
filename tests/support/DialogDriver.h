#pragma once
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <source_location>

// Drives dialogs as a user would: keys go to whichever control has the focus, and every wait for
// a dialog is bounded, so a case whose dialog does not come, or comes unanswered, fails with a
// message instead of hanging the run.
namespace DialogDriver {

// exec() returns this when the steps left the dialog open and the driver had to end it.
inline constexpr int kLeftOpen = 99;
// How long a dialog that code under test opens may take to come.
inline constexpr int kOpensWithinMilliseconds = 20000;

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

// The ways a user ends a dialog.
enum class Finish {
    Enter,         // Return, on whatever has the focus
    KeypadEnter,   // the keypad's Enter
    ClickConfirm,  // a click on the dialog's confirming button (its name is given to finish())
    Escape,
    ClickClose,  // a click on 閉じる (cmdClose)
    CloseWindow  // the window's own close
};

inline void finish(QDialog& dialog, Finish how, const char* confirmButton = "cmdOK") {
    const auto click = [&dialog](const char* name) {
        auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    switch (how) {
        case Finish::Enter:
            press(&dialog, Qt::Key_Return);
            break;
        case Finish::KeypadEnter:
            press(&dialog, Qt::Key_Enter);
            break;
        case Finish::ClickConfirm:
            click(confirmButton);
            break;
        case Finish::Escape:
            press(&dialog, Qt::Key_Escape);
            break;
        case Finish::ClickClose:
            click("cmdClose");
            break;
        case Finish::CloseWindow:
            dialog.close();
            break;
    }
}

// Ends a dialog the steps left open, so that its exec() returns.
inline void endIfOpen(QWidget* window) {
    if (!window || !window->isVisible())
        return;
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->done(kLeftOpen);
    else
        window->close();
}

// For a dialog the test shows itself: runs the steps inside exec(), and ends the dialog if they
// left it open. Returns exec()'s result.
inline int execDriven(QDialog& dialog, const std::function<void()>& steps) {
    QTimer::singleShot(0, &dialog, [&dialog, steps] {
        steps();
        endIfOpen(&dialog);
    });
    return dialog.exec();
}

// The first shown window of type T, if any.
template <typename T>
T* shownWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (T* dialog = qobject_cast<T*>(window); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

enum class Expect {
    Opens,    // the dialog must open within kOpensWithinMilliseconds
    MayOpen,  // the case may or may not open it
};

// For a dialog that code under test creates and shows: while this object lives it watches for a
// shown window of type T, runs the steps on the first one, and ends it if they left it open. A
// dialog that is expected and does not come within the wait, or not before this object ends,
// fails the test with a message naming it; after such a wait, a dialog that comes late, or a
// modal one of another kind that came instead, is ended unanswered, so the case ends.
template <typename T>
class WhenOpens {
  public:
    explicit WhenOpens(std::function<void(T&)> steps, Expect expect = Expect::Opens,
                       std::source_location where = std::source_location::current())
        : m_steps(std::move(steps)), m_expect(expect), m_where(where) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
        m_timer.start(10);
    }
    ~WhenOpens() {
        m_timer.stop();
        if (!m_ran && m_expect == Expect::Opens && !m_failed)
            fail("did not open");
    }
    WhenOpens(const WhenOpens&) = delete;
    WhenOpens& operator=(const WhenOpens&) = delete;

    bool ran() const { return m_ran; }

  private:
    void poll() {
        T* dialog = shownWindow<T>();
        if (m_failed) {
            // The case has failed already: a dialog that comes now, this one or another that came
            // instead, waits for nobody.
            endIfOpen(dialog ? dialog : QApplication::activeModalWidget());
            return;
        }
        if (dialog) {
            QPointer<T> guard(dialog);
            m_timer.stop();
            m_ran = true;
            m_steps(*dialog);
            endIfOpen(guard.data());
            return;
        }
        if (m_expect == Expect::Opens && m_deadline.hasExpired())
            fail(QByteArray("did not open within ") +
                 QByteArray::number(kOpensWithinMilliseconds / 1000) + " s");
    }

    void fail(const QByteArray& what) {
        m_failed = true;
        const QByteArray message =
            QByteArray("the dialog ") + T::staticMetaObject.className() + ' ' + what;
        QTest::qFail(message.constData(), m_where.file_name(), int(m_where.line()));
    }

    std::function<void(T&)> m_steps;
    Expect m_expect;
    std::source_location m_where;
    QDeadlineTimer m_deadline{kOpensWithinMilliseconds};
    QTimer m_timer;
    bool m_ran = false;
    bool m_failed = false;
};

// While this object lives, a shown window of type T fails the test at once and is ended, so a
// case that must not ask cannot hang in the dialog it should not have opened. It also looks when
// it ends, for one shown without a loop of its own.
template <typename T>
class NeverOpens {
  public:
    explicit NeverOpens(std::source_location where = std::source_location::current())
        : m_where(where) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
        m_timer.start(10);
    }
    ~NeverOpens() { poll(); }
    NeverOpens(const NeverOpens&) = delete;
    NeverOpens& operator=(const NeverOpens&) = delete;

    bool seen() const { return m_seen; }

  private:
    void poll() {
        T* dialog = shownWindow<T>();
        if (!dialog)
            return;
        if (!m_seen) {
            m_seen = true;
            const QByteArray message =
                QByteArray("the dialog ") + T::staticMetaObject.className() + " opened";
            QTest::qFail(message.constData(), m_where.file_name(), int(m_where.line()));
        }
        endIfOpen(dialog);
    }

    std::source_location m_where;
    QTimer m_timer;
    bool m_seen = false;
};

}  // namespace DialogDriver

Q_DECLARE_METATYPE(DialogDriver::Finish)

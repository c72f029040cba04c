#pragma once
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

// Where each new visible browser window goes: a little down and to the right of the last one of
// ours still open, as browsers cascade their own new windows, and always within the work area
// (the screen less its panels). A window that would cross the work area's right or bottom edge
// starts the cascade again at its top-left corner.
class WindowCascade {
  public:
    // The work area as it is now (the screen may change while the program runs); an empty
    // rectangle when none is known, and then Chromium places its windows itself.
    using WorkArea = std::function<QRect()>;
    explicit WindowCascade(WorkArea workArea);

    // How far each window lies below and to the right of the one before it: a title bar's height.
    static constexpr int kStep = 32;

    // The bounds of the next window; empty when there is no work area.
    QRect next();
    // The window just given those bounds is Chromium's process pid with that profile folder; it
    // counts as open while that process runs with it.
    void opened(const QRect& bounds, qint64 pid, const QString& profileFolder);

    // The bounds of a window after last (a null rectangle: the first) within the work area.
    static QRect after(const QRect& workArea, const QRect& last);

  private:
    struct Placed {
        QRect bounds;
        qint64 pid;
        QString profileFolder;
    };
    static bool stillOpen(const Placed& window);

    WorkArea m_workArea;
    QList<Placed> m_placed;
};

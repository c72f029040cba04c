#include "chromium/WindowCascade.h"

#include <QFile>

namespace {
// A window as large as a browser opens one: most of the work area, with room left to cascade.
constexpr int kMaxWidth = 1280;
constexpr int kMaxHeight = 960;
}  // namespace

WindowCascade::WindowCascade(WorkArea workArea) : m_workArea(std::move(workArea)) {}

QRect WindowCascade::after(const QRect& workArea, const QRect& last) {
    if (!workArea.isValid())
        return {};
    const QSize size(qMin(kMaxWidth, workArea.width() * 3 / 4),
                     qMin(kMaxHeight, workArea.height() * 3 / 4));
    QRect bounds(workArea.topLeft(), size);
    if (last.isNull())
        return bounds;
    bounds.moveTopLeft(last.topLeft() + QPoint(kStep, kStep));
    // A window that the work area no longer holds (it ran off the edge, or the screen changed)
    // starts the cascade again.
    if (!workArea.contains(bounds))
        bounds.moveTopLeft(workArea.topLeft());
    return bounds;
}

QRect WindowCascade::next() {
    const QRect workArea = m_workArea ? m_workArea() : QRect();
    m_placed.removeIf([](const Placed& window) { return !stillOpen(window); });
    return after(workArea, m_placed.isEmpty() ? QRect() : m_placed.last().bounds);
}

void WindowCascade::opened(const QRect& bounds, qint64 pid, const QString& profileFolder) {
    if (bounds.isValid() && pid > 0)
        m_placed.append({bounds, pid, profileFolder});
}

bool WindowCascade::stillOpen(const Placed& window) {
    // Chromium ends when its last window is closed. Its command line names the profile, so a
    // process number given to another program since does not count (a zombie's is empty).
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(window.pid));
    return commandLine.open(QIODevice::ReadOnly) &&
           commandLine.readAll().contains(
               QFile::encodeName(QStringLiteral("--user-data-dir=") + window.profileFolder));
}

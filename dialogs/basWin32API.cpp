#include "dialogs/basWin32API.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace basWin32API {

void MoveToBottomRight(QWidget* form) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!form || !screen)
        return;
    const QRect available = screen->availableGeometry();
    std::optional<QRect> workArea;
    if (!available.isEmpty())
        workArea = available;
    MoveToBottomRight(form, workArea, screen->geometry());
}

void MoveToBottomRight(QWidget* form, std::optional<QRect> workArea, QRect screen) {
    if (!form)
        return;
    const QRect corner = workArea.value_or(screen);
    // Right and bottom edges as the first pixel past the area, so the window ends inside it.
    const int right = corner.x() + corner.width();
    const int bottom = corner.y() + corner.height();
    const QSize outer = form->frameGeometry().size();
    // Top first, then Left, as the window has always been placed.
    form->move(form->pos().x(), bottom - outer.height());
    form->move(right - outer.width(), form->pos().y());
}

void SetTopMost(QWidget* window) {
    if (!window)
        return;
    const Qt::WindowFlags flags = window->windowFlags() | Qt::WindowStaysOnTopHint;
    // setWindowFlags() would hide the window (and so end a modal show); this changes the flag
    // alone and tells the window system when the window already exists there.
    window->overrideWindowFlags(flags);
    if (QWindow* handle = window->windowHandle())
        handle->setFlags(flags);
}

}  // namespace basWin32API

#pragma once
#include <QRect>

#include <optional>

class QWidget;

// The window placement the notice needs: the bottom-right corner of the usable desktop, and a
// place above every window that is not itself kept on top.
namespace basWin32API {

// Moves the window so that its outer bottom-right corner meets the bottom-right corner of the
// primary screen's work area (the screen less panels and taskbars). Without a screen the window
// stays where it is.
void MoveToBottomRight(QWidget* form);
// The same against a given work area; without one, against the whole screen.
void MoveToBottomRight(QWidget* form, std::optional<QRect> workArea, QRect screen);

// Keeps the window above ordinary windows; it keeps its place, size and visibility.
void SetTopMost(QWidget* window);

}  // namespace basWin32API

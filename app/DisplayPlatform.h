#pragma once
#include <QByteArray>
#include <QString>

// Which of Qt's platforms the program asks for. A Wayland client can neither place its own
// windows nor keep them above others, so on Qt's Wayland platform the notice would not stand at
// the bottom-right on top. In a Wayland session that also offers an X server (XWayland, DISPLAY
// set) the program therefore runs on Qt's xcb platform, unless the user chose a platform.
namespace DisplayPlatform {

struct Environment {
    QByteArray qtQpaPlatform;   // QT_QPA_PLATFORM
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY
    QByteArray sessionType;     // XDG_SESSION_TYPE
    QByteArray display;         // DISPLAY
};

struct Choice {
    QByteArray platform;  // for QT_QPA_PLATFORM before the application is made; empty: as it is
    QString warning;      // for stderr and the log; empty when the notice can be placed
};

Choice choose(const Environment& environment);
Environment current();

}  // namespace DisplayPlatform

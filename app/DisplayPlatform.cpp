#include "app/DisplayPlatform.h"

namespace DisplayPlatform {

namespace {
const QString kCannotPlace = QStringLiteral(
    "the new-article notice cannot be placed at the bottom-right of the screen nor kept above "
    "other windows");
}

Choice choose(const Environment& environment) {
    Choice choice;
    if (!environment.qtQpaPlatform.isEmpty()) {
        // The user's choice stands, but a Wayland one is told what it costs.
        if (environment.qtQpaPlatform.startsWith("wayland"))
            choice.warning =
                QStringLiteral("QT_QPA_PLATFORM=%1 asks for Wayland: %2.")
                    .arg(QString::fromLocal8Bit(environment.qtQpaPlatform), kCannotPlace);
        return choice;
    }
    // Qt itself goes to Wayland when either of these says the session is one.
    const bool wayland =
        !environment.waylandDisplay.isEmpty() || environment.sessionType.toLower() == "wayland";
    if (!wayland)
        return choice;
    if (!environment.display.isEmpty()) {
        choice.platform = "xcb";
        return choice;
    }
    choice.warning =
        QStringLiteral("this Wayland session offers no X server (XWayland, DISPLAY): %1.")
            .arg(kCannotPlace);
    return choice;
}

Environment current() {
    return Environment{qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"),
                       qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY")};
}

}  // namespace DisplayPlatform

#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace basTasktray {

// The program's one icon in the system tray: the tip "Tavlo+Monitor" with a second line that says
// how monitoring goes, the popup menu when the right button is pressed, and the left double-click.
// A single left click does nothing on an XEmbed tray; a StatusNotifierItem tray sends one
// activation per click and never a double-click, so there the activation counts as one.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(QMenu* menu, QObject* parent = nullptr);

    static QString tip();
    // The icon's normal form while monitoring works, its greyed form with a mark while it does
    // not; the tip's second line says why.
    void showState(bool working, const QString& line);
    bool showsWorking() const { return m_working; }
    // Whether a tray activation of that kind is the favourite page command.
    static bool opensFavourite(QSystemTrayIcon::ActivationReason reason, bool statusNotifierTray);
    // Whether the session's tray is a StatusNotifierItem host (on D-Bus), which Qt then uses:
    // asked of the bus once the icon is made, and followed as the host comes and goes, so that
    // no click waits for the bus.
    bool statusNotifierTray() const { return m_statusNotifierTray; }
    // One activation of the tray, as the tray host sent it: emits favouriteAsked when it opens the
    // favourite page (a double-click; on a StatusNotifierItem tray, one click). A
    // StatusNotifierItem tray sends each click of a double-click as an activation of its own:
    // those within the desktop's double-click interval of the last one that opened are one.
    void activate(QSystemTrayIcon::ActivationReason reason, bool statusNotifierTray);
    void add();
    void remove();
    bool isAdded() const;
    QSystemTrayIcon& icon() { return m_icon; }

  signals:
    // The user asked for the favourite page from the icon itself.
    void favouriteAsked();

  private:
    QSystemTrayIcon m_icon;
    QIcon m_normal;
    QIcon m_troubled;
    void followStatusNotifierTray();

    bool m_working = true;
    QElapsedTimer m_lastOpening;
    bool m_statusNotifierTray = false;
    bool m_statusNotifierTrayChanged = false;  // the watcher has spoken: its word holds
};

}  // namespace basTasktray

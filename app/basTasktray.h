#pragma once
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace basTasktray {

// The program's one icon in the system tray: the tip "Tavlo+Monitor", the popup menu when the
// right button is pressed, and the left double-click. A single left click does nothing.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(QMenu* menu, QObject* parent = nullptr);

    static QString tip();
    void add();
    void remove();
    bool isAdded() const;
    QSystemTrayIcon& icon() { return m_icon; }

  signals:
    void doubleClicked();

  private:
    QSystemTrayIcon m_icon;
};

}  // namespace basTasktray

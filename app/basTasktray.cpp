#include "app/basTasktray.h"

#include <QIcon>
#include <QMenu>

// The icon is compiled into the core library, which a static link would otherwise drop.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

namespace basTasktray {

TrayIcon::TrayIcon(QMenu* menu, QObject* parent) : QObject(parent) {
    initResources();
    m_icon.setObjectName(QStringLiteral("nidTray"));
    m_icon.setIcon(QIcon(QStringLiteral(":/app/tray-icon.png")));
    m_icon.setToolTip(tip());
    // The tray host opens the context menu as the right button goes down, as users expect.
    m_icon.setContextMenu(menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::DoubleClick)
                    emit doubleClicked();
            });
}

QString TrayIcon::tip() {
    return QStringLiteral("Tavlo+Monitor");
}

void TrayIcon::add() {
    m_icon.show();
}

void TrayIcon::remove() {
    m_icon.hide();
}

bool TrayIcon::isAdded() const {
    return m_icon.isVisible();
}

}  // namespace basTasktray

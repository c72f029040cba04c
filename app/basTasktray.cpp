#include "app/basTasktray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QStyleHints>

// The icon is compiled into the core library, which a static link would otherwise drop.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

namespace basTasktray {

TrayIcon::TrayIcon(QMenu* menu, QObject* parent) : QObject(parent) {
    initResources();
    m_icon.setObjectName(QStringLiteral("nidTray"));
    m_normal = QIcon(QStringLiteral(":/app/tray-icon.png"));
    // The same design, greyed, with a small mark: what a glance at the panel must tell.
    QPixmap troubled = m_normal.pixmap(QSize(64, 64), QIcon::Disabled);
    {
        QPainter painter(&troubled);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF mark(34, 34, 28, 28);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(QColor(0xE0, 0x60, 0x10));
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(48, 40), QPointF(48, 50));
        painter.drawPoint(QPointF(48, 56));
    }
    m_troubled = QIcon(troubled);
    m_icon.setIcon(m_normal);
    m_icon.setToolTip(tip());
    // The tray host opens the context menu as the right button goes down, as users expect.
    m_icon.setContextMenu(menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { activate(r, m_statusNotifierTray); });
    followStatusNotifierTray();
}

void TrayIcon::followStatusNotifierTray() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* changes =
        new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(changes, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                m_statusNotifierTrayChanged = true;
                m_statusNotifierTray = !newOwner.isEmpty();
            });
    // Asked once, without waiting for the answer; what changes later the watcher hears.
    auto* asked = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), watcher), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<bool> reply = *call;
        if (!reply.isError() && !m_statusNotifierTrayChanged)
            m_statusNotifierTray = reply.value();
        call->deleteLater();
    });
}

void TrayIcon::showState(bool working, const QString& line) {
    if (working != m_working || m_icon.icon().isNull()) {
        m_working = working;
        m_icon.setIcon(working ? m_normal : m_troubled);
    }
    m_icon.setToolTip(line.isEmpty() ? tip() : tip() + QLatin1Char('\n') + line);
}

bool TrayIcon::opensFavourite(QSystemTrayIcon::ActivationReason reason, bool statusNotifierTray) {
    if (reason == QSystemTrayIcon::DoubleClick)
        return true;
    return statusNotifierTray && reason == QSystemTrayIcon::Trigger;
}

void TrayIcon::activate(QSystemTrayIcon::ActivationReason reason, bool statusNotifierTray) {
    if (!opensFavourite(reason, statusNotifierTray))
        return;
    if (statusNotifierTray && reason == QSystemTrayIcon::Trigger && m_lastOpening.isValid() &&
        m_lastOpening.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
        return;
    m_lastOpening.start();
    emit favouriteAsked();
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

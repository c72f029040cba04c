#include "app/Main.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/ShutdownRequests.h"
#include "app/frmMain.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace basMain {

namespace {
QString readSetting(const char* key, const char* section) {
    return inifileModule::GetIniString(QString::fromLatin1(key), QString::fromLatin1(section),
                                       QString(), SettingsFilePath());
}

// A window that only owns the tray must never be seen: it goes beyond the screen's bottom-right
// corner, is shown once so that it exists, and is hidden at once.
void placeOutOfSight(QWidget& window) {
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    window.move(screen.x() + screen.width(), screen.y() + screen.height());
    window.show();
    window.hide();
}
}  // namespace

std::unique_ptr<frmMain> Main(const ServiceAddress& service, BrowserFactory& browsers) {
    // Closing a dialog or a message box must never end a program that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    CurrentSettings.setMailAddress(readSetting("address", "mail"));
    CurrentSettings.setPassword(inifileModule::GetIniPassword(
        QStringLiteral("pwd"), QStringLiteral("mail"), QString(), SettingsFilePath()));

    if (CurrentSettings.MailAddress().isEmpty()) {
        QString mailAddress;
        QString password;
        {
            frmLogin login;
            login.exec();
            mailAddress = login.MailAddress();
            password = login.Password();
        }
        CurrentSettings.setMailAddress(mailAddress);
        CurrentSettings.setPassword(password);
        if (mailAddress.isEmpty())
            return nullptr;
        inifileModule::WriteIniString(mailAddress, QStringLiteral("address"),
                                      QStringLiteral("mail"), SettingsFilePath());
        inifileModule::WriteIniPassword(password, QStringLiteral("pwd"), QStringLiteral("mail"),
                                        SettingsFilePath());
    }

    CurrentSettings.setFavoriteURL(readSetting("favorite", "url"));
    CurrentSettings.setStartRange(readSetting("start", "range"));
    CurrentSettings.setEndRange(readSetting("end", "range"));

    auto host = std::make_unique<frmMain>(service, browsers);
    if (!host->Load())
        return nullptr;
    placeOutOfSight(*host);

    // Logout, shutdown and a terminal's Ctrl+C end the program through its unload, so the
    // hidden browser and the icon go with it.
    auto* requests = new ShutdownRequests(host.get());
    QObject::connect(requests, &ShutdownRequests::requested, host.get(), &frmMain::Unload);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, host.get(), &frmMain::Unload);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, host.get(), &frmMain::Unload);
    return host;
}

}  // namespace basMain

#include "app/Main.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/ShutdownRequests.h"
#include "app/frmMain.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace basMain {

namespace {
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

// The stored credentials become the current ones.
void loadCredentials(const SettingsFile& settings) {
    const SettingsFile::Credentials stored = settings.loadCredentials();
    CurrentSettings.setMailAddress(stored.mailAddress);
    CurrentSettings.setPassword(stored.password);
}

// The first run's credentials dialog. False when it was left without a mail address (or the end
// was asked for meanwhile): the program then ends, and asks again at the next start.
bool askFirstCredentials(const SettingsFile& settings, const bool& endRequested) {
    QString mailAddress;
    QString password;
    {
        frmLogin login;
        login.exec();
        mailAddress = login.MailAddress();
        password = login.Password();
    }
    if (endRequested)
        mailAddress.clear();
    CurrentSettings.setMailAddress(mailAddress);
    CurrentSettings.setPassword(password);
    if (mailAddress.isEmpty()) {
        // Ending without a word looks like a crash to someone who closed the dialog; an end that
        // the session or --quit asked for is not that user's choice, and not said so.
        if (!endRequested)
            EventLog::Write(QStringLiteral(
                "the login dialog was closed without a mail address: TavloMonitor ends and asks "
                "again at the next start."));
        return false;
    }
    if (!settings.saveCredentials({mailAddress, password}))
        MessageBoxes::ShowAndWait(SettingsNotSavedText(SettingsFilePath()),
                                  MessageBoxes::Icon::Exclamation);
    return true;
}

void loadOtherSettings(const SettingsFile& settings) {
    CurrentSettings.setFavoriteURL(settings.loadFavoriteURL());
    const SettingsFile::ReadRange range = settings.loadReadRange();
    CurrentSettings.setStartRange(range.start);
    CurrentSettings.setEndRange(range.end);
}

// From the load on, the host window holds the end requests; what they do no longer needs Main.
void handOverEndRequests(std::unique_ptr<ShutdownRequests> requests, frmMain& host) {
    requests->disconnect();
    ShutdownRequests* kept = requests.release();
    kept->setParent(&host);
    QObject::connect(kept, &ShutdownRequests::requested, &host, [window = &host] {
        if (QWidget* open = QApplication::activeModalWidget())
            open->close();
        window->Unload();
    });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &host, &frmMain::Unload);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &host, &frmMain::Unload);
}
}  // namespace

std::unique_ptr<frmMain> Main(const ServiceAddress& service, BrowserFactory& browsers) {
    // Closing a dialog or a message box must never end a program that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    // Logout, shutdown and a terminal's Ctrl+C are heard from the start, also while the first-run
    // dialog or a box at load waits for the user: whatever is open then is answered as a cancel,
    // and the program ends through the same unload as 終了.
    auto requests = std::make_unique<ShutdownRequests>();
    frmMain* loaded = nullptr;
    bool endRequested = false;
    QObject::connect(requests.get(), &ShutdownRequests::requested, requests.get(), [&] {
        endRequested = true;
        if (QWidget* open = QApplication::activeModalWidget())
            open->close();
        if (loaded)
            loaded->Unload();
    });

    const QString adopted = ProgramFolder::adoptSettingsBesideProgram();
    if (!adopted.isEmpty())
        EventLog::Write(QStringLiteral("settings: copied from %1, whose folder is not yours to "
                                       "write")
                            .arg(adopted));
    EventLog::Write(QStringLiteral("settings: %1").arg(SettingsFilePath()));
    const SettingsFile settings(SettingsFilePath());
    loadCredentials(settings);
    if (CurrentSettings.MailAddress().isEmpty() && !askFirstCredentials(settings, endRequested))
        return nullptr;
    loadOtherSettings(settings);

    EventLog::Write(QStringLiteral("start: watching %1").arg(service.baseUrl));
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        EventLog::Write(QStringLiteral(
            "no system tray yet: the icon appears once a tray does; until then the program "
            "can be ended with SIGTERM"));
    auto host = std::make_unique<frmMain>(service, browsers);
    loaded = host.get();
    if (!host->Load() || endRequested)
        return nullptr;
    placeOutOfSight(*host);
    handOverEndRequests(std::move(requests), *host);
    return host;
}

}  // namespace basMain

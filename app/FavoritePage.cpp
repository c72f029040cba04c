#include "app/FavoritePage.h"

#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace basMain {

Credentials CurrentCredentials() {
    return {CurrentSettings.MailAddress(), CurrentSettings.Password()};
}

Task<void> OpenFavoritePage(BrowserFactory& browsers, ServiceAddress service,
                            HiddenBrowser* hidden) {
    // From the file, not from the settings in memory: a failed write leaves them apart, and the
    // file is what the next start will see.
    const QString address = SettingsFile(SettingsFilePath()).loadFavoriteURL();
    if (address.isEmpty()) {
        co_await MessageBoxes::Shown(QStringLiteral("お気に入りは登録されていません。"),
                                     MessageBoxes::Icon::Information);
        co_return;
    }
    try {
        QJsonArray session;
        QString membersPage;
        if (hidden) {
            session = co_await hidden->sessionCookies();
            membersPage = hidden->watchedAddress();
        }
        std::unique_ptr<Browser> browser =
            co_await OpenSiteWindow(browsers, service, CurrentCredentials(), session, membersPage);
        const PageLoad load = co_await browser->Navigate(address);
        if (load.timedOut())
            EventLog::Write(
                QStringLiteral("window: the page did not open in it (the page did not "
                               "load in time)"));
    } catch (const BrowserError& error) {
        // The user may close the window while it loads; whatever window is open stays open.
        EventLog::Write(QStringLiteral("window: the page did not open in it (%1)")
                            .arg(QString::fromUtf8(error.what())));
    }
}

}  // namespace basMain

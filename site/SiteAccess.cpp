#include "site/SiteAccess.h"

#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace {

const QString kLoggedInMarker = QStringLiteral("ログアウト");
const QString kLoginFailedMarker = QStringLiteral("ログインに失敗しました");
const QString kMailAddressField = QStringLiteral("user_email");
const QString kPasswordField = QStringLiteral("user_password");
constexpr int kLoginForm = 1;

}  // namespace

namespace basMain {

bool LoginSite(Browser& browser, const ServiceAddress& service) {
    try {
        browser.Navigate(service.loginPage());
        WaitWhileBusy(browser);
        if (browser.InnerText().contains(kLoggedInMarker)) {
            return true;
        }
        browser.setValue(kMailAddressField, CurrentSettings.MailAddress());
        browser.setValue(kPasswordField, CurrentSettings.Password());
        browser.Submit(kLoginForm);
        WaitWhileBusy(browser);
        // An error page answering the form holds neither marker, but it is no login.
        if (browser.LoadFailed()) {
            return false;
        }
        return !browser.InnerText().contains(kLoginFailedMarker);
    } catch (const std::exception&) {
        return false;
    }
}

void LogoutSite(Browser& browser, const ServiceAddress& service) {
    try {
        browser.Navigate(service.logoutPage());
        WaitWhileBusy(browser);
    } catch (const std::exception&) {
    }
}

LoginEdit EditLoginSettingsOutcome(Browser& browser, const ServiceAddress& service) {
    QString mailAddress;
    QString password;
    {
        frmLogin dialog;
        dialog.setMailAddress(CurrentSettings.MailAddress());
        dialog.setPassword(CurrentSettings.Password());
        dialog.exec();
        mailAddress = dialog.MailAddress();
        password = dialog.Password();
    }
    if (mailAddress.isEmpty()) {
        return LoginEdit::Cancelled;
    }
    LogoutSite(browser, service);
    CurrentSettings.setMailAddress(mailAddress);
    CurrentSettings.setPassword(password);
    inifileModule::WriteIniString(mailAddress, QStringLiteral("address"), QStringLiteral("mail"),
                                  SettingsFilePath());
    inifileModule::WriteIniPassword(password, QStringLiteral("pwd"), QStringLiteral("mail"),
                                    SettingsFilePath());
    if (LoginSite(browser, service)) {
        return LoginEdit::LoggedIn;
    }
    WarnLoginFailed();
    return LoginEdit::LoginFailed;
}

void WarnLoginFailed() {
    MessageBoxes::Show(QStringLiteral("ログインできません。設定を見直してください。"),
                       MessageBoxes::Icon::Exclamation);
}

void WarnNoBrowser(const QString& reason) {
    QString text = QStringLiteral("ブラウザを起動できません。");
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
}

bool EditLoginSettings(Browser& browser, const ServiceAddress& service) {
    return EditLoginSettingsOutcome(browser, service) == LoginEdit::LoggedIn;
}

std::unique_ptr<Browser> OpenSiteWindow(BrowserFactory& factory, const ServiceAddress& service) {
    std::unique_ptr<Browser> browser = factory.create();
    browser->setVisible(true);
    LoginSite(*browser, service);
    return browser;
}

}  // namespace basMain

#include "site/SiteAccess.h"

#include <QSet>

#include "settings/settings.h"
#include "site/HiddenBrowser.h"
#include "site/LoginForm.h"

namespace {

const QString kLoginFailedMarker = QStringLiteral("ログインに失敗しました");
const QString kMailAddressField = QStringLiteral("user_email");
const QString kPasswordField = QStringLiteral("user_password");
// Many sites put their login form, or the members' page its header, in by script after the load:
// the page is looked at again every 250 ms, for 5 s at most, before it counts as lacking them.
constexpr int kLookAgainMilliseconds = 250;
constexpr int kLookAgainTimes = 20;

}  // namespace

namespace basMain {

namespace {
// A load that has ended, as the login sees it: true on the service's own page, where the login
// goes on. Otherwise `ended` says how the login ends: an error page, no connection or no answer
// in time is the service's fault (`status` then holds an error answer's HTTP status), and a page
// off the service's origin gets nothing more.
Task<bool> onOwnPage(Browser& browser, const ServiceAddress& service, const PageLoad& load,
                     LoginResult& ended, int& status) {
    if (load.timedOut()) {
        ended = LoginResult::NoAnswer;
        co_return false;
    }
    if (load.failed()) {
        status = load.status;
        ended = load.status > 0 ? LoginResult::ErrorAnswer : LoginResult::Unreachable;
        co_return false;
    }
    const QString location = co_await browser.LocationURL();
    if (!service.isOwnPage(location)) {
        ended = LoginResult::Failed;
        co_return false;
    }
    co_return true;
}

Task<bool> hasLoginFields(Browser& browser) {
    const QStringList fields{kMailAddressField, kPasswordField};
    const bool found = co_await LoginForm::hasFields(browser, fields);
    co_return found;
}

// What a page of the login shows once it has had its time: the logged-in marker, the refusal
// text (looked for only in the answer to the form), the login fields, or none of them. In the
// answer, the form alone counts only once the page has had its time: a page that posts the fields
// by script keeps showing its form until its script goes on to the members' page or says why not.
// `lastText` is left holding the text it read last.
enum class LoginPage { LoggedIn, Refusal, Form, Neither };
Task<LoginPage> lookAtThePage(Browser& browser, bool refusalCounts, QString* lastText = nullptr) {
    bool form = false;
    QString ownText;
    QString& text = lastText ? *lastText : ownText;
    for (int look = 0;; ++look) {
        text = co_await browser.InnerText();
        if (refusalCounts && text.contains(kLoginFailedMarker))
            co_return LoginPage::Refusal;
        if (text.contains(kLoggedInMarker))
            co_return LoginPage::LoggedIn;
        form = co_await hasLoginFields(browser);
        if (form && !refusalCounts)
            co_return LoginPage::Form;
        if (look == kLookAgainTimes)
            co_return form ? LoginPage::Form : LoginPage::Neither;
        co_await browser.pause(kLookAgainMilliseconds);
    }
}
// Whether the answer to the form says anything the login page did not: every line of its text
// stands on the login page as it was. A form that comes back so has said nothing of the
// credentials; one with a word of its own (a last attempt's warning, a locked account) has.
bool saysNothingNew(const QString& answer, const QString& loginPage) {
    const QStringList pageLines = loginPage.split(QLatin1Char('\n'));
    QSet<QString> known;
    for (const QString& line : pageLines)
        known.insert(line.trimmed());
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty() && !known.contains(line.trimmed()))
            return false;
    }
    return true;
}

// Sending the form again is worth it once: a token that lapsed once will not lapse at once again.
constexpr int kSubmitsPerLogin = 2;
}  // namespace

// The service is taken by value: a flow outlives the statement that started it.
Task<LoginResult> LoginSiteOutcome(Browser& browser, ServiceAddress service,
                                   Credentials credentials, int* failedStatus) {
    LoginResult failure = LoginResult::Failed;
    int ownStatus = 0;
    int& status = failedStatus ? *failedStatus : ownStatus;
    status = 0;
    try {
        for (int submit = 1;; ++submit) {
            const PageLoad loginPage = co_await browser.Navigate(service.loginPage());
            // A login page that sent the browser elsewhere gets neither the mail address nor the
            // password, whatever it shows.
            LoginResult ended = LoginResult::Failed;
            if (!co_await onOwnPage(browser, service, loginPage, ended, status))
                co_return ended;
            QString loginText;
            const LoginPage page = co_await lookAtThePage(browser, false, &loginText);
            if (page == LoginPage::LoggedIn)
                co_return LoginResult::LoggedIn;
            if (page == LoginPage::Neither)
                co_return LoginResult::NoLoginForm;
            co_await LoginForm::fill(browser, kMailAddressField, credentials.mailAddress);
            co_await LoginForm::fill(browser, kPasswordField, credentials.password);
            // The form that holds the fields, wherever it stands among the page's forms, sent as
            // the user sends it (its button), so that the page's own script posts it where the page
            // wants it: any other form (a search box, a language choice) would take neither, and
            // its answer is no login.
            const QStringList fields{kMailAddressField, kPasswordField};
            const PageLoad answered = co_await LoginForm::submit(browser, fields);
            // An error page answering the form holds neither marker, but it is no login.
            if (!co_await onOwnPage(browser, service, answered, ended, status))
                co_return ended;
            // Only the logged-in marker is a login: a page with neither marker may be anything (a
            // page the site put between, another form's answer). The login form again is the
            // service not taking the credentials when it says why (the failure marker, a last
            // attempt's warning, a locked account). Without a word, it is the form's own token that
            // lapsed (a slow page, a slow machine): the login page is loaded afresh and the form
            // sent once more; when that comes back too, the login did not complete.
            QString answerText;
            const LoginPage answer = co_await lookAtThePage(browser, true, &answerText);
            switch (answer) {
                case LoginPage::LoggedIn:
                    co_return LoginResult::LoggedIn;
                case LoginPage::Refusal:
                    co_return LoginResult::Refused;
                case LoginPage::Form:
                    if (!saysNothingNew(answerText, loginText))
                        co_return LoginResult::Refused;
                    if (submit < kSubmitsPerLogin) {
                        EventLog::Write(
                            QStringLiteral("login: the login form came back without a word; it is "
                                           "sent once more"));
                        continue;
                    }
                    break;
                case LoginPage::Neither:
                    break;
            }
            co_return LoginResult::Incomplete;
        }
    } catch (const BrowserError& error) {
        // Whatever the browser met says nothing about the credentials, unless it was the form.
        switch (FailureOf(error)) {
            case BrowserFailure::Gone:
                failure = LoginResult::BrowserLost;
                break;
            case BrowserFailure::PageNotReadable:
                failure = LoginResult::Unreadable;
                break;
            case BrowserFailure::NoSuchElement:
                failure = LoginResult::NoLoginForm;  // nothing on the page would submit the fields
                break;
            case BrowserFailure::Refused:
                break;
        }
    } catch (const std::exception& error) {
        EventLog::Write(QStringLiteral("login: an unexpected failure (%1)")
                            .arg(QString::fromUtf8(error.what())));
    }
    co_return failure;
}

Task<bool> LoginSite(Browser& browser, ServiceAddress service, Credentials credentials) {
    const LoginResult result =
        co_await LoginSiteOutcome(browser, std::move(service), std::move(credentials));
    co_return result == LoginResult::LoggedIn;
}

Task<void> LogoutSite(Browser& browser, ServiceAddress service) {
    try {
        const PageLoad load = co_await browser.Navigate(service.logoutPage());
        if (load.timedOut())
            EventLog::Write(QStringLiteral("logout: it failed (the page did not load in time)"));
    } catch (const std::exception& error) {
        // The login that follows finds out where the browser stands.
        EventLog::Write(
            QStringLiteral("logout: it failed (%1)").arg(QString::fromUtf8(error.what())));
    }
}

Task<LoginEdit> LogInWithCredentials(HiddenBrowser& hidden, MessageHost& messages,
                                     SettingsFile::Credentials credentials) {
    // The user has given credentials: a refusal before is no reason not to try them.
    hidden.credentialsGiven();
    const HiddenBrowser::Turn turn = co_await hidden.take();
    // After a recovery that could not start a browser there is none to log in yet.
    QString noBrowser;
    if (hidden.missing())
        noBrowser = (co_await hidden.renew(HiddenBrowser::ThenLogIn::No)).failure;
    co_await hidden.logout();
    CurrentSettings.setMailAddress(credentials.mailAddress);
    CurrentSettings.setPassword(credentials.password);
    const QString settingsPath = SettingsFilePath();
    if (!SettingsFile(settingsPath).saveCredentials(credentials))
        co_await messages.showMessage(SettingsNotSavedText(settingsPath),
                                      MessageHost::Icon::Exclamation);
    if (hidden.missing()) {
        hidden.setLoggedIn(false);
        co_await WarnNoBrowser(messages, noBrowser);
        co_return LoginEdit::LoginFailed;
    }
    if (co_await hidden.login()) {
        co_return LoginEdit::LoggedIn;
    }
    co_await WarnLoginResult(messages, hidden.lastLogin(), hidden.serviceAddress(),
                             hidden.lastFailedStatus());
    co_return LoginEdit::LoginFailed;
}

Task<void> WarnLoginFailed(MessageHost& messages) {
    co_await messages.showMessage(BoxText(Failure::Refused), MessageHost::Icon::Exclamation);
}

Task<void> WarnServiceProblem(MessageHost& messages, LoginResult result, QString address,
                              int status) {
    QString text;
    if (result == LoginResult::ErrorAnswer) {
        text = ErrorAnswerBoxText(status);
    } else if (result == LoginResult::NoAnswer) {
        text = BoxText(Failure::NoAnswer);
    } else if (result == LoginResult::Unreadable) {
        text = BoxText(Failure::NotReadable);
    } else if (result == LoginResult::NoLoginForm) {
        text = BoxText(Failure::NoLoginForm);
    } else if (result == LoginResult::Incomplete) {
        text = BoxText(Failure::LoginIncomplete);
    } else {
        text = BoxText(Failure::Unreachable);
    }
    text += QStringLiteral("\n%1\n1分ごとに自動で再確認します。").arg(address);
    co_await messages.showMessage(text, MessageHost::Icon::Exclamation);
}

Task<void> WarnLoginResult(MessageHost& messages, LoginResult result, QString address, int status) {
    switch (result) {
        case LoginResult::LoggedIn:
            co_return;
        case LoginResult::Unreachable:
        case LoginResult::ErrorAnswer:
        case LoginResult::NoAnswer:
        case LoginResult::Unreadable:
        case LoginResult::NoLoginForm:
        case LoginResult::Incomplete:
            co_await WarnServiceProblem(messages, result, address, status);
            co_return;
        case LoginResult::BrowserLost:
            co_await WarnBrowserLost(messages);
            co_return;
        case LoginResult::Refused:
        case LoginResult::Failed:
            co_await WarnLoginFailed(messages);
            co_return;
    }
}

Task<void> WarnBrowserLost(MessageHost& messages) {
    co_await messages.showMessage(BoxText(Failure::BrowserLost), MessageHost::Icon::Exclamation);
}

Task<void> WarnNoBrowser(MessageHost& messages, QString reason) {
    QString text = BoxText(Failure::NoBrowser);
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    co_await messages.showMessage(text, MessageHost::Icon::Exclamation);
}

namespace {
// Whether the window, given the session's cookies, is at the members' page logged in.
Task<bool> opensInSession(Browser& window, ServiceAddress service, QJsonArray cookies,
                          QString membersPage) {
    if (!service.isOwnPage(membersPage))
        co_return false;
    try {
        co_await window.SetCookies(cookies);
        const PageLoad load = co_await window.Navigate(membersPage);
        LoginResult ended = LoginResult::Failed;
        int status = 0;
        if (!co_await onOwnPage(window, service, load, ended, status))
            co_return false;
        co_return co_await lookAtThePage(window, false) == LoginPage::LoggedIn;
    } catch (const BrowserError& error) {
        // A window that is gone already is the caller's to hear of at its next call.
        if (error.browserGone())
            throw;
    }
    co_return false;
}
}  // namespace

Task<std::unique_ptr<Browser>> OpenSiteWindow(BrowserFactory& factory, ServiceAddress service,
                                              Credentials credentials, QJsonArray cookies,
                                              QString membersPage) {
    std::unique_ptr<Browser> browser = factory.create();
    browser->setVisible(true);
    co_await browser->whenStarted();
    bool loggedIn = false;
    if (!cookies.isEmpty())
        loggedIn = co_await opensInSession(*browser, service, cookies, membersPage);
    if (!loggedIn)
        co_await LoginSite(*browser, service, credentials);
    co_return std::move(browser);
}

}  // namespace basMain

#include "site/HiddenBrowser.h"

#include "settings/settings.h"
#include "site/SiteAccess.h"

HiddenBrowser::HiddenBrowser(BrowserFactory& factory, const ServiceAddress& service,
                             const Credentials& credentials)
    : HiddenBrowser(
          factory,
          [service, credentials](Browser& browser, int& failedStatus) {
              return basMain::LoginSiteOutcome(browser, service, credentials(), &failedStatus);
          },
          [service](Browser& browser) { return basMain::LogoutSite(browser, service); },
          credentials) {
    m_serviceAddress = service.baseUrl;
}

HiddenBrowser::HiddenBrowser(BrowserFactory& factory, Login login, Logout logout,
                             Credentials credentials)
    : m_factory(factory),
      m_credentials(std::move(credentials)),
      m_login(std::move(login)),
      m_logout(std::move(logout)) {}

HiddenBrowser::~HiddenBrowser() {
    // Not shutDown(): a flow still waiting for the turn must not wake up to an owner that is gone.
    m_shutDown = true;
    quitBrowser();
}

void HiddenBrowser::quitBrowser() {
    if (!m_browser)
        return;
    try {
        m_browser->Quit();
    } catch (const std::exception& error) {
        // A browser that has already gone cannot be quit.
        EventLog::Write(QStringLiteral("browser: the hidden browser could not be quit (%1)")
                            .arg(QString::fromUtf8(error.what())));
    } catch (...) {
        EventLog::Write(QStringLiteral("browser: the hidden browser could not be quit"));
    }
    EventLog::Write(QStringLiteral("browser: the hidden browser ended"));
    // The flow that holds the turn may be the caller, or wait with the browser in hand; so may
    // a reader.
    m_retired.push_back(std::move(m_browser));
    dropRetired();
}

void HiddenBrowser::dropRetired() {
    if (!m_held && m_readers == 0)
        m_retired.clear();
}

Task<void> HiddenBrowser::replace() {
    if (m_shutDown)
        throw ProgramEnding();
    quitBrowser();
    std::unique_ptr<Browser> browser = m_factory.create();
    browser->setVisible(false);
    co_await browser->whenStarted();
    // Shut down while it started: the owner holds no browser after that.
    if (m_shutDown) {
        browser->Quit();
        throw ProgramEnding();
    }
    m_browser = std::move(browser);
    EventLog::Write(QStringLiteral("browser: a hidden browser started"));
}

Task<HiddenBrowser::Renewal> HiddenBrowser::renew(ThenLogIn thenLogIn) {
    Renewal renewal;
    try {
        co_await replace();
        renewal.started = true;
    } catch (const ProgramEnding&) {
        throw;
    } catch (const std::exception& error) {
        renewal.failure = QString::fromUtf8(error.what());
    } catch (...) {
        renewal.failure = QStringLiteral("the start failed");
    }
    if (!renewal.started) {
        EventLog::Write(QStringLiteral("browser: no hidden browser could be started: ") +
                        renewal.failure);
        co_return renewal;
    }
    if (thenLogIn == ThenLogIn::Yes)
        co_await login();
    co_return renewal;
}

std::pair<QString, QString> HiddenBrowser::currentCredentials() const {
    const SettingsFile::Credentials now = m_credentials();
    return {now.mailAddress, now.password};
}

bool HiddenBrowser::refused() const {
    return m_refused && *m_refused == currentCredentials();
}

bool HiddenBrowser::needsCredentials() const {
    using basMain::LoginResult;
    return currentCredentials().first.isEmpty() || refused() ||
           m_lastLogin == LoginResult::Refused || m_lastLogin == LoginResult::Failed;
}

Task<bool> HiddenBrowser::login() {
    using basMain::LoginResult;
    LoginResult result = LoginResult::Failed;
    int status = 0;
    if (refused()) {
        result = LoginResult::Refused;
    } else if (m_browser && !m_shutDown) {
        const auto credentials = currentCredentials();
        result = co_await m_login(*m_browser, status);
        if (result == LoginResult::Refused)
            m_refused = credentials;
        if (result != LoginResult::ErrorAnswer)
            status = 0;
        if (result == LoginResult::LoggedIn && m_browser) {
            try {
                m_watched = co_await m_browser->LocationURL();
            } catch (const std::exception&) {
                result = LoginResult::BrowserLost;
            }
        }
        if (result == LoginResult::BrowserLost) {
            EventLog::Write(
                QStringLiteral("browser: the hidden browser was lost while it logged in"));
            quitBrowser();
        }
    } else if (!m_browser && !m_shutDown) {
        result = LoginResult::BrowserLost;  // none to log in with: a start failed before
    }
    m_lastLogin = result;
    m_lastFailedStatus = status;
    m_loggedIn = result == LoginResult::LoggedIn;
    co_return m_loggedIn;
}

Task<void> HiddenBrowser::logout() {
    if (m_browser && !m_shutDown)
        co_await m_logout(*m_browser);
}

HiddenBrowser::Turn::~Turn() {
    if (!m_owner)
        return;
    m_owner->m_held = false;
    m_owner->dropRetired();
    m_owner->m_queue.openOne();
}

Browser* HiddenBrowser::Turn::browser() const {
    return m_owner ? m_owner->m_browser.get() : nullptr;
}

std::optional<HiddenBrowser::Turn> HiddenBrowser::tryTake() {
    if (m_held || m_shutDown)
        return std::nullopt;
    m_held = true;
    return Turn(this);
}

Task<HiddenBrowser::Turn> HiddenBrowser::take() {
    // A flow that came without waiting may have taken it between the opening and this resume.
    while (m_held && !m_shutDown)
        co_await m_queue.wait();
    if (m_shutDown)
        throw ProgramEnding();
    m_held = true;
    co_return Turn(this);
}

void HiddenBrowser::shutDown() {
    m_shutDown = true;
    m_loggedIn = false;
    quitBrowser();
    while (m_queue.openOne()) {
    }
}

Task<QJsonArray> HiddenBrowser::sessionCookies() {
    if (m_shutDown || !m_loggedIn || m_serviceAddress.isEmpty() || dialogOpen() || !m_browser)
        co_return QJsonArray();
    // Without the turn: the flow that holds it may hold it for as long as a notice is open, and
    // the browser-wide read disturbs none of its loads.
    const Reading reading(*this);
    Browser* const browser = m_browser.get();
    QJsonArray cookies;
    try {
        cookies = co_await browser->CookiesOfHost(m_serviceAddress);
    } catch (const std::exception& error) {
        // The window then logs in of its own.
        EventLog::Write(QStringLiteral("browser: the session could not be read (%1)")
                            .arg(QString::fromUtf8(error.what())));
        co_return QJsonArray();
    }
    // A browser replaced meanwhile, or logged out for other credentials, no longer has the
    // session the program keeps.
    if (browser != m_browser.get() || !m_loggedIn || dialogOpen() || m_shutDown)
        co_return QJsonArray();
    co_return cookies;
}

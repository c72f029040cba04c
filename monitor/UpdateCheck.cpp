#include "monitor/UpdateCheck.h"

#include "dialogs/dialogs.h"
#include "monitor/ContentComparison.h"
#include "monitor/fileModule.h"

#include <exception>
#include <utility>

namespace {

constexpr int kSettlePauseMilliseconds = 3000;
// A page of the service that shows this is a page of a logged-in member.
const QString kLoggedInMarker = QStringLiteral("ログアウト");

}  // namespace

UpdateCheck::UpdateCheck(CheckHost host) : m_host(std::move(host)) {}

bool UpdateCheck::CheckUpdate(bool blnNotify) {
    // The notice's own check (notification off) runs inside the one that showed the notice; any
    // other check that comes while one waits would reload the same browser and write the same
    // file in the middle of it.
    if (m_closed || (blnNotify && isRunning())) {
        return false;
    }
    ++m_running;
    bool blnResult = false;
    bool browserGone = false;
    bool failed = false;
    try {
        runSteps(blnNotify, blnResult);
    } catch (const BrowserError& error) {
        browserGone = error.browserGone();
        failed = !browserGone;
    } catch (...) {
        failed = true;
    }
    // Nothing may leave the check, not even from the recovery or the host's closing.
    try {
        if (browserGone) {
            recover();
        } else if (failed) {
            m_closed = true;
            m_host.closeProgram();
        }
    } catch (...) {
    }
    --m_running;
    return blnResult;
}

void UpdateCheck::runSteps(bool blnNotify, bool& blnResult) {
    if (m_browserMissing) {
        recover();
        if (m_browserMissing || !*m_host.blnLoggedIn) {
            return;
        }
    }
    Browser& browser = m_host.ie();
    browser.Refresh();
    WaitWhileBusy(browser);
    // An error page or a lost connection is not the page's text; the snapshot stays as it was.
    if (browser.LoadFailed()) {
        return;
    }
    browser.pause(kSettlePauseMilliseconds);
    const QString strNewText = browser.InnerText();
    // The service has ended the session: the page shows the login form, not the members' page.
    if (!strNewText.contains(kLoggedInMarker)) {
        loginAgain(browser);
        return;
    }

    textfileManager& files = *m_host.textManager;
    if (!fileModule::FileExistsAt(m_host.snapshotPath())) {
        files.CreateText(m_host.snapshotPath());
        files.WriteText(m_host.snapshotPath(), strNewText);
    }
    const QString strStoredText = files.ReadText(m_host.snapshotPath());
    if (!blnNotify) {
        return;
    }
    if (!IsContentChanged(strNewText, strStoredText)) {
        return;
    }
    // The stored text ends in the CR LF of its write, so growth shows from three characters on.
    if (strStoredText.size() < strNewText.size()) {
        m_host.showNotice();
        blnResult = true;
    }
    files.ClearText(m_host.snapshotPath());
    files.WriteText(m_host.snapshotPath(), strNewText);
}

void UpdateCheck::recover() {
    try {
        m_host.replaceBrowser();
    } catch (const std::exception& error) {
        browserUnavailable(QString::fromLocal8Bit(error.what()));
        return;
    } catch (...) {
        browserUnavailable(QString());
        return;
    }
    m_browserMissing = false;
    m_browserFailureShown = false;

    bool loggedIn = false;
    try {
        loggedIn = m_host.login(m_host.ie());
    } catch (...) {
        loggedIn = false;
    }
    if (!loggedIn) {
        basMain::WarnLoginFailed();
    }
    *m_host.blnLoggedIn = loggedIn;
}

void UpdateCheck::browserUnavailable(const QString& reason) {
    m_browserMissing = true;
    // Said once; every later check tries again quietly.
    if (!m_browserFailureShown) {
        m_browserFailureShown = true;
        basMain::WarnNoBrowser(reason);
    }
}

void UpdateCheck::loginAgain(Browser& browser) {
    const bool wasLoggedIn = *m_host.blnLoggedIn;
    const bool loggedIn = m_host.login(browser);
    // Every way the flag became false has already said so (the load, the recovery, the
    // credentials dialog), so a login that keeps failing is said once, when it first fails.
    if (!loggedIn && wasLoggedIn) {
        basMain::WarnLoginFailed();
    }
    *m_host.blnLoggedIn = loggedIn;
}

void UpdateCheck::Tick() {
    CheckUpdate(true);
}

void UpdateCheck::CheckNow(const std::function<bool(Browser&)>& editLogin) {
    if (m_closed || isRunning()) {
        return;
    }
    if (!*m_host.blnLoggedIn) {
        MessageBoxes::Show(QStringLiteral("ログインしていません"), MessageBoxes::Icon::Exclamation);
        // The credentials go to the hidden browser; after a failed recovery there may be none.
        if (m_browserMissing) {
            recover();
            if (m_browserMissing) {
                return;
            }
        }
        *m_host.blnLoggedIn = editLogin(m_host.ie());
        return;
    }
    if (!CheckUpdate(true)) {
        MessageBoxes::Show(QStringLiteral("新着記事はありません。"),
                           MessageBoxes::Icon::Information);
    }
}

#pragma once
#include "monitor/textfileManager.h"
#include "site/site.h"

#include <QString>

#include <functional>

// What the host window hands the check cycle: its hidden browser and the operations around it.
struct CheckHost {
    // The current hidden browser.
    std::function<Browser&()> ie;
    // Creates a new hidden browser into `ie`; throws BrowserError when none can be had.
    std::function<void()> replaceBrowser;
    // Logs the given browser into the service; true when it is logged in.
    std::function<bool(Browser&)> login;
    // Shows the new-article notice modally; returns once it has closed and its own check with
    // notification off has run.
    std::function<void()> showNotice;
    // Unloads the host window. Must not destroy this object before the running check returns.
    std::function<void()> closeProgram;
    // The snapshot file's path, asked for before every file operation.
    std::function<QString()> snapshotPath;
    textfileManager* textManager = nullptr;
    bool* blnLoggedIn = nullptr;
};

// One check of the monitored page: reload, read, compare with the snapshot, notify on growth,
// replace the snapshot. It traps every failure: a lost browser is replaced and logged in again,
// anything else closes the program.
class UpdateCheck {
  public:
    explicit UpdateCheck(CheckHost host);

    // true exactly when this check showed the new-article notice. With notification off it only
    // reloads and makes sure the snapshot exists. A check with notification on that comes while
    // another one waits (in a message box or the notice) is dropped and answers false.
    bool CheckUpdate(bool blnNotify);
    bool isRunning() const { return m_running > 0; }

    // The minute tick.
    void Tick();
    // "すぐに確認". `editLogin` is the credentials flow on the given browser, true when it ended
    // logged in. Does nothing at all while a check waits.
    void CheckNow(const std::function<bool(Browser&)>& editLogin);

    // For a host that could not create its browser: the next check starts with the recovery.
    void recoverAtNextCheck() { m_browserMissing = true; }

  private:
    void runSteps(bool blnNotify, bool& blnResult);
    void recover();
    void browserUnavailable(const QString& reason);
    void loginAgain(Browser& browser);

    CheckHost m_host;
    int m_running = 0;
    bool m_closed = false;
    // The recovery could not create a browser; each check tries again before it reloads.
    bool m_browserMissing = false;
    bool m_browserFailureShown = false;
};

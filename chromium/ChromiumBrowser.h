#pragma once
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

#include "browser/Browser.h"
#include "chromium/ChromiumBrowserFactory.h"
#include "chromium/LoadWatcher.h"
#include "chromium/PageSession.h"

class ChromiumProcess;
class DevToolsConnection;

// Where browser profiles are made: the temporary folder, unless its path is too long for
// Chromium's socket inside a profile; then a short folder that is the user's or the system's.
QString profileBase();

// The arguments every browser gets: the pipe, the private profile, nothing that phones home.
// headless: a hidden browser; shell: the program is the headless shell (it needs no --headless);
// window: where a visible window goes (none: where Chromium puts it).
QStringList chromiumArguments(const QString& profileFolder, bool headless, bool shell,
                              const QRect& window = QRect());

// A Browser over Chromium's DevTools protocol through a pipe. It starts its process when it is
// made visible or hidden (setVisible, or else the first other call makes it hidden).
class ChromiumBrowser : public Browser {
  public:
    explicit ChromiumBrowser(ChromiumInstallation installation);
    // A hidden browser ends with this object; a visible one stays open for the user.
    ~ChromiumBrowser() override;

    void setVisible(bool visible) override;
    Task<PageLoad> Navigate(QString url) override;
    Task<PageLoad> Refresh() override;
    Task<QString> InnerText() override;
    Task<WatchedText> WatchText(QString text, int reads, int intervalMilliseconds) override;
    Task<QString> LocationURL() override;
    Task<QJsonValue> RunScript(PageScript script, QJsonArray arguments) override;
    Task<PageLoad> RunAction(PageScript script, QJsonArray arguments) override;
    Task<QJsonArray> CookiesOfHost(QString address) override;
    Task<void> SetCookies(QJsonArray cookies) override;
    Task<QList<PageLink>> LinksWithin(QStringList texts, QString address) override;
    void Quit() override;
    Task<void> pause(int milliseconds) override;
    Task<void> whenStarted() override;
    void terminate() noexcept override;

    // For tests and benchmarks: the process the keeper started (-1 before the start), and the
    // private profile folder.
    qint64 processId() const;
    QString profileFolder() const { return m_profileFolder; }
    // How long a protocol answer may take before the browser counts as hung (default 30 s).
    void setCallTimeoutForTesting(int milliseconds);
    // How long a script on the page may take before the page counts as not readable (10 s).
    void setPageScriptTimeoutForTesting(int milliseconds) { m_page.setScriptTimeout(milliseconds); }
    // How long the rest of a load may take once its document's content has loaded (5 s).
    void setRestOfLoadForTesting(int milliseconds);
    // The bounds of every load from now on.
    void setLoadBoundsForTesting(const LoadWatcher::Bounds& bounds) { m_load.setBounds(bounds); }
    // How many protocol calls of each method this browser has made.
    std::map<QString, int> protocolCallsForTesting() const;
    // How many pages (tabs, windows) the browser has open.
    Task<int> openPagesForTesting();

  private:
    void start(bool visible);
    [[noreturn]] void failStart(const std::exception& error);
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    // A hidden browser closes every dialog a page opens: no one would ever see it, and the page
    // (its load, its text) stands still until it is closed.
    void closeDialog(const QJsonObject& params);
    // A hidden browser closes every page (a window, a tab) that its page opens: no one would
    // ever see it, and each would stay, with its memory, for as long as the browser runs. The
    // log says so once.
    void closeOpenedPage(const QJsonObject& target);
    // Takes Page.navigate's answer once it has come, and applies the load's bounds as of now.
    // True when the load did not begin to answer in time and must be stopped.
    bool followLoad();
    // The load's document has come and the rest of it has had its time, or the document stopped
    // arriving before it was whole: the load is stopped and counts as ended.
    void stopWhatLingers();
    // Every task that waits for the load looks again (a load replaced by a newer one ends with
    // it).
    void wakeLoadWaiters() {
        while (m_loadChanged.openOne()) {
        }
    }
    // The page's current history entry: its address and how it was reached. Asked of the browser
    // once, then kept until the page's next event, any of which may be a navigation, so a check
    // on a page that stood still since the last one asks no more.
    Task<QJsonObject> currentEntry();
    void beginLoad(LoadWatcher::Kind kind = LoadWatcher::Kind::Navigation);
    void settleNavigation();
    // Waits until the load begun has ended (by an event, Page.navigate's answer or a bound of the
    // load), and tells how. A load that did not begin to answer in time is stopped.
    Task<PageLoad> loadEnds();
    // Stops the load under way, as the stop button does; the browser stays as it is. Throws
    // BrowserError (kBrowserGone) when the browser does not answer.
    Task<void> stop();
    // Whether the load that has ended failed: from the events, else from the page's own record
    // of its main document's status, read once.
    Task<void> settleStatus();
    // A load stopped before its document was whole leaves nothing to read: BrowserError
    // (kPageNotReadable).
    void requireWholeDocument() const;
    // Turns a protocol failure into the browser's failure numbers; a lost browser is ended.
    [[noreturn]] void fail(const std::exception& error);
    void shutDown(bool quitBrowser) noexcept;

    ChromiumInstallation m_installation;
    std::unique_ptr<ChromiumProcess> m_process;
    std::unique_ptr<DevToolsConnection> m_connection;
    QString m_profileFolder;
    bool m_visible = false;
    QRect m_window;  // where a visible window was placed
    bool m_quit = false;
    QString m_program;
    // The page target and its session; every call of the page goes through it.
    PageSession m_page;
    bool m_attaching = false;  // a flow waits for the page target
    bool m_attached = false;

    // The main frame's load, begun by Navigate, Refresh or RunAction and followed through
    // the page's events; its task waits at the gate until an event, an answer or a bound of the
    // load comes.
    LoadWatcher m_load;
    QElapsedTimer m_clock;
    Gate m_loadChanged;
    QTimer m_loadTimer;
    bool m_loadFailed = false;          // a network error or an error page
    int m_failedStatus = 0;             // the error page's HTTP status
    bool m_statusChecked = true;        // whether the HTTP status of the last load was looked at
    int m_navigateCall = 0;             // Page.navigate's answer still to come
    bool m_documentIncomplete = false;  // the load was stopped before its document was whole
    bool m_openedPageLogged = false;
    std::optional<QJsonObject> m_entry;  // the current entry as last asked, while it holds
};

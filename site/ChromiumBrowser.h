#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "site/Browser.h"
#include "site/ChromiumBrowserFactory.h"

class ChromiumProcess;
class DevToolsConnection;

// Where browser profiles are made: the temporary folder, unless its path is too long for
// Chromium's socket inside a profile; then a short folder that is the user's or the system's.
QString profileBase();

// The arguments every browser gets: the pipe, the private profile, nothing that phones home.
// headless: a hidden browser; shell: the program is the headless shell (it needs no --headless).
QStringList chromiumArguments(const QString& profileFolder, bool headless, bool shell);

// A Browser over Chromium's DevTools protocol through a pipe. It starts its process when it is
// made visible or hidden (setVisible, or else the first other call makes it hidden).
class ChromiumBrowser : public Browser {
  public:
    explicit ChromiumBrowser(ChromiumInstallation installation);
    // A hidden browser ends with this object; a visible one stays open for the user.
    ~ChromiumBrowser() override;

    void setVisible(bool visible) override;
    void Navigate(const QString& url) override;
    void Refresh() override;
    bool Busy() override;
    bool LoadFailed() override;
    int FailedStatus() override;
    QString InnerText() override;
    QString LocationURL() override;
    bool HasElement(const QString& elementId) override;
    void setValue(const QString& elementId, const QString& value) override;
    void Submit(int formIndex) override;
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

  private:
    void start(bool visible);
    void ensureStarted();
    // The first answer, to Target.getTargets, comes once Chromium is up; the rest of the attach
    // is quick from there.
    void attachToPage(const QJsonObject& targets);
    [[noreturn]] void failStart(const std::exception& error);
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    QJsonObject pageCall(const QString& method, const QJsonObject& params = {});
    QJsonObject currentEntry();
    // The page's document, as the object the page's functions are called on.
    QString documentObject();
    // Calls the function on that document (its `this`) with the arguments, and gives the
    // Boolean it returns.
    bool callOnDocument(const QString& document, const QString& function,
                        const QJsonArray& arguments);
    void beginLoad();
    void settleNavigation();
    // Turns a protocol failure into the browser's failure numbers; a lost browser is ended.
    [[noreturn]] void fail(const std::exception& error);
    void shutDown(bool quitBrowser) noexcept;

    ChromiumInstallation m_installation;
    std::unique_ptr<ChromiumProcess> m_process;
    std::unique_ptr<DevToolsConnection> m_connection;
    QString m_profileFolder;
    bool m_visible = false;
    bool m_quit = false;
    QString m_program;
    QString m_targetId;
    QString m_sessionId;
    int m_targetsCall = 0;  // Target.getTargets, posted at the start; 0 once attached

    // The main frame's load: begun by Navigate, Refresh or Submit, ended when the frame stops
    // loading after it has started again.
    bool m_busy = false;
    bool m_loadStarted = false;
    bool m_loadFailed = false;    // a network error or an error page
    int m_failedStatus = 0;       // the error page's HTTP status
    bool m_statusChecked = true;  // whether the HTTP status of the last load was looked at
    int m_navigateCall = 0;       // Page.navigate's answer still to come
};

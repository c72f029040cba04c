#pragma once
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/basTasktray.h"
#include "monitor/monitor.h"
#include "site/site.h"

// The hidden host window. It owns what runs after start-up: the tray icon and its menu, the
// minute timer, the hidden browser that stays logged in, and the snapshot file manager. The
// program ends when it is unloaded.
class frmMain : public QWidget, public CheckHost {
    Q_OBJECT
  public:
    frmMain(const ServiceAddress& service, BrowserFactory& browsers, QWidget* parent = nullptr);
    ~frmMain() override;

    // The load: icon first, then the hidden browser and its login, the snapshot manager and the
    // timer. The browser's start and the login go on after this returns, without holding the
    // program. False when the program cannot monitor (no browser could be started); the window
    // has then said so and unloaded itself. A start that fails later does the same.
    bool Load();
    // Query-unload and unload: timer off, hidden browser quit, icon removed, the process ends.
    // Safe to call more than once and from any of the ways the program is asked to end.
    void Unload();
    bool isUnloaded() const { return m_unloaded; }

    QString SnapshotFilePath() const;
    HiddenBrowser& hiddenBrowser() { return m_hidden; }
    bool blnLoggedIn() const { return m_hidden.blnLoggedIn(); }
    MonitorState& monitorState() { return m_state; }
    // Flows that still wait (a check, a login, a window being opened).
    int flowsWaiting() { return m_flows.waiting(); }

    QMenu& menu0() { return m_menu0; }
    QTimer& Timer1() { return m_timer1; }
    basTasktray::TrayIcon& tray() { return m_tray; }

    // The menu's commands, also reachable from tests.
    void mnuOpen_Click();
    void mnuFavorite_Click();
    // The favourite page from a tray activation.
    void trayFavorite();
    void mnuCheck_Click();
    void mnuSetting_Click();
    void mnuEnd_Click();
    void Timer1_Timer();

    // Shown without holding the program: the tray stays usable while the notice is open. Ends once
    // the notice has closed.
    Task<void> ShowNewArticleNotice();
    // The same, naming the new articles; a named line the page links opens its page.
    Task<void> ShowNewArticleNotice(NewArticles articles);
    // A settings menu that is already open is raised instead.
    void ShowSettingsMenu();

    // What the check and the login flows ask of the window.
    Task<void> showMessage(QString text, Icon icon) override;
    Task<void> showNotice() override { return ShowNewArticleNotice(); }
    Task<void> announce(const NewArticles& articles) override {
        return ShowNewArticleNotice(articles);
    }
    void closeProgram() override { Unload(); }
    QString snapshotPath() const override { return SnapshotFilePath(); }

  signals:
    void unloaded();

  private:
    Task<void> loadFlow();
    Task<void> openSiteWindowForUser();
    // A page of the service, in a window that starts in the hidden browser's session.
    Task<void> openPageForUser(QString address);
    Task<bool> editLogin();
    // What a login the user asked for found, for the tray and the log.
    void reportUserLogin(basMain::LoginEdit outcome);

    ServiceAddress m_service;
    BrowserFactory& m_browsers;
    QMenu m_menu0;
    QTimer m_timer1;
    basTasktray::TrayIcon m_tray;
    bool m_trayFavoriteStarting = false;
    HiddenBrowser m_hidden;
    std::unique_ptr<textfileManager> m_objTextManager;
    MonitorState m_state;
    std::unique_ptr<UpdateCheck> m_check;
    QPointer<QWidget> m_settingsMenu;
    bool m_unloaded = false;
    // Last: its flows are ended first, while everything they use is still there.
    FlowRunner m_flows;
};

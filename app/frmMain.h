#pragma once
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/basTasktray.h"
#include "monitor/monitor.h"
#include "site/site.h"

// The hidden host window. It owns what runs after start-up: the tray icon and its menu, the
// minute timer, the hidden browser that stays logged in, and the snapshot file manager. The
// program ends when it is unloaded.
class frmMain : public QWidget {
    Q_OBJECT
  public:
    frmMain(const ServiceAddress& service, BrowserFactory& browsers, QWidget* parent = nullptr);
    ~frmMain() override;

    // The load: icon first, then the hidden browser and its login, the snapshot manager and the
    // timer. False when the program cannot monitor (no browser could be started); the window
    // has then said so and unloaded itself.
    bool Load();
    // Query-unload and unload: timer off, hidden browser quit, icon removed, the process ends.
    // Safe to call more than once and from any of the ways the program is asked to end.
    void Unload();
    bool isUnloaded() const { return m_unloaded; }

    QString SnapshotFilePath() const;
    Browser* ie() const { return m_ie.get(); }
    void setIe(std::unique_ptr<Browser> browser) { m_ie = std::move(browser); }
    bool blnLoggedIn() const { return m_blnLoggedIn; }

    QMenu& menu0() { return m_menu0; }
    QTimer& Timer1() { return m_timer1; }
    basTasktray::TrayIcon& tray() { return m_tray; }

    // The menu's commands, also reachable from tests.
    void mnuOpen_Click();
    void mnuFavorite_Click();
    void mnuCheck_Click();
    void mnuSetting_Click();
    void mnuEnd_Click();
    void Timer1_Timer();

    bool CheckUpdate(bool blnNotify);
    void ShowNewArticleNotice();
    void ShowSettingsMenu();

  signals:
    void unloaded();

  private:
    void letTheIconShow();
    std::unique_ptr<Browser> createHiddenBrowser();
    void openSiteWindowForUser();
    void reportLoginFailure();

    ServiceAddress m_service;
    BrowserFactory& m_browsers;
    QMenu m_menu0;
    QTimer m_timer1;
    basTasktray::TrayIcon m_tray;
    std::unique_ptr<Browser> m_ie;
    std::unique_ptr<textfileManager> m_objTextManager;
    std::unique_ptr<UpdateCheck> m_check;
    bool m_blnLoggedIn = false;
    bool m_unloaded = false;
};

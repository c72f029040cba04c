#include "app/frmMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/FavoritePage.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"

frmMain::frmMain(const ServiceAddress& service, BrowserFactory& browsers, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      m_service(service),
      m_browsers(browsers),
      m_tray(&m_menu0) {
    setObjectName(QStringLiteral("frmMain"));
    resize(1, 1);

    m_menu0.setObjectName(QStringLiteral("menu0"));
    m_menu0.setTitle(QStringLiteral("menu0"));
    auto addItem = [this](const char* name, const QString& caption, void (frmMain::*command)()) {
        QAction* action = m_menu0.addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, command);
    };
    auto addBar = [this](const char* name) {
        m_menu0.addSeparator()->setObjectName(QString::fromLatin1(name));
    };
    addItem("mnuOpen", QStringLiteral("トップページ"), &frmMain::mnuOpen_Click);
    addItem("mnuFavorite", QStringLiteral("お気に入り"), &frmMain::mnuFavorite_Click);
    addBar("mnuBar");
    addItem("mnuCheck", QStringLiteral("すぐに確認"), &frmMain::mnuCheck_Click);
    addItem("mnuSetting", QStringLiteral("設定"), &frmMain::mnuSetting_Click);
    addBar("mnuBar2");
    addItem("mnuEnd", QStringLiteral("終了"), &frmMain::mnuEnd_Click);

    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(60000);
    connect(&m_timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(&m_tray, &basTasktray::TrayIcon::doubleClicked, this, &frmMain::mnuFavorite_Click);

    CheckHost host;
    host.ie = [this]() -> Browser& {
        if (m_unloaded)
            throw BrowserError(kBrowserCallFailed, QStringLiteral("the program is ending"));
        if (!m_ie)
            throw BrowserError(kBrowserGone, QStringLiteral("no hidden browser"));
        return *m_ie;
    };
    host.replaceBrowser = [this] {
        if (m_unloaded)
            throw BrowserError(kBrowserCallFailed, QStringLiteral("the program is ending"));
        m_ie.reset();
        m_ie = createHiddenBrowser();
    };
    host.login = [this](Browser& browser) { return basMain::LoginSite(browser, m_service); };
    host.showNotice = [this] { ShowNewArticleNotice(); };
    host.closeProgram = [this] { Unload(); };
    host.snapshotPath = [this] { return SnapshotFilePath(); };
    host.blnLoggedIn = &m_blnLoggedIn;
    m_objTextManager = std::make_unique<textfileManager>();
    host.textManager = m_objTextManager.get();
    m_check = std::make_unique<UpdateCheck>(std::move(host));
}

frmMain::~frmMain() {
    Unload();
}

bool frmMain::Load() {
    m_tray.add();
    letTheIconShow();
    try {
        m_ie = createHiddenBrowser();
    } catch (const BrowserError& error) {
        // Without its hidden browser the program cannot watch anything; it must not sit silently
        // in the tray, so it says why and ends.
        MessageBoxes::Show(
            QStringLiteral(
                "更新を確認するためのブラウザ（Chromium）を起動できないため、終了します。\n%1")
                .arg(QString::fromStdString(error.what())),
            MessageBoxes::Icon::Exclamation);
        Unload();
        return false;
    }
    if (basMain::LoginSite(*m_ie, m_service)) {
        m_blnLoggedIn = true;
    } else {
        basMain::WarnLoginFailed();
        m_blnLoggedIn = false;
    }
    if (m_unloaded)
        return false;
    m_timer1.start();
    return true;
}

void frmMain::letTheIconShow() {
    // The tray host embeds and paints the icon through the event loop, and the login ahead holds
    // that loop for seconds: without this the icon would sit empty in the tray until it is done.
    // Nothing else runs yet (the timer starts last) and user input waits, so no handler can step
    // in here.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    constexpr int kLongestWait = 500;
    constexpr int kPaintTime = 100;
    QElapsedTimer clock;
    clock.start();
    qint64 embeddedAt = -1;
    while (clock.elapsed() < kLongestWait &&
           (embeddedAt < 0 || clock.elapsed() - embeddedAt < kPaintTime)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        if (embeddedAt < 0 && m_tray.icon().geometry().isValid())
            embeddedAt = clock.elapsed();
    }
}

void frmMain::Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_timer1.stop();
    if (m_ie) {
        try {
            m_ie->Quit();
        } catch (...) {
            // A browser that has already gone cannot be quit; the unload goes on.
        }
        m_ie.reset();
    }
    m_tray.remove();
    // The process ends once the running event is over (see main), never in the middle of it.
    emit unloaded();
}

QString frmMain::SnapshotFilePath() const {
    return ProgramFolder::path() + QStringLiteral("/tavlo_top.txt");
}

std::unique_ptr<Browser> frmMain::createHiddenBrowser() {
    std::unique_ptr<Browser> browser = m_browsers.create();
    browser->setVisible(false);
    return browser;
}

void frmMain::openSiteWindowForUser() {
    try {
        basMain::OpenSiteWindow(m_browsers, m_service);
    } catch (const BrowserError& error) {
        basMain::WarnNoBrowser(QString::fromStdString(error.what()));
    }
}

void frmMain::mnuOpen_Click() {
    openSiteWindowForUser();
}

void frmMain::mnuFavorite_Click() {
    basMain::OpenFavoritePage(m_browsers, m_service);
}

void frmMain::mnuCheck_Click() {
    m_check->CheckNow(
        [this](Browser& browser) { return basMain::EditLoginSettings(browser, m_service); });
}

void frmMain::mnuSetting_Click() {
    ShowSettingsMenu();
}

void frmMain::mnuEnd_Click() {
    Unload();
}

void frmMain::Timer1_Timer() {
    CheckUpdate(true);
}

bool frmMain::CheckUpdate(bool blnNotify) {
    return m_check->CheckUpdate(blnNotify);
}

void frmMain::ShowNewArticleNotice() {
    frmMessage notice([this] { openSiteWindowForUser(); });
    basWin32API::MoveToBottomRight(&notice);
    basWin32API::SetTopMost(&notice);
    notice.exec();
    if (!m_unloaded)
        CheckUpdate(false);
}

void frmMain::ShowSettingsMenu() {
    frmSettings settings([this] {
        // After a recovery that could not start a browser there is none to log in yet.
        if (!m_ie) {
            try {
                m_ie = createHiddenBrowser();
            } catch (const BrowserError& error) {
                basMain::WarnNoBrowser(QString::fromStdString(error.what()));
                return;
            }
        }
        // A cancelled dialog tried no login, so it says nothing about the browser's state.
        const basMain::LoginEdit outcome = basMain::EditLoginSettingsOutcome(*m_ie, m_service);
        if (outcome != basMain::LoginEdit::Cancelled)
            m_blnLoggedIn = outcome == basMain::LoginEdit::LoggedIn;
    });
    settings.setOwner(this);
    settings.exec();
}

#include "app/frmMain.h"

#include <QApplication>
#include <QCoreApplication>

#include "app/FavoritePage.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"

frmMain::frmMain(const ServiceAddress& service, BrowserFactory& browsers, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      m_service(service),
      m_browsers(browsers),
      m_tray(&m_menu0),
      m_hidden(browsers, service, [] { return basMain::CurrentCredentials(); }),
      m_flows([](const QString& failure) { EventLog::Write(failure); }) {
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
    connect(&m_tray, &basTasktray::TrayIcon::favouriteAsked, this, &frmMain::trayFavorite);

    m_objTextManager = std::make_unique<textfileManager>();
    m_check =
        std::make_unique<UpdateCheck>(*this, m_hidden, m_service, *m_objTextManager, &m_state);

    connect(&m_state, &MonitorState::changed, this, [this] {
        m_tray.showState(
            m_state.working() || m_state.condition() == MonitorState::Condition::Starting,
            m_state.tipLine());
    });
    connect(&m_state, &MonitorState::announce, this,
            [this](const QString& title, const QString& text, bool problem) {
                EventLog::Write(QStringLiteral("tray message: ") + text);
                m_tray.icon().showMessage(
                    title, text, problem ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                    15000);
            });
    m_tray.showState(true, m_state.tipLine());
}

bool frmMain::Load() {
    m_tray.add();
    // The browser's start and the login wait on the event loop, so the tray host embeds and
    // draws the icon meanwhile.
    m_flows.run(loadFlow());
    return !m_unloaded;
}

Task<void> frmMain::loadFlow() {
    // Nothing else runs yet; the turn keeps a "すぐに確認" from the menu out until the login ends.
    const std::optional<HiddenBrowser::Turn> turn = m_hidden.tryTake();
    const HiddenBrowser::Renewal renewal = co_await m_hidden.renew(HiddenBrowser::ThenLogIn::Yes);
    if (!renewal.started) {
        m_state.reportAndLog(QStringLiteral("browser"), MonitorState::Condition::NoBrowser,
                             renewal.failure);
        // Without its hidden browser the program cannot watch anything; it must not sit silently
        // in the tray, so it says why and ends.
        co_await showMessage(
            QStringLiteral(
                "更新を確認するためのブラウザ（Chromium）を起動できないため、終了します。\n%1")
                .arg(renewal.failure),
            Icon::Exclamation);
        Unload();
        co_return;
    }
    co_await ReportLogin(m_state, m_hidden, *this, QStringLiteral("login at load"),
                         LoginBox::Always);
    m_timer1.start();
}

frmMain::~frmMain() {
    Unload();
}

void frmMain::Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    EventLog::Write(QStringLiteral("exit"));
    m_timer1.stop();
    m_hidden.shutDown();
    m_tray.remove();
    // Every flow ends where it waits and unwinds: its turn at the browser, its notice, its box
    // and its dialog go with it, and nothing of it runs again. The flow that asked for the exit,
    // when one did, ends at its next wait; a message it would show then is not shown.
    m_flows.end();
    // The process ends once the running event is over (see main), never in the middle of it.
    emit unloaded();
}

Task<void> frmMain::showMessage(QString text, Icon icon) {
    if (m_unloaded)
        throw ProgramEnding();
    co_await MessageBoxes::Shown(std::move(text), icon);
}

QString frmMain::SnapshotFilePath() const {
    return basMain::SnapshotFilePath();
}

Task<void> frmMain::openSiteWindowForUser() {
    QString failure;
    bool noBrowser = false;
    try {
        const QJsonArray session = co_await m_hidden.sessionCookies();
        co_await basMain::OpenSiteWindow(m_browsers, m_service, basMain::CurrentCredentials(),
                                         session, m_hidden.watchedAddress());
    } catch (const BrowserError& error) {
        noBrowser = true;
        failure = QString::fromStdString(error.what());
    }
    if (noBrowser)
        co_await basMain::WarnNoBrowser(*this, failure);
}

Task<void> frmMain::openPageForUser(QString address) {
    // Only the service's own pages ever come here; checked again where the window opens.
    if (!m_service.isOwnLink(address))
        co_return;
    QString failure;
    bool noBrowser = false;
    std::unique_ptr<Browser> window;
    try {
        const QJsonArray session = co_await m_hidden.sessionCookies();
        window =
            co_await basMain::OpenSiteWindow(m_browsers, m_service, basMain::CurrentCredentials(),
                                             session, m_hidden.watchedAddress());
    } catch (const BrowserError& error) {
        noBrowser = true;
        failure = QString::fromStdString(error.what());
    }
    if (noBrowser) {
        co_await basMain::WarnNoBrowser(*this, failure);
        co_return;
    }
    try {
        // Logged in by now, in the session or by the form: the page opens as the member's.
        co_await window->Navigate(address);
    } catch (const BrowserError&) {
        // The user may close the window while it loads; whatever is open stays open.
    }
}

Task<bool> frmMain::editLogin() {
    const basMain::LoginEdit outcome = co_await basMain::EditLoginSettingsOutcome(m_hidden, *this);
    reportUserLogin(outcome);
    co_return outcome == basMain::LoginEdit::LoggedIn;
}

void frmMain::reportUserLogin(basMain::LoginEdit outcome) {
    if (outcome == basMain::LoginEdit::Cancelled)
        return;
    const QString what = QStringLiteral("login with new credentials");
    if (m_hidden.missing())
        m_state.reportAndLog(what, MonitorState::Condition::NoBrowser);
    else
        m_state.reportLogin(what, m_hidden.lastLogin(), m_hidden.lastFailedStatus());
}

void frmMain::mnuOpen_Click() {
    m_flows.run(openSiteWindowForUser());
}

void frmMain::mnuFavorite_Click() {
    m_flows.run(basMain::OpenFavoritePage(m_browsers, m_service, &m_hidden));
}

void frmMain::trayFavorite() {
    // A repeat that comes while the window of the last one is still starting opens no second.
    if (m_trayFavoriteStarting)
        return;
    m_trayFavoriteStarting = true;
    m_flows.run([](frmMain& host) -> Task<void> {
        struct Started {
            bool& flag;
            ~Started() { flag = false; }
        } started{host.m_trayFavoriteStarting};
        co_await basMain::OpenFavoritePage(host.m_browsers, host.m_service, &host.m_hidden);
    }(*this));
}

void frmMain::mnuCheck_Click() {
    m_flows.run(m_check->CheckNow([this] { return editLogin(); }));
}

void frmMain::mnuSetting_Click() {
    ShowSettingsMenu();
}

void frmMain::mnuEnd_Click() {
    Unload();
}

void frmMain::Timer1_Timer() {
    m_flows.run(
        [](UpdateCheck& check) -> Task<void> { co_await check.CheckUpdate(true); }(*m_check));
}

Task<void> frmMain::ShowNewArticleNotice() {
    return ShowNewArticleNotice(NewArticles());
}

Task<void> frmMain::ShowNewArticleNotice(NewArticles articles) {
    if (m_unloaded)
        throw ProgramEnding();
    QList<frmMessage::NewLine> lines;
    for (const NewArticles::Line& line : articles.lines())
        lines.append({line.text, line.address});
    auto notice = std::make_unique<frmMessage>(
        [this] { m_flows.run(openSiteWindowForUser()); }, lines, articles.count(),
        [this](QString address) { m_flows.run(openPageForUser(std::move(address))); });
    basWin32API::MoveToBottomRight(notice.get());
    basWin32API::SetTopMost(notice.get());
    // Not modal: a notice can stay open for hours, and the tray's menu must open meanwhile. The
    // check still waits for it before it writes. Nor does it take the keyboard from the window
    // the user is typing in; a click on it gives it the keys, 開く on Enter, 閉じる on Esc.
    notice->setAttribute(Qt::WA_ShowWithoutActivating);
    // How many lines are new, never what they say: the log holds no page text.
    EventLog::Write(
        articles.count() > 0
            ? QStringLiteral("notice: new articles (new lines: %1)").arg(articles.count())
            : QStringLiteral("notice: new articles"));
    notice->show();
    co_await DialogFinished(notice.get());
}

void frmMain::ShowSettingsMenu() {
    if (m_settingsMenu) {
        // Already open (the menu stays usable on some trays): bring up what is showing of it,
        // the credentials dialog it may have opened, rather than stack a second one.
        QWidget* showing = QApplication::activeModalWidget();
        if (!showing)
            showing = m_settingsMenu;
        showing->raise();
        showing->activateWindow();
        return;
    }
    frmSettings settings([this] {
        // The dialog runs here, inside the menu; the logout and login after it go on by
        // themselves, after a check that is running.
        m_flows.run([](frmMain* self) -> Task<void> {
            self->reportUserLogin(
                co_await basMain::EditLoginSettingsOutcome(self->m_hidden, *self));
        }(this));
    });
    m_settingsMenu = &settings;
    settings.exec();
}

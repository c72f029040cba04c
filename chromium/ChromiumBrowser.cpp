#include "chromium/ChromiumBrowser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QUrl>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "chromium/ChromiumProcess.h"
#include "chromium/DevToolsConnection.h"
#include "settings/settings.h"

namespace {

// A protocol answer that takes longer than this means the browser hangs.
constexpr int kCallTimeoutMilliseconds = 30000;
// How long Quit waits for Chromium to close by itself before it is killed: the program must be
// gone within two seconds of being asked to end.
constexpr int kQuitGraceMilliseconds = 1000;
// How often a start is looked at while the browser comes up.
constexpr int kStartPollMilliseconds = 20;
// How long the browser itself may take to answer when a page did not: it runs no page script.
constexpr int kBrowserProbeMilliseconds = 5000;

QString executableOnPath(const QStringList& names, const QString& path) {
    for (const QString& name : names) {
        for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QFileInfo candidate(QDir(folder).filePath(name));
            if (candidate.isFile() && candidate.isExecutable()) {
                return candidate.absoluteFilePath();
            }
        }
    }
    return {};
}

// The text with every line break as CR LF: a CR LF stays, a lone CR or LF becomes one. Counted
// first, so the result is made once, at its size; a text that has them all already is kept.
QString withCrLf(QString text) {
    const auto* const in = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype added = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'\r') {
            if (i + 1 < size && in[i + 1] == u'\n')
                ++i;
            else
                ++added;
        } else if (in[i] == u'\n') {
            ++added;
        }
    }
    if (added == 0)
        return text;
    QString result(size + added, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (c == u'\r' || c == u'\n') {
            *out++ = u'\r';
            *out++ = u'\n';
            if (c == u'\r' && i + 1 < size && in[i + 1] == u'\n')
                ++i;
        } else {
            *out++ = c;
        }
    }
    return result;
}

// From this many characters on, a page's text is taken out of its answer on a worker thread:
// for a page of many megabytes that is a copy and a conversion longer than a frame.
constexpr qsizetype kTextAsideCharacters = qsizetype{256} * 1024;

QJsonObject argument(const QString& value) {
    return QJsonObject{{QStringLiteral("value"), value}};
}

// Chromium makes its singleton socket at <profile>/.org.chromium.Chromium.XXXXXX/SingletonSocket,
// and a Unix socket's address holds 107 bytes: a longer temporary folder leaves no room.
constexpr int kSocketAddressBytes = 107;
constexpr int kSocketPathBeyondProfile = 46;
constexpr int kProfileNameBytes = 21;  // "/tavlo-browser-XXXXXX"

bool roomForTheSocket(const QString& base) {
    return QFile::encodeName(base).size() + kProfileNameBytes + kSocketPathBeyondProfile <=
           kSocketAddressBytes;
}

// Gives a quit browser its time to end, then kills it; touches nothing but the process and its
// profile folder.
void endProcess(std::shared_ptr<ChromiumProcess> process, const QString& profileFolder) {
    if (!process->waitForEnd(kQuitGraceMilliseconds)) {
        process->kill();
        process->waitForEnd(kQuitGraceMilliseconds);
    }
    process.reset();
    // The keeper removes it; this is for a keeper that could not.
    QDir(profileFolder).removeRecursively();
}

}  // namespace

QString profileBase() {
    const QString temporary = QDir::tempPath();
    if (roomForTheSocket(temporary))
        return temporary;
    // A private, short folder of the user's, else the system's temporary folder; the profile
    // itself is private either way (0700).
    for (const QString& candidate :
         {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp")}) {
        const QFileInfo folder(candidate);
        if (!candidate.isEmpty() && roomForTheSocket(candidate) && folder.isDir() &&
            folder.isWritable())
            return candidate;
    }
    return temporary;
}

// Every profile the program makes starts with the password manager, its save prompt and form
// autofill off: a window that the program logs in must not offer to keep the password, nor show
// it behind the prompt's eye button, and nothing typed goes into the profile. Chromium reads these
// from the profile's preferences before its first window.
bool writeQuietPreferences(const QString& profileFolder) {
    const QJsonObject preferences{
        {QStringLiteral("credentials_enable_service"), false},
        {QStringLiteral("credentials_enable_autosignin"), false},
        {QStringLiteral("profile"),
         QJsonObject{{QStringLiteral("password_manager_enabled"), false},
                     {QStringLiteral("password_manager_leak_detection"), false}}},
        {QStringLiteral("autofill"), QJsonObject{{QStringLiteral("enabled"), false},
                                                 {QStringLiteral("profile_enabled"), false},
                                                 {QStringLiteral("credit_card_enabled"), false}}},
    };
    if (!QDir().mkpath(profileFolder + QStringLiteral("/Default")))
        return false;
    QFile file(profileFolder + QStringLiteral("/Default/Preferences"));
    return file.open(QIODevice::WriteOnly) &&
           file.write(QJsonDocument(preferences).toJson(QJsonDocument::Compact)) > 0;
}

QStringList chromiumArguments(const QString& profileFolder, bool headless, bool shell,
                              const QRect& window) {
    QStringList arguments{
        QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--user-data-dir=") + profileFolder,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--password-store=basic"),
        // One list: a second --disable-features would replace the first.
        QStringLiteral("--disable-features=Translate,MediaRouter,DialMediaRouteProvider,"
                       "OptimizationHints,AutofillServerCommunication,"
                       "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions"),
    };
    if (geteuid() == 0) {
        arguments << QStringLiteral("--no-sandbox");
    }
    if (headless) {
        if (!shell) {
            arguments << QStringLiteral("--headless=new");
        }
        arguments << QStringLiteral("--mute-audio") << QStringLiteral("--hide-scrollbars");
        // The network service in the browser process instead of a process of its own: measured
        // here, one process and 8 to 10 MB of private memory fewer, the same page text and
        // CPU. A visible window keeps Chromium's own arrangement.
        arguments << QStringLiteral("--enable-features=NetworkServiceInProcess2");
    }
    if (window.isValid()) {
        arguments << QStringLiteral("--window-position=%1,%2").arg(window.x()).arg(window.y())
                  << QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height());
    }
    arguments << QStringLiteral("about:blank");
    return arguments;
}

ChromiumBrowser::ChromiumBrowser(ChromiumInstallation installation)
    : m_installation(std::move(installation)) {
    m_clock.start();
    m_loadTimer.setSingleShot(true);
    QObject::connect(&m_loadTimer, &QTimer::timeout, [this] { wakeLoadWaiter(); });
}

void ChromiumBrowser::setRestOfLoadForTesting(int milliseconds) {
    LoadWatcher::Bounds bounds = m_load.bounds();
    bounds.restOfLoad = milliseconds;
    m_load.setBounds(bounds);
}

ChromiumBrowser::~ChromiumBrowser() {
    shutDown(!m_visible);
}

void ChromiumBrowser::setCallTimeoutForTesting(int milliseconds) {
    if (!m_process && !m_quit) {
        start(false);
    }
    if (m_connection) {
        m_connection->setCallTimeout(milliseconds);
    }
}

std::map<QString, int> ChromiumBrowser::protocolCallsForTesting() const {
    return m_connection ? m_connection->postedForTesting() : std::map<QString, int>();
}

qint64 ChromiumBrowser::processId() const {
    return m_process ? m_process->pid() : -1;
}

void ChromiumBrowser::setVisible(bool visible) {
    if (m_process || m_quit) {
        if (visible != m_visible) {
            throw BrowserError(kBrowserCallFailed,
                               QStringLiteral("a running browser cannot change its visibility"));
        }
        return;
    }
    start(visible);
}

void ChromiumBrowser::ensureStarted() {
    if (m_quit) {
        throw BrowserError(kBrowserGone, QStringLiteral("the browser has been quit"));
    }
    if (!m_attached) {
        throw BrowserError(kBrowserCallFailed, QStringLiteral("the browser has not started yet"));
    }
}

void ChromiumBrowser::start(bool visible) {
    const bool shell = !visible && !m_installation.headlessShell.isEmpty();
    const QString program = shell ? m_installation.headlessShell : m_installation.browser;
    if (program.isEmpty()) {
        throw BrowserError(kBrowserNotFound, QStringLiteral("no Chromium was found"));
    }
    const QString base = profileBase();
    QByteArray folder = QDir(base).filePath(QStringLiteral("tavlo-browser-XXXXXX")).toLocal8Bit();
    if (!mkdtemp(folder.data())) {
        throw BrowserError(kBrowserNotFound,
                           QStringLiteral("no profile folder could be made in %1").arg(base));
    }
    m_profileFolder = QString::fromLocal8Bit(folder);
    m_visible = visible;
    LoadWatcher::Bounds bounds = m_load.bounds();
    bounds.stopsLingering = !visible;
    m_load.setBounds(bounds);
    m_program = program;
    m_window = visible && m_installation.windows ? m_installation.windows->next() : QRect();
    try {
        if (!writeQuietPreferences(m_profileFolder))
            throw std::runtime_error("its profile's preferences could not be written");
        m_process = std::make_unique<ChromiumProcess>(ChromiumProcess::Options{
            program, chromiumArguments(m_profileFolder, !visible, shell, m_window), m_profileFolder,
            m_installation.keeper, visible});
        m_connection = std::make_unique<DevToolsConnection>(
            std::make_unique<PipeTransport>(m_process->takeCommandFd(), m_process->takeAnswerFd()),
            kCallTimeoutMilliseconds);
        m_connection->setEventHandler(
            [this](const QString& method, const QJsonObject& params, const QString& sessionId) {
                onEvent(method, params, sessionId);
            });
        // Page.navigate answers once the server does, which may take longer than any call.
        m_connection->setAnswerHandler([this](int id) {
            if (id == m_navigateCall)
                wakeLoadWaiter();
        });
        m_connection->setCloseHandler([this] { wakeLoadWaiter(); });
    } catch (const std::exception& error) {
        failStart(error);
    }
}

void ChromiumBrowser::failStart(const std::exception& error) {
    const QString reason = QString::fromUtf8(error.what());
    m_attaching = false;
    shutDown(true);
    QDir(m_profileFolder).removeRecursively();  // when not even the keeper started
    throw BrowserError(
        kBrowserNotFound,
        QStringLiteral("Chromium (%1) could not be started: %2").arg(m_program, reason));
}

Task<void> ChromiumBrowser::whenStarted() {
    if (m_quit) {
        throw BrowserError(kBrowserGone, u"the browser has been quit"_qs);
    }
    if (!m_process) {
        start(false);
    }
    // Another flow attaches meanwhile: the first answer comes once Chromium is up.
    while (m_attaching) {
        co_await Sleep(kStartPollMilliseconds);
    }
    if (m_attached) {
        co_return;
    }
    if (m_quit) {
        throw BrowserError(kBrowserNotFound, u"the browser's start failed"_qs);
    }
    m_attaching = true;
    try {
        // The keeper's word that Chromium runs comes on the event loop.
        co_await m_process->whenRunning();
        if (m_quit)
            throw std::runtime_error("the browser was quit while it started");
        if (m_installation.windows)
            m_installation.windows->opened(m_window, m_process->pid(), m_profileFolder);
        co_await attachToPage();
    } catch (const std::exception& error) {
        failStart(error);
    }
    m_attaching = false;
    m_attached = true;
}

Task<void> ChromiumBrowser::attachToPage() {
    const QJsonObject answer = co_await m_connection->request(u"Target.getTargets"_qs);
    const QJsonArray targets = answer.value(u"targetInfos"_qs).toArray();
    for (const auto& target : targets) {
        const QJsonObject info = target.toObject();
        if (info.value(u"type"_qs).toString() == u"page"_qs) {
            m_targetId = info.value(u"targetId"_qs).toString();
            break;
        }
    }
    if (m_targetId.isEmpty()) {
        const QJsonObject blank{{u"url"_qs, u"about:blank"_qs}};
        const QJsonObject created =
            co_await m_connection->request(u"Target.createTarget"_qs, blank);
        m_targetId = created.value(u"targetId"_qs).toString();
    }
    const QJsonObject target{{u"targetId"_qs, m_targetId}, {u"flatten"_qs, true}};
    const QJsonObject attached =
        co_await m_connection->request(u"Target.attachToTarget"_qs, target);
    m_sessionId = attached.value(u"sessionId"_qs).toString();
    m_load.setMainFrame(m_targetId);
    co_await pageCall(u"Page.enable"_qs);
    // The network's events tell a load that still arrives from one that has stopped, and a
    // click whose page posts by script from one that navigates. Nothing of a request's body is
    // wanted (the login's would hold the password), nor kept for later reading.
    const QJsonObject network{{u"maxPostDataSize"_qs, 0},
                              {u"maxResourceBufferSize"_qs, 0},
                              {u"maxTotalBufferSize"_qs, 0}};
    co_await pageCall(u"Network.enable"_qs, network);
    // A hidden browser hears of every page that comes, so it can close those its page opens.
    if (!m_visible) {
        const QJsonObject discover{{u"discover"_qs, true}};
        co_await m_connection->request(u"Target.setDiscoverTargets"_qs, discover);
    }
}

Task<int> ChromiumBrowser::openPagesForTesting() {
    co_await whenStarted();
    const QJsonObject answer = co_await m_connection->request(u"Target.getTargets"_qs);
    int pages = 0;
    for (const auto& target : answer.value(u"targetInfos"_qs).toArray())
        pages += target.toObject().value(u"type"_qs).toString() == u"page"_qs ? 1 : 0;
    co_return pages;
}

Task<QJsonObject> ChromiumBrowser::pageCall(QString method, QJsonObject params) {
    co_return co_await m_connection->request(std::move(method), std::move(params), m_sessionId);
}

void ChromiumBrowser::onEvent(const QString& method, const QJsonObject& params,
                              const QString& sessionId) {
    // Any event may come of a navigation (of the page, a frame, its history by script).
    m_entry.reset();
    if (sessionId.isEmpty() && method == u"Target.targetCreated"_qs) {
        closeOpenedPage(params.value(u"targetInfo"_qs).toObject());
        return;
    }
    if (sessionId != m_sessionId) {
        return;
    }
    m_load.event(method, params, m_clock.elapsed());
    if (method == u"Page.frameNavigated"_qs) {
        const QJsonObject frame = params.value(u"frame"_qs).toObject();
        // Chromium's own error page; one for the load before this one is that load's.
        if (frame.value(u"id"_qs).toString() == m_targetId &&
            frame.contains(u"unreachableUrl"_qs) &&
            !m_load.earlier(frame.value(u"loaderId"_qs).toString()))
            m_loadFailed = true;
    } else if (method == u"Page.javascriptDialogOpening"_qs) {
        if (!m_visible)
            closeDialog(params);
    } else if (method == u"Inspector.targetCrashed"_qs) {
        m_loadFailed = true;
    }
    wakeLoadWaiter();
}

void ChromiumBrowser::closeOpenedPage(const QJsonObject& target) {
    // Only pages: the frames and workers of the program's own page are part of it.
    const QString targetId = target.value(u"targetId"_qs).toString();
    if (m_visible || m_targetId.isEmpty() || targetId == m_targetId ||
        target.value(u"type"_qs).toString() != u"page"_qs)
        return;
    try {
        m_connection->forget(
            m_connection->post(u"Target.closeTarget"_qs, {{u"targetId"_qs, targetId}}));
        if (!m_openedPageLogged)
            EventLog::Write(u"browser: a window the page opened was closed"_qs);
        m_openedPageLogged = true;
    } catch (const std::exception&) {
        // The connection has closed; the next call says so.
    }
}

void ChromiumBrowser::closeDialog(const QJsonObject& params) {
    // A question before leaving the page is answered so the load goes on; every other dialog is
    // dismissed, as a user who closes it would. Its text is the page's, and stays out of the log.
    const bool leaving = params.value(u"type"_qs).toString() == u"beforeunload"_qs;
    try {
        m_connection->forget(m_connection->post(u"Page.handleJavaScriptDialog"_qs,
                                                {{u"accept"_qs, leaving}}, m_sessionId));
        EventLog::Write(u"browser: a page dialog was closed"_qs);
    } catch (const std::exception&) {
        // The connection has closed; the next call says so.
    }
}

void ChromiumBrowser::fail(const std::exception& error) {
    const QString reason = QString::fromUtf8(error.what());
    if (const auto* protocol = dynamic_cast<const DevToolsError*>(&error)) {
        if (protocol->kind() == DevToolsError::Kind::Protocol) {
            throw BrowserError(kBrowserCallFailed, reason);
        }
        if (protocol->kind() == DevToolsError::Kind::TimedOut) {
            terminate();
        }
        throw BrowserError(kBrowserGone, reason);
    }
    if (const auto* browser = dynamic_cast<const BrowserError*>(&error)) {
        throw *browser;
    }
    throw BrowserError(kBrowserCallFailed, reason);
}

void ChromiumBrowser::beginLoad(LoadWatcher::Kind kind) {
    if (m_navigateCall) {
        m_connection->forget(m_navigateCall);
        m_navigateCall = 0;
    }
    m_entry.reset();
    m_load.begin(kind, m_clock.elapsed());
    m_loadFailed = false;
    m_failedStatus = 0;
    m_statusChecked = false;
    m_documentIncomplete = false;
}

bool ChromiumBrowser::followLoad() {
    try {
        settleNavigation();
    } catch (const DevToolsError& error) {
        if (error.kind() != DevToolsError::Kind::Protocol) {
            fail(error);
        }
        m_navigateCall = 0;  // Page.navigate refused the address: the load has ended, failed
        m_load.navigateFailed();
        m_loadFailed = true;
    }
    const bool mustStop = m_load.reachTime(m_clock.elapsed());
    if (!m_load.busy()) {
        if (m_load.outcome() == LoadWatcher::Outcome::Failed)
            m_loadFailed = true;
        // The main document's own answer, when the events gave it: no script need ask.
        if (m_load.statusKnown() && !m_loadFailed) {
            m_failedStatus = m_load.errorStatus();
            m_loadFailed = m_failedStatus > 0;
            m_statusChecked = true;
        }
    }
    if (!mustStop)
        return false;
    if (m_load.outcome() == LoadWatcher::Outcome::NoAnswer)
        return true;
    stopWhatLingers();
    return false;
}

void ChromiumBrowser::stopWhatLingers() {
    // The page's text is there (or will never be whole): what is still loading cannot change
    // it, and a reload would wait for it again. Chromium stops it in its browser process, so the
    // stop is only sent: a browser that does not answer shows at the next call.
    m_documentIncomplete = m_load.outcome() == LoadWatcher::Outcome::DocumentIncomplete;
    EventLog::Write(m_documentIncomplete
                        ? QStringLiteral("browser: a page whose document stopped arriving before "
                                         "it was whole was stopped")
                        : QStringLiteral("browser: a part of the page that did not finish "
                                         "loading was stopped"));
    m_connection->forget(m_connection->post(u"Page.stopLoading"_qs, {}, m_sessionId));
}

void ChromiumBrowser::settleNavigation() {
    if (!m_navigateCall) {
        return;
    }
    const auto answer = m_connection->poll(m_navigateCall);
    if (!answer) {
        return;
    }
    m_navigateCall = 0;
    if (answer->contains(u"errorText"_qs)) {
        // The network refused it; the headless shell shows no error page, so no stop follows.
        m_loadFailed = true;
        m_load.navigateFailed();
    } else if (!answer->contains(u"loaderId"_qs)) {
        m_load.navigateWithinDocument();  // a jump within the same document loads nothing
    }
}

void ChromiumBrowser::Navigate(const QString& url) {
    ensureStarted();
    try {
        beginLoad();
        // Not waited for: Page.navigate answers once the server does, and a slow server is no
        // hung browser. Its answer is taken while Busy is polled.
        m_navigateCall = m_connection->post(u"Page.navigate"_qs, {{u"url"_qs, url}}, m_sessionId);
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
}

namespace {
// A page that goes on to another document by itself (its script, after a login posted by fetch)
// can replace the document between a call's sending and its running; the next document is there
// a moment later. So can the page itself: a load that ends on Chromium's error page (a redirect
// loop, a refused connection) moves the page into another renderer, and until it has, the page
// answers as not active. Looked again at for 5 s at most.
constexpr int kBetweenDocumentsMilliseconds = 250;
constexpr int kBetweenDocumentsTimes = 20;

// What Chromium answers a call that met the page between two documents: the old document's
// context or objects are gone, or the page has no active document for a moment.
bool betweenDocuments(const DevToolsError& error) {
    const QString text = QString::fromUtf8(error.what());
    return error.kind() == DevToolsError::Kind::Protocol &&
           (text.contains(u"context"_qs, Qt::CaseInsensitive) ||
            text.contains(u"object with given id"_qs, Qt::CaseInsensitive) ||
            text.contains(u"not attached to an active page"_qs, Qt::CaseInsensitive) ||
            text.contains(u"target navigated or closed"_qs, Qt::CaseInsensitive));
}
}  // namespace

Task<QJsonObject> ChromiumBrowser::currentEntry() {
    // What has come meanwhile is heard first: a navigation's event drops the kept entry.
    m_connection->pump(0);
    if (m_entry && !m_connection->holdsBack())
        co_return *m_entry;
    // A load that failed may leave the page between two of its documents a moment.
    const QJsonObject history = co_await pageRead(u"Page.getNavigationHistory"_qs, {}, false);
    const QJsonArray entries = history.value(u"entries"_qs).toArray();
    const int current = history.value(u"currentIndex"_qs).toInt(-1);
    const QJsonObject entry =
        current >= 0 && current < entries.size() ? entries.at(current).toObject() : QJsonObject();
    // The answer came after every event sent before it, so it holds until the next one.
    m_entry = entry;
    co_return entry;
}

Task<void> ChromiumBrowser::Refresh() {
    co_await whenStarted();
    try {
        // A reload of the answer to a form would send the form again, the password with it: such
        // a page is loaded anew from its address instead.
        const QJsonObject entry = co_await currentEntry();
        const QString url = entry.value(u"url"_qs).toString();
        if (entry.value(u"transitionType"_qs).toString() == u"form_submit"_qs && !url.isEmpty()) {
            beginLoad();
            m_navigateCall =
                m_connection->post(u"Page.navigate"_qs, {{u"url"_qs, url}}, m_sessionId);
            co_return;
        }
        beginLoad();
        co_await pageCall(u"Page.reload"_qs);
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
}

Task<QString> ChromiumBrowser::LocationURL() {
    co_await whenStarted();
    try {
        // The browser's own record of where the page stands, which no script on it can change.
        co_return (co_await currentEntry()).value(u"url"_qs).toString();
    } catch (const std::exception& error) {
        fail(error);
    }
}

namespace {
// Whether a cookie of that domain, as Chromium records it, is sent to that host: a cookie the
// host set for itself alone names it as it is, a domain cookie has a leading dot and is sent to
// the domain and every host below it.
bool cookieReachesHost(const QString& domain, const QString& host) {
    if (!domain.startsWith(u'.'))
        return domain.compare(host, Qt::CaseInsensitive) == 0;
    const QStringView bare = QStringView(domain).mid(1);
    return !bare.isEmpty() && (host.compare(bare, Qt::CaseInsensitive) == 0 ||
                               host.endsWith(domain, Qt::CaseInsensitive));
}
}  // namespace

Task<QJsonArray> ChromiumBrowser::CookiesOfHost(QString address) {
    co_await whenStarted();
    const QString host = QUrl(address).host();
    try {
        // The browser's own store, asked without a page session: a cookie scoped to a path
        // (/members) is found whatever page is loaded, and a flow that has the page in a load
        // is neither waited for nor disturbed.
        const QJsonObject found = co_await m_connection->request(u"Storage.getCookies"_qs);
        QJsonArray cookies;
        for (const auto& value : found.value(u"cookies"_qs).toArray()) {
            const QJsonObject cookie = value.toObject();
            // A partitioned cookie is the host's only where another site embeds it, never the
            // session of its own pages.
            if (!host.isEmpty() && !cookie.contains(u"partitionKey"_qs) &&
                cookieReachesHost(cookie.value(u"domain"_qs).toString(), host))
                cookies.append(cookie);
        }
        co_return cookies;
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<void> ChromiumBrowser::SetCookies(QJsonArray cookies) {
    co_await whenStarted();
    // What Storage.getCookies describes, as Network.setCookies takes it: the fields of a cookie
    // to set, and an expiry only for a cookie that outlives the session.
    QJsonArray toSet;
    for (const auto& value : cookies) {
        const QJsonObject cookie = value.toObject();
        QJsonObject param;
        for (const char16_t* key : {u"name", u"value", u"path", u"secure", u"httpOnly", u"sameSite",
                                    u"priority", u"sourceScheme", u"sourcePort"}) {
            const QString name = QString::fromUtf16(key);
            if (cookie.contains(name))
                param.insert(name, cookie.value(name));
        }
        // A cookie given a domain becomes a domain cookie, sent to every host below it; one the
        // host set for itself alone is given its address instead, so it stays that host's.
        const QString domain = cookie.value(u"domain"_qs).toString();
        if (domain.startsWith(u'.')) {
            param.insert(u"domain"_qs, domain);
        } else {
            QUrl url;
            url.setScheme(cookie.value(u"secure"_qs).toBool() ? u"https"_qs : u"http"_qs);
            url.setHost(domain);
            url.setPath(cookie.value(u"path"_qs).toString(u"/"_qs));
            param.insert(u"url"_qs, url.toString());
        }
        if (!cookie.value(u"session"_qs).toBool() && cookie.contains(u"expires"_qs))
            param.insert(u"expires"_qs, cookie.value(u"expires"_qs));
        toSet.append(param);
    }
    if (toSet.isEmpty())
        co_return;
    try {
        const QJsonObject params{{u"cookies"_qs, toSet}};
        co_await pageCall(u"Network.setCookies"_qs, params);
    } catch (const std::exception& error) {
        fail(error);
    }
}

bool ChromiumBrowser::Busy() {
    ensureStarted();
    try {
        m_connection->pump(0);
        if (followLoad()) {
            // Not answered in time: stopped, and ended failed for a caller that only asks.
            m_connection->forget(m_connection->post(u"Page.stopLoading"_qs, {}, m_sessionId));
            m_loadFailed = true;
        }
    } catch (const std::exception& error) {
        fail(error);
    }
    return m_load.busy();
}

Task<void> ChromiumBrowser::whenLoaded() {
    co_await whenStarted();
    bool timedOut = false;
    for (;;) {
        if (m_quit || !m_connection || m_connection->isClosed())
            throw BrowserError(kBrowserGone, u"the browser has gone while a page loaded"_qs);
        try {
            timedOut = followLoad();
        } catch (const std::exception& error) {
            fail(error);
        }
        if (timedOut || !m_load.busy())
            break;
        // Woken by the page's next event, Page.navigate's answer, or the load's next bound.
        if (const std::optional<qint64> next = m_load.nextDeadline())
            m_loadTimer.start(int(std::max<qint64>(0, *next - m_clock.elapsed())) + 1);
        co_await m_loadChanged.wait();
    }
    m_loadTimer.stop();
    if (timedOut) {
        // A slow service is no lost browser: the load is stopped, and the browser kept.
        co_await Stop();
        throw BrowserError(kLoadTimedOut, QStringLiteral("the page did not load in time"), true);
    }
}

Task<void> ChromiumBrowser::Stop() {
    co_await whenStarted();
    try {
        // Chromium stops the load in its browser process, whatever the page's script does, so
        // no answer means the browser itself has stopped answering.
        co_await pageCall(u"Page.stopLoading"_qs);
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<QJsonObject> ChromiumBrowser::pageScript(QString method, QJsonObject params) {
    if (auto answer =
            co_await m_connection->requestWithin(m_pageScriptTimeout, method, params, m_sessionId))
        co_return *answer;
    // The browser process runs no page script: when it answers, the renderer is held by the
    // page, and only the page is lost.
    if (!co_await m_connection->requestWithin(kBrowserProbeMilliseconds,
                                              u"Browser.getVersion"_qs)) {
        throw DevToolsError(DevToolsError::Kind::TimedOut, u"the browser did not answer"_qs);
    }
    // Ends the script that holds the renderer, so the next load finds it free again.
    m_connection->forget(m_connection->post(u"Runtime.terminateExecution"_qs, {}, m_sessionId));
    EventLog::Write(u"browser: the page's own script kept it busy"_qs);
    throw BrowserError(kPageNotReadable, u"the page's script keeps it busy"_qs);
}

Task<bool> ChromiumBrowser::LoadFailed() {
    co_await whenStarted();
    if (!m_loadFailed && !m_statusChecked && !m_load.busy()) {
        // The status of the main document, read only when asked, so a reload costs no more.
        try {
            const QJsonObject status{
                {u"expression"_qs,
                 QString::fromLatin1("(performance.getEntriesByType('navigation')[0] || {})"
                                     ".responseStatus || 0")},
                {u"returnByValue"_qs, true}};
            const QJsonObject result = co_await pageRead(u"Runtime.evaluate"_qs, status, true);
            const int answered = result.value(u"result"_qs).toObject().value(u"value"_qs).toInt();
            m_loadFailed = answered >= 400;
            m_failedStatus = m_loadFailed ? answered : 0;
            m_statusChecked = true;
        } catch (const std::exception& error) {
            fail(error);
        }
    }
    co_return m_loadFailed;
}

Task<int> ChromiumBrowser::FailedStatus() {
    co_return co_await LoadFailed() ? m_failedStatus : 0;
}

Task<int> ChromiumBrowser::RetryAfter() {
    // Asked after FailedStatus, which has settled whether the load failed with an answer.
    const bool answeredWithAnError = m_loadFailed && m_failedStatus > 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int seconds = answeredWithAnError ? RetryAfterSeconds(m_load.retryAfter(), now) : 0;
    co_return seconds;
}

Task<QJsonObject> ChromiumBrowser::pageRead(QString method, QJsonObject params, bool script) {
    for (int attempt = 0;; ++attempt) {
        try {
            if (script)
                co_return co_await pageScript(method, params);
            co_return co_await pageCall(method, params);
        } catch (const DevToolsError& error) {
            if (attempt == kBetweenDocumentsTimes || !betweenDocuments(error))
                throw;
        }
        co_await Sleep(kBetweenDocumentsMilliseconds);
    }
}

Task<QString> ChromiumBrowser::InnerText() {
    co_await whenStarted();
    if (m_documentIncomplete) {
        throw BrowserError(kPageNotReadable, u"the page's document never came whole"_qs);
    }
    try {
        // The length comes first, so the text's size is known before it is taken out.
        const QJsonObject text{
            {u"expression"_qs,
             u"(t => [t.length, t])(document.body ? document.body.innerText : '')"_qs},
            {u"returnByValue"_qs, true}};
        QJsonObject result = co_await pageRead(u"Runtime.evaluate"_qs, text, true);
        if (result.contains(u"exceptionDetails"_qs)) {
            throw BrowserError(kBrowserCallFailed, u"the page text could not be read"_qs);
        }
        QJsonArray lengthAndText =
            result.value(u"result"_qs).toObject().value(u"value"_qs).toArray();
        // The answer's only holder from here on is the array: a large one is freed where its
        // text is taken out.
        result = QJsonObject();
        if (lengthAndText.at(0).toInteger() < kTextAsideCharacters)
            co_return withCrLf(lengthAndText.at(1).toString());
        Aside<QString> taking([lengthAndText = std::move(lengthAndText)]() mutable {
            return withCrLf(std::exchange(lengthAndText, QJsonArray()).at(1).toString());
        });
        co_return co_await taking;
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<QJsonValue> ChromiumBrowser::callOnDocument(QString function, QJsonArray arguments) {
    for (int attempt = 0;; ++attempt) {
        try {
            co_return co_await callOnThisDocument(function, arguments);
        } catch (const DevToolsError& error) {
            if (attempt == kBetweenDocumentsTimes || !betweenDocuments(error))
                throw;
        }
        co_await Sleep(kBetweenDocumentsMilliseconds);
    }
}

Task<QJsonValue> ChromiumBrowser::callOnThisDocument(QString function, QJsonArray arguments) {
    const QJsonObject documentExpression{{u"expression"_qs, u"document"_qs}};
    const QJsonObject found = co_await pageScript(u"Runtime.evaluate"_qs, documentExpression);
    const QString document = found.value(u"result"_qs).toObject().value(u"objectId"_qs).toString();
    const QJsonObject call{{u"objectId"_qs, document},
                           {u"functionDeclaration"_qs, function},
                           {u"arguments"_qs, arguments},
                           {u"returnByValue"_qs, true}};
    const QJsonObject answer = co_await pageScript(u"Runtime.callFunctionOn"_qs, call);
    if (answer.contains(u"exceptionDetails"_qs))
        throw BrowserError(kBrowserCallFailed, u"the page refused the operation"_qs);
    co_return answer.value(u"result"_qs).toObject().value(u"value"_qs);
}

namespace {

// The page's documents a field may stand in: its own and those of its frames of the same origin,
// at any depth. A frame of another origin cannot be reached from the page, and is never asked.
// The functions below are called on the page's document (`this`).
const QString kDocuments = QStringLiteral(R"(
  const documents = [this];
  for (let i = 0; i < documents.length; ++i) {
    for (const frame of documents[i].querySelectorAll('iframe, frame')) {
      try {
        if (frame.contentWindow.location.origin === this.location.origin && frame.contentDocument)
          documents.push(frame.contentDocument);
      } catch (e) {}
    }
  }
  const byId = (id) => {
    for (const doc of documents) {
      const element = doc.getElementById(id);
      if (element) return element;
    }
    return null;
  };)");

QString onDocuments(const QString& parameters, const QString& body) {
    return QStringLiteral("function (%1) {%2\n%3\n}").arg(parameters, kDocuments, body);
}

// Puts the value in as typing does: through the field's own value setter (a page's script may
// watch the property on the field itself), then the events a page's script listens for.
const QString kSetValue = QStringLiteral(R"(
  const field = byId(id);
  if (!field) return false;
  let proto = Object.getPrototypeOf(field), descriptor;
  while (proto && !(descriptor = Object.getOwnPropertyDescriptor(proto, 'value')))
    proto = Object.getPrototypeOf(proto);
  if (descriptor && descriptor.set) descriptor.set.call(field, value); else field.value = value;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  return true;)");

// Submits as a user does. In a form: its submit button, else requestSubmit(), so its submit
// event runs; through the prototype, so no field named like a form's member can hide it. In no
// form: the one button (or the one submit control) of the nearest element that holds every
// field and some button. Returns "submitted", "missing" (a field is not there) or "none".
const QString kSubmit = QStringLiteral(R"(
  const fields = ids.map(byId);
  if (!fields.length || !fields.every((field) => field)) return 'missing';
  const doc = fields[0].ownerDocument;
  if (!fields.every((field) => field.ownerDocument === doc)) return 'none';
  const view = doc.defaultView;
  const usable = (control) => !control.disabled && control.getClientRects().length > 0;
  const submitType = (control) => {
    const type = (control.getAttribute('type') || '').toLowerCase();
    return control.localName === 'input' ? type === 'submit' || type === 'image' : type === 'submit';
  };
  const form = fields[0].form;
  if (form) {
    if (!fields.every((field) => field.form === form)) return 'none';
    const elements = Object.getOwnPropertyDescriptor(view.HTMLFormElement.prototype, 'elements')
                         .get.call(form);
    const inForm = Array.from(elements).concat(
        Array.from(form.querySelectorAll('input[type=image]')));
    const button = inForm.find((control) =>
        (control.localName === 'button' ? (control.type === 'submit') : submitType(control)) &&
        usable(control));
    if (button) button.click();
    else view.HTMLFormElement.prototype.requestSubmit.call(form);
    return 'submitted';
  }
  if (fields.some((field) => field.form)) return 'none';
  let holder = fields[0].parentElement;
  while (holder && !fields.every((field) => holder.contains(field))) holder = holder.parentElement;
  for (; holder; holder = holder.parentElement) {
    const buttons = Array.from(holder.querySelectorAll(
        'button, input[type=submit], input[type=button], input[type=image], [role=button]'))
        .filter(usable);
    if (!buttons.length) continue;
    const submits = buttons.filter(submitType);
    const choice = submits.length === 1 ? submits[0] : buttons.length === 1 ? buttons[0] : null;
    if (!choice) return 'none';
    choice.click();
    return 'submitted';
  }
  return 'none';)");

// The links whose text stands in one of the texts, both without white space, and that lead to
// the origin of `address` over http or https; at most `most`. The texts, the address and the
// bound are arguments, never part of the script.
const QString kLinksWithin = QStringLiteral(R"(
  const squeeze = (text) => String(text || '').replace(/\s+/g, '');
  const wanted = texts.map(squeeze).filter((text) => text.length > 0);
  const own = new URL(address).origin;
  const found = [];
  for (const doc of documents) {
    for (const link of doc.querySelectorAll('a[href]')) {
      if (found.length >= most) return found;
      if ((link.protocol !== 'http:' && link.protocol !== 'https:') || link.origin !== own)
        continue;
      const shown = link.innerText;
      const text = squeeze(shown);
      if (text && wanted.some((line) => line.includes(text))) found.push([shown, link.href]);
    }
  }
  return found;)");

}  // namespace

Task<QList<PageLink>> ChromiumBrowser::LinksWithin(QStringList texts, QString address) {
    co_await whenStarted();
    QJsonValue found;
    try {
        const QJsonArray arguments{QJsonObject{{u"value"_qs, QJsonArray::fromStringList(texts)}},
                                   argument(address), QJsonObject{{u"value"_qs, kMostLinks}}};
        found = co_await callOnDocument(onDocuments(u"texts, address, most"_qs, kLinksWithin),
                                        arguments);
    } catch (const std::exception& error) {
        fail(error);
    }
    QList<PageLink> links;
    const QJsonArray all = found.toArray();
    for (const QJsonValue each : all) {
        const QJsonArray link = each.toArray();
        if (link.size() == 2 && link.at(0).isString() && link.at(1).isString())
            links.append({link.at(0).toString(), link.at(1).toString()});
        if (links.size() == kMostLinks)
            break;
    }
    co_return links;
}

Task<bool> ChromiumBrowser::HasElement(QString elementId) {
    co_await whenStarted();
    try {
        const QJsonArray arguments{argument(elementId)};
        co_return (
            co_await callOnDocument(onDocuments(u"id"_qs, u"return !!byId(id);"_qs), arguments))
            .toBool();
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<void> ChromiumBrowser::setValue(QString elementId, QString value) {
    co_await whenStarted();
    bool found = false;
    try {
        // The id and the value travel as arguments: they are never part of the script's text.
        const QJsonArray arguments{argument(elementId), argument(value)};
        found =
            (co_await callOnDocument(onDocuments(u"id, value"_qs, kSetValue), arguments)).toBool();
    } catch (const std::exception& error) {
        fail(error);
    }
    if (!found) {
        throw BrowserError(kElementNotFound, u"no element with id %1"_qs.arg(elementId));
    }
}

Task<void> ChromiumBrowser::SubmitFormWith(QStringList fieldIds) {
    co_await whenStarted();
    QString outcome;
    try {
        // Begun before the click: the page may navigate at once, before the call's answer.
        beginLoad(LoadWatcher::Kind::Action);
        // The ids travel as an argument, never as the script's text.
        const QJsonArray arguments{
            QJsonObject{{u"value"_qs, QJsonArray::fromStringList(fieldIds)}}};
        outcome = (co_await callOnDocument(onDocuments(u"ids"_qs, kSubmit), arguments)).toString();
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
    if (outcome != u"submitted"_qs) {
        m_load.stopped();
        throw BrowserError(kElementNotFound,
                           outcome == u"missing"_qs
                               ? u"the page lacks one of %1"_qs.arg(fieldIds.join(u", "_qs))
                               : u"nothing on the page submits %1"_qs.arg(fieldIds.join(u", "_qs)));
    }
    m_load.actionDone(m_clock.elapsed());
}

Task<void> ChromiumBrowser::pause(int milliseconds) {
    // The event loop serves the pipe meanwhile; a browser that goes away during the pause is
    // reported by the next operation.
    co_await Sleep(milliseconds);
}

void ChromiumBrowser::Quit() {
    shutDown(true);
    // A flow that waits for a load hears of it; the owner keeps this object until it has.
    wakeLoadWaiter();
}

void ChromiumBrowser::terminate() noexcept {
    // A window belongs to the user: a page that loads for ever is theirs to wait for or close,
    // so the program only lets go of it. A hidden browser that stopped answering is ended.
    if (m_visible) {
        shutDown(false);
        wakeLoadWaiter();
        return;
    }
    if (m_process) {
        m_process->kill();
    }
    if (m_connection) {
        m_connection->close();
    }
}

void ChromiumBrowser::shutDown(bool quitBrowser) noexcept {
    m_quit = true;
    m_entry.reset();
    m_load.stopped();
    m_loadTimer.stop();
    if (!m_process) {
        return;
    }
    if (quitBrowser) {
        if (m_connection && !m_connection->isClosed()) {
            try {
                m_connection->post(QStringLiteral("Browser.close"));
            } catch (...) {
            }
        }
        // With its pipe closed as well, Chromium quits whether or not it has read Browser.close.
        m_connection.reset();
        std::shared_ptr<ChromiumProcess> process(std::move(m_process));
        if (QCoreApplication::instance()) {
            // Waited for on a worker thread, bounded the same: the program goes on meanwhile,
            // and at its end waits for what is still under way.
            QThreadPool::globalInstance()->start(
                [process = std::move(process), profile = m_profileFolder]() mutable {
                    endProcess(std::move(process), profile);
                });
            return;
        }
        endProcess(std::move(process), m_profileFolder);
    } else {
        // A visible window stays with the user: the keeper takes over the pipe.
        if (m_connection) {
            try {
                m_connection->post(QStringLiteral("Target.detachFromTarget"),
                                   {{QStringLiteral("sessionId"), m_sessionId}});
            } catch (...) {
            }
        }
        m_connection.reset();
        m_process->release();
        m_process.reset();
    }
}

ChromiumBrowserFactory::ChromiumBrowserFactory()
    : ChromiumBrowserFactory(
          {QStringLiteral("chromium-headless-shell")},
          {QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
           QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable")},
          qEnvironmentVariable("PATH")) {}

ChromiumBrowserFactory::ChromiumBrowserFactory(QStringList headlessShellNames,
                                               QStringList browserNames, QString path)
    : m_shellNames(std::move(headlessShellNames)),
      m_browserNames(std::move(browserNames)),
      m_path(std::move(path)) {}

ChromiumInstallation ChromiumBrowserFactory::installation() const {
    return {executableOnPath(m_shellNames, m_path), executableOnPath(m_browserNames, m_path),
            keeperPath(), m_windows};
}

void ChromiumBrowserFactory::cascadeWindowsWithin(WindowCascade::WorkArea workArea) {
    m_windows = std::make_shared<WindowCascade>(std::move(workArea));
}

QString ChromiumBrowserFactory::keeperPath() {
    const QString name = QStringLiteral("tavlo-browser-keeper");
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
        if (beside.isFile() && beside.isExecutable()) {
            return beside.absoluteFilePath();
        }
    }
    return QStringLiteral(TAVLO_BROWSER_KEEPER_PATH);
}

std::unique_ptr<Browser> ChromiumBrowserFactory::create() {
    ChromiumInstallation found = installation();
    if (found.headlessShell.isEmpty() && found.browser.isEmpty()) {
        throw BrowserError(kBrowserNotFound,
                           QStringLiteral("Chromium was not found: none of %1 is on the PATH")
                               .arg((m_shellNames + m_browserNames).join(QStringLiteral(", "))));
    }
    return std::make_unique<ChromiumBrowser>(std::move(found));
}

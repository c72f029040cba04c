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

#include <algorithm>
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
    QObject::connect(&m_loadTimer, &QTimer::timeout, [this] { wakeLoadWaiters(); });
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
        m_page.setConnection(m_connection.get());
        m_connection->setEventHandler(
            [this](const QString& method, const QJsonObject& params, const QString& sessionId) {
                onEvent(method, params, sessionId);
            });
        // Page.navigate answers once the server does, which may take longer than any call.
        m_connection->setAnswerHandler([this](int id) {
            if (id == m_navigateCall)
                wakeLoadWaiters();
        });
        m_connection->setCloseHandler([this] { wakeLoadWaiters(); });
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
        // A hidden browser hears of every page that comes, so it can close those its page opens.
        co_await m_page.attach(!m_visible);
        m_load.setMainFrame(m_page.targetId());
    } catch (const std::exception& error) {
        failStart(error);
    }
    m_attaching = false;
    m_attached = true;
}

Task<int> ChromiumBrowser::openPagesForTesting() {
    co_await whenStarted();
    const QJsonObject answer = co_await m_connection->request(u"Target.getTargets"_qs);
    int pages = 0;
    for (const auto& target : answer.value(u"targetInfos"_qs).toArray())
        pages += target.toObject().value(u"type"_qs).toString() == u"page"_qs ? 1 : 0;
    co_return pages;
}

void ChromiumBrowser::onEvent(const QString& method, const QJsonObject& params,
                              const QString& sessionId) {
    // Any event may come of a navigation (of the page, a frame, its history by script).
    m_entry.reset();
    if (sessionId.isEmpty() && method == u"Target.targetCreated"_qs) {
        closeOpenedPage(params.value(u"targetInfo"_qs).toObject());
        return;
    }
    if (sessionId != m_page.sessionId()) {
        return;
    }
    m_load.event(method, params, m_clock.elapsed());
    if (method == u"Page.frameNavigated"_qs) {
        const QJsonObject frame = params.value(u"frame"_qs).toObject();
        // Chromium's own error page; one for the load before this one is that load's.
        if (frame.value(u"id"_qs).toString() == m_page.targetId() &&
            frame.contains(u"unreachableUrl"_qs) &&
            !m_load.earlier(frame.value(u"loaderId"_qs).toString()))
            m_loadFailed = true;
    } else if (method == u"Page.javascriptDialogOpening"_qs) {
        if (!m_visible)
            closeDialog(params);
    } else if (method == u"Inspector.targetCrashed"_qs) {
        m_loadFailed = true;
    }
    wakeLoadWaiters();
}

void ChromiumBrowser::closeOpenedPage(const QJsonObject& target) {
    // Only pages: the frames and workers of the program's own page are part of it.
    const QString targetId = target.value(u"targetId"_qs).toString();
    if (m_visible || m_page.targetId().isEmpty() || targetId == m_page.targetId() ||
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
        m_connection->forget(
            m_page.post(u"Page.handleJavaScriptDialog"_qs, {{u"accept"_qs, leaving}}));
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
    m_connection->forget(m_page.post(u"Page.stopLoading"_qs));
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

Task<PageLoad> ChromiumBrowser::Navigate(QString url) {
    co_await whenStarted();
    try {
        beginLoad();
        // Not awaited as a call: Page.navigate answers once the server does, and a slow server
        // is no hung browser. Its answer is taken as the load is followed.
        m_navigateCall = m_page.post(u"Page.navigate"_qs, {{u"url"_qs, url}});
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
    const PageLoad load = co_await loadEnds();
    co_return load;
}

Task<QJsonObject> ChromiumBrowser::currentEntry() {
    // What has come meanwhile is heard first: a navigation's event drops the kept entry.
    m_connection->pump(0);
    if (m_entry && !m_connection->holdsBack())
        co_return *m_entry;
    // A load that failed may leave the page between two of its documents a moment.
    const QJsonObject history = co_await m_page.read(u"Page.getNavigationHistory"_qs, {}, false);
    const QJsonArray entries = history.value(u"entries"_qs).toArray();
    const int current = history.value(u"currentIndex"_qs).toInt(-1);
    const QJsonObject entry =
        current >= 0 && current < entries.size() ? entries.at(current).toObject() : QJsonObject();
    // The answer came after every event sent before it, so it holds until the next one.
    m_entry = entry;
    co_return entry;
}

Task<PageLoad> ChromiumBrowser::Refresh() {
    co_await whenStarted();
    try {
        // A reload of the answer to a form would send the form again, the password with it: such
        // a page is loaded anew from its address instead.
        const QJsonObject entry = co_await currentEntry();
        const QString url = entry.value(u"url"_qs).toString();
        beginLoad();
        if (entry.value(u"transitionType"_qs).toString() == u"form_submit"_qs && !url.isEmpty())
            m_navigateCall = m_page.post(u"Page.navigate"_qs, {{u"url"_qs, url}});
        else
            co_await m_page.call(u"Page.reload"_qs);
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
    const PageLoad load = co_await loadEnds();
    co_return load;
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
        co_await m_page.call(u"Network.setCookies"_qs, params);
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<PageLoad> ChromiumBrowser::loadEnds() {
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
    PageLoad load;
    if (timedOut) {
        // A slow service is no lost browser: the load is stopped, and the browser kept.
        co_await stop();
        load.ending = PageLoad::Ending::TimedOut;
        co_return load;
    }
    co_await settleStatus();
    if (m_loadFailed) {
        load.ending = PageLoad::Ending::Failed;
        load.status = m_failedStatus;
        if (m_failedStatus > 0)
            load.retryAfter =
                RetryAfterSeconds(m_load.retryAfter(), QDateTime::currentDateTimeUtc());
    }
    co_return load;
}

Task<void> ChromiumBrowser::stop() {
    try {
        // Chromium stops the load in its browser process, whatever the page's script does, so
        // no answer means the browser itself has stopped answering.
        co_await m_page.call(u"Page.stopLoading"_qs);
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<void> ChromiumBrowser::settleStatus() {
    if (m_loadFailed || m_statusChecked)
        co_return;
    // The status of the main document when its events did not tell it.
    try {
        const QJsonObject status{
            {u"expression"_qs,
             QString::fromLatin1("(performance.getEntriesByType('navigation')[0] || {})"
                                 ".responseStatus || 0")},
            {u"returnByValue"_qs, true}};
        const QJsonObject result = co_await m_page.read(u"Runtime.evaluate"_qs, status, true);
        const int answered = result.value(u"result"_qs).toObject().value(u"value"_qs).toInt();
        m_loadFailed = answered >= 400;
        m_failedStatus = m_loadFailed ? answered : 0;
        m_statusChecked = true;
    } catch (const std::exception& error) {
        fail(error);
    }
}

namespace {

// A page's text as a read of it gives it ([its length, the text]), line breaks as CR LF; the
// length comes first, so the text's size is known before it is taken out. The array is the
// answer's only holder: a large one is freed where its text is taken out, on a worker.
Task<QString> takenText(QJsonArray lengthAndText) {
    if (lengthAndText.at(0).toInteger() < kTextAsideCharacters)
        co_return withCrLf(lengthAndText.at(1).toString());
    Aside<QString> taking([lengthAndText = std::move(lengthAndText)]() mutable {
        return withCrLf(std::exchange(lengthAndText, QJsonArray()).at(1).toString());
    });
    co_return co_await taking;
}

// Reads the body's text every `interval` ms, at most `reads` times, until it is other than `last`
// with its line breaks as the program has them; gives [the reads made] when it held still, and
// [the reads made, [its length, the text]] when it changed. The text is only ever an argument.
const QString kWatchText = QStringLiteral(R"(
  const read = () => (this.body ? this.body.innerText : '');
  for (let made = 1; made <= reads; ++made) {
    await new Promise((resolve) => setTimeout(resolve, interval));
    const text = read();
    if (text.replace(/\r\n|\r|\n/g, '\r\n') !== last) return [made, [text.length, text]];
  }
  return [reads];)");

}  // namespace

void ChromiumBrowser::requireWholeDocument() const {
    if (m_documentIncomplete)
        throw BrowserError(kPageNotReadable, u"the page's document never came whole"_qs);
}

Task<QString> ChromiumBrowser::InnerText() {
    co_await whenStarted();
    requireWholeDocument();
    try {
        const QJsonObject text{
            {u"expression"_qs,
             u"(t => [t.length, t])(document.body ? document.body.innerText : '')"_qs},
            {u"returnByValue"_qs, true}};
        QJsonObject result = co_await m_page.read(u"Runtime.evaluate"_qs, text, true);
        if (result.contains(u"exceptionDetails"_qs)) {
            throw BrowserError(kBrowserCallFailed, u"the page text could not be read"_qs);
        }
        QJsonArray lengthAndText =
            result.value(u"result"_qs).toObject().value(u"value"_qs).toArray();
        result = QJsonObject();
        co_return co_await takenText(std::move(lengthAndText));
    } catch (const std::exception& error) {
        fail(error);
    }
}

Task<WatchedText> ChromiumBrowser::WatchText(QString text, int reads, int intervalMilliseconds) {
    // A text this large costs more to send to the page than to read back from it.
    if (text.size() >= kTextAsideCharacters) {
        WatchedText read =
            co_await Browser::WatchText(std::move(text), reads, intervalMilliseconds);
        co_return read;
    }
    co_await whenStarted();
    requireWholeDocument();
    const qint64 began = m_clock.elapsed();
    QJsonValue kept;
    try {
        const QJsonArray arguments{text, reads, intervalMilliseconds};
        kept = co_await m_page.awaitOnDocuments(u"last, reads, interval"_qs, kWatchText, arguments,
                                                reads * intervalMilliseconds);
    } catch (const std::exception& error) {
        fail(error);
    }
    WatchedText watched;
    if (kept.isUndefined()) {
        // The page went on to another document meanwhile: its text is read there, when the read
        // the time taken has come to is due, as reads made one by one would find it.
        const qint64 taken = m_clock.elapsed() - began;
        watched.reads = std::clamp(int(taken / intervalMilliseconds) + 1, 1, reads);
        if (const qint64 due = qint64{watched.reads} * intervalMilliseconds - taken; due > 0)
            co_await pause(int(due));
        QString again = co_await InnerText();
        watched.changed = again != text;
        if (watched.changed)
            watched.text = std::move(again);
        co_return watched;
    }
    QJsonArray answer = kept.toArray();
    kept = QJsonValue();
    watched.reads = std::clamp(answer.at(0).toInt(), 1, reads);
    if (answer.size() < 2)
        co_return watched;
    watched.changed = true;
    QJsonArray lengthAndText = answer.at(1).toArray();
    answer = QJsonArray();
    watched.text = co_await takenText(std::move(lengthAndText));
    co_return watched;
}

namespace {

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
        const QJsonArray arguments{QJsonArray::fromStringList(texts), address, kMostLinks};
        found =
            co_await m_page.callOnDocuments(u"texts, address, most"_qs, kLinksWithin, arguments);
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

Task<QJsonValue> ChromiumBrowser::RunScript(PageScript script, QJsonArray arguments) {
    co_await whenStarted();
    QJsonValue answer;
    try {
        answer = co_await m_page.callOnDocuments(script.parameters.join(u", "_qs), script.body,
                                                 arguments);
    } catch (const std::exception& error) {
        fail(error);
    }
    co_return answer;
}

Task<PageLoad> ChromiumBrowser::RunAction(PageScript script, QJsonArray arguments) {
    co_await whenStarted();
    QJsonValue answer;
    try {
        // Begun before the script: the page may navigate at once, before the call's answer.
        beginLoad(LoadWatcher::Kind::Action);
        answer = co_await m_page.callOnDocuments(script.parameters.join(u", "_qs), script.body,
                                                 arguments);
    } catch (const std::exception& error) {
        m_load.stopped();
        fail(error);
    }
    if (answer != QJsonValue(true)) {
        m_load.stopped();
        throw BrowserError(kElementNotFound,
                           answer.isString() ? answer.toString()
                                             : u"the page did not let %1 act"_qs.arg(script.name));
    }
    m_load.actionDone(m_clock.elapsed());
    const PageLoad load = co_await loadEnds();
    co_return load;
}

Task<void> ChromiumBrowser::pause(int milliseconds) {
    // The event loop serves the pipe meanwhile; a browser that goes away during the pause is
    // reported by the next operation.
    co_await Sleep(milliseconds);
}

void ChromiumBrowser::Quit() {
    shutDown(true);
    // A flow that waits for a load hears of it; the owner keeps this object until it has.
    wakeLoadWaiters();
}

void ChromiumBrowser::terminate() noexcept {
    // A window belongs to the user: a page that loads for ever is theirs to wait for or close,
    // so the program only lets go of it. A hidden browser that stopped answering is ended.
    if (m_visible) {
        shutDown(false);
        wakeLoadWaiters();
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
        m_page.setConnection(nullptr);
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
                                   {{QStringLiteral("sessionId"), m_page.sessionId()}});
            } catch (...) {
            }
        }
        m_page.setConnection(nullptr);
        m_connection.reset();
        m_process->release();
        m_process.reset();
    }
}

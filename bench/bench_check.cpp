// The check as the user pays for it: the host window's check cycle, run in this process against
// the sample service with a 50 KB top page, beside the bare protocol loop of the browser
// benchmark. Prints figures; asserts nothing.
//   bench_check [--checks N] [--reloads N] [--paced N] [--logins N] [--verbose]
//   bench_check --after-large N [--first-kb K] [--first-variant V]
//   bench_check --turns MINUTES [--changing] [--slot-ms MS]
//
// With --after-large, it runs only what a large page costs and leaves behind: the login and the
// first check on a page of K KB (default 10240), three more checks on it (unchanged, grown, and
// changed without growing), then N checks on the 50 KB page, with the program's memory after
// each and every check timed by the heartbeat. --first-kb 50 is the run that stays at 50 KB, to set
// beside it.
// --first-variant serves that first check's top page as the sample service's variant V (such as
// stalled-image, a part that never loads); the first check is timed by the heartbeat too.
//
// With --turns, the program's check and the bare loop's reload take turns for that many minutes,
// each in a slot of its own (default 5000 ms), on the 50 KB page, unchanged or (--changing)
// changed without growing before every round: the CPU of each side per turn, by process kind.
//
// The minute timer is not used: the benchmark calls the tick itself, one check after the other,
// so nothing in the program is shortened. Between calls it serves the event loop the way the
// program's own loop does, sleeping until something is due.
//
// What the user meets is the user-interface thread kept from its events: a heartbeat timer on
// that thread (bench/support/Heartbeat.h) shows every stretch in which a click or a repaint would
// have waited. It runs on every other check, and on the logins; the heartbeat costs this process
// CPU of its own, so the CPU per check is taken from the checks without it, and the heartbeat's
// cost is printed apart (idle with it against idle without it, and the checks with it against
// those without).
//
// CPU is this process (getrusage) plus the hidden browser's tree (the keeper and all its
// descendants, utime + stime from /proc). Memory is read right after each check. PSS and USS move
// with whatever else on the machine maps the same files (other Chromium or Qt programs starting
// and ending beside this one), so Private_Dirty, which does not, is printed as the steadier
// figure.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BareFloor.h"
#include "app/app.h"
#include "chromium/ChromiumBrowser.h"
#include "chromium/DevToolsConnection.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Heartbeat.h"
#include "support/ProcStats.h"
#include "support/SampleService.h"

namespace {

QTextStream out(stdout);

using ProcStats::median;

// The program's own browser, with its pauses counted and the browser's CPU during them added up.
// The calls that return at once (setVisible, which starts the browser's process) are timed, and
// the slowest of them kept: it names what a stall the heartbeat sees was spent on.
class PauseCountingBrowser : public Browser {
  public:
    explicit PauseCountingBrowser(std::unique_ptr<Browser> inner) : m_inner(std::move(inner)) {}

    void setVisible(bool visible) override {
        timed("setVisible", [&] { m_inner->setVisible(visible); });
    }
    // The tasks wait on the event loop; a stall inside one shows on the heartbeat, not here.
    Task<PageLoad> Navigate(QString url) override { return m_inner->Navigate(std::move(url)); }
    Task<PageLoad> Refresh() override { return m_inner->Refresh(); }
    Task<QString> InnerText() override { return m_inner->InnerText(); }
    Task<WatchedText> WatchText(QString text, int reads, int intervalMilliseconds) override {
        return m_inner->WatchText(std::move(text), reads, intervalMilliseconds);
    }
    Task<QString> LocationURL() override { return m_inner->LocationURL(); }
    Task<QJsonValue> RunScript(PageScript script, QJsonArray arguments) override {
        return m_inner->RunScript(std::move(script), std::move(arguments));
    }
    Task<PageLoad> RunAction(PageScript script, QJsonArray arguments) override {
        return m_inner->RunAction(std::move(script), std::move(arguments));
    }
    void Quit() override { m_inner->Quit(); }
    Task<void> whenStarted() override { return m_inner->whenStarted(); }
    Task<void> pause(int milliseconds) override {
        m_pausedMs += milliseconds;
        ++m_pauses;
        // The reading of /proc costs this process a little; it is not the program's.
        double own = ProcStats::ownCpuSeconds();
        const double before = ProcStats::cpuSecondsOf(m_tree);
        m_measuringMs += (ProcStats::ownCpuSeconds() - own) * 1000;
        co_await m_inner->pause(milliseconds);
        own = ProcStats::ownCpuSeconds();
        m_treeCpuInPausesMs += (ProcStats::cpuSecondsOf(m_tree) - before) * 1000;
        m_measuringMs += (ProcStats::ownCpuSeconds() - own) * 1000;
    }
    void terminate() noexcept override { m_inner->terminate(); }

    // The browser's processes, whose CPU during the pauses is added up.
    void setTree(const QList<qint64>& tree) { m_tree = tree; }
    double treeCpuInPausesMs() const { return m_treeCpuInPausesMs; }
    double measuringMs() const { return m_measuringMs; }
    qint64 pausedMs() const { return m_pausedMs; }
    int pauses() const { return m_pauses; }
    // The slowest call since the last time this was asked, and how long it took.
    QString takeSlowestCall() {
        const QString slowest =
            QStringLiteral("%1 %2 ms").arg(m_slowestCall).arg(m_slowestMs, 0, 'f', 1);
        m_slowestCall = "none";
        m_slowestMs = 0;
        return slowest;
    }
    // How many protocol calls of each method the browser has made.
    std::map<QString, int> protocolCalls() const {
        auto* chromium = dynamic_cast<ChromiumBrowser*>(m_inner.get());
        return chromium ? chromium->protocolCallsForTesting() : std::map<QString, int>();
    }
    // The keeper: the parent of the Chromium it started.
    qint64 keeperId() const {
        auto* chromium = dynamic_cast<ChromiumBrowser*>(m_inner.get());
        return chromium ? ProcStats::parentOf(chromium->processId()) : -1;
    }

  private:
    template <typename Call>
    auto timed(const char* name, Call call) -> decltype(call()) {
        QElapsedTimer timer;
        timer.start();
        // Also when the call throws: a failure that took long is a stall as well.
        struct Record {
            PauseCountingBrowser& self;
            const char* name;
            QElapsedTimer& timer;
            ~Record() {
                const double ms = timer.nsecsElapsed() / 1e6;
                if (ms > self.m_slowestMs) {
                    self.m_slowestMs = ms;
                    self.m_slowestCall = name;
                }
            }
        } record{*this, name, timer};
        return call();
    }

    std::unique_ptr<Browser> m_inner;
    const char* m_slowestCall = "none";
    double m_slowestMs = 0;
    qint64 m_pausedMs = 0;
    int m_pauses = 0;
    QList<qint64> m_tree;
    double m_treeCpuInPausesMs = 0;
    double m_measuringMs = 0;
};

class PauseCountingFactory : public BrowserFactory {
  public:
    std::unique_ptr<Browser> create() override {
        return std::make_unique<PauseCountingBrowser>(m_chromium.create());
    }

  private:
    ChromiumBrowserFactory m_chromium;
};

// The event loop as the program's own runs it, until the condition holds; false when the time
// ran out first. QCoreApplication::processEvents() with a time never sleeps (it drops
// WaitForMoreEvents), so a loop of it would spin a core and count that as the program's CPU. The
// condition is asked each time the loop is about to sleep, so the wait adds no wake-ups of its own.
bool serveEventsUntil(const std::function<bool()>& done, int timeoutMilliseconds) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    deadline.start(timeoutMilliseconds);
    const QMetaObject::Connection asking = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (done()) {
                loop.quit();
            }
        });
    loop.exec();
    QObject::disconnect(asking);
    return !expired && done();
}

void serveEventsFor(int milliseconds) {
    bool over = false;
    QTimer::singleShot(milliseconds, [&over] { over = true; });
    serveEventsUntil([&over] { return over; }, milliseconds + 1000);
}

// A load of a check or a login may take a minute before it counts as not answered; more than
// this is a hang.
constexpr int kFlowLimitMilliseconds = 180000;

bool waitForFlows(frmMain& host) {
    return serveEventsUntil([&host] { return host.flowsWaiting() == 0; }, kFlowLimitMilliseconds);
}

// The host window's load and login, seen to their end; the benchmark then ticks the checks
// itself. Says so when the load or the login did not come about.
bool loadedAndLoggedIn(frmMain& host) {
    if (!host.Load() || !waitForFlows(host) || !host.blnLoggedIn()) {
        out << "the host window did not load and log in" << Qt::endl;
        return false;
    }
    host.Timer1().stop();
    return true;
}

template <typename T>
bool runFlow(Task<T>& task) {
    task.start();
    return serveEventsUntil([&task] { return task.done(); }, kFlowLimitMilliseconds);
}

// As after a credential change, without the dialog: the old login ends, the new one starts.
Task<void> changeLogin(HiddenBrowser& hidden, bool& loggedIn) {
    const HiddenBrowser::Turn turn = co_await hidden.take();
    co_await hidden.logout();
    loggedIn = co_await hidden.login();
}

// As the recovery does it: the old browser quit and a new one started, in the browser's turn.
Task<void> replaceBrowser(HiddenBrowser& hidden) {
    const HiddenBrowser::Turn turn = co_await hidden.take();
    co_await hidden.renew(HiddenBrowser::ThenLogIn::No);
}

struct Blocked {
    std::vector<double> longestMs, blockedMs, stalls, wallMs;
    void add(const Heartbeat::Window& window) {
        longestMs.push_back(window.longestMs);
        blockedMs.push_back(window.blockedMs);
        stalls.push_back(window.stalls);
        wallMs.push_back(window.wallMs);
    }
};

struct Figures {
    std::vector<double> wallMs, ownCpuMs, treeCpuMs;
    // The browser's share while the loop sleeps (the idle after a bare reload; a check's pauses).
    std::vector<double> treeCpuIdleMs;
    // Means: /proc counts the browser's CPU in clock ticks of 10 ms, which a median rounds.
    double cpuMs() const { return ProcStats::mean(ownCpuMs) + ProcStats::mean(treeCpuMs); }
};

// How often the process has been woken (its context switches, voluntary and not).
long long wakeupsOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    long long total = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") ||
            line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

QString spread(const std::vector<double>& values) {
    return QStringLiteral("median %1 (min %2, max %3, mean %4)")
        .arg(median(values), 0, 'f', 1)
        .arg(ProcStats::minimum(values), 0, 'f', 1)
        .arg(ProcStats::maximum(values), 0, 'f', 1)
        .arg(ProcStats::mean(values), 0, 'f', 1);
}

// The bare loop: reload, load event, innerText. With idleMs, each reload is followed by that
// much idle time, counted into its CPU, as a check's pauses are.
Figures runFloor(BareFloor& floor, int reloads, int idleMs) {
    const QList<qint64> tree = ProcStats::tree(floor.pid());
    for (int i = 0; i < 3; ++i) {
        floor.reloadAndReadText();  // warm up
    }
    Figures figures;
    for (int i = 0; i < reloads; ++i) {
        const double own = ProcStats::ownCpuSeconds();
        const double treeCpu = ProcStats::cpuSecondsOf(tree);
        QElapsedTimer timer;
        timer.start();
        floor.reloadAndReadText();
        figures.wallMs.push_back(timer.nsecsElapsed() / 1e6);
        if (idleMs > 0) {
            const double beforeIdle = ProcStats::cpuSecondsOf(tree);
            ::usleep(useconds_t(idleMs) * 1000);
            figures.treeCpuIdleMs.push_back((ProcStats::cpuSecondsOf(tree) - beforeIdle) * 1000);
        }
        figures.ownCpuMs.push_back((ProcStats::ownCpuSeconds() - own) * 1000);
        figures.treeCpuMs.push_back((ProcStats::cpuSecondsOf(tree) - treeCpu) * 1000);
    }
    return figures;
}

void printFigures(const QString& label, const Figures& f) {
    out << label << Qt::endl;
    out << "    wall ms        " << spread(f.wallMs) << Qt::endl;
    out << "    own CPU ms     " << spread(f.ownCpuMs) << Qt::endl;
    out << "    browser CPU ms " << spread(f.treeCpuMs) << Qt::endl;
    if (!f.treeCpuIdleMs.empty()) {
        out << "      of it asleep " << spread(f.treeCpuIdleMs) << Qt::endl;
    }
}

QString blockedLine(const std::vector<double>& values) {
    return QStringLiteral("median %1, max %2 ms")
        .arg(median(values), 0, 'f', 1)
        .arg(ProcStats::maximum(values), 0, 'f', 1);
}

void printBlocked(const QString& label, const Blocked& b) {
    out << label << Qt::endl;
    out << "    longest busy stretch " << blockedLine(b.longestMs) << Qt::endl;
    out << "    blocked in all       " << blockedLine(b.blockedMs) << " (in a median of "
        << median(b.stalls) << " stalls, at most " << ProcStats::maximum(b.stalls) << ")"
        << Qt::endl;
    out << "    wall                 " << blockedLine(b.wallMs) << Qt::endl;
}

QString windowLine(const Heartbeat::Window& w) {
    return QStringLiteral("longest %1 ms (from +%2 ms), blocked %3 ms in %4 stalls, wall %5 ms")
        .arg(w.longestMs, 0, 'f', 1)
        .arg(w.longestAtMs, 0, 'f', 0)
        .arg(w.blockedMs, 0, 'f', 1)
        .arg(w.stalls)
        .arg(w.wallMs, 0, 'f', 0);
}

QString memoryLine(const ProcStats::Memory& m) {
    return QStringLiteral("PSS %1 MB, USS %2 MB, RSS %3 MB, Private_Dirty %4 MB")
        .arg(m.pssMb, 0, 'f', 1)
        .arg(m.ussMb, 0, 'f', 1)
        .arg(m.rssMb, 0, 'f', 1)
        .arg(m.dirtyMb, 0, 'f', 1);
}

int option(const QStringList& arguments, const QString& name, int fallback) {
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

// Closes every new-article notice a moment after it shows, as a user who has read it would, so
// that a check that finds the page grown runs to its end.
class NoticeCloser {
  public:
    NoticeCloser() {
        m_timer.setInterval(200);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && dialog->inherits("frmMessage")) {
                    dialog->reject();
                    ++m_closed;
                }
            }
        });
        m_timer.start();
    }
    int closed() const { return m_closed; }

  private:
    QTimer m_timer;
    int m_closed = 0;
};

// What one large page leaves behind in the program: the login at load and the first check see a
// page of firstKb KB, every check after it the 50 KB page. The first check makes the snapshot, so
// no notice is shown; the second finds the page changed and smaller, which shows none either.
int runAfterLarge(SampleService& service, int smallChecks, int firstKb, const QString& firstVariant,
                  QElapsedTimer& ending) {
    if (!service.setArticles(40, firstKb * 1024)) {
        out << "the sample service did not take the page size" << Qt::endl;
        return 1;
    }
    PauseCountingFactory browsers;
    frmMain host(service.address(), browsers);
    if (!loadedAndLoggedIn(host))
        return 1;
    const qint64 self = getpid();
    auto check = [&host](int i) {
        host.Timer1_Timer();
        if (!waitForFlows(host)) {
            out << "check " << i << " did not end" << Qt::endl;
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    };
    out << "first page about " << firstKb << " KB, then " << smallChecks
        << " checks on the 50 KB page; the program's memory after each" << Qt::endl;
    // The top page as the web may serve it (a part that never loads, say); the login's page is
    // the normal one.
    if (!firstVariant.isEmpty() && !service.setTopPage(firstVariant)) {
        out << "the sample service did not take the top page " << firstVariant << Qt::endl;
        return 1;
    }
    auto* firstBrowser =
        dynamic_cast<PauseCountingBrowser*>(host.hiddenBrowser().browserForTesting());
    const QList<qint64> firstTree =
        firstBrowser ? ProcStats::tree(firstBrowser->keeperId()) : QList<qint64>();
    const double browserCpuBefore = ProcStats::cpuSecondsOf(firstTree);
    Heartbeat heartbeat;
    heartbeat.begin();
    if (!check(0)) {
        return 1;
    }
    const Heartbeat::Window firstWindow = heartbeat.end();
    const double browserCpuAfter = ProcStats::cpuSecondsOf(firstTree);
    out << "  the first check (" << firstKb << " KB, top page "
        << (firstVariant.isEmpty() ? QStringLiteral("normal") : firstVariant)
        << "): " << windowLine(firstWindow) << "; browser CPU "
        << (browserCpuAfter - browserCpuBefore) << " s" << Qt::endl;
    if (!firstVariant.isEmpty())
        service.setTopPage(QStringLiteral("normal"));
    // The checks a large page meets after the one that records it: the same page again, the page
    // grown by an article (the notice, closed at once, and its own check), the page as it was
    // before (changed, and not grown); each timed by the heartbeat.
    struct LargeCheck {
        const char* what;
        int articles;
        int extraBytes;
    };
    const LargeCheck largeChecks[] = {
        {"unchanged", 40, 0}, {"grown (notice)", 41, 4096}, {"changed, not grown", 40, 0}};
    NoticeCloser closer;
    for (const LargeCheck& large : largeChecks) {
        if (!service.setArticles(large.articles, firstKb * 1024 + large.extraBytes)) {
            out << "the sample service did not take the page size" << Qt::endl;
            return 1;
        }
        const double cpuBefore = ProcStats::cpuSecondsOf(firstTree);
        heartbeat.begin();
        if (!check(0)) {
            return 1;
        }
        const Heartbeat::Window window = heartbeat.end();
        out << "  a check on the " << firstKb << " KB page, " << large.what << ": "
            << windowLine(window) << "; browser CPU "
            << (ProcStats::cpuSecondsOf(firstTree) - cpuBefore) << " s" << Qt::endl;
    }
    out << "  notices shown and closed: " << closer.closed() << Qt::endl;
    const ProcStats::Memory afterFirst = ProcStats::memoryOf(self);
    out << "  after the login and the checks on the first page (" << firstKb
        << " KB): " << memoryLine(afterFirst) << Qt::endl;
    if (!service.setArticles(40, 51200)) {
        out << "the sample service did not take the page size" << Qt::endl;
        return 1;
    }
    std::vector<double> uss, pss, longest;
    for (int i = 1; i <= smallChecks; ++i) {
        heartbeat.begin();
        if (!check(i)) {
            return 1;
        }
        const Heartbeat::Window window = heartbeat.end();
        longest.push_back(window.longestMs);
        if (i == 1) {
            out << "  the first check on the 50 KB page (the large snapshot still stored): "
                << windowLine(window) << Qt::endl;
        }
        const ProcStats::Memory now = ProcStats::memoryOf(self);
        uss.push_back(now.ussMb);
        pss.push_back(now.pssMb);
        if (i == 1 || i == 5 || i % 10 == 0 || i == smallChecks) {
            out << "  after " << i << " small: " << memoryLine(now) << Qt::endl;
        }
    }
    out << "  over the " << smallChecks << " small checks: USS " << spread(uss) << " MB, PSS "
        << spread(pss) << " MB; longest busy stretch " << spread(longest) << " ms" << Qt::endl;

    // The browser replaced, as the recovery replaces a lost one (the old one quit, a new one
    // started), and the program's end (the hidden browser quit, the flows ended), each timed by
    // the heartbeat with what the event loop serves for 3 s after it; then how long the
    // program's objects take to go, which no event loop serves.
    heartbeat.begin();
    Task<void> replacing = replaceBrowser(host.hiddenBrowser());
    if (!runFlow(replacing)) {
        out << "the browser was not replaced" << Qt::endl;
        return 1;
    }
    serveEventsFor(3000);
    out << "  the browser replaced: " << windowLine(heartbeat.end()) << Qt::endl;
    heartbeat.begin();
    host.Unload();
    serveEventsFor(3000);
    out << "  the program's end (Unload): " << windowLine(heartbeat.end()) << Qt::endl;
    ending.start();  // the host goes as this returns
    return 0;
}

// What a process of a browser's tree is: the keeper, Chromium's browser process, or the --type
// of one of its helpers (renderer, gpu-process, utility:network, ...).
QString kindOf(qint64 pid, qint64 keeper) {
    if (pid == keeper)
        return QStringLiteral("keeper");
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("gone");
    QString kind = QStringLiteral("chromium browser");
    // Chromium rewrites its helpers' command lines into one string with spaces.
    QByteArray all = file.readAll();
    all.replace('\0', ' ');
    for (const QByteArray& argument : all.split(' ')) {
        if (argument.startsWith("--type="))
            kind = QStringLiteral("chromium ") + QString::fromUtf8(argument.mid(7));
        else if (argument.startsWith("--utility-sub-type="))
            kind += u':' + QString::fromUtf8(argument.mid(19)).section(u'.', 0, 0);
    }
    return kind;
}

// CPU of each kind of process in the tree between two readings, in ms; the processes are those
// of the tree at the first reading.
class TreeCpu {
  public:
    void begin(qint64 root, qint64 keeper) {
        m_pids = ProcStats::tree(root);
        m_kinds.clear();
        m_start.clear();
        for (const qint64 pid : m_pids) {
            m_kinds.push_back(kindOf(pid, keeper));
            m_start.push_back(ProcStats::cpuSecondsOf(pid));
        }
    }
    void end(std::map<QString, std::vector<double>>& byKind) {
        std::map<QString, double> round;
        for (qsizetype i = 0; i < m_pids.size(); ++i)
            round[m_kinds.at(i)] += (ProcStats::cpuSecondsOf(m_pids.at(i)) - m_start.at(i)) * 1000;
        for (const auto& [kind, ms] : round)
            byKind[kind].push_back(ms);
    }

  private:
    QList<qint64> m_pids;
    QStringList m_kinds;
    std::vector<double> m_start;
};

double sumOfMeans(const std::map<QString, std::vector<double>>& byKind) {
    double total = 0;
    for (const auto& [kind, values] : byKind)
        total += ProcStats::mean(values);
    return total;
}

// The program's check and the bare loop's reload in turns for that many minutes, each given a
// slot of the same length in which the event loop is served once its work is done: the CPU of
// each side's processes per turn, by kind. With `changing`, the newest article's title takes
// one of two texts of the same length before each round, so both sides read a page whose text
// has changed without growing.
int runTurns(SampleService& service, const QString& program, int minutes, bool changing,
             int slotMs) {
    BareFloor floor(program, {});
    floor.login(service.address().loginPage(), "demo@example.com", "demo");
    PauseCountingFactory browsers;
    frmMain host(service.address(), browsers);
    if (!loadedAndLoggedIn(host))
        return 1;
    NoticeCloser closer;
    const auto edit = [&service, changing](int round) {
        return !changing || service.editArticle(round % 2 == 0 ? QStringLiteral("表の題 その甲")
                                                               : QStringLiteral("表の題 その乙"));
    };
    // The first check makes the snapshot; the first reloads warm up.
    if (!edit(0))
        return 1;
    host.Timer1_Timer();
    if (!waitForFlows(host))
        return 1;
    for (int i = 0; i < 3; ++i)
        floor.reloadAndReadText();
    serveEventsFor(slotMs);

    std::vector<double> programOwn, floorOwn, checkWall, reloadWall, overruns;
    std::map<QString, std::vector<double>> programTree, floorTree;
    std::map<QString, int> callsByMethod;
    int rounds = 0;
    QElapsedTimer run;
    run.start();
    const qint64 length = qint64(minutes) * 60 * 1000;
    while (run.elapsed() < length) {
        ++rounds;
        if (!edit(rounds)) {
            out << "the sample service did not take the edit" << Qt::endl;
            return 1;
        }
        auto* browser =
            dynamic_cast<PauseCountingBrowser*>(host.hiddenBrowser().browserForTesting());
        if (!browser) {
            out << "no hidden browser in round " << rounds << Qt::endl;
            return 1;
        }
        TreeCpu programCpu, floorCpu;
        programCpu.begin(browser->keeperId(), browser->keeperId());
        floorCpu.begin(floor.pid(), -1);
        const std::map<QString, int> callsBefore = browser->protocolCalls();

        QElapsedTimer slot;
        slot.start();
        double own = ProcStats::ownCpuSeconds();
        host.Timer1_Timer();
        if (!waitForFlows(host)) {
            out << "check " << rounds << " did not end" << Qt::endl;
            return 1;
        }
        checkWall.push_back(slot.nsecsElapsed() / 1e6);
        overruns.push_back(std::max<double>(0, double(slot.elapsed() - slotMs)));
        serveEventsFor(int(std::max<qint64>(0, slotMs - slot.elapsed())));
        programOwn.push_back((ProcStats::ownCpuSeconds() - own) * 1000);
        for (const auto& [method, count] : browser->protocolCalls()) {
            const auto before = callsBefore.find(method);
            callsByMethod[method] += count - (before == callsBefore.end() ? 0 : before->second);
        }

        slot.restart();
        own = ProcStats::ownCpuSeconds();
        floor.reloadAndReadText();
        reloadWall.push_back(slot.nsecsElapsed() / 1e6);
        serveEventsFor(int(std::max<qint64>(0, slotMs - slot.elapsed())));
        floorOwn.push_back((ProcStats::ownCpuSeconds() - own) * 1000);

        programCpu.end(programTree);
        floorCpu.end(floorTree);
    }
    const double programAll = ProcStats::mean(programOwn) + sumOfMeans(programTree);
    const double floorAll = ProcStats::mean(floorOwn) + sumOfMeans(floorTree);
    out << "\n-- " << rounds << " rounds in " << run.elapsed() / 1000 << " s, a slot of " << slotMs
        << " ms each side; page " << (changing ? "changed without growing" : "unchanged")
        << " each round; notices closed: " << closer.closed() << Qt::endl;
    out << "  check wall ms  " << spread(checkWall) << "; past its slot: " << spread(overruns)
        << Qt::endl;
    out << "  reload wall ms " << spread(reloadWall) << Qt::endl;
    out << "  CPU ms per turn (both processes' trees over the whole round), mean [median]"
        << Qt::endl;
    const auto line = [](const QString& what, const std::vector<double>& values) {
        out << "    " << what.leftJustified(34) << QString::number(ProcStats::mean(values), 'f', 1)
            << " [" << QString::number(median(values), 'f', 1) << "]" << Qt::endl;
    };
    line(QStringLiteral("program (this process)"), programOwn);
    for (const auto& [kind, values] : programTree)
        line(QStringLiteral("program's ") + kind, values);
    out << "    " << QStringLiteral("program in all").leftJustified(34)
        << QString::number(programAll, 'f', 1) << Qt::endl;
    line(QStringLiteral("floor's loop (this process)"), floorOwn);
    for (const auto& [kind, values] : floorTree)
        line(QStringLiteral("floor's ") + kind, values);
    out << "    " << QStringLiteral("floor in all").leftJustified(34)
        << QString::number(floorAll, 'f', 1) << Qt::endl;
    out << "  program / floor: " << QString::number(programAll / floorAll, 'f', 2) << Qt::endl;
    out << "  protocol calls per check:";
    for (const auto& [method, count] : callsByMethod)
        out << " " << method << " " << QString::number(double(count) / rounds, 'f', 2);
    out << Qt::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program starts: the memory figures are the program's.
    KeepLargeBlocksOutOfTheHeaps();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!qEnvironmentVariableIsSet("TAVLO_TEST_BINARY_DIR")) {
        qputenv("TAVLO_TEST_BINARY_DIR", TAVLO_BINARY_DIR);
    }
    QApplication app(argc, argv);
    // The program's log goes with the benchmark, not into the user's state folder.
    QTemporaryDir logFolder;
    EventLog::setFolderForTesting(logFolder.path());
    EventLog::setStderrForTesting(false);
    const QStringList arguments = app.arguments();
    const int checks = std::max(20, option(arguments, "--checks", 200));
    const int reloads = std::max(10, option(arguments, "--reloads", 50));
    const int paced = option(arguments, "--paced", 20);
    const int logins = std::max(0, option(arguments, "--logins", 5));
    // Every check's wall time and memory, one line each, on stderr.
    const bool verbose = arguments.contains("--verbose");

    const QString program = hiddenBrowserProgram();
    if (program.isEmpty()) {
        out << "no Chromium on PATH" << Qt::endl;
        return 1;
    }
    SampleService service;
    if (!service.isRunning() || !service.setArticles(40, 51200)) {
        out << "the sample service did not start" << Qt::endl;
        return 1;
    }
    QTemporaryDir folder;
    ProgramFolder::setPathForTesting(folder.path());
    basMain::CurrentSettings.setMailAddress("demo@example.com");
    basMain::CurrentSettings.setPassword("demo");
    int boxes = 0;
    MessageBoxes::setObserverForTesting([&boxes](const QString& text, MessageBoxes::Icon) {
        ++boxes;
        out << "message box: " << text << Qt::endl;
    });
    if (arguments.contains("--turns")) {
        return runTurns(service, program, std::max(1, option(arguments, "--turns", 10)),
                        arguments.contains("--changing"),
                        std::max(1000, option(arguments, "--slot-ms", 5000)));
    }
    if (arguments.contains("--after-large")) {
        const int variantAt = arguments.indexOf("--first-variant");
        QElapsedTimer ending;
        const int result =
            runAfterLarge(service, std::max(1, option(arguments, "--after-large", 30)),
                          std::max(1, option(arguments, "--first-kb", 10240)),
                          variantAt >= 0 ? arguments.value(variantAt + 1) : QString(), ending);
        // What the program's objects left to the worker threads is waited for as the
        // application goes, as it is in the program.
        QThreadPool::globalInstance()->waitForDone();
        if (ending.isValid())
            out << "  the program's objects gone and its workers done, from the end of its "
                   "event loop: "
                << QString::number(ending.nsecsElapsed() / 1e6, 'f', 1) << " ms" << Qt::endl;
        return result;
    }
    out << "hidden browser: " << program << "; top page about 50 KB; " << checks << " checks, "
        << reloads << " bare reloads, " << paced << " paced bare reloads, " << logins
        << " logins after a credential change" << Qt::endl;

    // The floor first, alone, so that this process's CPU is the loop's only.
    Figures floorFigures;
    Figures pacedFigures;
    ProcStats::Memory floorMemory;
    {
        BareFloor floor(program, {});
        floor.login(service.address().loginPage(), "demo@example.com", "demo");
        floorFigures = runFloor(floor, reloads, 0);
        if (paced > 0) {
            pacedFigures = runFloor(floor, paced, 4000);
        }
        floorMemory = ProcStats::memoryOf(ProcStats::tree(floor.pid()));
    }
    printFigures(QStringLiteral("\n-- bare protocol loop, per reload"), floorFigures);
    if (paced > 0) {
        printFigures(QStringLiteral("-- bare protocol loop, per reload followed by 4 s idle"),
                     pacedFigures);
    }

    Heartbeat heartbeat;
    PauseCountingFactory browsers;
    frmMain host(service.address(), browsers);
    heartbeat.begin();
    const bool loaded = host.Load();
    const bool loadEnded = waitForFlows(host);
    const Heartbeat::Window loadWindow = heartbeat.end();
    if (!loaded || !loadEnded || !host.blnLoggedIn()) {
        out << "the host window did not load and log in" << Qt::endl;
        return 1;
    }
    host.Timer1().stop();  // the benchmark ticks itself

    // The heartbeat's own cost, with the program idle: the same stretch served with it and
    // without it.
    constexpr int kIdleMilliseconds = 3000;
    serveEventsFor(500);  // what the login left behind
    double idleOwnMs = ProcStats::ownCpuSeconds();
    serveEventsFor(kIdleMilliseconds);
    idleOwnMs = (ProcStats::ownCpuSeconds() - idleOwnMs) * 1000;
    double idleBeatOwnMs = ProcStats::ownCpuSeconds();
    heartbeat.begin();
    serveEventsFor(kIdleMilliseconds);
    const Heartbeat::Window idleWindow = heartbeat.end();
    idleBeatOwnMs = (ProcStats::ownCpuSeconds() - idleBeatOwnMs) * 1000;
    const double heartbeatMsPerSecond = (idleBeatOwnMs - idleOwnMs) / (kIdleMilliseconds / 1000.0);

    // Without the heartbeat, for CPU; with it, for the blocked time and the heartbeat's cost.
    Figures checkFigures, beatingFigures;
    Blocked checkBlocked;
    std::vector<double> pssEarly, pssLate, treePssEarly, treePssLate;
    std::vector<double> dirtyEarly, dirtyLate, treeDirtyEarly, treeDirtyLate;
    // Means over blocks of 25 checks: the trend, beside the single readings that catch the
    // browser's collections at any point of their saw tooth.
    struct Block {
        int count = 0;
        ProcStats::Memory own, tree;
    };
    std::vector<Block> blocks((checks + 24) / 25);
    ProcStats::Memory ownAt10, treeAt10, ownAtEnd, treeAtEnd;
    std::vector<int> pausesPerCheck;
    std::vector<double> callsPerCheck;
    std::map<QString, int> callsByMethod;
    const qint64 self = getpid();
    for (int i = 1; i <= checks; ++i) {
        auto* browser =
            dynamic_cast<PauseCountingBrowser*>(host.hiddenBrowser().browserForTesting());
        if (!browser) {
            out << "no hidden browser before check " << i << Qt::endl;
            return 1;
        }
        const QList<qint64> tree = ProcStats::tree(browser->keeperId());
        browser->setTree(tree);
        const double inPausesBefore = browser->treeCpuInPausesMs();
        const double measuringBefore = browser->measuringMs();
        const qint64 pausedBefore = browser->pausedMs();
        const int pausesBefore = browser->pauses();
        const std::map<QString, int> callsBefore = browser->protocolCalls();
        // The first check, which makes the snapshot, goes without.
        const bool beating = i % 2 == 0;
        const double own = ProcStats::ownCpuSeconds();
        const double treeCpu = ProcStats::cpuSecondsOf(tree);
        QElapsedTimer timer;
        timer.start();
        if (beating) {
            heartbeat.begin();
        }
        host.Timer1_Timer();
        const bool ended = waitForFlows(host);
        const Heartbeat::Window window = beating ? heartbeat.end() : Heartbeat::Window{};
        const double wall = timer.nsecsElapsed() / 1e6;
        if (!ended) {
            out << "check " << i << " did not end" << Qt::endl;
            return 1;
        }
        if (host.hiddenBrowser().browserForTesting() != browser) {
            out << "check " << i << " replaced the hidden browser" << Qt::endl;
            return 1;
        }
        const double ownCpu =
            (ProcStats::ownCpuSeconds() - own) * 1000 - (browser->measuringMs() - measuringBefore);
        const double treeCpuMs = (ProcStats::cpuSecondsOf(tree) - treeCpu) * 1000;
        const double paused = double(browser->pausedMs() - pausedBefore);
        QCoreApplication::processEvents();
        // The first check makes the snapshot; it is not the check the user pays for each minute.
        if (i > 1) {
            Figures& figures = beating ? beatingFigures : checkFigures;
            figures.wallMs.push_back(wall);
            figures.ownCpuMs.push_back(ownCpu);
            figures.treeCpuMs.push_back(treeCpuMs);
            figures.treeCpuIdleMs.push_back(browser->treeCpuInPausesMs() - inPausesBefore);
            pausesPerCheck.push_back(browser->pauses() - pausesBefore);
            int calls = 0;
            for (const auto& [method, count] : browser->protocolCalls()) {
                const auto before = callsBefore.find(method);
                const int made = count - (before == callsBefore.end() ? 0 : before->second);
                callsByMethod[method] += made;
                calls += made;
            }
            callsPerCheck.push_back(calls);
            if (beating) {
                checkBlocked.add(window);
            }
        }
        const ProcStats::Memory ownNow = ProcStats::memoryOf(self);
        const ProcStats::Memory treeNow = ProcStats::memoryOf(ProcStats::tree(browser->keeperId()));
        Block& block = blocks[size_t((i - 1) / 25)];
        ++block.count;
        block.own += ownNow;
        block.tree += treeNow;
        if (i > 5 && i <= 15) {
            pssEarly.push_back(ownNow.pssMb);
            treePssEarly.push_back(treeNow.pssMb);
            dirtyEarly.push_back(ownNow.dirtyMb);
            treeDirtyEarly.push_back(treeNow.dirtyMb);
        }
        if (i > checks - 10) {
            pssLate.push_back(ownNow.pssMb);
            treePssLate.push_back(treeNow.pssMb);
            dirtyLate.push_back(ownNow.dirtyMb);
            treeDirtyLate.push_back(treeNow.dirtyMb);
        }
        if (i == 10) {
            ownAt10 = ownNow;
            treeAt10 = treeNow;
        }
        if (i == checks) {
            ownAtEnd = ownNow;
            treeAtEnd = treeNow;
        }
        if (verbose) {
            QTextStream(stderr)
                << QStringLiteral(
                       "check %1 wall %2 paused %3 cpu %4+%5 own %6 tree %7%8 slowest call %9")
                       .arg(i)
                       .arg(wall, 0, 'f', 1)
                       .arg(paused)
                       .arg(ownCpu, 0, 'f', 1)
                       .arg(treeCpuMs, 0, 'f', 0)
                       .arg(memoryLine(ownNow), memoryLine(treeNow),
                            beating ? " heartbeat " + windowLine(window) : "",
                            browser->takeSlowestCall())
                << Qt::endl;
        }
        if (i % 25 == 0) {
            out << "  " << i << " checks; this one " << QString::number(wall, 'f', 0) << " ms"
                << Qt::endl;
        }
    }
    // After the checks, so that they follow the login at load as they do in the program.
    Blocked loginBlocked;
    for (int i = 1; i <= logins; ++i) {
        bool loggedIn = false;
        Task<void> change = changeLogin(host.hiddenBrowser(), loggedIn);
        heartbeat.begin();
        const bool ended = runFlow(change);
        const Heartbeat::Window window = heartbeat.end();
        if (!ended || !loggedIn) {
            out << "login " << i << " after a credential change did not log in" << Qt::endl;
            return 1;
        }
        loginBlocked.add(window);
        if (verbose) {
            auto* browser =
                dynamic_cast<PauseCountingBrowser*>(host.hiddenBrowser().browserForTesting());
            QTextStream(stderr) << "login " << i << " heartbeat " << windowLine(window)
                                << " slowest call " << (browser ? browser->takeSlowestCall() : "")
                                << Qt::endl;
        }
    }
    // The browser between two checks, long after the last one: what the minute's remaining
    // 56 s cost.
    double restCpuMsPerSecond = 0;
    long long keeperWakeups = 0;
    {
        auto* browser =
            dynamic_cast<PauseCountingBrowser*>(host.hiddenBrowser().browserForTesting());
        browser->setTree({});
        const QList<qint64> tree = ProcStats::tree(browser->keeperId());
        Task<void> settling = browser->pause(10000);
        runFlow(settling);
        const double before = ProcStats::cpuSecondsOf(tree);
        const long long keeperBefore = wakeupsOf(browser->keeperId());
        Task<void> resting = browser->pause(20000);
        runFlow(resting);
        restCpuMsPerSecond = (ProcStats::cpuSecondsOf(tree) - before) * 1000 / 20;
        keeperWakeups = wakeupsOf(browser->keeperId()) - keeperBefore;
    }
    const int processes = int(ProcStats::tree(dynamic_cast<PauseCountingBrowser*>(
                                                  host.hiddenBrowser().browserForTesting())
                                                  ->keeperId())
                                  .size());
    host.Unload();

    std::vector<double> pauses(pausesPerCheck.begin(), pausesPerCheck.end());
    printFigures(
        QStringLiteral("\n-- check (the %1 of checks 3..%2 without the heartbeat), per check")
            .arg(checkFigures.wallMs.size())
            .arg(checks),
        checkFigures);
    out << "    pauses         " << spread(pauses) << " per check (the settle's and the login's)"
        << Qt::endl;
    out << "    protocol calls " << spread(callsPerCheck) << " per check;";
    for (const auto& [method, count] : callsByMethod) {
        out << " " << method << " "
            << QString::number(double(count) / std::max<size_t>(callsPerCheck.size(), 1), 'f', 2);
    }
    out << " (per check)" << Qt::endl;
    out << "    message boxes  " << boxes << Qt::endl;
    out << "  browser CPU at rest (10-30 s after the last check): "
        << QString::number(restCpuMsPerSecond, 'f', 2) << " ms/s; the keeper woken "
        << keeperWakeups << " times in those 20 s" << Qt::endl;

    out << QStringLiteral(
               "\n-- the user-interface thread blocked (heartbeat every %1 ms; a stall is a gap of "
               "%2 ms or more; a busy stretch is a gap less the interval)")
               .arg(heartbeat.intervalMs())
               .arg(Heartbeat::kStallMilliseconds)
        << Qt::endl;
    out << "  program idle, " << kIdleMilliseconds << " ms: " << windowLine(idleWindow) << Qt::endl;
    out << "  login at load (Load() to the end of its flow): " << windowLine(loadWindow)
        << Qt::endl;
    if (logins > 0) {
        printBlocked(QStringLiteral("  login after a credential change (logout + login), %1 logins")
                         .arg(logins),
                     loginBlocked);
    }
    printBlocked(QStringLiteral("  check (the %1 even checks 2..%2)")
                     .arg(checkBlocked.wallMs.size())
                     .arg(checks),
                 checkBlocked);
    out << QStringLiteral(
               "  the heartbeat's own CPU, not counted in the figures above or below: %1 ms/s "
               "idle (%2 ms with it, %3 ms without, over %4 ms); per check %5 ms with it "
               "against %6 ms without")
               .arg(heartbeatMsPerSecond, 0, 'f', 2)
               .arg(idleBeatOwnMs, 0, 'f', 1)
               .arg(idleOwnMs, 0, 'f', 1)
               .arg(kIdleMilliseconds)
               .arg(ProcStats::mean(beatingFigures.ownCpuMs), 0, 'f', 1)
               .arg(ProcStats::mean(checkFigures.ownCpuMs), 0, 'f', 1)
        << Qt::endl;

    out << "\n-- memory (browser tree: keeper + " << processes - 1 << " Chromium processes)"
        << Qt::endl;
    out << "  program  after 10:  " << memoryLine(ownAt10) << Qt::endl;
    out << "  program  after " << checks << ": " << memoryLine(ownAtEnd) << Qt::endl;
    out << "  browser  after 10:  " << memoryLine(treeAt10) << Qt::endl;
    out << "  browser  after " << checks << ": " << memoryLine(treeAtEnd) << Qt::endl;
    out << "  floor's Chromium after its " << reloads + paced
        << " reloads: " << memoryLine(floorMemory) << Qt::endl;
    auto growth = [](double early, double late) {
        return early > 0 ? (late / early - 1) * 100 : 0;
    };
    out << QStringLiteral(
               "  PSS growth 10 -> %1: program %2 %, browser %3 % "
               "(medians of checks 6-15 and the last ten: program %4 %, browser %5 %)")
               .arg(checks)
               .arg(growth(ownAt10.pssMb, ownAtEnd.pssMb), 0, 'f', 1)
               .arg(growth(treeAt10.pssMb, treeAtEnd.pssMb), 0, 'f', 1)
               .arg(growth(median(pssEarly), median(pssLate)), 0, 'f', 1)
               .arg(growth(median(treePssEarly), median(treePssLate)), 0, 'f', 1)
        << "   [target <= 5 %]" << Qt::endl;
    out << QStringLiteral(
               "  Private_Dirty growth 10 -> %1: program %2 %, browser %3 % "
               "(medians of checks 6-15 and the last ten: program %4 % (%6 -> %7 MB), "
               "browser %5 % (%8 -> %9 MB))")
               .arg(checks)
               .arg(growth(ownAt10.dirtyMb, ownAtEnd.dirtyMb), 0, 'f', 1)
               .arg(growth(treeAt10.dirtyMb, treeAtEnd.dirtyMb), 0, 'f', 1)
               .arg(growth(median(dirtyEarly), median(dirtyLate)), 0, 'f', 1)
               .arg(growth(median(treeDirtyEarly), median(treeDirtyLate)), 0, 'f', 1)
               .arg(median(dirtyEarly), 0, 'f', 1)
               .arg(median(dirtyLate), 0, 'f', 1)
               .arg(median(treeDirtyEarly), 0, 'f', 1)
               .arg(median(treeDirtyLate), 0, 'f', 1)
        << Qt::endl;

    for (size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        out << QStringLiteral(
                   "  checks %1-%2 (means): program PSS %3, Private_Dirty %4 MB | "
                   "browser PSS %5, Private_Dirty %6 MB")
                   .arg(b * 25 + 1, 3)
                   .arg(b * 25 + size_t(block.count), 3)
                   .arg(block.own.pssMb / block.count, 0, 'f', 1)
                   .arg(block.own.dirtyMb / block.count, 0, 'f', 2)
                   .arg(block.tree.pssMb / block.count, 0, 'f', 1)
                   .arg(block.tree.dirtyMb / block.count, 0, 'f', 1)
            << Qt::endl;
    }

    const double floorCpu = floorFigures.cpuMs();
    out << "\n-- against the floor (CPU: means)" << Qt::endl;
    out << QStringLiteral(
               "  CPU per check %1 ms (program %2 + browser %3) / per bare reload %4 ms"
               " (loop %5 + browser %6) = x%7   [target <= x1.20]")
               .arg(checkFigures.cpuMs(), 0, 'f', 1)
               .arg(ProcStats::mean(checkFigures.ownCpuMs), 0, 'f', 1)
               .arg(ProcStats::mean(checkFigures.treeCpuMs), 0, 'f', 1)
               .arg(floorCpu, 0, 'f', 1)
               .arg(ProcStats::mean(floorFigures.ownCpuMs), 0, 'f', 1)
               .arg(ProcStats::mean(floorFigures.treeCpuMs), 0, 'f', 1)
               .arg(checkFigures.cpuMs() / floorCpu, 0, 'f', 2)
        << Qt::endl;
    // The keeper is in the program's tree and not in the floor's: it is part of what the program
    // costs.
    out << QStringLiteral(
               "  browser memory (medians of the last ten checks) / the floor's Chromium after "
               "its reloads: PSS %1 / %2 MB = x%3, Private_Dirty %4 / %5 MB = x%6"
               "   [target <= x1.20]")
               .arg(median(treePssLate), 0, 'f', 1)
               .arg(floorMemory.pssMb, 0, 'f', 1)
               .arg(median(treePssLate) / floorMemory.pssMb, 0, 'f', 2)
               .arg(median(treeDirtyLate), 0, 'f', 1)
               .arg(floorMemory.dirtyMb, 0, 'f', 1)
               .arg(median(treeDirtyLate) / floorMemory.dirtyMb, 0, 'f', 2)
        << Qt::endl;
    if (paced > 0) {
        out << QStringLiteral("  CPU per check / per bare reload with 4 s idle %1 ms = x%2")
                   .arg(pacedFigures.cpuMs(), 0, 'f', 1)
                   .arg(checkFigures.cpuMs() / pacedFigures.cpuMs(), 0, 'f', 2)
            << Qt::endl;
    }
    return 0;
}

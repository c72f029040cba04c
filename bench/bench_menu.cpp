// The tray menu as a user meets it: the time from a right-click on the program's tray icon to its
// menu on the screen, with the program idle, at moments into a check, during its login at
// start-up and while the service hangs, beside a bare Qt tray program in the same run. Prints
// figures; asserts nothing.
//   bench_menu [--program PATH] [--runs N] [--service-port P] [--delay-from SECONDS]
//              [--pages V1,V2,...] [--shared-loopback]
// --program: the real program binary, driven from outside only (default: this build's
// tavlo-monitor). --service-port: the loopback port that binary was built for (default: the port
// of this build's TAVLO_SERVICE_URL). --delay-from: the service answers the check's page late
// for the moments from that many seconds into a check on (default: from half a second before the
// end of the first run's first check, which a check answered at once would not reach). Give it
// to compare two programs whose checks differ in length.
//
// The desktop is the benchmark's own: an Xvfb on a free display, trayer as the tray host, and a
// private HOME and XDG folders for everything it starts, so the user's desktop and home stay as
// they were. The program only ever connects to the service address compiled into it, so the
// sample service listens on exactly that port (the control port is a free one), in a network
// namespace of the benchmark's own: the end-to-end tests, which use the same port, are never met
// (see support/PrivateNetwork.h). --shared-loopback does without it, for a machine that allows
// no namespace; then the port must be free, and nothing else may use it while the benchmark runs.
//
// A click: the pointer is put on the icon, and the clock starts as `xdotool click 3` is launched.
// The menu is the first popup window of the program's class (override-redirect, not a tool tip)
// whose map the X server reports to the benchmark, which listens on the root window
// (support/MappedWindows.h), so no poll interval lies in the figure. No menu within 10 s counts
// as lost. Escape closes the menu; a menu that came after all is closed too and reported.
//
// A check is started with the tray menu's "すぐに確認" (the keyboard's steps, as the end-to-end
// tests take them): its start is the moment its Return was sent. A check that finds nothing new
// ends with the message box "新着記事はありません。", which is dismissed with Return before
// anything else is measured; the box also tells the check's length. The program checks by itself
// once a minute from the end of its login: measurements are placed clear of those checks, and
// one during which the service served more top pages than the benchmark asked for is repeated
// (at most twice). One click goes into such a minute check, which ends without a box: its start
// is taken from the service, which serves the check's page at once.
//
// --pages: instead of the checks above, "すぐに確認" on each of the sample service's top-page
// variants in turn (sample-service/README.md: alert, confirm, stalled-image, busy-script, ...),
// after the login, the first check and the idle click. The articles stay as they were, so the
// right answer is "no news" wherever the page can be read at all. Per variant: a click on the
// icon 1.5 s and 6 s into the check (the second as soon after 6 s as the first click's menu is
// closed or given up on), the seconds from the Return to the first message box (none within
// 240 s is recorded as such), how many boxes came and when the last went with none after it for
// 3 s, whether the hidden browser was replaced, and the lines the program wrote to its log
// meanwhile (they hold events only, never page text). Then the page goes back to normal and the
// benchmark waits, at most 120 s, for the program to be idle: no box, its log, the service's
// top-page count and the whole process tree's CPU quiet. A program that was busy past a minute
// may have moved its minute timer, so its next own check is waited for and taken as the new
// beat. A measurement the program's own check fell into (a top page served just before the
// Return) is repeated, at most twice.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/Desktop.h"
#include "support/MappedWindows.h"
#include "support/PrivateNetwork.h"
#include "support/ProcStats.h"
#include "support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

QTextStream out(stdout);

const QString kClass = QStringLiteral("tavlo-monitor");
const QString kBareClass = QStringLiteral("bare_tray");
const QString kBoxTitle = QStringLiteral("TavloMonitor");
const QString kEmail = QStringLiteral("demo@example.com");
const QString kPassword = QStringLiteral("demo");
// Steps down the tray menu to "すぐに確認", separators skipped (as tests/e2e/EndToEnd.h has it).
constexpr int kStepsToCheckNow = 3;
constexpr int kLostAfterMs = 10000;
constexpr int kLateAnswerMs = 5000;
constexpr int kHangMs = 600000;
constexpr double kHangOffsetS = 2.0;
constexpr double kMinuteCheckOffsetS = 1.0;
const std::vector<double> kOffsetsS = {0.3, 1, 2, 3, 4};
// The program's own check comes every minute; Qt fires a timer that long within a second of its
// time, and this leaves room for more.
constexpr double kMinuteS = 60.0;
constexpr double kMinuteMarginS = 3.5;
// The sample service's top pages (sample-service/README.md), for --pages.
const QStringList kTopPages = {"normal",       "alert",         "confirm",        "late-alert",
                               "beforeunload", "stalled-image", "stalled-frame",  "stalled-script",
                               "busy-script",  "meta-refresh",  "script-redirect"};
constexpr double kFirstClickS = 1.5;
constexpr double kSecondClickS = 6.0;
// Long enough for a program that waits out a page's parts one timeout after another.
constexpr double kBoxBoundS = 240;
// A program may answer with several boxes in a row; the answer is over once none came for this.
constexpr int kBoxesQuietMs = 3000;
constexpr double kIdleBoundS = 120;
constexpr double kQuietS = 3;
// A tree at rest: its browser draws nothing and runs no script.
constexpr double kIdleCpuShare = 0.1;

std::atomic<bool> g_stop{false};

void requestStop(int) {
    g_stop = true;
}

bool stopping() {
    return g_stop;
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double msSince(Clock::time_point from) {
    return msBetween(from, Clock::now());
}

Clock::time_point after(Clock::time_point from, double seconds) {
    return from +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Sleeps until then, or less when the benchmark is asked to stop.
void sleepUntil(Clock::time_point then) {
    while (!stopping() && Clock::now() < then) {
        const double left = msBetween(Clock::now(), then);
        QThread::usleep(static_cast<unsigned long>(std::clamp(left, 0.0, 50.0) * 1000));
    }
}

void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Should the benchmark die without its destructors, what it started goes with it.
void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// An X display of the benchmark's own, on the first free display number.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        endWithParent(m_xvfb);
        m_xvfb.setStandardErrorFile(QProcess::nullDevice());
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(5000)) {
            m_problem = QStringLiteral("Xvfb could not be started");
            return;
        }
        const Clock::time_point deadline = after(Clock::now(), 10);
        while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running &&
               Clock::now() < deadline) {
            m_xvfb.waitForReadyRead(100);
        }
        bool isNumber = false;
        const int number = m_xvfb.readLine().trimmed().toInt(&isNumber);
        if (!isNumber) {
            m_problem = QStringLiteral("Xvfb did not say which display it took");
            return;
        }
        m_display = QStringLiteral(":%1").arg(number);
    }
    ~PrivateDisplay() { endProcess(m_xvfb); }
    QString display() const { return m_display; }
    QString problem() const { return m_problem; }

  private:
    QProcess m_xvfb;
    QString m_display;
    QString m_problem;
};

// The sample service on the given site port and a free control port, for this benchmark alone.
class Service {
  public:
    Service(const QString& binary, int port, const QString& code) {
        endWithParent(m_process);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary, {"--port", QString::number(port), "--control-port", "0", "--code",
                                 code, "--email", kEmail, "--password", kPassword});
        if (!m_process.waitForStarted(5000)) {
            return;
        }
        const Clock::time_point deadline = after(Clock::now(), 10);
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
               Clock::now() < deadline) {
            m_process.waitForReadyRead(100);
        }
        static const QRegularExpression listening(QStringLiteral(
            "^listening site=127\\.0\\.0\\.1:(\\d+) control=127\\.0\\.0\\.1:(\\d+)$"));
        const QRegularExpressionMatch m =
            listening.match(QString::fromUtf8(m_process.readLine()).trimmed());
        if (m.hasMatch()) {
            m_port = m.captured(1).toInt();
            m_controlPort = m.captured(2).toInt();
        }
    }
    ~Service() { endProcess(m_process); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    int port() const { return m_port; }

    bool setDelay(int ms) const { return post(QStringLiteral("/control/delay?ms=%1").arg(ms)); }
    // Also lets go every request the stalled parts of the page before held.
    bool setTopPage(const QString& variant) const {
        return post(QStringLiteral("/control/top-page?variant=%1").arg(variant));
    }
    // Empty when the service did not answer. Safe from any thread: nothing is shared.
    QJsonObject stats() const {
        httplib::Client client = controlClient();
        const auto result = client.Get("/control/stats");
        if (!result || result->status != 200) {
            return {};
        }
        return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    }

  private:
    bool post(const QString& pathAndQuery) const {
        httplib::Client client = controlClient();
        const auto result = client.Post(pathAndQuery.toStdString(), std::string(),
                                        "application/x-www-form-urlencoded");
        return result && result->status == 200;
    }
    httplib::Client controlClient() const {
        httplib::Client client("127.0.0.1", m_controlPort);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        client.set_write_timeout(2, 0);
        return client;
    }

    QProcess m_process;
    int m_port = 0;
    int m_controlPort = 0;
};

// The service's counters, read every 20 ms in a thread of their own, so that the end of the
// login and every page a check loaded have a time even while the benchmark waits on the screen.
class ServiceWatch {
  public:
    explicit ServiceWatch(const Service& service)
        : m_thread([this, &service] {
              while (!m_done && !stopping()) {
                  const QJsonObject stats = service.stats();
                  if (!stats.isEmpty()) {
                      const Clock::time_point at = Clock::now();
                      std::lock_guard lock(m_mutex);
                      m_logins = stats.value(QLatin1String("logins")).toInt();
                      const int views = stats.value(QLatin1String("topViews")).toInt();
                      if (!m_loginEnd && m_logins >= 1 && views >= 1) {
                          m_loginEnd = at;
                      }
                      if (views != m_topViews) {
                          m_lastViewAt = at;
                      }
                      for (int v = m_topViews; v < views; ++v) {
                          m_viewTimes.push_back(at);
                      }
                      m_topViews = views;
                      m_stalled = stats.value(QLatin1String("stalledRequests")).toInt();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~ServiceWatch() {
        m_done = true;
        m_thread.join();
    }
    // When the service had served the top page its accepted login led to.
    std::optional<Clock::time_point> loginEnd() const {
        std::lock_guard lock(m_mutex);
        return m_loginEnd;
    }
    int topViews() const {
        std::lock_guard lock(m_mutex);
        return m_topViews;
    }
    // When the count of top pages served last changed, as near as the reads tell.
    Clock::time_point lastViewAt() const {
        std::lock_guard lock(m_mutex);
        return m_lastViewAt;
    }
    // Top pages served from then until before that, as the reads tell (up to 20 ms late).
    int viewsBetween(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_viewTimes.begin(), m_viewTimes.end(),
                                 [&](Clock::time_point t) { return t >= from && t < to; }));
    }
    // Requests for a page's stalled parts the service holds right now.
    int stalled() const {
        std::lock_guard lock(m_mutex);
        return m_stalled;
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_loginEnd;
    Clock::time_point m_lastViewAt;
    std::vector<Clock::time_point> m_viewTimes;
    int m_logins = 0;
    int m_topViews = 0;
    int m_stalled = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct Row {
    explicit Row(QString name) : label(std::move(name)) {}
    QString label;
    QString answers;  // how the service answered meanwhile
    std::vector<double> ms;
    int lost = 0;
    std::vector<double> lateMs;  // lost clicks whose menu came after all
};

QString number(double value) {
    return QString::number(value, 'f', value < 100 ? 1 : 0);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The screen as the benchmark sees and touches it.
class Screen {
  public:
    using Window = MappedWindows::Window;
    using Test = bool (*)(const Window&, const QString&);

    explicit Screen(MappedWindows& windows) : m_windows(windows) {}

    static bool isMenu(const Window& w, const QString& windowClass) {
        return w.overrideRedirect && !w.toolTip && w.hasClass(windowClass);
    }
    static bool isBox(const Window& w, const QString& = {}) {
        return !w.overrideRedirect && w.hasClass(kClass) && w.name == kBoxTitle;
    }

    // Takes in the server's reports, waiting up to waitMs for one. Every map is kept with its
    // time, so that one read while the benchmark waited for something else still counts.
    QList<MappedWindows::Mapping> pump(int waitMs) {
        const QList<MappedWindows::Mapping> mappings = m_windows.update(waitMs);
        m_history += mappings;
        const QList<Window> mapped = m_windows.mapped();
        const bool boxOpen =
            std::any_of(mapped.begin(), mapped.end(), [](const Window& w) { return isBox(w); });
        if (m_boxOpen && !boxOpen) {
            m_boxGoneAt = Clock::now();
        }
        m_boxOpen = boxOpen;
        return mappings;
    }
    int boxesSince(Clock::time_point since) const {
        return int(std::count_if(m_history.begin(), m_history.end(),
                                 [&](const auto& m) { return m.at >= since && isBox(m.window); }));
    }
    // When the last message box open went away; a box that never left the screen has none.
    std::optional<Clock::time_point> boxGoneAt() const { return m_boxGoneAt; }
    // Asks xprop and xwininfo about each box before it is dismissed: some milliseconds each.
    void keepBoxSizes() { m_keepBoxSizes = true; }
    // The size of each box dismissed since then, "width×height": two boxes of one size most
    // likely say the same.
    QStringList boxSizesSince(Clock::time_point since) const {
        QStringList sizes;
        for (const auto& [at, size] : m_boxSizes) {
            if (at >= since) {
                sizes << size;
            }
        }
        return sizes;
    }
    std::optional<Clock::time_point> firstMapSince(Clock::time_point since, Test test,
                                                   const QString& windowClass) const {
        for (const MappedWindows::Mapping& m : m_history) {
            if (m.at >= since && test(m.window, windowClass)) {
                return m.at;
            }
        }
        return std::nullopt;
    }
    // Milliseconds from the click to the first menu of the class mapped before until.
    std::optional<double> msToMenu(Clock::time_point clickAt, Clock::time_point until,
                                   const QString& windowClass) const {
        for (const MappedWindows::Mapping& m : m_history) {
            if (m.at >= clickAt && m.at < until && isMenu(m.window, windowClass)) {
                return msBetween(clickAt, m.at);
            }
        }
        return std::nullopt;
    }
    bool isOpen(Test test, const QString& windowClass) {
        pump(0);
        const QList<Window> mapped = m_windows.mapped();
        return std::any_of(mapped.begin(), mapped.end(),
                           [&](const Window& w) { return test(w, windowClass); });
    }

    // Milliseconds from launching the click on the icon to its menu's map; -1 when no menu came
    // within boundMs.
    double click(const QString& icon, const QString& windowClass, int boundMs) {
        Desktop::run(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "6", "6"});
        pump(0);
        QProcess xdotool;
        xdotool.setStandardOutputFile(QProcess::nullDevice());
        const Clock::time_point start = Clock::now();
        xdotool.start(QStringLiteral("xdotool"), {"click", "3"});
        std::optional<Clock::time_point> menu;
        while (!menu && !stopping()) {
            const double left = boundMs - msSince(start);
            if (left <= 0) {
                break;
            }
            pump(int(std::ceil(left)));
            menu = firstMapSince(start, isMenu, windowClass);
        }
        if (!xdotool.waitForFinished(5000)) {
            xdotool.kill();
            xdotool.waitForFinished(2000);
        }
        return menu && msBetween(start, *menu) <= boundMs ? msBetween(start, *menu) : -1;
    }

    // Waits, never beyond timeoutMs, until nothing the test accepts is mapped any more.
    void waitGone(Test test, const QString& windowClass, int timeoutMs) {
        const Clock::time_point deadline = after(Clock::now(), timeoutMs / 1000.0);
        while (isOpen(test, windowClass) && Clock::now() < deadline && !stopping()) {
            pump(50);
        }
    }

    // The first message box mapped since then, waited for until the deadline.
    std::optional<Clock::time_point> waitForBox(Clock::time_point since,
                                                Clock::time_point deadline) {
        pump(0);
        std::optional<Clock::time_point> box = firstMapSince(since, isBox, {});
        while (!box && !stopping() && Clock::now() < deadline) {
            pump(50);
            box = firstMapSince(since, isBox, {});
        }
        return box;
    }

    // Closes the menus of the class and the message boxes until none has come for a while.
    // When a menu was mapped after the click, the milliseconds from the click to it: for a click
    // given up on, when its menu came after all.
    std::optional<double> settle(const QString& windowClass, Clock::time_point clickAt,
                                 int quietMs = 700) {
        const Clock::time_point deadline = after(Clock::now(), 40);
        Clock::time_point quietSince = Clock::now();
        while (!stopping() && Clock::now() < deadline) {
            pump(50);
            if (closeOne(windowClass)) {
                quietSince = Clock::now();
            } else if (msSince(quietSince) > quietMs) {
                break;
            }
        }
        const std::optional<Clock::time_point> menu = firstMapSince(clickAt, isMenu, windowClass);
        return menu ? std::optional<double>(msBetween(clickAt, *menu)) : std::nullopt;
    }

    // Until then, closes the menus of the program and its boxes as they come, as a user who
    // waits for the answer would.
    void closeUntil(Clock::time_point then) {
        while (!stopping() && Clock::now() < then) {
            pump(int(std::clamp(msBetween(Clock::now(), then), 0.0, 50.0)));
            closeOne(kClass);
        }
    }

    // Chooses "すぐに確認"; the moment its Return was sent, or nothing when the menu did not
    // open or did not go.
    std::optional<Clock::time_point> startCheck(const QString& icon) {
        if (click(icon, kClass, 5000) < 0) {
            return std::nullopt;
        }
        QStringList keys{"key", "--delay", "30"};
        for (int i = 0; i < kStepsToCheckNow; ++i) {
            keys << QStringLiteral("Down");
        }
        Desktop::run(QStringLiteral("xdotool"), keys);
        Desktop::run(QStringLiteral("xdotool"), {"key", "Return"});
        const Clock::time_point sent = Clock::now();
        waitGone(isMenu, kClass, 1000);
        if (isOpen(isMenu, kClass)) {
            return std::nullopt;
        }
        return sent;
    }

  private:
    // Whether a menu or a box was open, and so closed.
    bool closeOne(const QString& windowClass) {
        if (isOpen(isMenu, windowClass)) {
            Desktop::run(QStringLiteral("xdotool"), {"key", "Escape"});
            waitGone(isMenu, windowClass, 2000);
            return true;
        }
        if (isOpen(isBox, {})) {
            dismissBox();
            return true;
        }
        return false;
    }

    void dismissBox() {
        for (const Window& w : m_windows.mapped()) {
            if (m_keepBoxSizes && isBox(w)) {
                const QRect shape = Desktop::describe(QString::number(w.id)).geometry;
                m_boxSizes.push_back(
                    {Clock::now(), QStringLiteral("%1×%2").arg(shape.width()).arg(shape.height())});
            }
        }
        for (int attempt = 0; attempt < 3 && isOpen(isBox, {}) && !stopping(); ++attempt) {
            if (attempt > 0) {
                // Without a window manager the box may not have the keyboard yet.
                for (const Window& w : m_windows.mapped()) {
                    if (isBox(w)) {
                        Desktop::run(QStringLiteral("xdotool"),
                                     {"windowfocus", QString::number(w.id)});
                    }
                }
            }
            Desktop::run(QStringLiteral("xdotool"), {"key", "Return"});
            waitGone(isBox, {}, 2000);
        }
    }

    MappedWindows& m_windows;
    QList<MappedWindows::Mapping> m_history;
    bool m_boxOpen = false;
    bool m_keepBoxSizes = false;
    std::optional<Clock::time_point> m_boxGoneAt;
    std::vector<std::pair<Clock::time_point, QString>> m_boxSizes;
};

// The icon of that class once it sits in the tray where it stays; empty after 30 s. The tray
// host lays its panel out anew for each icon it takes in, so the icon's first place may not be
// where the click lands a moment later.
QString waitForIcon(const Desktop& desktop, const QString& windowClass) {
    const Clock::time_point deadline = after(Clock::now(), 30);
    QString icon;
    while (icon.isEmpty() && !stopping() && Clock::now() < deadline) {
        icon = desktop.trayIcons(windowClass).value(0);
    }
    QRect placed;
    for (int look = 0; look < 100 && !icon.isEmpty() && !stopping(); ++look) {
        const QRect now = desktop.geometry(icon);
        if (now == placed && now.width() > 1 && now.height() > 1) {
            break;
        }
        placed = now;
        QThread::msleep(10);
    }
    return icon;
}

// The program's own minute checks, counted from the end of its login.
class MinuteChecks {
  public:
    void started(Clock::time_point loginEnd) { m_loginEnd = loginEnd; }
    // Waits until no minute check can fall into the next windowS seconds, nor be still running
    // now (it lasts up to checkS).
    void keepClear(double windowS, double checkS) const {
        if (!m_loginEnd) {
            return;
        }
        for (int round = 0; round < 3 && !stopping(); ++round) {
            const double now = msBetween(*m_loginEnd, Clock::now()) / 1000;
            const int first =
                std::max(1, int(std::floor((now - checkS - kMinuteMarginS) / kMinuteS)));
            std::optional<double> clash;
            for (int k = first; k <= first + 2 && !clash; ++k) {
                const double at = k * kMinuteS;
                if (at > now - checkS - kMinuteMarginS && at < now + windowS + kMinuteMarginS) {
                    clash = at;
                }
            }
            if (!clash) {
                break;
            }
            sleepUntil(after(*m_loginEnd, *clash + checkS + kMinuteMarginS));
        }
    }

  private:
    std::optional<Clock::time_point> m_loginEnd;
};

// The program's log as a user would open it. This build keeps it in the program's folder under
// the XDG state folder it is given; an older build may keep it elsewhere among its private
// folders, so it is looked for by name.
class ProgramLog {
  public:
    void find(const QString& root) {
        for (const QString& name : {QStringLiteral("tavlo-monitor.log"), QStringLiteral("*.log")}) {
            QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // The browsers' profiles there keep logs of their own.
                if (!path.startsWith(root + QStringLiteral("/tmp/"))) {
                    m_path = path;
                    return;
                }
            }
        }
    }
    QString path() const { return m_path; }
    qint64 size() const { return m_path.isEmpty() ? 0 : QFileInfo(m_path).size(); }
    // The lines written from that offset on, each with its time in seconds from zero. The log
    // has whole seconds, so the figure is as near as that.
    QStringList linesSince(qint64 offset, const QDateTime& zero) const {
        QFile file(m_path);
        if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // A log that was rotated meanwhile is read from its start.
        if (file.size() >= offset) {
            file.seek(offset);
        }
        QStringList lines;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            if (line.isEmpty()) {
                continue;
            }
            const QDateTime at = QDateTime::fromString(line.left(space), Qt::ISODate);
            if (space > 0 && at.isValid()) {
                // The middle of the logged second.
                lines << QStringLiteral("%1 s  %2")
                             .arg(std::round((zero.msecsTo(at) + 500) / 1000.0), 4, 'f', 0)
                             .arg(line.mid(space + 1));
            } else {
                lines << line;
            }
        }
        return lines;
    }

  private:
    QString m_path;
};

struct Options {
    QString program;
    int runs = 3;
    int servicePort = 0;
    std::optional<double> delayFrom;
    QStringList pages;  // top-page variants, in turn; none: the default measurements
    bool sharedLoopback = false;
    QString unknown;  // an argument it does not know
};

Options parse(const QStringList& arguments) {
    Options options;
    options.program = QStringLiteral(TAVLO_BINARY_DIR "/tavlo-monitor");
    const QUrl compiledIn(QStringLiteral(TAVLO_PROGRAM_SERVICE_URL));
    if (compiledIn.host() == QLatin1String("127.0.0.1")) {
        options.servicePort = compiledIn.port(0);
    }
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const QString value = arguments.value(i + 1);
        if (a == QLatin1String("--program")) {
            options.program = value;
            ++i;
        } else if (a == QLatin1String("--runs")) {
            options.runs = std::max(1, value.toInt());
            ++i;
        } else if (a == QLatin1String("--service-port")) {
            options.servicePort = value.toInt();
            ++i;
        } else if (a == QLatin1String("--delay-from")) {
            options.delayFrom = value.toDouble();
            ++i;
        } else if (a == QLatin1String("--pages")) {
            options.pages = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            ++i;
            for (const QString& page : options.pages) {
                if (!kTopPages.contains(page)) {
                    options.unknown = QStringLiteral("--pages ") + page;
                }
            }
            if (options.pages.isEmpty()) {
                options.unknown = QStringLiteral("--pages ") + value;
            }
            if (!options.unknown.isEmpty()) {
                break;
            }
        } else if (a == QLatin1String("--shared-loopback")) {
            options.sharedLoopback = true;
        } else {
            options.unknown = a;
            break;
        }
    }
    return options;
}

// すぐに確認 on one of the service's top pages, over the runs.
struct PageRow {
    explicit PageRow(const QString& name)
        : variant(name),
          early(QStringLiteral("%1: %2 s into すぐに確認").arg(name).arg(kFirstClickS)),
          later(QStringLiteral("%1: %2 s into すぐに確認").arg(name).arg(kSecondClickS)) {}
    QString variant;
    std::vector<double> firstBoxS;  // from the Return
    int noBox = 0;                  // runs with no box within kBoxBoundS
    std::vector<double> boxes;
    std::vector<double> lastGoneS;  // from the Return to the last box gone, none after it
    Row early;
    Row later;
    QStringList log;  // what the program wrote in the first run
};

struct Results {
    Row bareFirst{QStringLiteral("bare Qt tray: right after its icon appears")};
    Row bareIdle{QStringLiteral("bare Qt tray: idle")};
    Row login{QStringLiteral("program: during its login at start-up (icon just in)")};
    Row idle{QStringLiteral("program: idle, logged in, between checks")};
    std::vector<Row> inCheck;
    Row minuteCheck{QStringLiteral("program: %1 s into its own minute check (no box)")
                        .arg(kMinuteCheckOffsetS)};
    Row hang{QStringLiteral("program: %1 s into a check, service hangs").arg(kHangOffsetS)};
    std::vector<double> checkS[2];  // a check's length, without and with the late answer
    std::vector<PageRow> pages;
    int repeated = 0;
};

void record(Row& row, double ms, std::optional<double> late, const QString& run) {
    if (ms >= 0) {
        row.ms.push_back(ms);
    } else {
        ++row.lost;
        if (late) {
            row.lateMs.push_back(*late);
        }
    }
    out << QStringLiteral("  %1 | %2: %3")
               .arg(run, row.label,
                    ms >= 0 ? number(ms) + QStringLiteral(" ms") : QStringLiteral("lost"));
    if (ms < 0 && late) {
        out << QStringLiteral(" (its menu came after %1 ms)").arg(number(*late));
    }
    out << Qt::endl;
}

// The bare Qt tray program, alone on the desktop: a click right after its icon came, one idle.
void measureBare(const QString& binary, const Desktop& desktop, Screen& screen, Results& results,
                 const QString& run) {
    QProcess bare;
    endWithParent(bare);
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bare.start(binary, {});
    if (!bare.waitForStarted(5000)) {
        out << "the bare tray program did not start" << Qt::endl;
        return;
    }
    const QString icon = waitForIcon(desktop, kBareClass);
    if (!icon.isEmpty()) {
        Clock::time_point at = Clock::now();
        double ms = screen.click(icon, kBareClass, kLostAfterMs);
        record(results.bareFirst, ms, screen.settle(kBareClass, at), run);
        sleepUntil(after(Clock::now(), 1));
        at = Clock::now();
        ms = screen.click(icon, kBareClass, kLostAfterMs);
        record(results.bareIdle, ms, screen.settle(kBareClass, at), run);
    } else {
        out << "the bare tray program's icon did not come" << Qt::endl;
    }
    endProcess(bare);
}

struct ProgramRun {
    ProgramUnderTest& program;
    const Service& service;
    const ServiceWatch& watch;
    Screen& screen;
    MinuteChecks& minute;
    QString icon;
    double checkS = 0;  // the length of this run's first check, without a late answer
    ProgramLog log;
};

// One click at offsetS into a check the benchmark starts, with the service answering delayMs
// late; repeated when the program's own check came in between.
void measureInCheck(ProgramRun& p, Row& row, double offsetS, int delayMs, Results& results,
                    const QString& run) {
    const double checkS = p.checkS + delayMs / 1000.0;
    for (int attempt = 0; attempt < 3 && !stopping(); ++attempt) {
        p.minute.keepClear(2 + std::max(offsetS + kLostAfterMs / 1000.0, checkS), checkS);
        p.service.setDelay(delayMs);
        const int viewsBefore = p.watch.topViews();
        const std::optional<Clock::time_point> start = p.screen.startCheck(p.icon);
        if (!start) {
            p.screen.settle(kClass, Clock::now());
            p.service.setDelay(0);
            ++results.repeated;
            continue;
        }
        sleepUntil(after(*start, offsetS));
        const Clock::time_point at = Clock::now();
        const double ms = p.screen.click(p.icon, kClass, kLostAfterMs);
        const std::optional<Clock::time_point> boxAt =
            p.screen.waitForBox(*start, after(*start, checkS + 20));
        const std::optional<double> late = p.screen.settle(kClass, at);
        p.service.setDelay(0);
        // The page of the check is counted once served, a little before the box.
        sleepUntil(after(Clock::now(), 0.1));
        if (p.watch.topViews() - viewsBefore == 1) {
            if (boxAt) {
                results.checkS[delayMs > 0 ? 1 : 0].push_back(msBetween(*start, *boxAt) / 1000);
            }
            record(row, ms, late, run);
            return;
        }
        ++results.repeated;
    }
}

// The first check makes the snapshot; it says nothing new, like every check after it.
bool measureFirstCheck(ProgramRun& p, Results& results, std::optional<double>& delayFrom,
                       const QString& run) {
    const std::optional<Clock::time_point> start = p.screen.startCheck(p.icon);
    const std::optional<Clock::time_point> boxAt =
        start ? p.screen.waitForBox(*start, after(*start, 90)) : std::nullopt;
    p.screen.settle(kClass, Clock::now());
    if (!start || !boxAt) {
        out << "  " << run << " | the first check did not end with its message box" << Qt::endl;
        return false;
    }
    p.checkS = msBetween(*start, *boxAt) / 1000;
    results.checkS[0].push_back(p.checkS);
    out << QStringLiteral("  %1 | the first check took %2 s").arg(run).arg(p.checkS, 0, 'f', 2)
        << Qt::endl;
    if (!delayFrom) {
        // Half a second left between the click and the check's end.
        delayFrom = p.checkS - 0.5;
    }
    return true;
}

void measureIdle(ProgramRun& p, Results& results, const QString& run) {
    for (int attempt = 0; attempt < 3 && !stopping(); ++attempt) {
        p.minute.keepClear(1 + kLostAfterMs / 1000.0, p.checkS + kLateAnswerMs / 1000.0);
        const int viewsBefore = p.watch.topViews();
        const Clock::time_point at = Clock::now();
        const double ms = p.screen.click(p.icon, kClass, kLostAfterMs);
        const std::optional<double> late = p.screen.settle(kClass, at);
        if (p.watch.topViews() == viewsBefore) {
            record(results.idle, ms, late, run);
            break;
        }
        ++results.repeated;
    }
}

void measureProgram(ProgramRun& p, Results& results, std::optional<double>& delayFrom,
                    const QString& run) {
    if (!measureFirstCheck(p, results, delayFrom, run)) {
        return;
    }
    measureIdle(p, results, run);

    for (size_t i = 0; i < kOffsetsS.size() && !stopping(); ++i) {
        const bool lateAnswer = kOffsetsS[i] >= *delayFrom;
        Row& row = results.inCheck[i];
        if (row.answers.isEmpty()) {
            row.answers = lateAnswer ? QStringLiteral("%1 ms late").arg(kLateAnswerMs)
                                     : QStringLiteral("at once");
        }
        measureInCheck(p, row, kOffsetsS[i], lateAnswer ? kLateAnswerMs : 0, results, run);
    }

    // The check a user meets most: the program's own, once a minute, which ends without a box.
    // Its start shows as the page it loads, served at once.
    if (!stopping()) {
        const int viewsBefore = p.watch.topViews();
        const Clock::time_point bound = after(Clock::now(), kMinuteS + 2 * kMinuteMarginS);
        while (p.watch.topViews() == viewsBefore && Clock::now() < bound && !stopping()) {
            QThread::msleep(5);
        }
        if (p.watch.topViews() > viewsBefore) {
            sleepUntil(after(p.watch.lastViewAt(), kMinuteCheckOffsetS));
            const Clock::time_point at = Clock::now();
            const double ms = p.screen.click(p.icon, kClass, kLostAfterMs);
            record(results.minuteCheck, ms, p.screen.settle(kClass, at), run);
        }
    }

    // Last, since the program may not come back from it: a check into a service that hangs.
    if (!stopping()) {
        p.minute.keepClear(1 + kHangOffsetS + kLostAfterMs / 1000.0,
                           p.checkS + kLateAnswerMs / 1000.0);
        p.service.setDelay(kHangMs);
        const std::optional<Clock::time_point> start = p.screen.startCheck(p.icon);
        if (start) {
            sleepUntil(after(*start, kHangOffsetS));
            const Clock::time_point at = Clock::now();
            const double ms = p.screen.click(p.icon, kClass, kLostAfterMs);
            // Only what is quick to close: the check itself will not end for a minute.
            std::optional<double> late;
            if (ms >= 0) {
                late = p.screen.settle(kClass, at);
            }
            record(results.hang, ms, late, run);
        } else {
            ++results.repeated;
        }
    }
}

// CPU seconds of the program and everything of it: its browser keeper and the Chromium the keeper
// runs, which leave the program's own tree, and that Chromium's renderers, whose command lines
// do not name the profile folder.
double treeCpuSeconds(const ProgramUnderTest& program) {
    QList<qint64> pids = ProcStats::tree(program.pid());
    for (qint64 browser : program.browserProcesses()) {
        for (qint64 pid : ProcStats::tree(browser)) {
            if (!pids.contains(pid)) {
                pids << pid;
            }
        }
    }
    return ProcStats::cpuSecondsOf(pids);
}

// Waits, at most boundS, until the program rests: no box comes, its log, the service's count of
// top pages and the held stalled requests stay still, and its tree takes under a tenth of a CPU,
// all for kQuietS. Closes what it shows meanwhile. The seconds until the rest began; none when it
// did not come, and then busy says what moved last.
std::optional<double> waitIdle(ProgramRun& p, double boundS, QString& busy) {
    const Clock::time_point begin = Clock::now();
    Clock::time_point quietSince = begin;
    qint64 logSize = p.log.size();
    int views = p.watch.topViews();
    int boxes = p.screen.boxesSince(begin);
    double cpu = treeCpuSeconds(p.program);
    Clock::time_point cpuAt = begin;
    while (!stopping() && msSince(begin) < boundS * 1000) {
        p.screen.closeUntil(after(Clock::now(), 0.5));
        const double cpuNow = treeCpuSeconds(p.program);
        const Clock::time_point now = Clock::now();
        const double share = (cpuNow - cpu) / std::max(0.001, msBetween(cpuAt, now) / 1000);
        cpu = cpuNow;
        cpuAt = now;
        QString moved;
        if (p.log.size() != logSize) {
            moved = QStringLiteral("its log");
        } else if (p.watch.topViews() != views) {
            moved = QStringLiteral("top pages served");
        } else if (p.screen.boxesSince(begin) != boxes || p.screen.isOpen(Screen::isBox, {})) {
            moved = QStringLiteral("a message box");
        } else if (p.watch.stalled() > 0) {
            moved = QStringLiteral("stalled requests held");
        } else if (share >= kIdleCpuShare) {
            moved = QStringLiteral("CPU %1 %").arg(share * 100, 0, 'f', 0);
        }
        logSize = p.log.size();
        views = p.watch.topViews();
        boxes = p.screen.boxesSince(begin);
        if (!moved.isEmpty()) {
            quietSince = now;
            busy = moved;
        } else if (msBetween(quietSince, now) >= kQuietS * 1000) {
            return msBetween(begin, quietSince) / 1000;
        }
    }
    return std::nullopt;
}

QString clickNote(const char* at, Clock::time_point start, Clock::time_point clickAt, double ms,
                  std::optional<double> menuMs) {
    QString note = QStringLiteral("%1 s click at %2 s")
                       .arg(QLatin1String(at))
                       .arg(msBetween(start, clickAt) / 1000, 0, 'f', 2);
    if (ms < 0) {
        note += menuMs ? QStringLiteral(" lost, its menu came %1 s after it")
                             .arg(*menuMs / 1000, 0, 'f', 1)
                       : QStringLiteral(" lost, no menu after it at all");
    }
    return note;
}

// すぐに確認 on one top page, with clicks into it, its boxes, its log, and the program's way back
// to rest once the page is normal again; repeated when the program's own check came just before.
void measurePage(ProgramRun& p, PageRow& row, Results& results, const QString& run, bool keepLog) {
    const QString normal = QStringLiteral("normal");
    for (int attempt = 0; attempt < 3 && !stopping(); ++attempt) {
        p.minute.keepClear(kSecondClickS + kLostAfterMs / 1000.0 + 2, p.checkS);
        if (!p.service.setTopPage(row.variant)) {
            out << "  " << run << " | the service did not take the top page " << row.variant
                << Qt::endl;
            return;
        }
        const qint64 logMark = p.log.size();
        const QList<qint64> browsers = p.program.hiddenBrowserProcesses();
        // The check's own page may be served before xdotool has returned from the Return, so
        // the program's own check is looked for before the menu was opened.
        const Clock::time_point opening = Clock::now();
        const std::optional<Clock::time_point> start = p.screen.startCheck(p.icon);
        QString busy;
        if (!start || p.watch.viewsBetween(after(opening, -kQuietS), opening) > 0) {
            // The menu did not choose, or the program's own check was running at the Return:
            // whatever answer comes is not to be taken for the next attempt's.
            if (start) {
                p.screen.waitForBox(*start, after(*start, kBoxBoundS));
            }
            p.screen.settle(kClass, Clock::now(), kBoxesQuietMs);
            p.service.setTopPage(normal);
            waitIdle(p, kIdleBoundS, busy);
            ++results.repeated;
            continue;
        }
        const QDateTime zero = QDateTime::currentDateTime().addMSecs(-qint64(msSince(*start)));

        p.screen.closeUntil(after(*start, kFirstClickS));
        const Clock::time_point firstAt = Clock::now();
        const double firstMs = p.screen.click(p.icon, kClass, kLostAfterMs);
        p.screen.settle(kClass, firstAt);
        p.screen.closeUntil(after(*start, kSecondClickS));
        const Clock::time_point secondAt = Clock::now();
        const double secondMs = p.screen.click(p.icon, kClass, kLostAfterMs);
        p.screen.settle(kClass, secondAt);

        const Clock::time_point boxBound = after(*start, kBoxBoundS);
        std::optional<Clock::time_point> boxAt = p.screen.firstMapSince(*start, Screen::isBox, {});
        while (!boxAt && !stopping() && Clock::now() < boxBound) {
            p.screen.closeUntil(after(Clock::now(), 0.2));
            boxAt = p.screen.firstMapSince(*start, Screen::isBox, {});
        }
        if (boxAt) {
            p.screen.settle(kClass, secondAt, kBoxesQuietMs);
        }
        const Clock::time_point answered = Clock::now();
        const int served = p.watch.viewsBetween(opening, answered);
        const int boxes = p.screen.boxesSince(*start);
        const QStringList sizes = p.screen.boxSizesSince(*start);
        const std::optional<Clock::time_point> goneAt = p.screen.boxGoneAt();
        const QStringList checkLines = p.log.linesSince(logMark, zero);
        const qint64 recoveryMark = p.log.size();

        p.service.setTopPage(normal);
        std::optional<double> idleS = waitIdle(p, kIdleBoundS, busy);
        // Busy past a minute, the program may have missed a beat of its minute timer, which
        // then starts anew: its next own check, a page served while it rests, is the new beat.
        const double answerS = msBetween(*start, boxAt && goneAt ? *goneAt : answered) / 1000;
        bool newBeat = false;
        if (idleS && answerS > kMinuteS - kMinuteMarginS) {
            const int views = p.watch.topViews();
            const Clock::time_point bound = after(Clock::now(), kMinuteS + 2 * kMinuteMarginS);
            while (p.watch.topViews() == views && !stopping() && Clock::now() < bound) {
                p.screen.closeUntil(after(Clock::now(), 0.05));
            }
            if (p.watch.topViews() > views) {
                p.minute.started(p.watch.lastViewAt());
                newBeat = true;
                QString again;
                waitIdle(p, kIdleBoundS, again);
            }
        }
        const int lateBoxes = p.screen.boxesSince(answered);
        const QList<qint64> browsersAfter = p.program.hiddenBrowserProcesses();
        const bool replaced = !browsers.isEmpty() &&
                              std::none_of(browsers.begin(), browsers.end(),
                                           [&](qint64 pid) { return browsersAfter.contains(pid); });

        // A lost click's menu may come once the program is free again, up to now.
        const std::optional<double> firstMenuMs = p.screen.msToMenu(firstAt, secondAt, kClass);
        const std::optional<double> secondMenuMs =
            p.screen.msToMenu(secondAt, Clock::now(), kClass);
        record(row.early, firstMs, firstMs < 0 ? firstMenuMs : std::nullopt, run);
        record(row.later, secondMs, secondMs < 0 ? secondMenuMs : std::nullopt, run);

        QStringList notes;
        if (boxAt) {
            row.firstBoxS.push_back(msBetween(*start, *boxAt) / 1000);
            row.lastGoneS.push_back(answerS);
            notes << QStringLiteral(
                         "first box %1 s after the Return, %2 box(es) (%3), the last "
                         "gone at %4 s")
                         .arg(msBetween(*start, *boxAt) / 1000, 0, 'f', 2)
                         .arg(boxes)
                         .arg(sizes.join(QStringLiteral(", ")))
                         .arg(answerS, 0, 'f', 2);
        } else {
            ++row.noBox;
            notes << QStringLiteral("no box within %1 s").arg(kBoxBoundS);
        }
        row.boxes.push_back(boxes);
        // Each reload of the page by the check, each load after a redirect back to it.
        notes << QStringLiteral("%1 top page(s) served meanwhile").arg(served);
        notes << clickNote("1.5", *start, firstAt, firstMs, firstMenuMs)
              << clickNote("6", *start, secondAt, secondMs, secondMenuMs);
        if (lateBoxes > 0) {
            notes << QStringLiteral("%1 more box(es) once the page was normal").arg(lateBoxes);
        }
        notes << (idleS ? QStringLiteral("at rest %1 s after the page was normal")
                              .arg(*idleS, 0, 'f', 1)
                        : QStringLiteral("not at rest within %1 s of the page being normal "
                                         "(last moved: %2)")
                              .arg(kIdleBoundS)
                              .arg(busy));
        if (newBeat) {
            notes << QStringLiteral("its minute checks beat anew");
        }
        if (replaced) {
            notes << QStringLiteral("the hidden browser was replaced");
        }
        out << "  " << run << " | " << row.variant << ": " << notes.join(QStringLiteral("; "))
            << Qt::endl;
        if (keepLog) {
            row.log = checkLines;
            const QStringList recoveryLines = p.log.linesSince(recoveryMark, zero);
            if (!recoveryLines.isEmpty()) {
                row.log << QStringLiteral("(the page normal again)") << recoveryLines;
            }
        }
        return;
    }
}

void measurePages(ProgramRun& p, Results& results, const QString& run, bool firstRun) {
    std::optional<double> unused;
    if (!measureFirstCheck(p, results, unused, run)) {
        return;
    }
    measureIdle(p, results, run);
    const QString root = QFileInfo(p.program.folder()).absolutePath();
    p.log.find(root);
    if (firstRun) {
        out << "  the program's log: "
            << (p.log.path().isEmpty() ? QStringLiteral("not found")
                                       : QDir(root).relativeFilePath(p.log.path()))
            << " of its private folders" << Qt::endl;
    }
    p.screen.keepBoxSizes();
    for (PageRow& row : results.pages) {
        if (stopping()) {
            break;
        }
        measurePage(p, row, results, run, firstRun);
    }
}

// "median / max" of the values, or "-".
QString medianMax(const std::vector<double>& values, int decimals) {
    if (values.empty()) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1 / %2")
        .arg(median(values), 0, 'f', decimals)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', decimals);
}

QString menuCell(const Row& row) {
    return QStringLiteral("%1  %2/%3 lost")
        .arg(medianMax(row.ms, 1))
        .arg(row.lost)
        .arg(int(row.ms.size()) + row.lost);
}

void printPages(const Results& results) {
    out << "\n-- すぐに確認 on each top page: seconds from its Return to the first message box "
           "(median / max),\n   the boxes that came, when the last had gone with none after it "
           "for "
        << kBoxesQuietMs / 1000 << " s, and the right-click to the menu " << kFirstClickS
        << " s and " << kSecondClickS << " s into the check\n   (ms, median / max; lost: no menu "
        << "within " << kLostAfterMs / 1000 << " s)" << Qt::endl;
    out << QStringLiteral("  %1 %2 %3 %4 %5 %6")
               .arg(QStringLiteral("page"), -16)
               .arg(QStringLiteral("first box, s"), -22)
               .arg(QStringLiteral("boxes"), -10)
               .arg(QStringLiteral("last gone, s"), -16)
               .arg(QStringLiteral("menu at 1.5 s"), -24)
               .arg(QStringLiteral("menu at 6 s"))
        << Qt::endl;
    for (const PageRow& row : results.pages) {
        QString first = medianMax(row.firstBoxS, 2);
        if (row.noBox > 0) {
            first = (row.firstBoxS.empty() ? QString() : first + QStringLiteral(", ")) +
                    QStringLiteral("none in %1 s: %2").arg(kBoxBoundS).arg(row.noBox);
        }
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6")
                   .arg(row.variant, -16)
                   .arg(first, -22)
                   .arg(medianMax(row.boxes, 0), -10)
                   .arg(medianMax(row.lastGoneS, 2), -16)
                   .arg(menuCell(row.early), -24)
                   .arg(menuCell(row.later))
            << Qt::endl;
    }
    out << "\n-- what the program logged from the Return on, first run (seconds from the Return)"
        << Qt::endl;
    for (const PageRow& row : results.pages) {
        out << "  " << row.variant << ":" << (row.log.isEmpty() ? " nothing" : "") << Qt::endl;
        for (const QString& line : row.log) {
            out << "    " << line << Qt::endl;
        }
    }
}

void printRow(const Row& row, int clicks) {
    const int taken = int(row.ms.size()) + row.lost;
    QString median_ = QStringLiteral("-");
    QString max_ = QStringLiteral("-");
    if (!row.ms.empty()) {
        median_ = number(median(row.ms));
        max_ = number(*std::max_element(row.ms.begin(), row.ms.end()));
    }
    QString lost = QStringLiteral("%1/%2").arg(row.lost).arg(taken);
    if (taken != clicks) {
        lost += QStringLiteral(" (of %1 runs)").arg(clicks);
    }
    out << QStringLiteral("  %1 %2 %3 %4  %5")
               .arg(row.label, -56)
               .arg(row.answers.isEmpty() ? QStringLiteral("at once") : row.answers, -16)
               .arg(median_, 8)
               .arg(max_, 8)
               .arg(lost)
        << Qt::endl;
}

QString seconds(const std::vector<double>& values) {
    if (values.empty()) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1 s (max %2)")
        .arg(median(values), 0, 'f', 2)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 2);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can start a thread.
    bool sharedLoopback = false;
    for (int i = 1; i < argc; ++i) {
        sharedLoopback = sharedLoopback || QByteArray(argv[i]) == "--shared-loopback";
    }
    const QString network = sharedLoopback ? QStringLiteral("skipped") : PrivateNetwork::enter();

    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (!options.unknown.isEmpty()) {
        out << "unknown argument " << options.unknown
            << "\nusage: bench_menu [--program PATH] [--runs N] [--service-port P] "
               "[--delay-from SECONDS] [--pages V1,V2,...] [--shared-loopback]\n"
               "top pages: "
            << kTopPages.join(QLatin1Char(',')) << Qt::endl;
        return 2;
    }
    if (!network.isEmpty() && !sharedLoopback) {
        out << "no network namespace of its own (" << network
            << "); run with --shared-loopback to use the machine's loopback" << Qt::endl;
        return 1;
    }
    if (options.servicePort <= 0) {
        out << "the program was built for a service off the loopback; give --service-port"
            << Qt::endl;
        return 1;
    }
    const QString program = QFileInfo(options.program).absoluteFilePath();
    if (!QFileInfo(program).isExecutable()) {
        out << "no program at " << program << Qt::endl;
        return 1;
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }

    // Everything it starts keeps its files here, and the folder goes at the end. The names are
    // short: the program's hidden browser takes its profile folder in the temporary folder the
    // program is given only while a Unix socket's address still fits below it, else it goes to
    // /tmp, out of sight of the program's private folders and of their clean-up.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bm-XXXXXX"));
    if (!root.isValid()) {
        out << "no temporary folder" << Qt::endl;
        return 1;
    }
    for (const char* folder : {"home", "config", "cache", "t", "runtime"}) {
        QDir(root.path()).mkpath(QLatin1String(folder));
    }
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache")));
    qputenv("TMPDIR", QFile::encodeName(root.filePath("t")));
    // No session bus: nothing reaches the user's desktop, and the tray is trayer's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(root.filePath("no-bus")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath("runtime")));
    QFile::setPermissions(root.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qunsetenv("QT_QPA_PLATFORM");
    // The program's copy takes the browser keeper found beside the given binary.
    qputenv("TAVLO_TEST_BINARY_DIR", QFile::encodeName(QFileInfo(program).absolutePath()));

    PrivateDisplay display;
    if (!display.problem().isEmpty()) {
        out << display.problem() << Qt::endl;
        return 1;
    }
    qputenv("DISPLAY", display.display().toLocal8Bit());
    MappedWindows windows(display.display());
    if (!windows.problem().isEmpty()) {
        out << windows.problem() << Qt::endl;
        return 1;
    }
    Desktop desktop;
    if (!desktop.problem().isEmpty()) {
        out << desktop.problem() << Qt::endl;
        return 1;
    }
    // The tray host's panel finds its place on the screen first.
    sleepUntil(after(Clock::now(), 1));
    Screen screen(windows);
    const QString serviceBinary =
        QStringLiteral(TAVLO_BINARY_DIR "/sample-service/tavlo-sample-service");
    const QString bareBinary =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bare_tray");
    out << options.runs << " runs; program " << program << ", reference " << bareBinary << Qt::endl;
    out << "display " << display.display()
        << " (Xvfb with trayer); service on 127.0.0.1:" << options.servicePort << ", "
        << (sharedLoopback ? "on the machine's loopback" : "in a network namespace of its own")
        << Qt::endl;

    Results results;
    for (double offset : kOffsetsS) {
        results.inCheck.emplace_back(QStringLiteral("program: %1 s into a check").arg(offset));
    }
    results.hang.answers = QStringLiteral("%1 ms late").arg(kHangMs);
    for (const QString& page : options.pages) {
        results.pages.emplace_back(page);
    }
    std::optional<double> delayFrom = options.delayFrom;

    for (int run = 1; run <= options.runs && !stopping(); ++run) {
        const QString runName = QStringLiteral("run %1").arg(run);
        measureBare(bareBinary, desktop, screen, results, runName);
        if (stopping()) {
            break;
        }

        Service service(serviceBinary, options.servicePort,
                        QStringLiteral(TAVLO_PROGRAM_ORGANISATION_CODE));
        if (!service.isRunning() || service.port() != options.servicePort) {
            out << "the sample service did not start on port " << options.servicePort << Qt::endl;
            return 1;
        }
        const ServiceWatch watch(service);
        ProgramUnderTest programUnderTest(program);
        programUnderTest.writeSettings(
            QStringLiteral("[mail]\naddress=%1\npwd=%2\n").arg(kEmail, kPassword).toUtf8());
        if (!programUnderTest.start()) {
            out << "the program did not start" << Qt::endl;
            return 1;
        }
        MinuteChecks minute;
        ProgramRun p{programUnderTest, service, watch, screen, minute, {}, 0, {}};
        p.icon = waitForIcon(desktop, kClass);
        if (p.icon.isEmpty()) {
            out << "the program's icon did not come" << Qt::endl;
            return 1;
        }
        {
            const Clock::time_point at = Clock::now();
            const double ms = screen.click(p.icon, kClass, kLostAfterMs);
            record(results.login, ms, screen.settle(kClass, at), runName);
        }
        const Clock::time_point loginBound = after(Clock::now(), 60);
        while (!watch.loginEnd() && Clock::now() < loginBound && !stopping()) {
            QThread::msleep(20);
        }
        if (!watch.loginEnd()) {
            out << "the program did not log in to 127.0.0.1:" << options.servicePort
                << " (was it built for that address? see --service-port)" << Qt::endl;
            return 1;
        }
        minute.started(*watch.loginEnd());
        // The menu of a click during the login may come only now.
        screen.settle(kClass, Clock::now());
        if (options.pages.isEmpty()) {
            measureProgram(p, results, delayFrom, runName);
        } else {
            measurePages(p, results, runName, run == 1);
        }

        programUnderTest.terminate();
        programUnderTest.waitForExit(3000);
        // The program's destructor ends whatever of it is left, by pid.
    }

    out << "\n-- right-click on the tray icon to its menu mapped, ms (" << options.runs
        << " runs; lost: no menu within " << kLostAfterMs / 1000 << " s)" << Qt::endl;
    out << QStringLiteral("  %1 %2 %3 %4  %5")
               .arg(QStringLiteral("situation"), -56)
               .arg(QStringLiteral("service answers"), -16)
               .arg(QStringLiteral("median"), 8)
               .arg(QStringLiteral("max"), 8)
               .arg(QStringLiteral("lost"))
        << Qt::endl;
    for (const Row* row : {&results.bareFirst, &results.bareIdle, &results.login, &results.idle}) {
        printRow(*row, options.runs);
    }
    if (options.pages.isEmpty()) {
        for (const Row& row : results.inCheck) {
            printRow(row, options.runs);
        }
        printRow(results.minuteCheck, options.runs);
        printRow(results.hang, options.runs);
    }

    std::vector<double> late;
    for (const Row* row : {&results.login, &results.idle, &results.minuteCheck, &results.hang}) {
        late.insert(late.end(), row->lateMs.begin(), row->lateMs.end());
    }
    for (const Row& row : results.inCheck) {
        late.insert(late.end(), row.lateMs.begin(), row.lateMs.end());
    }
    for (const PageRow& page : results.pages) {
        for (const Row* row : {&page.early, &page.later}) {
            late.insert(late.end(), row->lateMs.begin(), row->lateMs.end());
        }
    }
    if (options.pages.isEmpty()) {
        out << "\n  a check, from its Return to its message box: " << seconds(results.checkS[0])
            << " answered at once, " << seconds(results.checkS[1]) << " answered " << kLateAnswerMs
            << " ms late" << Qt::endl;
    } else {
        out << "\n  the first check, from its Return to its message box: "
            << seconds(results.checkS[0]) << Qt::endl;
        printPages(results);
        out << Qt::endl;
    }
    if (!late.empty()) {
        out << "  lost clicks whose menu came after all: " << late.size() << ", after median "
            << number(median(late)) << " ms (max "
            << number(*std::max_element(late.begin(), late.end())) << ")" << Qt::endl;
    }
    if (results.repeated > 0) {
        out << "  measurements repeated (the program's own check came in between, or the menu "
               "did not choose): "
            << results.repeated << Qt::endl;
    }
    if (stopping()) {
        out << "  stopped before the end" << Qt::endl;
        return 130;
    }
    return 0;
}

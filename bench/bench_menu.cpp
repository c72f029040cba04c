// The tray menu as a user meets it: the time from a right-click on the program's tray icon to its
// menu on the screen, with the program idle, at moments into a check, during its login at
// start-up and while the service hangs, beside a bare Qt tray program in the same run. Prints
// figures; asserts nothing.
//   bench_menu [--program PATH] [--runs N] [--service-port P] [--delay-from SECONDS]
//              [--shared-loopback]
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
#include <QCoreApplication>
#include <QDir>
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

    bool setDelay(int ms) const {
        httplib::Client client = controlClient();
        const auto result =
            client.Post(QStringLiteral("/control/delay?ms=%1").arg(ms).toStdString(), std::string(),
                        "application/x-www-form-urlencoded");
        return result && result->status == 200;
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
                      m_topViews = views;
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

  private:
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_loginEnd;
    Clock::time_point m_lastViewAt;
    int m_logins = 0;
    int m_topViews = 0;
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
        return mappings;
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
    std::optional<double> settle(const QString& windowClass, Clock::time_point clickAt) {
        const Clock::time_point deadline = after(Clock::now(), 40);
        Clock::time_point quietSince = Clock::now();
        while (!stopping() && Clock::now() < deadline) {
            pump(50);
            if (isOpen(isMenu, windowClass)) {
                Desktop::run(QStringLiteral("xdotool"), {"key", "Escape"});
                waitGone(isMenu, windowClass, 2000);
                quietSince = Clock::now();
            } else if (isOpen(isBox, {})) {
                dismissBox();
                quietSince = Clock::now();
            } else if (msSince(quietSince) > 700) {
                break;
            }
        }
        const std::optional<Clock::time_point> menu = firstMapSince(clickAt, isMenu, windowClass);
        return menu ? std::optional<double>(msBetween(clickAt, *menu)) : std::nullopt;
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
    void dismissBox() {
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

struct Options {
    QString program;
    int runs = 3;
    int servicePort = 0;
    std::optional<double> delayFrom;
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
        } else if (a == QLatin1String("--shared-loopback")) {
            options.sharedLoopback = true;
        } else {
            options.unknown = a;
            break;
        }
    }
    return options;
}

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

void measureProgram(ProgramRun& p, Results& results, std::optional<double>& delayFrom,
                    const QString& run) {
    // The first check makes the snapshot; it says nothing new, like every check after it.
    {
        const std::optional<Clock::time_point> start = p.screen.startCheck(p.icon);
        const std::optional<Clock::time_point> boxAt =
            start ? p.screen.waitForBox(*start, after(*start, 90)) : std::nullopt;
        p.screen.settle(kClass, Clock::now());
        if (!start || !boxAt) {
            out << "  " << run << " | the first check did not end with its message box" << Qt::endl;
            return;
        }
        p.checkS = msBetween(*start, *boxAt) / 1000;
        results.checkS[0].push_back(p.checkS);
        out << QStringLiteral("  %1 | the first check took %2 s").arg(run).arg(p.checkS, 0, 'f', 2)
            << Qt::endl;
        if (!delayFrom) {
            // Half a second left between the click and the check's end.
            delayFrom = p.checkS - 0.5;
        }
    }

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
               "[--delay-from SECONDS] [--shared-loopback]"
            << Qt::endl;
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
        ProgramRun p{programUnderTest, service, watch, screen, minute, {}, 0};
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
        measureProgram(p, results, delayFrom, runName);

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
    for (const Row& row : results.inCheck) {
        printRow(row, options.runs);
    }
    printRow(results.minuteCheck, options.runs);
    printRow(results.hang, options.runs);

    std::vector<double> late;
    for (const Row* row : {&results.login, &results.idle, &results.minuteCheck, &results.hang}) {
        late.insert(late.end(), row->lateMs.begin(), row->lateMs.end());
    }
    for (const Row& row : results.inCheck) {
        late.insert(late.end(), row.lateMs.begin(), row.lateMs.end());
    }
    out << "\n  a check, from its Return to its message box: " << seconds(results.checkS[0])
        << " answered at once, " << seconds(results.checkS[1]) << " answered " << kLateAnswerMs
        << " ms late" << Qt::endl;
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

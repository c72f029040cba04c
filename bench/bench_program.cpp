// The real program against the sample service, as a user starts it: the time to its icon in the
// tray, the time to the end of its login at load, and its memory once idle, beside a bare Qt tray
// program in the same run. Prints figures; asserts nothing.
//   bench_program [--runs N]
// The program is the benchmark's own build of main.cpp, for the sample service on a port of its
// own (see CMakeLists.txt).
// Needs an X display (DISPLAY) without a tray host of its own: it starts trayer there.
//
// The icon: the tray host's window tree (xwininfo) is polled without a pause between polls until
// a window of the program's class sits in it. That window is there before anything is drawn in
// it, so the time until the icon is drawn is taken as well: the screen under the icon's window is
// grabbed (ImageMagick's import, about 60 ms a grab) until it holds more than the two colours of
// the empty slot. The login: the sample service's statistics, polled
// every 5 ms, say when the login form was accepted and when the top page it leads to was served
// (the login's last request). The program sees that page only when the load it awaits ends; its
// next step is reading the page's text, its first write to the browser's pipe after
// that page. So the login's end is the first rise of the program's written bytes (/proc/PID/io
// wchar) after the top page was served: the login at load has read its answer there.
// Memory: PSS, USS and RSS from /proc/PID/smaps_rollup, 3 s after the login's end (the first
// check is 60 s away), of the program itself and of its hidden browser's tree (the keeper, which
// runs detached, and every descendant of it).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "support/Desktop.h"
#include "support/PrivateNetwork.h"
#include "support/ProcStats.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleService.h"

namespace {

QTextStream out(stdout);

const QString kProgramClass = QStringLiteral("tavlo-monitor");
const QString kBareClass = QStringLiteral("bare_tray");

struct Series {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
};

QString spread(const std::vector<double>& values, int decimals = 0) {
    return QStringLiteral("median %1 (min %2, max %3)")
        .arg(ProcStats::median(values), 6, 'f', decimals)
        .arg(ProcStats::minimum(values), 0, 'f', decimals)
        .arg(ProcStats::maximum(values), 0, 'f', decimals);
}

// Milliseconds until the check holds, polled as fast as it runs (and at least every pauseMs);
// -1 when the time ran out.
double millisecondsUntil(const QElapsedTimer& since, const std::function<bool()>& check,
                         int timeoutMs, int pauseMs = 0) {
    while (since.elapsed() < timeoutMs) {
        if (check()) {
            return since.nsecsElapsed() / 1e6;
        }
        if (pauseMs > 0) {
            QThread::msleep(pauseMs);
        }
    }
    return -1;
}

struct MemorySeries {
    Series pss, uss, rss, dirty;
    void add(const ProcStats::Memory& m) {
        pss.add(m.pssMb);
        uss.add(m.ussMb);
        rss.add(m.rssMb);
        dirty.add(m.dirtyMb);
    }
    void print(const QString& label) const {
        out << label << Qt::endl;
        out << "    PSS MB  " << spread(pss.values, 1) << Qt::endl;
        out << "    USS MB  " << spread(uss.values, 1) << Qt::endl;
        out << "    RSS MB  " << spread(rss.values, 1) << Qt::endl;
        out << "    Private_Dirty MB  " << spread(dirty.values, 1) << Qt::endl;
    }
};

// Bytes the process has handed to write calls so far (its pipes and sockets included).
qint64 writtenBytes(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// The keeper of the program's hidden browser: the parent of the Chromium that heads the tree.
qint64 hiddenBrowserKeeper(const ProgramUnderTest& program) {
    const QList<qint64> chromium = program.hiddenBrowserProcesses();
    const QSet<qint64> all(chromium.begin(), chromium.end());
    for (qint64 pid : chromium) {
        const qint64 parent = ProcStats::parentOf(pid);
        if (!all.contains(parent)) {
            return parent;
        }
    }
    return -1;
}

// Colours on the screen under the window, as the X server shows it (children included).
int coloursUnder(const Desktop& desktop, const QString& window) {
    const QRect g = desktop.geometry(window);
    return Desktop::run(
               QStringLiteral("import"),
               {"-window", "root", "-crop",
                QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()),
                "-format", "%k", "info:"})
        .trimmed()
        .toInt();
}

// Milliseconds until the icon of that class is in the tray; -1 when it never came.
double iconInTray(const Desktop& desktop, const QString& windowClass, const QElapsedTimer& since,
                  QString& icon, int& polls) {
    return millisecondsUntil(
        since,
        [&] {
            ++polls;
            icon = desktop.trayIcons(windowClass).value(0);
            return !icon.isEmpty();
        },
        30000);
}

// Milliseconds until that icon is drawn, watched in a thread of its own so that the login is
// watched meanwhile. The grabs run their own processes, so no Qt object crosses threads.
class IconDrawnWatch {
  public:
    IconDrawnWatch(const Desktop& desktop, const QString& icon, const QElapsedTimer& since)
        : m_thread(QThread::create([this, &desktop, icon, &since] {
              m_ms = icon.isEmpty()
                         ? -1
                         : millisecondsUntil(
                               since, [&] { return coloursUnder(desktop, icon) > 2; }, 30000);
          })) {
        m_thread->start();
    }
    double wait() {
        m_thread->wait();
        return m_ms;
    }

  private:
    double m_ms = -1;
    std::unique_ptr<QThread> m_thread;
};

int programServicePort() {
    return QUrl(QStringLiteral(TAVLO_PROGRAM_SERVICE_URL)).port(0);
}

}  // namespace

int main(int argc, char** argv) {
    // First, while this process has one thread: the port compiled into the program is then this
    // run's alone, never shared with the end-to-end tests or another run.
    const QString network = PrivateNetwork::enter();
    if (!qEnvironmentVariableIsSet("TAVLO_TEST_BINARY_DIR")) {
        qputenv("TAVLO_TEST_BINARY_DIR", TAVLO_BINARY_DIR);
    }
    QCoreApplication app(argc, argv);
    if (!network.isEmpty()) {
        out << "no loopback of its own (" << network << "); sharing the machine's" << Qt::endl;
    }
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf("--runs");
    const int runs = std::max(1, at >= 0 ? arguments.value(at + 1).toInt() : 5);

    Desktop desktop;
    if (!desktop.problem().isEmpty()) {
        out << desktop.problem() << Qt::endl;
        return 1;
    }
    SampleService::Options options;
    options.port = programServicePort();
    // The port is compiled into the program; another run of this benchmark may hold it a while.
    std::unique_ptr<SampleService> started;
    for (int attempt = 0; attempt < 60 && !(started && started->isRunning()); ++attempt) {
        if (attempt > 0) {
            QThread::msleep(2000);
        }
        started = std::make_unique<SampleService>(options);
    }
    if (!started->isRunning()) {
        out << "the sample service did not start on port " << options.port << Qt::endl;
        return 1;
    }
    SampleService& service = *started;
    const QString binary = QStringLiteral(TAVLO_BENCH_PROGRAM);
    const QString bareBinary = QCoreApplication::applicationDirPath() + "/bare_tray";
    out << runs << " runs; program " << binary << ", reference " << bareBinary << Qt::endl;

    Series bareIcon, bareDrawn, icon, iconDrawn, loginAccepted, topPage, loginEnd, pollMs;
    MemorySeries bareMemory, ownMemory, treeMemory;
    std::vector<double> processes;
    for (int run = 1; run <= runs; ++run) {
        // The reference first: a bare Qt tray program, alone on the desktop.
        {
            QProcess bare;
            bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer since;
            since.start();
            bare.start(bareBinary, {});
            if (!bare.waitForStarted(5000)) {
                out << "the bare tray program did not start" << Qt::endl;
                return 1;
            }
            int polls = 0;
            QString window;
            bareIcon.add(iconInTray(desktop, kBareClass, since, window, polls));
            bareDrawn.add(IconDrawnWatch(desktop, window, since).wait());
            QThread::msleep(3000);
            bareMemory.add(ProcStats::memoryOf(bare.processId()));
            bare.terminate();
            bare.waitForFinished(5000);
        }

        ProgramUnderTest program(binary);
        program.writeSettings(QStringLiteral("[mail]\naddress=%1\npwd=%2\n")
                                  .arg(options.email, options.password)
                                  .toUtf8());
        service.resetStats();
        QElapsedTimer since;
        since.start();
        if (!program.start()) {
            out << "the program did not start" << Qt::endl;
            return 1;
        }
        int polls = 0;
        QString window;
        const double iconMs = iconInTray(desktop, kProgramClass, since, window, polls);
        IconDrawnWatch drawnWatch(desktop, window, since);
        pollMs.add(iconMs / std::max(polls, 1));
        icon.add(iconMs);
        const qint64 pid = program.pid();
        double acceptedMs = -1;
        qint64 writtenAtTopPage = -1;
        const double topPageMs = millisecondsUntil(
            since,
            [&] {
                const qint64 written = writtenBytes(pid);
                const QJsonObject stats = service.stats();
                if (acceptedMs < 0 && stats.value("logins").toInt() >= 1) {
                    acceptedMs = since.nsecsElapsed() / 1e6;
                }
                writtenAtTopPage = written;
                return acceptedMs >= 0 && stats.value("topViews").toInt() >= 1;
            },
            60000, 5);
        const double endMs = millisecondsUntil(
            since, [&] { return writtenBytes(pid) != writtenAtTopPage; }, 60000, 1);
        loginAccepted.add(acceptedMs);
        topPage.add(topPageMs);
        loginEnd.add(endMs);
        const double drawnMs = drawnWatch.wait();
        iconDrawn.add(drawnMs);

        QThread::msleep(3000);
        const QList<qint64> tree = ProcStats::tree(hiddenBrowserKeeper(program));
        processes.push_back(double(tree.size()));
        ownMemory.add(ProcStats::memoryOf(pid));
        treeMemory.add(ProcStats::memoryOf(tree));
        out << QStringLiteral(
                   "run %1: bare icon %2 ms, drawn %9 | icon %3 ms, drawn %10 | login accepted %4 "
                   "ms, "
                   "top page %8 ms, ended %5 ms | program PSS %6 MB, bare PSS %7 MB")
                   .arg(run)
                   .arg(bareIcon.values.back(), 0, 'f', 0)
                   .arg(iconMs, 0, 'f', 0)
                   .arg(acceptedMs, 0, 'f', 0)
                   .arg(endMs, 0, 'f', 0)
                   .arg(ownMemory.pss.values.back(), 0, 'f', 1)
                   .arg(bareMemory.pss.values.back(), 0, 'f', 1)
                   .arg(topPageMs, 0, 'f', 0)
                   .arg(bareDrawn.values.back(), 0, 'f', 0)
                   .arg(drawnMs, 0, 'f', 0)
            << Qt::endl;
        program.terminate();
        program.waitForExit(10000);
    }

    out << "\n-- launch, ms" << Qt::endl;
    out << "  bare tray to icon in the tray      " << spread(bareIcon.values) << Qt::endl;
    out << "  bare tray to icon drawn            " << spread(bareDrawn.values) << Qt::endl;
    out << "  program to icon in the tray        " << spread(icon.values) << "   [target <= 500]"
        << Qt::endl;
    out << "  program to icon drawn              " << spread(iconDrawn.values) << Qt::endl;
    out << "  program to login form accepted     " << spread(loginAccepted.values) << Qt::endl;
    out << "  program to top page served         " << spread(topPage.values) << Qt::endl;
    out << "  program to login's end (its read)  " << spread(loginEnd.values) << Qt::endl;
    out << "  (one poll of the tray host's tree: " << spread(pollMs.values, 1) << " ms)"
        << Qt::endl;
    out << "\n-- memory once idle" << Qt::endl;
    bareMemory.print(QStringLiteral("  bare Qt tray program"));
    ownMemory.print(QStringLiteral("  the program itself   [target PSS < 25]"));
    treeMemory.print(QStringLiteral("  its browser tree (keeper and %1 Chromium processes)")
                         .arg(ProcStats::median(processes) - 1, 0, 'f', 0));
    out << QStringLiteral("  program / bare: x%1 PSS, x%2 USS")
               .arg(ProcStats::median(ownMemory.pss.values) /
                        ProcStats::median(bareMemory.pss.values),
                    0, 'f', 2)
               .arg(ProcStats::median(ownMemory.uss.values) /
                        ProcStats::median(bareMemory.uss.values),
                    0, 'f', 2)
        << Qt::endl;
    return 0;
}

// The program in a Wayland session, under Weston (headless, kiosk shell) with Qt's Wayland
// platform installed: with XWayland it runs on Qt's xcb platform, where its windows are X
// windows; without an X server it runs on Wayland and says that the notice cannot be placed.
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "EndToEnd.h"

using namespace EndToEnd;

namespace {
// How long Weston and XWayland may take to come up. Idle they take a tenth of a second; on a
// machine whose every core is busy (a parallel build, a full test run beside a desktop) both
// wait their turn for the processor, and a few seconds become tens of seconds.
constexpr int kUpWithinMilliseconds = 120000;

// Whether something accepts a connection on the Unix socket at path.
bool acceptsConnections(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Weston with XWayland in the program's runtime folder, ended with the test.
class Weston {
  public:
    explicit Weston(const QString& runtimeFolder)
        : m_runtimeFolder(runtimeFolder), m_log(runtimeFolder + "/weston.log") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The kiosk shell has no input method: Qt 6.4's Wayland platform crashed beside the
        // default shell's one.
        m_process.start(QStringLiteral("weston"),
                        {"--backend=headless-backend.so", "--shell=kiosk-shell.so", "--xwayland",
                         "--no-config", "--socket=" + socket(), "--log=" + m_log});
        m_started = m_process.waitForStarted(10000);
    }
    ~Weston() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    static QString socket() { return QStringLiteral("tavlo-wayland"); }

    // Waits until Weston's Wayland socket takes connections and, with withX, until XWayland
    // answers on the X display Weston names for it (XWayland starts at the first connection to
    // that display). Empty when ready; else what was waited for and what came, with Weston's log.
    QString waitUntilReady(bool withX) {
        QDeadlineTimer deadline(kUpWithinMilliseconds);
        const QString waylandSocket = m_runtimeFolder + QLatin1Char('/') + socket();
        QString reached = QStringLiteral("Weston did not start");
        bool wayland = false;
        while (m_started) {
            m_process.waitForFinished(0);  // no event loop runs here to tell that it has ended
            if (m_process.state() != QProcess::Running) {
                reached = QStringLiteral("Weston ended (exit status %1)").arg(m_process.exitCode());
                break;
            }
            wayland = wayland || acceptsConnections(waylandSocket);
            reached = wayland ? QStringLiteral("the Wayland socket takes connections")
                              : QStringLiteral("no Wayland socket took a connection");
            if (wayland && !withX)
                return {};
            if (wayland) {
                m_xDisplay = xDisplayInLog();
                if (m_xDisplay.isEmpty()) {
                    reached += QStringLiteral(", but Weston's log names no X display");
                } else {
                    QString answer;
                    if (xServerAnswers(deadline, &answer))
                        return {};
                    reached += QStringLiteral(", Weston named X display %1, xdpyinfo got: %2")
                                   .arg(m_xDisplay, answer);
                }
            }
            if (deadline.hasExpired())
                break;
            QThread::msleep(100);
        }
        QString log;
        QFile file(m_log);
        if (file.open(QIODevice::ReadOnly))
            log = QString::fromLocal8Bit(file.readAll().right(4000));
        log += QStringLiteral("\nWeston's output:\n") +
               QString::fromLocal8Bit(m_process.readAll().right(2000));
        return QStringLiteral(
                   "waited up to %1 s for Weston's Wayland socket %2 to take connections%3; "
                   "%4. Weston's log (%5):\n%6")
            .arg(kUpWithinMilliseconds / 1000)
            .arg(waylandSocket,
                 withX ? QStringLiteral(" and for XWayland to answer on the X display Weston "
                                        "names (\"xserver listening on display\" in its log)")
                       : QString(),
                 reached, m_log, log);
    }
    // The X display XWayland listens on, once waitUntilReady(true) has found it answering.
    QString xDisplay() const { return m_xDisplay; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

  private:
    QString xDisplayInLog() const {
        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("xserver listening on display (:\\d+)"))
                .match(QString::fromLocal8Bit(log.readAll()));
        return found.hasMatch() ? found.captured(1) : QString();
    }
    // One query of the display, which waits while XWayland starts, within the deadline.
    bool xServerAnswers(const QDeadlineTimer& deadline, QString* answer) const {
        QProcess xdpyinfo;
        xdpyinfo.setProcessChannelMode(QProcess::MergedChannels);
        xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), m_xDisplay});
        if (!xdpyinfo.waitForStarted(10000)) {
            *answer = xdpyinfo.errorString();
            return false;
        }
        if (!xdpyinfo.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1000)))) {
            xdpyinfo.kill();
            xdpyinfo.waitForFinished(5000);
            *answer = QStringLiteral("no answer");
            return false;
        }
        *answer = QString::fromLocal8Bit(xdpyinfo.readAll().left(300)).trimmed();
        return xdpyinfo.exitStatus() == QProcess::NormalExit && xdpyinfo.exitCode() == 0;
    }

    QString m_runtimeFolder;
    QString m_log;
    QProcess m_process;
    bool m_started = false;
    QString m_xDisplay;
};

// Asks the X server itself, through xdotool, for the ids of visible windows, one per line. The
// anchors make the class match as a whole rather than as a part of a longer one. An empty list
// means that no window was found or that xdotool gave no answer.
QStringList xWindowsOfClass(const QString& display, const QString& windowClass) {
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
                  {"search", "--onlyvisible", "--class", QStringLiteral("^%1$").arg(windowClass)});
    if (!xdotool.waitForFinished(10000))
        xdotool.kill();
    return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The platform the program says it runs on (its log's "display:" line).
QString displayLogged(const ProgramUnderTest& program) {
    // Takes the first line that holds "display: " and returns what follows its nine characters, so
    // "display: xcb" gives "xcb". Without a log or such a line the result is empty, which fails
    // the comparisons below.
    QFile log(program.logFile());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : log.readAll().split('\n')) {
        const int at = line.indexOf("display: ");
        if (at >= 0)
            return QString::fromUtf8(line.mid(at + 9)).trimmed();
    }
    return {};
}

// One matching plugin file is enough. A folder that does not exist lists as empty and so counts as
// not installed.
bool waylandPlatformInstalled() {
    const QStringList found =
        QDir(QStringLiteral("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms"))
            .entryList({QStringLiteral("libqwayland*")});
    return !found.isEmpty();
}
}  // namespace

class TestEndToEndWayland : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this first and, when it fails, runs none of the tests, so a missing tool is
    // named once instead of showing up as timeouts.
    void initTestCase() {
        TAVLO_REQUIRE_PROGRAM();
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty(),
                 "weston is missing (scripts/setup.sh installs it)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty(),
                 "Xwayland is missing (scripts/setup.sh installs it)");
        QVERIFY2(waylandPlatformInstalled(),
                 "Qt's Wayland platform is missing (qt6-wayland, scripts/setup.sh installs it)");
    }

    void withXWaylandItRunsOnXcb() {
        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        Weston weston(program.runtimeFolder());
        const QString problem = weston.waitUntilReady(true);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString display = weston.xDisplay();
        program.setVariable(QStringLiteral("WAYLAND_DISPLAY"), Weston::socket());
        program.setVariable(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        program.setVariable(QStringLiteral("DISPLAY"), display);
        // No settings: the first-run dialog opens, a window of the program's class.
        QVERIFY(program.start());
        QVERIFY2(
            Desktop::waitFor([&] { return !xWindowsOfClass(display, kClass).isEmpty(); },
                             kUpWithinMilliseconds),
            qPrintable(QStringLiteral("no X window of the program's class appeared on XWayland's "
                                      "display %1 within %2 s")
                           .arg(display)
                           .arg(kUpWithinMilliseconds / 1000)));
        QCOMPARE(displayLogged(program), QStringLiteral("xcb"));
        QVERIFY(weston.isRunning());
        program.terminate();
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray said = program.output();
        QVERIFY2(!said.contains("notice cannot be placed"), said.constData());
    }

    void withoutAnXServerItSaysTheNoticeCannotBePlaced() {
        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        Weston weston(program.runtimeFolder());
        const QString problem = weston.waitUntilReady(false);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        program.setVariable(QStringLiteral("WAYLAND_DISPLAY"), Weston::socket());
        program.setVariable(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        program.setVariable(QStringLiteral("DISPLAY"), QString());
        QVERIFY(program.start());
        QByteArray said;
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         said += program.output();
                         return said.contains("notice cannot be placed") || !program.isRunning();
                     },
                     kUpWithinMilliseconds),
                 qPrintable(QStringLiteral("waited %1 s for the program to say that the notice "
                                           "cannot be placed, or to end; it said:\n%2")
                                .arg(kUpWithinMilliseconds / 1000)
                                .arg(QString::fromLocal8Bit(said))));
        QVERIFY2(program.isRunning(), said.constData());
        QFile log(program.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("notice cannot be placed"));
        QCOMPARE(displayLogged(program), QStringLiteral("wayland"));
        program.terminate();
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(program.exitCode(), 0);
    }
};

TAVLO_E2E_MAIN(TestEndToEndWayland)
#include "tst_e2e_wayland.moc"

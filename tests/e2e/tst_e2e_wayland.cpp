// The program in a Wayland session, under Weston (headless, kiosk shell) with Qt's Wayland
// platform installed: with XWayland it runs on Qt's xcb platform, where its windows are X
// windows; without an X server it runs on Wayland and says that the notice cannot be placed.
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

namespace {
// Weston with XWayland in the program's runtime folder, ended with the test.
class Weston {
  public:
    // Returns once the process has started, not once Weston is ready; callers have to poll
    // xDisplay() before they use the session. DISPLAY and WAYLAND_DISPLAY are taken out so that
    // Weston sees nothing of a session the test itself may run in.
    explicit Weston(const QString& runtimeFolder) : m_log(runtimeFolder + "/weston.log") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Weston makes its socket in this folder, so a client needs the same XDG_RUNTIME_DIR to
        // find it by name.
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
        // If the start fails, m_started stays false, xDisplay() stays empty and the test fails in
        // its first wait.
        m_started = m_process.waitForStarted(10000);
    }
    // Asks Weston to end first, so that it can take XWayland down with it, and kills it only after
    // ten seconds. Both tests declare Weston last, so it is destroyed before the program object
    // whose runtime folder it uses.
    ~Weston() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    // A bare name, not a path: Wayland clients look it up under XDG_RUNTIME_DIR, so it can serve
    // as WAYLAND_DISPLAY unchanged.
    static QString socket() { return QStringLiteral("tavlo-wayland"); }
    // The X display XWayland listens on, once Weston says so; empty until then.
    QString xDisplay() const {
        // The log is read afresh on each call. Until Weston has created it the open fails, which
        // counts as "not yet" and lets the caller go on polling.
        QFile log(m_log);
        if (!m_started || !log.open(QIODevice::ReadOnly))
            return {};
        // A log line "xserver listening on display :1" gives ":1"; the colon is captured too, so
        // the result can be used as DISPLAY directly.
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("xserver listening on display (:\\d+)"))
                .match(QString::fromLocal8Bit(log.readAll()));
        return found.hasMatch() ? found.captured(1) : QString();
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

  private:
    QString m_log;
    QProcess m_process;
    bool m_started = false;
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

// Both tests build the same Weston session with XWayland in it; they differ in whether the program
// is given the X display.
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
        QVERIFY(Desktop::waitFor([&] { return !weston.xDisplay().isEmpty(); }, 30000));
        const QString display = weston.xDisplay();
        // The program is offered both displays and a session type of "wayland", so running on xcb
        // has to be its own choice.
        program.setVariable(QStringLiteral("WAYLAND_DISPLAY"), Weston::socket());
        program.setVariable(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        program.setVariable(QStringLiteral("DISPLAY"), display);
        // No settings: the first-run dialog opens, a window of the program's class.
        QVERIFY(program.start());
        // A window on the Wayland platform would not be in the X server's list, so finding one
        // here proves more than the log line does.
        QVERIFY2(
            Desktop::waitFor([&] { return !xWindowsOfClass(display, kClass).isEmpty(); }, 30000),
            "no X window of the program appeared on XWayland");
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
        QVERIFY(Desktop::waitFor([&] { return !weston.xDisplay().isEmpty(); }, 30000));
        program.setVariable(QStringLiteral("WAYLAND_DISPLAY"), Weston::socket());
        program.setVariable(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        // XWayland runs in this session as well; the empty DISPLAY is what withholds it from the
        // program.
        program.setVariable(QStringLiteral("DISPLAY"), QString());
        QVERIFY(program.start());
        // Collects the output over the polls. The wait also ends when the program exits, so an
        // early crash does not cost the full 30 seconds.
        QByteArray said;
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         said += program.output();
                         return said.contains("notice cannot be placed") || !program.isRunning();
                     },
                     30000),
                 said.constData());
        // The wait above may have ended because the program did; this tells that case apart from
        // the message having arrived.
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

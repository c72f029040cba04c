#pragma once
// What the end-to-end tests share: the program under test, the account it logs in with, and the
// way a user reaches its tray menu's items with the keyboard.
#include <QFile>
#include <QString>
#include <QTest>
#include <QUrl>

#include "support/Desktop.h"
#include "support/PrivateNetwork.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleService.h"

namespace EndToEnd {

// The program's windows, its tray icon among them, carry this class.
inline const QString kClass = QStringLiteral("tavlo-monitor");
// Steps down the tray menu to an item; the separators are skipped.
inline constexpr int kStepsToCheckNow = 3;
inline constexpr int kStepsToExit = 5;

// The port of the loopback service the program was built for; 0 when it was built for another.
inline int programServicePort() {
    const QUrl url(QStringLiteral(TAVLO_PROGRAM_SERVICE_URL));
    return url.host() == QLatin1String("127.0.0.1") ? url.port(0) : 0;
}

inline QString programBinary() {
    return qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + QStringLiteral("/tavlo-monitor");
}

// The service the program was built for, on its port.
inline SampleService::Options serviceOptions() {
    SampleService::Options options;
    options.port = programServicePort();
    return options;
}

// A settings file as a user who typed them in would have it; the password in plain text is read
// as it is.
inline QByteArray settingsFor(const QString& email, const QString& password) {
    return QStringLiteral("[mail]\naddress=%1\npwd=%2\n").arg(email, password).toUtf8();
}

// Writes the account into the program's settings file and starts it; true once its icon is in
// the tray.
inline bool startWithAccount(ProgramUnderTest& program, const Desktop& desktop,
                             const QString& email, const QString& password) {
    program.writeSettings(settingsFor(email, password));
    return program.start() &&
           Desktop::waitFor([&] { return !desktop.trayIcons(kClass).isEmpty(); }, 30000);
}

// The program's windows, told apart by what they are, never by their size or place.
// A message box: a dialog with the program's name for its title.
inline QString messageBoxOf(const ProgramUnderTest& program) {
    for (const Desktop::Window& window : Desktop::windowsOf(program.pid()))
        if (window.type == QLatin1String("DIALOG") && window.name == QLatin1String("TavloMonitor"))
            return window.id;
    return {};
}

// The notice: the program's small tool window that keeps itself above every other.
inline QString noticeOf(const ProgramUnderTest& program) {
    for (const Desktop::Window& window : Desktop::windowsOf(program.pid()))
        if (window.type == QLatin1String("UTILITY") && window.states.contains("ABOVE"))
            return window.id;
    return {};
}

// The tray menu while it is open: the program's pop-up that is not the icon's tip.
inline QString trayMenuOf(const ProgramUnderTest& program) {
    for (const Desktop::Window& window : Desktop::windowsOf(program.pid()))
        if (window.popup && window.type != QLatin1String("TOOLTIP"))
            return window.id;
    return {};
}

// Waits for a message box of the program and answers it with Return, typed only once the box
// has the keyboard; empty when that went as it should, else what went wrong.
inline QString answerMessageBox(const ProgramUnderTest& program, const Desktop& desktop,
                                int timeoutMs) {
    QString box;
    if (!Desktop::waitFor([&] { return !(box = messageBoxOf(program)).isEmpty(); }, timeoutMs))
        return QStringLiteral("no message box came");
    if (!desktop.keysTo(box, {"Return"}))
        return QStringLiteral("the message box never had the keyboard");
    if (!Desktop::waitFor([&] { return messageBoxOf(program) != box; }, 5000))
        return QStringLiteral("the message box stayed after Return");
    return {};
}

// When the test has failed: what the user would have seen and what the program said, while the
// program still runs.
inline void reportIfFailed(ProgramUnderTest& program) {
    if (!QTest::currentTestFailed())
        return;
    QString report;
    if (program.isRunning())
        report += Desktop::windowReport(program.pid());
    else
        report += QStringLiteral("the program has ended (exit code %1)\n").arg(program.exitCode());
    report += QStringLiteral("the program's output:\n") +
              QString::fromLocal8Bit(program.everythingPrinted());
    qWarning().noquote() << report;
}

// Made after the program, so that it goes first and reports while the program still runs.
class ReportOnFailure {
  public:
    explicit ReportOnFailure(ProgramUnderTest& program) : m_program(program) {}
    ~ReportOnFailure() { reportIfFailed(m_program); }
    ReportOnFailure(const ReportOnFailure&) = delete;
    ReportOnFailure& operator=(const ReportOnFailure&) = delete;

  private:
    ProgramUnderTest& m_program;
};

// After the program has ended: empty when its icon has gone and it left no browser of its own
// and nothing in its temporary folder; otherwise what is left.
inline QString whatOutlived(const ProgramUnderTest& program, const Desktop& desktop) {
    if (!desktop.trayIcons(kClass).isEmpty())
        return QStringLiteral("the tray icon");
    if (!Desktop::waitFor([&] { return program.hiddenBrowserProcesses().isEmpty(); }, 10000))
        return QStringLiteral("the hidden browser");
    if (!Desktop::waitFor([&] { return program.leftovers().isEmpty(); }, 10000))
        return program.leftovers().join(u' ');
    return QString();
}

// What most cases start from: a desktop with a tray, the service the program was built for, and
// the program started with the service's account (or another password).
struct StartedProgram {
    Desktop desktop;
    SampleService::Options options = serviceOptions();
    SampleService service{options};
    ProgramUnderTest program{programBinary()};
    QString icon;

    StartedProgram() = default;
    ~StartedProgram() { reportIfFailed(program); }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Empty once the icon is in the tray and, with the right password, the login at load has
    // reached the service; otherwise what went wrong.
    QString start(const QString& password = QString()) {
        if (!desktop.problem().isEmpty())
            return desktop.problem();
        if (!service.isRunning())
            return QStringLiteral("the sample service did not start");
        const bool ownPassword = password.isNull();
        if (!startWithAccount(program, desktop, options.email,
                              ownPassword ? options.password : password))
            return QStringLiteral("the icon never appeared in the tray");
        if (ownPassword &&
            !Desktop::waitFor([&] { return service.stats().value("logins").toInt() == 1; }, 30000))
            return QStringLiteral("the login at load never reached the service");
        icon = desktop.trayIcons(kClass).value(0);
        return QString();
    }
};

}  // namespace EndToEnd

// Every end-to-end test starts with this: the program must have been built for the loopback
// service (the test preset), and it must exist.
#define TAVLO_REQUIRE_PROGRAM()                                                     \
    do {                                                                            \
        if (EndToEnd::programServicePort() == 0)                                    \
            QSKIP("the program was built for a real service; use the test preset"); \
        if (!QFile::exists(EndToEnd::programBinary()))                              \
            QFAIL("the program was not built");                                     \
    } while (false)

// The main of every end-to-end test. The program's service port is compiled in, so every run of
// these tests on a machine (another checkout's, a second ctest) would want the same loopback
// port: each test first takes a loopback of its own, where that port is its alone. It must come
// while the process has one thread. Where the system allows no namespace, the test shares the
// machine's loopback, as the display's lock still keeps the tests of one run apart.
#define TAVLO_E2E_MAIN(TestObject)                                                               \
    int main(int argc, char* argv[]) {                                                           \
        const QString network = PrivateNetwork::enter();                                         \
        QCoreApplication app(argc, argv);                                                        \
        if (!network.isEmpty())                                                                  \
            qWarning("no loopback of its own (%s); sharing the machine's", qPrintable(network)); \
        TestObject test;                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                               \
        return QTest::qExec(&test, argc, argv);                                                  \
    }

// The program as a user meets it: started from its own folder, its icon in a real tray, its menu
// opened with the right button, and its exit leaving nothing behind.
#include <QDir>
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

class TestEndToEndTray : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { TAVLO_REQUIRE_PROGRAM(); }

    void menuOpensOnRightPressAndExitLeavesNothing() {
        StartedProgram run;
        const QString problem = run.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;

        desktop.pressRightButtonOn(icon);
        QVERIFY2(Desktop::waitFor([&] { return !trayMenuOf(program).isEmpty(); }, 10000),
                 "no menu opened while the right button was down");
        const QRect screen = Desktop::screenGeometry();
        desktop.keepForDocs(QStringLiteral("tray-menu.png"),
                            QRect(screen.width() - 280, screen.height() - 180, 280, 180));
        desktop.releaseRightButton();
        QVERIFY2(!trayMenuOf(program).isEmpty(), "the menu closed with the button's release");

        // Five steps down pass トップページ, お気に入り, すぐに確認 and 設定 and reach 終了; the
        // separators are skipped. The open menu holds the keyboard.
        desktop.keys({"Down", "Down", "Down", "Down", "Down", "Return"});
        QVERIFY2(program.waitForExit(30000), "終了 did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(whatOutlived(program, desktop), QString());
        QVERIFY(program.browserProcesses().isEmpty());
    }

    // The session ends while the first-run dialog waits: the program ends by its own unload, not
    // by the signal, and writes nothing.
    void signalWhileTheFirstRunDialogWaits() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        QVERIFY(program.start());
        QVERIFY2(
            Desktop::waitFor([&] { return !Desktop::windowsOf(program.pid()).isEmpty(); }, 30000),
            "the first-run dialog never appeared");
        program.terminate();
        QVERIFY2(program.waitForExit(30000), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFile::exists(program.settingsFile()));
        QCOMPARE(whatOutlived(program, desktop), QString());
    }

    // Closing the first-run dialog ends the program, and it says so: on stderr and in its log.
    void closingTheFirstRunDialogEndsAndSaysSo() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        QVERIFY(program.start());
        QString dialog;
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         const QList<Desktop::Window> windows = Desktop::windowsOf(program.pid());
                         for (const Desktop::Window& window : windows)
                             if (window.type == QLatin1String("UTILITY"))
                                 dialog = window.id;
                         return !dialog.isEmpty();
                     },
                     30000),
                 "the first-run dialog never appeared");
        // Named as its menu entry is, also where a window of it has no title of its own.
        QVERIFY(Desktop::run(QStringLiteral("xprop"), {"-id", dialog, "_NET_WM_NAME"})
                    .contains(QLatin1String("\"TavloMonitor\"")));
        QVERIFY(desktop.keysTo(dialog, {"Escape"}));
        QVERIFY2(program.waitForExit(30000), "closing the dialog did not end the program");
        QCOMPARE(program.exitCode(), 0);
        const QByteArray said = "the login dialog was closed without a mail address";
        QVERIFY2(program.everythingPrinted().contains(said), program.everythingPrinted());
        QFile log(program.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(said));
        QVERIFY(!QFile::exists(program.settingsFile()));
        QCOMPARE(whatOutlived(program, desktop), QString());
    }

    void refusedLoginWarnsWhileTheIconIsInTheTray() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const SampleService::Options options = serviceOptions();
        SampleService service(options);
        QVERIFY(service.isRunning());

        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        program.writeSettings(settingsFor(options.email, QStringLiteral("not-the-password")));
        // A slow service: the login at load holds the program for seconds, and its icon must be
        // drawn, not an empty slot, while it waits.
        QVERIFY(service.setDelay(1500));
        QVERIFY(program.start());
        bool drawn = false;
        QVERIFY(Desktop::waitFor(
            [&] {
                const QStringList icons = desktop.trayIcons(kClass);
                drawn = !icons.isEmpty() && desktop.showsPicture(icons.first());
                return drawn || service.stats().value("failedLogins").toInt() > 0;
            },
            30000));
        QVERIFY2(drawn, "the icon stayed empty while the login waited");
        QVERIFY(service.setDelay(0));

        QVERIFY2(Desktop::waitFor([&] { return !messageBoxOf(program).isEmpty(); }, 30000),
                 "the login warning never appeared");
        QVERIFY2(!desktop.trayIcons(kClass).isEmpty(), "the warning came before the icon");
        QCOMPARE(service.stats().value("failedLogins").toInt(), 1);
        desktop.keepForDocs(QStringLiteral("login-warning.png"));

        const QString answered = answerMessageBox(program, desktop, 5000);
        QVERIFY2(answered.isEmpty(), qPrintable(answered));
        QVERIFY(program.isRunning());

        // The session ending the program (SIGTERM) runs the same unload as 終了.
        program.terminate();
        QVERIFY2(program.waitForExit(30000), "SIGTERM did not end the program");
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(whatOutlived(program, desktop), QString());
        QVERIFY(program.browserProcesses().isEmpty());
    }
};

TAVLO_E2E_MAIN(TestEndToEndTray)
#include "tst_e2e_tray.moc"

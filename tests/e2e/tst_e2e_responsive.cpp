// The program stays with the user while its hidden browser waits: the tray menu opens during a
// check against a slow service and while the service hangs, and 終了 or SIGTERM then end it with
// nothing left behind.
#include <QElapsedTimer>
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

namespace {

int held(SampleService& service) {
    return service.stats().value(QStringLiteral("heldRequests")).toInt();
}

}  // namespace

class TestEndToEndResponsive : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { TAVLO_REQUIRE_PROGRAM(); }

    // Each case holds the service's answer to the check's reload far longer than the waits below,
    // so whatever the program does meanwhile, it does while the check is under way.
    void duringACheck_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("slow service, 終了") << 20000 << false;
        QTest::newRow("hanging service, SIGTERM") << 600000 << true;
    }
    void duringACheck() {
        QFETCH(int, delayMs);
        QFETCH(bool, bySignal);
        StartedProgram run;
        const QString problem = run.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;

        QVERIFY(service.setDelay(delayMs));
        // すぐに確認 waits for the login at load to end, then reloads.
        QVERIFY(desktop.chooseFromTrayMenuOf(program.pid(), icon, kStepsToCheckNow));
        QVERIFY2(Desktop::waitFor([&] { return held(service) > 0; }, 30000),
                 "the check's reload never reached the service");

        QVERIFY2(desktop.openTrayMenuOf(program.pid(), icon),
                 "the tray menu did not open during the check");
        QVERIFY(held(service) > 0);  // still the same check
        QElapsedTimer ending;
        if (bySignal) {
            desktop.keys({"Escape"});
            ending.start();
            program.terminate();
        } else {
            ending.start();
            QStringList steps(kStepsToExit, QStringLiteral("Down"));
            desktop.keys(steps << QStringLiteral("Return"));
        }
        // Bounded far below what the service holds back: the program does not wait for it.
        QVERIFY2(program.waitForExit(10000), "the program did not end during the check");
        // Told, not asserted: the benchmarks are where times are judged.
        qInfo("ended %lld ms after it was asked to", ending.elapsed());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(whatOutlived(program, desktop), QString());
        QVERIFY(program.browserProcesses().isEmpty());
    }
    // A service that answers with errors: the icon changes to its troubled form and its tip says
    // why; a check that works again brings the normal form back.
    void trayShowsTrouble() {
        StartedProgram run;
        const QString problem = run.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;
        const auto picture = [&] {
            return Desktop::run(QStringLiteral("import"),
                                {"-window", icon, "-format", "%#", "info:"})
                .trimmed();
        };
        const auto checkNow = [&] {
            QVERIFY(desktop.chooseFromTrayMenuOf(program.pid(), icon, kStepsToCheckNow));
            const QString answered = answerMessageBox(program, desktop, 30000);
            QVERIFY2(answered.isEmpty(), qPrintable("すぐに確認: " + answered));
        };
        checkNow();
        const QString working = picture();

        QVERIFY(service.setStatus(503));
        checkNow();
        QVERIFY2(Desktop::waitFor([&] { return picture() != working; }, 5000),
                 "the icon kept its form");
        const QRect placed = desktop.geometry(icon);
        const int windowsAtRest = int(Desktop::windowsOf(program.pid()).size());
        Desktop::run(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "8", "8"});
        // The tip shows after a pause of its own.
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         for (const Desktop::Window& window : Desktop::windowsOf(program.pid()))
                             if (window.popup && window.type == QLatin1String("TOOLTIP"))
                                 return true;
                         return false;
                     },
                     10000),
                 "the icon's tip never showed");
        desktop.keepForDocs(QStringLiteral("tray-trouble.png"),
                            QRect(placed.x() - 420, placed.y() - 70, 460, 100));
        Desktop::run(QStringLiteral("xdotool"), {"mousemove", "0", "0"});
        QVERIFY(Desktop::waitFor(
            [&] { return int(Desktop::windowsOf(program.pid()).size()) == windowsAtRest; }, 10000));
        QVERIFY(program.isRunning());

        QVERIFY(service.setStatus(0));
        checkNow();
        QVERIFY2(Desktop::waitFor([&] { return picture() == working; }, 5000),
                 "the icon stayed troubled after a check that worked");
        program.terminate();
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(whatOutlived(program, desktop), QString());
        QFile log(program.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("HTTP 503")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("exit")));
        QVERIFY(!text.contains(options.password));
    }
};

TAVLO_E2E_MAIN(TestEndToEndResponsive)
#include "tst_e2e_responsive.moc"

// One program per user and settings file, with the real binary: a second start (autostart and
// the menu, say) ends at once and leaves one icon, one hidden browser and one login; --quit ends
// the running one as 終了 does and leaves nothing running.
#include <QDir>
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

namespace {
// The hidden browsers themselves: their main processes, not their helpers.
int hiddenBrowsers(const ProgramUnderTest& program) {
    int count = 0;
    for (qint64 pid : program.hiddenBrowserProcesses()) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        if (line.contains("--remote-debugging-pipe") && !line.contains("--type="))
            ++count;
    }
    return count;
}
}  // namespace

class TestEndToEndInstance : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { TAVLO_REQUIRE_PROGRAM(); }

    void aSecondStartEndsAndQuitEndsTheFirst() {
        StartedProgram run;
        const QString problem = run.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;
        QVERIFY(Desktop::waitFor([&] { return hiddenBrowsers(program) == 1; }, 30000));

        QByteArray said;
        QCOMPARE(program.runAlongside({}, 30000, &said), 0);
        QVERIFY2(said.contains("already running"), said.constData());
        QVERIFY2(said.contains(QByteArray::number(program.pid())), said.constData());
        // The second start has ended: whatever it would have made would be there by now.
        QCOMPARE(desktop.trayIcons(kClass).size(), 1);
        QCOMPARE(hiddenBrowsers(program), 1);
        QCOMPARE(service.stats().value("logins").toInt(), 1);
        QVERIFY(program.isRunning());

        QCOMPARE(program.runAlongside({QStringLiteral("--quit")}, 90000, &said), 0);
        QVERIFY2(said.contains("has ended"), said.constData());
        // --quit returns once the program has ended.
        QVERIFY(program.waitForExit(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(whatOutlived(program, desktop), QString());
        QVERIFY(program.browserProcesses().isEmpty());
        QCOMPARE(
            QDir(program.runtimeFolder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .filter(QStringLiteral("tavlo-monitor")),
            QStringList());
    }

    // --quit while the first-run dialog waits: the dialog goes as if cancelled, nothing is
    // written, and the program ends by its own way out.
    void quitWhileTheFirstRunDialogWaits() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        ProgramUnderTest program(programBinary());
        const ReportOnFailure report(program);
        QVERIFY(program.start());
        QVERIFY2(
            Desktop::waitFor([&] { return !Desktop::windowsOf(program.pid()).isEmpty(); }, 30000),
            "the first-run dialog never appeared");
        QByteArray said;
        QCOMPARE(program.runAlongside({QStringLiteral("--quit")}, 60000, &said), 0);
        QVERIFY(program.waitForExit(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFile::exists(program.settingsFile()));
        QCOMPARE(whatOutlived(program, desktop), QString());
    }
};

TAVLO_E2E_MAIN(TestEndToEndInstance)
#include "tst_e2e_instance.moc"

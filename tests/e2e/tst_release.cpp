// The program as a user installs it: the per-user install into a folder of their own, started
// from there with a tray host, ended from its menu, and removed again without the user's files.
#include <QDir>
#include <QtTest>

#include "EndToEnd.h"

namespace {
using namespace EndToEnd;

QString runTool(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        process.kill();
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}
}  // namespace

class TestRelease : public QObject {
    Q_OBJECT

  private slots:
    void installStartExitUninstall() {
        TAVLO_REQUIRE_PROGRAM();
        QTemporaryDir prefix;
        int code = 0;
        const QString log = runTool(
            QStringLiteral("cmake"),
            {"--install", qEnvironmentVariable("TAVLO_TEST_BINARY_DIR"), "--prefix", prefix.path()},
            &code);
        QVERIFY2(code == 0, qPrintable(log));

        const QString folder = prefix.path() + QStringLiteral("/lib/tavlo-monitor");
        const QString program = folder + QStringLiteral("/tavlo-monitor");
        const QString entry =
            prefix.path() + QStringLiteral("/share/applications/tavlo-monitor.desktop");
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY(QFileInfo(folder + QStringLiteral("/tavlo-browser-keeper")).isExecutable());
        QVERIFY(QFile::exists(prefix.path() +
                              QStringLiteral("/share/icons/hicolor/64x64/apps/tavlo-monitor.png")));
        QFile desktopEntry(entry);
        QVERIFY(desktopEntry.open(QIODevice::ReadOnly));
        QVERIFY(
            desktopEntry.readAll().contains(QStringLiteral("Exec=\"%1\"").arg(program).toUtf8()));

        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const SampleService::Options options = serviceOptions();
        SampleService service(options);
        QVERIFY(service.isRunning());

        {
            ProgramUnderTest installed(program, ProgramUnderTest::Placement::RunInPlace);
            QVERIFY2(startWithAccount(installed, desktop, options.email, options.password),
                     "the installed program's icon never appeared");
            QVERIFY(Desktop::waitFor([&] { return service.stats().value("logins").toInt() >= 1; },
                                     30000));
            QVERIFY(desktop.chooseFromTrayMenu(desktop.trayIcons(kClass).first(), kClass,
                                               kStepsToExit));
            QVERIFY2(installed.waitForExit(30000), "終了 did not end the installed program");
            QCOMPARE(installed.exitCode(), 0);
            QCOMPARE(whatOutlived(installed, desktop), QString());
            QVERIFY(installed.browserProcesses().isEmpty());
        }

        const QString uninstall =
            QStringLiteral(TAVLO_SOURCE_DIR) + QStringLiteral("/scripts/uninstall.sh");
        const QString removal =
            runTool(QStringLiteral("bash"),
                    {uninstall, "--prefix", prefix.path(), "--keep-settings"}, &code);
        QVERIFY2(code == 0, qPrintable(removal));
        QVERIFY(!QFile::exists(program));
        QVERIFY(!QFile::exists(entry));
        QVERIFY2(QFile::exists(folder + QStringLiteral("/settings.ini")),
                 "the uninstall removed the user's settings");
    }
};

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"

// A build made without the service's address (the placeholder of a fresh clone) must not
// pretend to work: it says so in a box at start and ends, with no icon, browser or file.
#include <QDir>
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

namespace {
QString placeholderBinary() {
    return QStringLiteral(TAVLO_PLACEHOLDER_PROGRAM);
}
}  // namespace

class TestEndToEndPlaceholder : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(QFile::exists(placeholderBinary())); }

    void saysSoInABoxAndEnds() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        ProgramUnderTest program(placeholderBinary());
        const ReportOnFailure report(program);
        program.writeSettings(settingsFor(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        const QStringList before = QDir(program.folder()).entryList(QDir::Files);
        QVERIFY(program.start());
        QString box;
        QVERIFY2(Desktop::waitFor([&] { return !(box = messageBoxOf(program)).isEmpty(); }, 30000),
                 "no box appeared");
        QVERIFY(desktop.trayIcons(kClass).isEmpty());
        QVERIFY(program.browserProcesses().isEmpty());
        QVERIFY2(desktop.keysTo(box, {"Return"}), "the box never had the keyboard");
        QVERIFY2(program.waitForExit(30000), "the program did not end after its box");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QByteArray said = program.output();
        QVERIFY2(said.contains("tavlo.example is a placeholder"), said.constData());
        QFile log(program.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("tavlo.example is a placeholder"));
        QCOMPARE(QDir(program.folder()).entryList(QDir::Files), before);
        QCOMPARE(whatOutlived(program, desktop), QString());
    }

    // What it was built for is plain from --version too, and that still works.
    void versionShowsTheAddress() {
        ProgramUnderTest program(placeholderBinary());
        QByteArray said;
        QCOMPARE(program.runAlongside({QStringLiteral("--version")}, 30000, &said), 0);
        QVERIFY2(said.contains("https://tavlo.example"), said.constData());
    }
};

TAVLO_E2E_MAIN(TestEndToEndPlaceholder)
#include "tst_e2e_placeholder.moc"

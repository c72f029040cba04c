// Where the password's key is kept: in a real desktop keyring (gnome-keyring-daemon on a session
// bus of the test's own) when one answers, else in the key file as before. Each "run" is a
// process of its own that starts as the program does (not dumpable, then the key found once)
// and saves or loads the credentials, so a restart is a real one.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "app/CoreFiles.h"
#include "settings/KeyFile.h"
#include "settings/PasswordKey.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsFile.h"
#include "settings/inifileModule.h"
#include "support/PrivateKeyring.h"
#include "support/TestFiles.h"

namespace {
using namespace TestFiles;

const QString kPassword = QStringLiteral("pä\"ss wörd</script>🔑");
const QString kInTheKeyring = QStringLiteral(
    "password key: the keyring's item \"TavloMonitor\" (server=TavloMonitor, user=password.key)");
// What a run waits for the keyring in the tests where it does not answer.
constexpr int kShortLimitMs = 1500;

// One start of the program, in this process: --one-run LIMIT_MS save|load SETTINGS [PASSWORD].
// Prints the password loaded on standard output.
int oneRun(int argc, char** argv) {
    KeepMemoryOutOfCoreFiles();
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5)
        return 2;
    PasswordKey::prepare(std::chrono::milliseconds(arguments.at(2).toInt()));
    const SettingsFile settings(arguments.at(4));
    if (arguments.at(3) == QLatin1String("save"))
        return settings.saveCredentials({QStringLiteral("a@example.jp"), arguments.value(5)}) ? 0
                                                                                              : 1;
    std::fputs(settings.loadCredentials().password.toUtf8().constData(), stdout);
    return 0;
}

struct Ran {
    int code = -1;
    QString output;  // standard output
    QString log;     // the line the run wrote about the key
    qint64 ms = 0;
};
}  // namespace

class tst_PasswordKey : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void keyInTheKeyringSurvivesARestartWithNoKeyFile();
    void keyFileIsMovedIntoTheKeyring();
    void withoutAKeyringTheKeyFileIsUsed_data();
    void withoutAKeyringTheKeyFileIsUsed();
    void keyFileMadeWhileTheKeyringWasAwayIsKept();

  private:
    QString keyFile() const { return m_root->filePath("data/TavloMonitor/password.key"); }
    QString settingsFile() const { return m_root->filePath("settings.ini"); }
    QString logFile() const { return m_root->filePath("state/TavloMonitor/tavlo-monitor.log"); }
    Ran run(const QString& bus, const QStringList& what, int limitMs = 5000);

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<PrivateKeyring> m_keyring;
};

void tst_PasswordKey::init() {
    // Under the test's own folder (tests/run-test.sh), short enough for the bus's socket path.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    m_root = std::make_unique<QTemporaryDir>(runtime + QStringLiteral("/k-XXXXXX"));
    QVERIFY(m_root->isValid());
    m_keyring = std::make_unique<PrivateKeyring>(m_root->path());
}

void tst_PasswordKey::cleanup() {
    if (m_keyring)
        QVERIFY2(!m_keyring->wasActivated(), "a run had the bus start a Secret Service");
    m_keyring.reset();
    // Nothing of a run or of the keyring may land in the home it was given.
    if (m_root)
        QCOMPARE(QDir(m_root->filePath("home"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    m_root.reset();
}

Ran tst_PasswordKey::run(const QString& bus, const QStringList& what, int limitMs) {
    const qint64 logged = QFileInfo(logFile()).size();
    QProcess process;
    process.setProcessEnvironment(m_keyring->environment(bus));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--one-run"), QString::number(limitMs)} + what);
    Ran ran;
    if (!process.waitForFinished(limitMs * 3 + 30000)) {
        process.kill();
        process.waitForFinished(5000);
        return ran;
    }
    ran.ms = clock.elapsed();
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = QString::fromUtf8(process.readAllStandardOutput());
    const QByteArray added = readFile(logFile()).mid(logged);
    for (const QByteArray& line : added.split('\n'))
        if (line.contains("password key: "))
            ran.log += QString::fromUtf8(line.mid(line.indexOf("password key: ")));
    return ran;
}

void tst_PasswordKey::keyInTheKeyringSurvivesARestartWithNoKeyFile() {
    const QString why = m_keyring->start();
    QVERIFY2(why.isEmpty(), qPrintable(why));

    const Ran saved = run(m_keyring->busAddress(), {"save", settingsFile(), kPassword});
    QCOMPARE(saved.code, 0);
    QCOMPARE(saved.log, kInTheKeyring + QStringLiteral(", made new"));
    QVERIFY2(!QFile::exists(keyFile()), "the key is on disk beside the keyring");
    const QString stored = inifileModule::GetIniString("pwd", "mail", {}, settingsFile());
    QVERIFY(PasswordProtection::looksProtected(stored));

    const Ran loaded = run(m_keyring->busAddress(), {"load", settingsFile()});
    QCOMPARE(loaded.code, 0);
    QCOMPARE(loaded.output, kPassword);
    QCOMPARE(loaded.log, kInTheKeyring);
    QVERIFY(!QFile::exists(keyFile()));
}

void tst_PasswordKey::keyFileIsMovedIntoTheKeyring() {
    // As the program stored it before the keyring: sealed under a key file.
    const Ran before = run(m_keyring->missingBusAddress(), {"save", settingsFile(), kPassword});
    QCOMPARE(before.code, 0);
    QVERIFY(QFile::exists(keyFile()));
    const QByteArray settings = readFile(settingsFile());

    const QString why = m_keyring->start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const Ran moved = run(m_keyring->busAddress(), {"load", settingsFile()});
    QCOMPARE(moved.code, 0);
    QCOMPARE(moved.output, kPassword);
    QCOMPARE(moved.log,
             kInTheKeyring +
                 QStringLiteral(", moved there from the file %1, which is removed").arg(keyFile()));
    QVERIFY(!QFile::exists(keyFile()));
    // The settings file is not touched: the same sealed value opens under the moved key.
    QCOMPARE(readFile(settingsFile()), settings);

    const Ran again = run(m_keyring->busAddress(), {"load", settingsFile()});
    QCOMPARE(again.output, kPassword);
    QCOMPARE(again.log, kInTheKeyring);
}

void tst_PasswordKey::withoutAKeyringTheKeyFileIsUsed_data() {
    QTest::addColumn<QString>("keyring");
    QTest::addColumn<QString>("problem");  // a part of the log's reason
    // DBUS_SESSION_BUS_ADDRESS names a socket that is not there.
    QTest::newRow("no session bus") << "no bus"
                                    << "no keyring: ";
    // A session bus on which no keyring runs, though one could be started on demand: none is.
    QTest::newRow("no keyring on the bus") << "bus only"
                                           << "no keyring: none runs on the session bus";
    // The keyring's process owns its name but does not answer: the start waits its limit only.
    QTest::newRow("keyring that does not answer") << "paused"
                                                  << "no keyring: no answer within";
    // A locked keyring hides its items and refuses a new one; the file is never given up for it.
    QTest::newRow("locked keyring") << "locked"
                                    << "the keyring did not take the key: ";
}

void tst_PasswordKey::withoutAKeyringTheKeyFileIsUsed() {
    QFETCH(QString, keyring);
    QFETCH(QString, problem);
    QString bus = m_keyring->missingBusAddress();
    if (keyring == QLatin1String("bus only")) {
        const QString why = m_keyring->startBus();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        bus = m_keyring->busAddress();
    } else if (keyring == QLatin1String("paused") || keyring == QLatin1String("locked")) {
        const QString why = m_keyring->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(keyring == QLatin1String("paused") ? m_keyring->pause() : m_keyring->lock());
        bus = m_keyring->busAddress();
    }

    const QString expected = QStringLiteral("password key: the file %1 (").arg(keyFile());
    for (const char* step : {"save", "load"}) {
        const QStringList what = step == QByteArray("save")
                                     ? QStringList{step, settingsFile(), kPassword}
                                     : QStringList{step, settingsFile()};
        const Ran ran = run(bus, what, kShortLimitMs);
        QCOMPARE(ran.code, 0);
        QVERIFY2(ran.log.startsWith(expected) && ran.log.contains(problem), qPrintable(ran.log));
        QVERIFY2(ran.ms < kShortLimitMs + 3000, qPrintable(QString::number(ran.ms)));
        if (step == QByteArray("load"))
            QCOMPARE(ran.output, kPassword);
        QCOMPARE(readFile(keyFile()).size(), 32);
        QCOMPARE(modeOf(keyFile()), mode_t(0600));
    }
    if (keyring == QLatin1String("paused"))
        QVERIFY(m_keyring->resume());
}

void tst_PasswordKey::keyFileMadeWhileTheKeyringWasAwayIsKept() {
    const QString why = m_keyring->start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(run(m_keyring->busAddress(), {"save", settingsFile(), "first"}).code, 0);
    QVERIFY(!QFile::exists(keyFile()));
    // A start while the keyring does not answer makes a key file, and the password typed then is
    // sealed under it.
    QVERIFY(m_keyring->pause());
    const Ran away =
        run(m_keyring->busAddress(), {"save", settingsFile(), kPassword}, kShortLimitMs);
    QVERIFY(m_keyring->resume());
    QCOMPARE(away.code, 0);
    const QByteArray fileKey = readFile(keyFile());
    QCOMPARE(fileKey.size(), 32);

    // The keyring's key and the file's differ: the file is kept, and what it sealed still opens.
    const Ran back = run(m_keyring->busAddress(), {"load", settingsFile()});
    QCOMPARE(back.output, kPassword);
    QCOMPARE(back.log, kInTheKeyring + QStringLiteral("; the file %1 holds another key and is "
                                                      "kept, so that what it protects still opens")
                                           .arg(keyFile()));
    QCOMPARE(readFile(keyFile()), fileKey);
    // A password saved now is sealed under the keyring's key, and opens without the file.
    QCOMPARE(run(m_keyring->busAddress(), {"save", settingsFile(), "third"}).code, 0);
    QVERIFY(QFile::remove(keyFile()));
    QCOMPARE(run(m_keyring->busAddress(), {"load", settingsFile()}).output,
             QStringLiteral("third"));
}

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--one-run") == 0)
        return oneRun(argc, argv);
    QCoreApplication application(argc, argv);
    tst_PasswordKey test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PasswordKey.moc"

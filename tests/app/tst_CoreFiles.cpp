// A crash of the real program writes no core file, whatever core limit it was started with: its
// memory holds the password in clear.
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QStringList coreFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("core*")}, QDir::Files);
}

// The command under `prlimit`, with cores allowed up to any size, in that working folder.
void startWithCoresAllowed(QProcess& process, const QString& folder, const QStringList& command) {
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        QStringLiteral("prlimit"),
        QStringList{QStringLiteral("--core=unlimited:unlimited"), QStringLiteral("--")} + command);
}

}  // namespace

class tst_CoreFiles : public QObject {
    Q_OBJECT

  private slots:
    void crashLeavesNoCoreFile() {
        // Whether this machine writes a core file into the working folder at all: a shell that
        // crashes the same way shows it.
        QTemporaryDir shellFolder;
        QProcess shell;
        startWithCoresAllowed(
            shell, shellFolder.path(),
            {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")});
        QVERIFY(shell.waitForFinished(30000));
        if (coreFiles(shellFolder.path()).isEmpty())
            QSKIP(
                "this machine writes no core file into the working folder "
                "(see /proc/sys/kernel/core_pattern)");

        const QString binary =
            qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + QStringLiteral("/tavlo-monitor");
        QVERIFY(QFile::exists(binary));
        QTemporaryDir root;
        const QString program = root.path() + QStringLiteral("/program");
        const QString user = root.path() + QStringLiteral("/user");
        const QString runtime = user + QStringLiteral("/runtime");
        const QString work = root.path() + QStringLiteral("/work");
        for (const QString& folder : {program, user, runtime, work, user + QStringLiteral("/tmp")})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::copy(binary, program + QStringLiteral("/tavlo-monitor")));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), user);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), user + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), user + QStringLiteral("/tmp"));
        process.setProcessEnvironment(environment);
        startWithCoresAllowed(process, work, {program + QStringLiteral("/tavlo-monitor")});
        QVERIFY(process.waitForStarted(30000));
        // Running, past its start: it has opened its one-instance socket and waits in the
        // first-run dialog.
        const QDeadlineTimer deadline(30000);
        while (QDir(runtime).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System) &&
               process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForFinished(50);
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(process.processId()), SIGSEGV), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(coreFiles(work), QStringList());
        QCOMPARE(coreFiles(program), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_CoreFiles)
#include "tst_CoreFiles.moc"

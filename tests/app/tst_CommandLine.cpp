// The command line: what each option asks for, what it prints and with what status it ends, and,
// with the real program, that none of that starts anything.
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/CommandLine.h"
#include "app/Launch.h"

namespace {
CommandLine::Places places(bool beside) {
    CommandLine::Places p;
    p.besideProgram = beside;
    p.programFolder = QStringLiteral("/opt/program");
    p.filesFolder = beside ? p.programFolder : QStringLiteral("/home/user/.config/TavloMonitor");
    p.keyFolder = QStringLiteral("/home/user/.local/share/TavloMonitor");
    p.keyringItem = QStringLiteral("\"TavloMonitor\" (server=TavloMonitor, user=password.key)");
    p.logFile = QStringLiteral("/home/user/.local/state/TavloMonitor/tavlo-monitor.log");
    p.serviceUrl = QStringLiteral("https://service.invalid");
    return p;
}

QStringList listing(const QString& folder) {
    QStringList found;
    const QDir dir(folder);
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        found << entry;
        if (QFileInfo(dir.filePath(entry)).isDir())
            for (const QString& inner : listing(dir.filePath(entry)))
                found << entry + u'/' + inner;
    }
    return found;
}
}  // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT

  private slots:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");  // a part of standard output
        QTest::addColumn<QString>("error");   // a part of standard error
        using R = CommandLine::Request;
        const QString version = QStringLiteral("tavlo-monitor " TAVLO_EXPECTED_VERSION "\n");
        auto row = [](const char* name, const QStringList& arguments, R request, int status,
                      const QString& output, const QString& error) {
            QTest::newRow(name) << (QStringList{QStringLiteral("/opt/program/tavlo-monitor")} +
                                    arguments)
                                << int(request) << status << output << error;
        };
        row("nothing", {}, R::Run, 0, QString(), QString());
        row("--help", {"--help"}, R::Help, 0, "Usage: tavlo-monitor [--quit]", QString());
        row("-h", {"-h"}, R::Help, 0, "Usage: tavlo-monitor", QString());
        row("--help wins over --quit", {"--quit", "--help"}, R::Help, 0, "--quit", QString());
        row("--version", {"--version"}, R::Version, 0, version, QString());
        row("-v", {"-v"}, R::Version, 0, version, QString());
        row("--quit", {"--quit"}, R::Quit, 0, QString(), QString());
        row("unknown option", {"--bogus"}, R::Mistake, 2, QString(),
            "tavlo-monitor: Unknown option 'bogus'.\nTry 'tavlo-monitor --help' for more.\n");
        row("unknown short option", {"-x"}, R::Mistake, 2, QString(), "Unknown option 'x'");
        row("value for a flag", {"--quit=now"}, R::Mistake, 2, QString(), "quit");
        row("an argument", {"settings.ini"}, R::Mistake, 2, QString(),
            "unexpected argument 'settings.ini'");
        // Qt's own options reach the application untouched; a session manager restarts a
        // program with -session.
        row("Qt's -session", {"-session", "1234abc"}, R::Run, 0, QString(), QString());
        row("Qt's -platform", {"-platform", "xcb"}, R::Run, 0, QString(), QString());
        row("Qt's --style=", {"--style=Fusion"}, R::Run, 0, QString(), QString());
        row("Qt's -reverse with --quit", {"-reverse", "--quit"}, R::Quit, 0, QString(), QString());
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, request);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, error);
        const CommandLine::Outcome outcome = CommandLine::parse(arguments, places(true));
        QCOMPARE(int(outcome.request), request);
        QCOMPARE(outcome.ends(), request != int(CommandLine::Request::Run) &&
                                     request != int(CommandLine::Request::Quit));
        if (outcome.ends())
            QCOMPARE(outcome.exitStatus, status);
        QVERIFY2(output.isEmpty() ? outcome.output.isEmpty() : outcome.output.contains(output),
                 qPrintable(outcome.output));
        QVERIFY2(error.isEmpty() ? outcome.error.isEmpty() : outcome.error.contains(error),
                 qPrintable(outcome.error));
    }

    void helpSaysWhereTheFilesAre_data() {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("writable program folder")
            << true
            << QStringList{"settings.ini",
                           "tavlo_top.txt",
                           "both in /opt/program, beside the program",
                           "$XDG_CONFIG_HOME/TavloMonitor",
                           "/home/user/.local/share/TavloMonitor",
                           "desktop's\n                 keyring",
                           "\"TavloMonitor\" (server=TavloMonitor, user=password.key)",
                           "/home/user/.local/state/TavloMonitor/tavlo-monitor.log",
                           "https://service.invalid"};
        QTest::newRow("read-only program folder")
            << false
            << QStringList{"both in /home/user/.config/TavloMonitor (mode 0700)",
                           "cannot write the program's folder /opt/program",
                           "/home/user/.local/share/TavloMonitor"};
    }
    void helpSaysWhereTheFilesAre() {
        QFETCH(bool, beside);
        QFETCH(QStringList, said);
        const QString help =
            CommandLine::parse({QStringLiteral("tavlo-monitor"), QStringLiteral("--help")},
                               places(beside))
                .output;
        for (const QString& part : said)
            QVERIFY2(help.contains(part), qPrintable(part + u'\n' + help));
        // Only a path or the address may make a line longer than a terminal.
        const CommandLine::Places given = places(beside);
        for (QString line : help.split(u'\n')) {
            for (const QString& long_ : {given.programFolder, given.filesFolder, given.keyFolder,
                                         given.logFile, given.serviceUrl})
                line.replace(long_, QStringLiteral("X"));
            QVERIFY2(line.size() <= 80, qPrintable(line));
        }
    }

    void placeholderAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("the default") << "https://tavlo.example" << true;
        QTest::newRow("example.com") << "https://example.com" << true;
        QTest::newRow("below example.org") << "https://www.example.org" << true;
        QTest::newRow("upper case") << "https://TAVLO.EXAMPLE" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("no host") << "https://" << true;
        QTest::newRow("a real service") << "https://tavlo.jp" << false;
        QTest::newRow("example in the name") << "https://example-service.net" << false;
        QTest::newRow("loopback of the tests") << "http://127.0.0.1:18431" << false;
        QTest::newRow("demo") << "http://127.0.0.1:18080" << false;
    }
    void placeholderAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, placeholder);
        QCOMPARE(Launch::isPlaceholder(ServiceAddress{url, QStringLiteral("demo")}), placeholder);
    }

    // Panels find the program's menu entry by the desktop file name, and show its Name.
    void theApplicationIsNamedAsItsMenuEntry() {
        Launch::nameApplication();
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("TavloMonitor"));
        QFile entry(QStringLiteral(TAVLO_SOURCE_DIR "/packaging/") +
                    QGuiApplication::desktopFileName() + QStringLiteral(".desktop.in"));
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        QVERIFY(entry.readAll().split('\n').contains("Name=TavloMonitor"));
    }

    // The real program: each of these ends at once with its status, with no display to open,
    // and leaves nothing in the user's folders, the temporary folder or beside the program.
    void theProgramStartsNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("Usage: tavlo-monitor");
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QByteArray("tavlo-monitor " TAVLO_EXPECTED_VERSION "\n");
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 2 << QByteArray("Unknown option 'bogus'");
        QTest::newRow("--quit, none running")
            << QStringList{"--quit"} << 0 << QByteArray("not running");
    }
    void theProgramStartsNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        const QString binary =
            qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + QStringLiteral("/tavlo-monitor");
        QVERIFY(QFile::exists(binary));
        QTemporaryDir root;
        const QString program = root.path() + QStringLiteral("/program");
        const QString user = root.path() + QStringLiteral("/user");
        for (const QString& folder :
             {program, user, user + QStringLiteral("/runtime"), user + QStringLiteral("/tmp")})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(user + QStringLiteral("/runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::copy(binary, program + QStringLiteral("/tavlo-monitor")));
        const QStringList before = listing(root.path());

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), user);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), user + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), user + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("TMPDIR"), user + QStringLiteral("/tmp"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program + QStringLiteral("/tavlo-monitor"), arguments);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray printed = process.readAll();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        QVERIFY2(printed.contains(output), printed.constData());
        QCOMPARE(listing(root.path()), before);
    }

    // The real check of the program folder, which root passes everywhere: as a user who cannot
    // write the folder, the program says its files go to that user's configuration folder.
    void anotherUserCannotWriteTheProgramFolder() {
        const struct passwd* nobody = ::getpwnam("nobody");
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (::geteuid() != 0 || !nobody || runuser.isEmpty())
            QSKIP("needs root, the user nobody and runuser");
        const QString binary =
            qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + QStringLiteral("/tavlo-monitor");
        QTemporaryDir root;
        const QString program = root.path() + QStringLiteral("/program");
        const QString home = root.path() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(home));
        QVERIFY(QFile::copy(binary, program + QStringLiteral("/tavlo-monitor")));
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(root.path(), open) && QFile::setPermissions(program, open));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid), 0);

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(runuser,
                      {"-u", "nobody", "--", "env", "-i", "HOME=" + home, "PATH=/usr/bin:/bin",
                       program + QStringLiteral("/tavlo-monitor"), "--help"});
        QVERIFY(process.waitForFinished(30000));
        const QString help = QString::fromLocal8Bit(process.readAll());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(
            help.contains(QStringLiteral("both in %1/.config/TavloMonitor (mode 0700)").arg(home)),
            qPrintable(help));
        QVERIFY2(help.contains(QStringLiteral("cannot write the program's folder ") + program),
                 qPrintable(help));
        QCOMPARE(listing(home), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"

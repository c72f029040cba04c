// The program as a user installs it. From scripts/install.sh: into a folder of their own, started
// from there with a tray host, ended with --quit, and removed again, with or without the user's
// files; and the install refuses a build without the service's address. From the Debian package
// (as root, as CI runs): its contents and relations, installed with dpkg, run by root with its
// files in root's own folders, and purged without a trace under /usr.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include "EndToEnd.h"

namespace {
using namespace EndToEnd;

// Passed in by the build as a string literal. Both the package's Version field and the line
// printed by --version are held to it.
const QString kVersion = QStringLiteral(TAVLO_EXPECTED_VERSION);

// What a tool left when it ended. A code of -1 means it crashed or was killed, so it can't pass
// for one of the exit codes 0, 1 and 2 that the tests expect.
struct Ran {
    int code = -1;
    QString output;
};

// Runs a tool to its end and blocks until then, for at most five minutes. The scripts are given a
// User's environment here; without that argument a tool runs with the test's own.
Ran runTool(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Errors and ordinary messages arrive in one text, so a test can search for a script's message
    // without knowing which stream it was written to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(300000))
        process.kill();
    // After a kill this gives the process time to be gone, so that the exit status and the last
    // output are there to read. For a tool that already ended it returns at once.
    process.waitForFinished(5000);
    Ran ran;
    // Qt gives a meaningful exit code only for a normal exit. A tool killed after the time limit
    // counts as crashed and so gets -1.
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = QString::fromLocal8Bit(process.readAll());
    return ran;
}

// The macro and the folder join into one literal at compile time, so the scripts that run are
// those of the source tree, not copies in the build folder.
QString script(const char* name) {
    return QStringLiteral(TAVLO_SOURCE_DIR "/scripts/") + QString::fromLatin1(name);
}

// Everything under the folder, folders included, as paths relative to it.
QStringList tree(const QString& folder) {
    QStringList found;
    // Hidden entries count too, and QDir::System adds links whose target is gone. An uninstall
    // that left such a link behind would therefore still show up in the list.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and the tests compare with lists written in sorted order, a
    // folder before its contents: "lib", then "lib/tavlo-monitor". A missing folder gives the same
    // empty list as an empty one, so comparing with an empty list accepts both.
    found.sort();
    return found;
}

// Edge lengths in pixels; installedFiles() turns each into one PNG path.
const QStringList kIconSizes = {"16", "22", "24", "32", "48", "64", "128", "256"};

// What every install holds, relative to its prefix.
QStringList installedFiles() {
    // The same list serves an install under a prefix and the package under /usr, and after the
    // purge it says what must be gone. A file that only one of the two ways installs therefore
    // doesn't belong here.
    QStringList files = {"bin/tavlo-monitor",
                         "lib/tavlo-monitor/tavlo-monitor",
                         "lib/tavlo-monitor/tavlo-browser-keeper",
                         "share/applications/tavlo-monitor.desktop",
                         "share/icons/hicolor/scalable/apps/tavlo-monitor.svg",
                         "share/man/man1/tavlo-monitor.1.gz",
                         "share/doc/tavlo-monitor/copyright",
                         "share/doc/tavlo-monitor/changelog.Debian.gz",
                         "share/metainfo/" TAVLO_APPSTREAM_ID ".metainfo.xml"};
    // Both %1 take the one argument: "48" gives share/icons/hicolor/48x48/apps/tavlo-monitor.png.
    for (const QString& size : kIconSizes)
        files << QStringLiteral("share/icons/hicolor/%1x%1/apps/tavlo-monitor.png").arg(size);
    return files;
}

// A user of their own for the scripts: home, configuration, data and temporary folders.
class User {
  public:
    // The folders exist from the start, so each variable in environment() names a real folder, and
    // a test can compare a folder's tree before and after a script.
    User() {
        for (const char* name : {"home", "config", "data", "state", "tmp"})
            QDir().mkpath(path(name));
    }
    // Only joins the name to the root. The folder exists for the five names the constructor uses;
    // others would have to be made by the caller.
    QString path(const char* name) const { return m_root.path() + u'/' + QLatin1String(name); }
    // Starts from the system's environment, so that PATH and the like still work, and replaces
    // just the variables that lead to a user's files. Without this the scripts would act on the
    // home of whoever runs the tests.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path("home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        environment.insert(QStringLiteral("TMPDIR"), path("tmp"));
        return environment;
    }

  private:
    // Deletes the folder with all its contents when the User goes, so a User has to outlive each
    // tool that runs in its environment.
    QTemporaryDir m_root;
};
}  // namespace

// QtTest runs the slots in the order they are declared. Each test makes its own User and its own
// temporary root, so none relies on what another left. Only debianPackage() also changes the
// machine itself, and it undoes that at its end.
class TestRelease : public QObject {
    Q_OBJECT

  private slots:
    // QtTest calls this before the other slots, and a failure or skip here keeps them from
    // running.
    void initTestCase() { TAVLO_REQUIRE_PROGRAM(); }

    // The steps build on each other: the program started in the middle writes the settings.ini
    // that the uninstall at the end must spare. The test doesn't create that file itself.
    void installStartQuitUninstall() {
        User user;
        QTemporaryDir root;
        const QString prefix = root.path() + QStringLiteral("/prefix");
        const Ran installed =
            runTool(QStringLiteral("bash"),
                    {script("install.sh"), "--build-dir",
                     qEnvironmentVariable("TAVLO_TEST_BINARY_DIR"), "--prefix", prefix},
                    user.environment());
        QVERIFY2(installed.code == 0, qPrintable(installed.output));
        // TMPDIR points at this folder, so the install must have cleared away whatever it put
        // there.
        QCOMPARE(tree(user.path("tmp")), QStringList());

        for (const QString& file : installedFiles())
            QVERIFY2(QFileInfo::exists(prefix + u'/' + file), qPrintable(file));
        const QString folder = prefix + QStringLiteral("/lib/tavlo-monitor");
        const QString program = folder + QStringLiteral("/tavlo-monitor");
        QVERIFY(QFileInfo(program).isExecutable());
        // Resolving both paths lets bin/tavlo-monitor be a link of whatever form, as long as it
        // leads to the program. A missing file would resolve to an empty path, but the loop above
        // has shown that both exist.
        QCOMPARE(QFileInfo(prefix + QStringLiteral("/bin/tavlo-monitor")).canonicalFilePath(),
                 QFileInfo(program).canonicalFilePath());
        const QString entry = prefix + QStringLiteral("/share/applications/tavlo-monitor.desktop");
        QFile desktopEntry(entry);
        QVERIFY(desktopEntry.open(QIODevice::ReadOnly));
        // The menu entry must start the program by its full, quoted path, since a prefix of the
        // user's choosing need not be on PATH. The path is the one under lib, not the link under
        // bin.
        QVERIFY(
            desktopEntry.readAll().contains(QStringLiteral("Exec=\"%1\"").arg(program).toUtf8()));

        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const SampleService::Options options = serviceOptions();
        SampleService service(options);
        QVERIFY(service.isRunning());
        {
            // Runs from the installed folder. The block ends the program's objects before the
            // uninstall starts. The report is declared after the program, so it is destroyed first
            // and can still use it.
            ProgramUnderTest running(program, ProgramUnderTest::Placement::RunInPlace);
            const ReportOnFailure report(running);
            QVERIFY2(startWithAccount(running, desktop, options.email, options.password),
                     "the installed program's icon never appeared");
            // An icon alone doesn't prove a working install. The service's own count shows that
            // the program reached it with the account.
            QVERIFY(Desktop::waitFor([&] { return service.stats().value("logins").toInt() >= 1; },
                                     30000));
            QByteArray said;
            // A second start with --quit has up to 90 seconds and must return 0. By then the first
            // process should be as good as gone, so it gets only five seconds more. What the
            // second start printed becomes the failure message.
            QCOMPARE(running.runAlongside({QStringLiteral("--quit")}, 90000, &said), 0);
            QVERIFY2(running.waitForExit(5000), said.constData());
            QCOMPARE(running.exitCode(), 0);
            // An empty text means that nothing was found still there after the exit; otherwise the
            // comparison prints what was.
            QCOMPARE(whatOutlived(running, desktop), QString());
            QVERIFY(running.browserProcesses().isEmpty());
        }

        const Ran removed = runTool(QStringLiteral("bash"),
                                    {script("uninstall.sh"), "--prefix", prefix, "--keep-settings"},
                                    user.environment());
        QVERIFY2(removed.code == 0, qPrintable(removed.output));
        // Keeping the file isn't enough: the script must also tell the user where it is, with the
        // full path.
        QVERIFY2(removed.output.contains(QStringLiteral("Kept: %1/settings.ini").arg(folder)),
                 qPrintable(removed.output));
        // Only the user's settings are left, in the program folder.
        QCOMPARE(tree(prefix),
                 (QStringList{"lib", "lib/tavlo-monitor", "lib/tavlo-monitor/settings.ini"}));
    }

    // --remove-settings: the settings file, the snapshot and the key that protected the password
    // go too, and with them every folder the install or the program made.
    void uninstallRemovesTheUsersFilesWhenAsked() {
        // The program isn't started here. The test writes the files it would have kept, so the
        // uninstall can be checked without a tray or a service.
        User user;
        QTemporaryDir root;
        // None of the three folders exists yet, so the install has to make them all. The empty
        // root at the end then shows that the uninstall removed the parents too, not just the
        // prefix.
        const QString prefix = root.path() + QStringLiteral("/made/by/install");
        const Ran installed = runTool(
            QStringLiteral("bash"),
            {script("install.sh"), "--build-dir", qEnvironmentVariable("TAVLO_TEST_BINARY_DIR"),
             "--prefix", prefix, "--autostart"},
            user.environment());
        QVERIFY2(installed.code == 0, qPrintable(installed.output));
        // Checked now so that the empty configuration folder at the end proves a removal, and not
        // merely that the entry was never written.
        QVERIFY(QFile::exists(user.path("config") +
                              QStringLiteral("/autostart/tavlo-monitor.desktop")));
        const QString folder = prefix + QStringLiteral("/lib/tavlo-monitor");
        const QString keyFolder = user.path("data") + QStringLiteral("/TavloMonitor");
        QVERIFY(QDir().mkpath(keyFolder));
        for (const QString& file :
             {folder + QStringLiteral("/settings.ini"), folder + QStringLiteral("/tavlo_top.txt"),
              keyFolder + QStringLiteral("/password.key")}) {
            // Closes at the end of each turn of the loop, so the byte is written before the script
            // runs.
            QFile made(file);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write("x");
        }

        const Ran removed = runTool(
            QStringLiteral("bash"),
            {script("uninstall.sh"), "--prefix", prefix, "--remove-settings"}, user.environment());
        QVERIFY2(removed.code == 0, qPrintable(removed.output));
        // Nothing may remain, not even an empty folder, as tree() lists folders too. The state
        // folder was empty all along and must still be.
        QCOMPARE(tree(root.path()), QStringList());
        QCOMPARE(tree(user.path("data")), QStringList());
        QCOMPARE(tree(user.path("config")), QStringList());
        QCOMPARE(tree(user.path("state")), QStringList());
    }

    // Without an install (after the demo) the script still finds what the program keeps for the
    // user: the log, and the key's folder that the first start makes even when the key goes into
    // the keyring. Kept, the log stays; removed, nothing is left; then there is nothing to find.
    void uninstallWithoutAnInstallRemovesWhatTheProgramKeeps() {
        User user;
        QTemporaryDir root;
        const QString prefix = root.path() + QStringLiteral("/never-installed");
        // Left empty on purpose: the folder as it stands when no key file was written into it.
        QVERIFY(QDir().mkpath(user.path("data") + QStringLiteral("/TavloMonitor")));
        const QString log = user.path("state") + QStringLiteral("/TavloMonitor/tavlo-monitor.log");
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        QFile made(log);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("x");
        // Closed by hand, because the file object lives to the end of the test and the script must
        // find the finished log.
        made.close();

        const Ran kept = runTool(QStringLiteral("bash"),
                                 {script("uninstall.sh"), "--prefix", prefix, "--keep-settings"},
                                 user.environment());
        QVERIFY2(kept.code == 0, qPrintable(kept.output));
        QVERIFY2(kept.output.contains(QStringLiteral("Kept: ") + log), qPrintable(kept.output));
        // The empty key folder goes even with --keep-settings, as there is nothing of the user's
        // in it to keep.
        QCOMPARE(tree(user.path("data")), QStringList());
        QCOMPARE(tree(user.path("state")),
                 (QStringList{"TavloMonitor", "TavloMonitor/tavlo-monitor.log"}));

        const Ran removed = runTool(
            QStringLiteral("bash"),
            {script("uninstall.sh"), "--prefix", prefix, "--remove-settings"}, user.environment());
        QVERIFY2(removed.code == 0, qPrintable(removed.output));
        QCOMPARE(tree(user.path("state")), QStringList());
        // The prefix never existed, and looking for it must not have created it.
        QCOMPARE(tree(root.path()), QStringList());

        // The third run repeats the second exactly. With nothing left it must report so and return
        // 1, which differs from the 2 of a refused install.
        const Ran again = runTool(QStringLiteral("bash"),
                                  {script("uninstall.sh"), "--prefix", prefix, "--remove-settings"},
                                  user.environment());
        QCOMPARE(again.code, 1);
        QVERIFY2(again.output.contains(QStringLiteral("nothing of TavloMonitor's found")),
                 qPrintable(again.output));
    }

    // Each row holds the arguments added to the install command and the words that must appear in
    // the refusal.
    void installRefusesABuildWithoutTheService_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("placeholder given")
            << QStringList{"--service-url", "https://tavlo.example", "--organisation", "x"}
            << "https://tavlo.example is a placeholder";
        QTest::newRow("address without code")
            << QStringList{"--service-url", "https://service.invalid"}
            << "--service-url and --organisation go together";
        QTest::newRow("not an address")
            << QStringList{"--service-url", "service.invalid", "--organisation", "x"}
            << "must begin with https://";
        // The build folder's path isn't known until the test has made it, so the row carries a
        // mark that the test replaces.
        QTest::newRow("placeholder build") << QStringList{"--build-dir", "@placeholder@"}
                                           << "for the placeholder address 'https://tavlo.example'";
    }
    // Each row gets the same build folder with its cache, but only the row that names it through
    // --build-dir makes the script look there.
    void installRefusesABuildWithoutTheService() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        User user;
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/build")));
        QFile cache(root.path() + QStringLiteral("/build/CMakeCache.txt"));
        QVERIFY(cache.open(QIODevice::WriteOnly));
        // One line is enough of a build for this test: the script has to refuse because of the
        // address.
        cache.write("TAVLO_SERVICE_URL:STRING=https://tavlo.example\n");
        cache.close();
        // Changes this row's own copy of the arguments; rows without the mark pass through as they
        // are.
        arguments.replaceInStrings(QStringLiteral("@placeholder@"),
                                   root.path() + QStringLiteral("/build"));
        const QString prefix = root.path() + QStringLiteral("/prefix");
        const Ran refused = runTool(
            QStringLiteral("bash"),
            QStringList{script("install.sh"), "--prefix", prefix} + arguments, user.environment());
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.output.contains(reason), qPrintable(refused.output));
        // The refusal has to come before anything is written, so not even the prefix folder may
        // exist.
        QVERIFY(!QFile::exists(prefix));
    }

    // The Debian package as dpkg sees it, then installed, run and removed. dpkg changes the
    // machine, so only as root (CI runs as root) and only where no TavloMonitor is installed.
    void debianPackage() {
        if (::geteuid() != 0)
            QSKIP("installing a package needs root");
        // For an installed package the status reads "install ok installed". One that was removed
        // but kept its configuration reads "deinstall ok config-files", which doesn't contain the
        // word, so the test goes on.
        if (runTool(QStringLiteral("dpkg-query"), {"-W", "-f=${Status}", "tavlo-monitor"})
                .output.contains(QLatin1String("installed")))
            QSKIP("a TavloMonitor package is installed on this machine; it is left alone");
        User user;
        QTemporaryDir root;
        const QString binary = qEnvironmentVariable("TAVLO_TEST_BINARY_DIR");
        // Packs the finished build as its CPackConfig.cmake describes. With -B the package lands
        // in the test's own temporary folder.
        const Ran packed = runTool(QStringLiteral("cpack"),
                                   {"-G", "DEB", "--config", binary + "/CPackConfig.cmake", "-B",
                                    root.path() + QStringLiteral("/package")});
        QVERIFY2(packed.code == 0, qPrintable(packed.output));
        const QStringList debs = QDir(root.path() + QStringLiteral("/package"))
                                     .entryList({QStringLiteral("*.deb")}, QDir::Files);
        // This also guards debs.first() below: with an empty list the test ends here.
        QCOMPARE(debs.size(), 1);
        const QString deb = root.path() + QStringLiteral("/package/") + debs.first();

        const Ran fields = runTool(QStringLiteral("dpkg-deb"), {"-f", deb});
        qInfo().noquote() << "package fields:\n" << fields.output;
        // Only the start of the value is fixed, so a Debian revision may follow: for version 1.0.0
        // the field may read 1.0.0-1.
        QVERIFY(fields.output.contains(QStringLiteral("Version: ") + kVersion));
        const QString depends = runTool(QStringLiteral("dpkg-deb"), {"-f", deb, "Depends"}).output;
        // Searched for as parts of the whole line, so version limits and longer names match as
        // well: libqt6widgets6 is also found in libqt6widgets6t64.
        for (const char* needed :
             {"chromium", "fonts-noto-cjk", "libqt6widgets6", "libsodium23", "libc6"})
            QVERIFY2(depends.contains(QLatin1String(needed)), qPrintable(depends));
        QCOMPARE(runTool(QStringLiteral("dpkg-deb"), {"-f", deb, "Recommends"}).output.trimmed(),
                 QStringLiteral("chromium-headless-shell, chromium-l10n"));

        const QString unpacked = root.path() + QStringLiteral("/unpacked");
        // Unpacks the files without installing them, so the contents are checked before the
        // machine is changed.
        QCOMPARE(runTool(QStringLiteral("dpkg-deb"), {"-x", deb, unpacked}).code, 0);
        for (const QString& file : installedFiles())
            QVERIFY2(QFileInfo::exists(unpacked + QStringLiteral("/usr/") + file),
                     qPrintable(file));
        // --no-net keeps the validator off the network, so the result doesn't hang on outside
        // servers. Its output is logged even when it passes, since --pedantic also prints minor
        // remarks.
        const Ran metainfo = runTool(
            QStringLiteral("appstreamcli"),
            {"validate", "--no-net", "--pedantic",
             unpacked + QStringLiteral("/usr/share/metainfo/" TAVLO_APPSTREAM_ID ".metainfo.xml")});
        qInfo().noquote() << "appstreamcli validate --no-net --pedantic:" << metainfo.output;
        QVERIFY2(metainfo.code == 0, qPrintable(metainfo.output));
        const Ran entry =
            runTool(QStringLiteral("desktop-file-validate"),
                    {unpacked + QStringLiteral("/usr/share/applications/tavlo-monitor.desktop")});
        qInfo().noquote() << "desktop-file-validate:" << entry.output;
        // The validator can print warnings and still return 0, so the output has to be empty as
        // well.
        QVERIFY2(entry.code == 0 && entry.output.trimmed().isEmpty(), qPrintable(entry.output));

        QProcessEnvironment dpkgEnvironment = QProcessEnvironment::systemEnvironment();
        // Keeps the package configuration from stopping to ask a question that nobody would
        // answer.
        dpkgEnvironment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
        const Ran installed = runTool(QStringLiteral("dpkg"), {"-i", deb}, dpkgEnvironment);
        // However the test ends from here, the package goes again.
        struct Removal {
            QProcessEnvironment environment;
            // Set once the test has purged the package itself, so the destructor doesn't do it a
            // second time.
            bool done = false;
            // A failing QVERIFY or QCOMPARE returns from the test function at once, and a
            // destructor still runs then.
            ~Removal() {
                if (!done)
                    runTool(QStringLiteral("dpkg"), {"--purge", "tavlo-monitor"}, environment);
            }
        } removal{dpkgEnvironment};
        // Checked only after the guard exists: a failed dpkg -i can leave the package half
        // installed, and that has to be purged too.
        QVERIFY2(installed.code == 0, qPrintable(installed.output));
        const Ran version =
            runTool(QStringLiteral("/usr/bin/tavlo-monitor"), {"--version"}, user.environment());
        QCOMPARE(version.code, 0);
        // The newline makes this exact: unlike in the package's field, nothing may follow the
        // version on its line.
        QVERIFY2(version.output.startsWith(QStringLiteral("tavlo-monitor ") + kVersion + u'\n'),
                 qPrintable(version.output));
        QVERIFY(QFileInfo::exists(QStringLiteral("/usr/share/man/man1/tavlo-monitor.1.gz")));
        const QString programFolder = QStringLiteral("/usr/lib/tavlo-monitor");
        // Taken before the first start, as the state that the folder is compared with once the
        // program has run.
        const QStringList packaged = tree(programFolder);

        // Root, who may write anywhere, runs it for the first time: what it is told goes to
        // root's own folders, and the program's folder stays as the package left it.
        {
            Desktop desktop;
            QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
            const SampleService::Options options = serviceOptions();
            SampleService service(options);
            QVERIFY(service.isRunning());
            ProgramUnderTest running(programFolder + QStringLiteral("/tavlo-monitor"),
                                     ProgramUnderTest::Placement::RunInPlace);
            const ReportOnFailure report(running);
            QVERIFY(running.start());
            QString dialog;
            QVERIFY2(Desktop::waitFor(
                         [&] {
                             // Asked anew at each try, because the dialog appears some time after
                             // the start. It is recognised by its window type, not by its title.
                             const QList<Desktop::Window> shown = Desktop::windowsOf(running.pid());
                             for (const Desktop::Window& window : shown)
                                 if (window.type == QLatin1String("UTILITY"))
                                     dialog = window.id;
                             return !dialog.isEmpty();
                         },
                         30000),
                     "the first-run dialog never appeared");
            // The keys follow the dialog's own order: the address goes to the field that has the
            // focus first, Tab leads to the password, and Return confirms. A changed tab order
            // would break this.
            QVERIFY(desktop.typeTo(dialog, options.email));
            QVERIFY(desktop.keysTo(dialog, {"Tab"}));
            QVERIFY(desktop.typeTo(dialog, options.password));
            QVERIFY(desktop.keysTo(dialog, {"Return"}));
            QVERIFY2(Desktop::waitFor([&] { return service.stats().value("logins").toInt() >= 1; },
                                      30000),
                     "the installed program never logged in");
            // In the user's own install above, settings.ini lies beside the program; here it has
            // to be in the configuration folder.
            const QString settings =
                running.configFolder() + QStringLiteral("/TavloMonitor/settings.ini");
            QVERIFY2(QFileInfo::exists(settings), qPrintable(settings));
            QByteArray said;
            QCOMPARE(running.runAlongside({QStringLiteral("--quit")}, 90000, &said), 0);
            QVERIFY2(running.waitForExit(5000), said.constData());
            QCOMPARE(whatOutlived(running, desktop), QString());
        }
        // Compares names, not contents: a settings file or log written beside the program would
        // appear as an extra entry.
        QCOMPARE(tree(programFolder), packaged);

        // Purged, the package leaves nothing of its own under /usr.
        const Ran removed =
            runTool(QStringLiteral("dpkg"), {"--purge", "tavlo-monitor"}, dpkgEnvironment);
        // Set before the result is checked, so a failed purge is reported and not tried again.
        removal.done = true;
        QVERIFY2(removed.code == 0, qPrintable(removed.output));
        // dpkg only warns when it can't remove a folder because something is still in it, so the
        // warning is searched for in the output.
        QVERIFY2(!removed.output.contains(QLatin1String("not empty")), qPrintable(removed.output));
        // exists() follows links and says no for one whose target is gone. isSymLink() catches
        // that case, such as bin/tavlo-monitor left pointing at the removed program.
        for (const QString& file : installedFiles())
            QVERIFY2(!QFileInfo::exists(QStringLiteral("/usr/") + file) &&
                         !QFileInfo(QStringLiteral("/usr/") + file).isSymLink(),
                     qPrintable(file));
        QVERIFY(!QFileInfo::exists(programFolder));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/doc/tavlo-monitor")));
        // This User served only the --version call, which must have written nothing.
        QCOMPARE(tree(user.path("home")), QStringList());
        QCOMPARE(tree(user.path("config")), QStringList());
        QCOMPARE(tree(user.path("data")), QStringList());
    }
};

TAVLO_E2E_MAIN(TestRelease)
#include "tst_release.moc"

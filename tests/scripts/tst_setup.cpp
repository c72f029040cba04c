// scripts/setup.sh decides what to install from what dpkg says, who runs it and whether another
// apt or dpkg run holds the package lock. Each case runs the real script on a PATH where
// dpkg-query, id, apt-get and (when the case has it) sudo are stand-ins that report a state and
// write down what they were asked; every other program on it is the machine's own.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kStubs[] = {QStringLiteral("dpkg-query"), QStringLiteral("apt-get"),
                          QStringLiteral("sudo"), QStringLiteral("id")};

// Stops at the first step that fails and returns false. The file is closed on return, before the
// script can run it.
bool writeExecutable(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder that stands in for the machine: bin (the PATH), the states dpkg reports, the log of
// what apt-get and sudo were asked, and a file that plays the package lock.
class Machine {
  public:
    // Each early return leaves m_ready false, so a test has to check ready() before it uses the
    // machine.
    Machine(const QStringList& states, int uid, bool hasSudo, int aptStatus) {
        if (!m_folder.isValid())
            return;
        const QDir bin(m_folder.filePath(QStringLiteral("bin")));
        if (!QDir().mkpath(bin.path()))
            return;
        // Every program of the machine's PATH but the stand-ins, so that a missing sudo is
        // missing here even where the machine has one.
        for (const QString& folder :
             qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            for (const QFileInfo& entry :
                 QDir(folder).entryInfoList(QDir::Files | QDir::Executable)) {
                // The first folder on PATH that has a name wins, as in a shell's own search; the
                // same name in a later folder is passed over.
                if (std::find(std::begin(kStubs), std::end(kStubs), entry.fileName()) ==
                        std::end(kStubs) &&
                    !bin.exists(entry.fileName()))
                    QFile::link(entry.absoluteFilePath(), bin.filePath(entry.fileName()));
            }
        }
        QFile statesFile(m_folder.filePath(QStringLiteral("states")));
        if (!statesFile.open(QIODevice::WriteOnly) ||
            statesFile.write((states.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0)
            return;
        statesFile.close();
        // dpkg-query -W -f=FORMAT PACKAGE...: each package as the states file has it, else
        // installed; "unknown" is a package dpkg has never heard of.
        const QByteArray dpkgQuery = R"(#!/bin/sh
shift 2
status=0
for p in "$@"; do
    state=$(sed -n "s/^$p=//p" "$STUB_FOLDER/states")
    case "$state" in
        "") printf '%s\tinstall ok installed\n' "$p" ;;
        unknown) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
        *) printf '%s\t%s\n' "$p" "$state" ;;
    esac
done
exit $status
)";
        // Logs its arguments and, in brackets, the DEBIAN_FRONTEND it was given, then exits with
        // aptStatus. The status is the same for update and install, so a case cannot let one
        // succeed and the other fail.
        const QByteArray aptGet =
            "#!/bin/sh\necho \"apt-get $* [$DEBIAN_FRONTEND]\" >>"
            "\"$STUB_FOLDER/asked\"\nexit " +
            QByteArray::number(aptStatus) + "\n";
        const QByteArray id = "#!/bin/sh\necho " + QByteArray::number(uid) + "\n";
        // Logs its own line first and then becomes the command it was given, without changing
        // user, so "sudo" stands just before the apt-get line it led to and apt-get's exit status
        // reaches the script.
        const QByteArray sudo = "#!/bin/sh\necho sudo >>\"$STUB_FOLDER/asked\"\nexec \"$@\"\n";
        m_ready = writeExecutable(bin.filePath(QStringLiteral("dpkg-query")), dpkgQuery) &&
                  writeExecutable(bin.filePath(QStringLiteral("apt-get")), aptGet) &&
                  writeExecutable(bin.filePath(QStringLiteral("id")), id) &&
                  (!hasSudo || writeExecutable(bin.filePath(QStringLiteral("sudo")), sudo));
    }
    // The body runs before the members are destroyed, so the lock is given up before m_folder
    // removes the file.
    ~Machine() { releaseLock(); }

    bool ready() const { return m_ready; }

    // Holds an fcntl lock on the lock file, as apt and dpkg hold theirs.
    bool holdLock() {
        // The descriptor stays open in m_lock because closing it drops the lock. An fcntl lock
        // belongs to the process, so the script sees it as held by this test program.
        m_lock =
            ::open(QFile::encodeName(lockFile()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Zeroed, l_start and l_len mean the whole file, however long it grows. F_SETLK below
        // fails at once instead of waiting when the lock is taken.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return m_lock >= 0 && ::fcntl(m_lock, F_SETLK, &lock) == 0;
    }
    void releaseLock() {
        if (m_lock >= 0)
            ::close(m_lock);
        // Marks the lock as gone, so the destructor does not close the same descriptor number
        // again after a test has released it.
        m_lock = -1;
    }

    QString lockFile() const { return m_folder.filePath(QStringLiteral("lock")); }

    QProcessEnvironment environment(int lockWait) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), m_folder.filePath(QStringLiteral("bin")));
        environment.insert(QStringLiteral("STUB_FOLDER"), m_folder.path());
        environment.insert(QStringLiteral("TAVLO_SETUP_LOCK_FILES"), lockFile());
        environment.insert(QStringLiteral("TAVLO_SETUP_LOCK_WAIT"), QString::number(lockWait));
        // A value from the shell that runs the tests would show up in the log, where update is
        // expected with empty brackets and install with "[noninteractive]".
        environment.remove(QStringLiteral("DEBIAN_FRONTEND"));
        return environment;
    }

    // What apt-get and sudo were asked, a line each.
    QStringList asked() const {
        QFile file(m_folder.filePath(QStringLiteral("asked")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QTemporaryDir m_folder;
    bool m_ready = false;
    int m_lock = -1;
};

// Free never takes the lock, FreedAfterTheWord gives it up once the script has said that it waits,
// and HeldThroughout keeps it until the Machine is destroyed.
enum class Lock { Free, FreedAfterTheWord, HeldThroughout };

QString script() {
    return QStringLiteral(TAVLO_SOURCE_DIR "/scripts/setup.sh");
}

}  // namespace

class TestSetup : public QObject {
    Q_OBJECT

  private slots:
    void decides_data() {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("uid");
        QTest::addColumn<bool>("hasSudo");
        QTest::addColumn<Lock>("lock");
        QTest::addColumn<int>("aptStatus");
        QTest::addColumn<int>("exitCode");
        // Compared whole and in order, unlike the fragments in "said", which may stand anywhere in
        // the output. An empty "said" requires that the script prints nothing.
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("said");

        const QString update = QStringLiteral("apt-get -o DPkg::Lock::Timeout=%1 update -qq []");
        // arg() fills the lowest number left, so the first call sets the timeout and the second
        // the packages. The 600 is the wait that decides() passes in the cases that get as far as
        // apt-get.
        const QString install = QStringLiteral(
            "apt-get -o DPkg::Lock::Timeout=%1 install -y -qq --no-install-recommends %2 "
            "[noninteractive]");
        const QStringList twoMissing{QStringLiteral("chromium=unknown"),
                                     QStringLiteral("xdotool=deinstall ok config-files")};
        const QStringList installTwo{update.arg(600),
                                     install.arg(600).arg(QStringLiteral("chromium xdotool"))};
        const QString asRoot = QStringLiteral(
            "    apt-get update && apt-get install -y --no-install-recommends chromium xdotool");

        QTest::newRow("all installed, not root, no sudo")
            << QStringList{} << 1000 << false << Lock::Free << 0 << 0 << QStringList{}
            << QStringList{};
        // The lock is held the whole time and the script still ends silently with 0: with nothing
        // to install it must not wait for the lock.
        QTest::newRow("installed with triggers pending or awaited, while dpkg runs")
            << QStringList{QStringLiteral("chromium=install ok triggers-pending"),
                           QStringLiteral("libsecret-1-0=install ok triggers-awaited")}
            << 1000 << false << Lock::HeldThroughout << 0 << 0 << QStringList{} << QStringList{};
        QTest::newRow("missing, as root")
            << twoMissing << 0 << false << Lock::Free << 0 << 0 << installTwo
            << QStringList{QStringLiteral("setup: installing chromium xdotool")};
        // "install ok unpacked" and "install ok triggers-pending" differ only in the last word,
        // yet the first counts as missing and the second as installed.
        QTest::newRow("half installed or only unpacked counts as missing")
            << QStringList{QStringLiteral("cmake=install reinstreq half-installed"),
                           QStringLiteral("lintian=install ok unpacked"),
                           QStringLiteral("weston=install ok half-configured")}
            << 0 << false << Lock::Free << 0 << 0
            << QStringList{update.arg(600),
                           install.arg(600).arg(QStringLiteral("cmake lintian weston"))}
            << QStringList{QStringLiteral("setup: installing cmake lintian weston")};
        QTest::newRow("missing, through sudo")
            << twoMissing << 1000 << true << Lock::Free << 0 << 0
            << QStringList{QStringLiteral("sudo"), installTwo[0], QStringLiteral("sudo"),
                           installTwo[1]}
            << QStringList{QStringLiteral("setup: installing chromium xdotool")};
        QTest::newRow("missing, neither root nor sudo")
            << twoMissing << 1000 << false << Lock::Free << 0 << 1 << QStringList{}
            << QStringList{QStringLiteral("setup: these packages are missing: chromium xdotool"),
                           QStringLiteral("there is no sudo here; as root, run:"), asRoot};
        // The data function runs in the same process that later takes the lock, so getpid() is the
        // holder the script has to name, with this program's name beside it.
        QTest::newRow("the lock held by another run, then freed")
            << twoMissing << 0 << false << Lock::FreedAfterTheWord << 0 << 0 << installTwo
            << QStringList{QStringLiteral("another apt or dpkg run holds the package lock "
                                          "(process %1 (tst_setup)); waiting up to 600 s")
                               .arg(::getpid()),
                           QStringLiteral("setup: the package lock is free after"),
                           QStringLiteral("setup: installing chromium xdotool")};
        QTest::newRow("the lock held past the bound")
            << twoMissing << 0 << false << Lock::HeldThroughout << 0 << 1 << QStringList{}
            << QStringList{QStringLiteral("waiting up to 2 s for it to end"),
                           QStringLiteral("the package lock is still held after 2 s (process %1 "
                                          "(tst_setup)); run this command again")
                               .arg(::getpid())};
        // The failed update ends the run before install is tried, and the script exits with 1
        // rather than apt-get's 100.
        QTest::newRow("apt fails")
            << twoMissing << 0 << false << Lock::Free << 100 << 1 << QStringList{installTwo[0]}
            << QStringList{QStringLiteral("setup: the packages could not be installed; as root"),
                           asRoot};
    }

    void decides() {
        QFETCH(QStringList, states);
        QFETCH(int, uid);
        QFETCH(bool, hasSudo);
        QFETCH(Lock, lock);
        QFETCH(int, aptStatus);
        QFETCH(int, exitCode);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, said);

        Machine machine(states, uid, hasSudo, aptStatus);
        QVERIFY(machine.ready());
        // Taken before the script starts, so that it cannot find the lock free at first.
        if (lock != Lock::Free)
            QVERIFY(machine.holdLock());
        // Declared after the machine and so destroyed before it: if a check fails early, the
        // script is killed while its folder still exists.
        QProcess setup;
        setup.setProcessEnvironment(machine.environment(lock == Lock::HeldThroughout ? 2 : 600));
        setup.start(QStringLiteral("bash"), {script()});
        QVERIFY2(setup.waitForStarted(), qPrintable(setup.errorString()));
        QByteArray output;
        if (lock == Lock::FreedAfterTheWord) {
            // The lock goes once the script has said that it waits for it.
            QDeadlineTimer deadline(60000);
            while (!output.contains("waiting up to") && !deadline.hasExpired() &&
                   setup.state() == QProcess::Running) {
                // Waits a second at most, so that the deadline and the state of the script are
                // looked at again. The output is collected because the words may come in pieces;
                // only standard output is read, so they have to appear there.
                setup.waitForReadyRead(1000);
                output += setup.readAllStandardOutput();
            }
            QVERIFY2(output.contains("waiting up to"),
                     "the script never said that it waits for the lock");
            machine.releaseLock();
        }
        // Its own waits are bounded (2 s here, or until the lock goes): this is far more.
        QVERIFY2(setup.waitForFinished(120000), "the script did not end within 2 minutes");
        // Standard error is put after standard output, which loses the order between the two; the
        // words are therefore looked for one by one.
        output += setup.readAllStandardOutput() + setup.readAllStandardError();
        const QString text = QString::fromUtf8(output);
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
        QVERIFY2(setup.exitCode() == exitCode, qPrintable(text));
        QCOMPARE(machine.asked(), asked);
        for (const QString& words : said)
            QVERIFY2(text.contains(words),
                     qPrintable(QStringLiteral("\"%1\" not in:\n%2").arg(words, text)));
        if (said.isEmpty())
            QCOMPARE(text, QString());
    }
};

QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"

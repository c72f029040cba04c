// One program per user and settings file: the lock and the socket in the runtime folder, a
// second claim, --quit heard through the event loop, and what a killed holder leaves.
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <future>

#include "app/SingleInstance.h"

namespace {
QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}
}  // namespace

class tst_SingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_runtime;
    QString m_settings;

  private slots:
    void init() {
        m_runtime = m_root.path() + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(m_runtime));
        QVERIFY(QFile::setPermissions(m_runtime,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_settings = m_root.path() + QStringLiteral("/program/settings.ini");
        QVERIFY(QDir().mkpath(m_root.path() + QStringLiteral("/program")));
    }
    void cleanup() { QDir(m_runtime).removeRecursively(); }

    void theSecondClaimFindsTheFirst() {
        auto first = std::make_unique<SingleInstance>(m_settings, m_runtime);
        QCOMPARE(first->role(), SingleInstance::Role::First);
        QVERIFY2(first->problem().isEmpty(), qPrintable(first->problem()));
        const QString name = SingleInstance::nameFor(m_settings);
        QCOMPARE(listing(m_runtime), (QStringList{name + ".lock", name + ".socket"}));

        {
            SingleInstance second(m_settings, m_runtime);
            QCOMPARE(second.role(), SingleInstance::Role::Second);
            QCOMPARE(second.runningProcess(), qint64(::getpid()));
            // The same file named another way is the same program.
            SingleInstance third(m_root.path() + QStringLiteral("/program/../program/settings.ini"),
                                 m_runtime);
            QCOMPARE(third.role(), SingleInstance::Role::Second);
        }
        {
            SingleInstance other(m_root.path() + QStringLiteral("/settings.ini"), m_runtime);
            QCOMPARE(other.role(), SingleInstance::Role::First);
        }

        first.reset();
        QCOMPARE(listing(m_runtime), QStringList());
        SingleInstance next(m_settings, m_runtime);
        QCOMPARE(next.role(), SingleInstance::Role::First);
    }

    // A runtime folder others may enter, or none, holds no lock: the program runs unguarded.
    void onlyAPrivateRuntimeFolderIsUsed_data() {
        QTest::addColumn<int>("permissions");
        QTest::newRow("0755") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::ExeOther);
        QTest::newRow("0770") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup);
        QTest::newRow("missing") << -1;
    }
    void onlyAPrivateRuntimeFolderIsUsed() {
        QFETCH(int, permissions);
        if (permissions < 0)
            QVERIFY(QDir(m_runtime).removeRecursively());
        else
            QVERIFY(QFile::setPermissions(m_runtime, QFile::Permissions(permissions)));
        SingleInstance instance(m_settings, m_runtime);
        QCOMPARE(instance.role(), SingleInstance::Role::Unguarded);
        QVERIFY(!instance.problem().isEmpty());
        if (permissions >= 0)
            QCOMPARE(listing(m_runtime), QStringList());
    }

    // --quit: the running program hears it on its event loop, agrees, and the asking one learns
    // of the end when the running one's lock and socket have gone.
    void quitIsHeardAndTheEndIsAwaited() {
        auto running = std::make_unique<SingleInstance>(m_settings, m_runtime);
        QCOMPARE(running->role(), SingleInstance::Role::First);
        running->listen();
        QSignalSpy heard(running.get(), &SingleInstance::quitRequested);
        connect(
            running.get(), &SingleInstance::quitRequested, this, [&] { running.reset(); },
            Qt::QueuedConnection);

        std::future<SingleInstance::QuitOutcome> asked = std::async(std::launch::async, [this] {
            SingleInstance second(m_settings, m_runtime);
            return second.askToQuit(60000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!running, 60000);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(asked.get(), SingleInstance::QuitOutcome::Ended);
        QCOMPARE(listing(m_runtime), QStringList());
    }

    void quitWithNoneRunning() {
        SingleInstance alone(m_settings, m_runtime);
        QCOMPARE(alone.askToQuit(1000), SingleInstance::QuitOutcome::NotRunning);
    }

    // A program that agreed but has not ended within the time asked is said to be so.
    void aProgramThatDoesNotEndIsReported() {
        SingleInstance running(m_settings, m_runtime);
        running.listen();
        QSignalSpy heard(&running, &SingleInstance::quitRequested);
        std::future<SingleInstance::QuitOutcome> asked = std::async(std::launch::async, [this] {
            SingleInstance second(m_settings, m_runtime);
            return second.askToQuit(500);
        });
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, 60000);
        while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        QCOMPARE(asked.get(), SingleInstance::QuitOutcome::NoEnd);
    }

    // Anything but the one request is dropped, and the program goes on.
    void otherTalkIsDropped() {
        SingleInstance running(m_settings, m_runtime);
        running.listen();
        QSignalSpy heard(&running, &SingleInstance::quitRequested);
        const QString socketPath =
            m_runtime + u'/' + SingleInstance::nameFor(m_settings) + QStringLiteral(".socket");
        // socat is not at hand everywhere; a second thread with a plain socket will do.
        std::future<bool> closed = std::async(std::launch::async, [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socketPath);
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return false;
            const char garbage[] = "please end\n";
            [[maybe_unused]] ssize_t sent = ::send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
            char buffer[8];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            return got == 0;
        });
        while (closed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        QVERIFY(closed.get());
        QCOMPARE(heard.size(), 0);
        QCOMPARE(running.role(), SingleInstance::Role::First);
    }

    // A holder that was killed leaves its files, not its lock: the next start is the first.
    void aKilledHolderLeavesNoLock() {
        const QString lock =
            m_runtime + u'/' + SingleInstance::nameFor(m_settings) + QStringLiteral(".lock");
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT, 0600);
            ::flock(fd, LOCK_EX);
            [[maybe_unused]] ssize_t said = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        {
            SingleInstance meanwhile(m_settings, m_runtime);
            QCOMPARE(meanwhile.role(), SingleInstance::Role::Second);
        }
        ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        QVERIFY(QFile::exists(lock));
        SingleInstance next(m_settings, m_runtime);
        QCOMPARE(next.role(), SingleInstance::Role::First);
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"

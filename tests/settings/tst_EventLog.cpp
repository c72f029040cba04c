// The program's log file: private, one line per event, kept small.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "settings/settings.h"

class tst_EventLog : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;
    QString folder() const { return m_state.filePath(QStringLiteral("TavloMonitor")); }
    QByteArray content(const QString& name = QStringLiteral("tavlo-monitor.log")) const {
        QFile file(folder() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

  private slots:
    void init() {
        QDir(folder()).removeRecursively();
        EventLog::setFolderForTesting(folder());
        EventLog::setStderrForTesting(false);
        EventLog::setRotationBytesForTesting(1024 * 1024);
    }
    void cleanupTestCase() {
        EventLog::setFolderForTesting(QString());
        EventLog::setStderrForTesting(true);
    }

    void linesArePrivateAndTimed() {
        EventLog::Write(QStringLiteral("start"));
        EventLog::Write(QStringLiteral("two\nlines"));
        const QList<QByteArray> lines = content().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(" start"));
        QVERIFY(lines[1].endsWith(" two lines"));
        QCOMPARE(lines[0].indexOf('T'), 10);  // 2026-12-22T09:41:30
        QCOMPARE(QFileInfo(folder()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                     QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(QFileInfo(EventLog::FilePath()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
    }

    // Past the size, the file becomes the one old file and a new one begins; an older one goes.
    void rotatesKeepingOneOldFile() {
        EventLog::setRotationBytesForTesting(100);
        for (int i = 0; i < 12; ++i)
            EventLog::Write(QStringLiteral("event %1 .........").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(content().size() < 150);
        QVERIFY(content("tavlo-monitor.log.1").size() < 150);
        QVERIFY(content().contains("event 11"));
        QVERIFY(!content("tavlo-monitor.log.1").contains("event 00"));
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"tavlo-monitor.log", "tavlo-monitor.log.1"}));
    }

    // A link in the log's place is not written through.
    void aLinkInItsPlaceIsNotFollowed() {
        QVERIFY(QDir().mkpath(folder()));
        const QString elsewhere = m_state.filePath(QStringLiteral("elsewhere"));
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        QVERIFY(QFile::link(elsewhere, EventLog::FilePath()));
        EventLog::Write(QStringLiteral("start"));
        QCOMPARE(QFileInfo(elsewhere).size(), 0);
    }

    void theFolderComesFromTheEnvironment() {
        EventLog::setFolderForTesting(QString());
        const QByteArray state = qgetenv("XDG_STATE_HOME");
        const QByteArray home = qgetenv("HOME");
        qputenv("XDG_STATE_HOME", "/state");
        QCOMPARE(EventLog::FilePath(), QStringLiteral("/state/TavloMonitor/tavlo-monitor.log"));
        qunsetenv("XDG_STATE_HOME");
        qputenv("HOME", "/home/user");
        QCOMPARE(EventLog::FilePath(),
                 QStringLiteral("/home/user/.local/state/TavloMonitor/tavlo-monitor.log"));
        qputenv("XDG_STATE_HOME", state);
        qputenv("HOME", home);
    }
};

QTEST_GUILESS_MAIN(tst_EventLog)
#include "tst_EventLog.moc"

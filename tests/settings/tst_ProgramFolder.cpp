// Where the settings file and the snapshot live: beside a program whose folder is the user's own
// to write, else in the user's configuration folder, private to the user.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "settings/inifileModule.h"
#include "settings/settings.h"
#include "support/TestFiles.h"

namespace {
using namespace TestFiles;

// Restores an environment variable however the test ends.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentVariable() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
}  // namespace

class tst_ProgramFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_program;
    QString m_home;
    QString m_config;

  private slots:
    void init() {
        m_program = m_root.path() + QStringLiteral("/program");
        m_home = m_root.path() + QStringLiteral("/home");
        m_config = m_root.path() + QStringLiteral("/config");
        for (const QString& folder : {m_program, m_home, m_config})
            QVERIFY(QDir().mkpath(folder));
        ProgramFolder::setPathForTesting(m_program);
    }
    void cleanup() {
        ProgramFolder::setWritableCheckForTesting({});
        ProgramFolder::setPathForTesting(QString());
        QDir(m_program).removeRecursively();
        QDir(m_home).removeRecursively();
        QDir(m_config).removeRecursively();
    }

    void aWritableProgramFolderKeepsTheFilesBesideTheProgram() {
        EnvironmentVariable config("XDG_CONFIG_HOME", m_config.toUtf8());
        QVERIFY(ProgramFolder::filesBesideProgram());
        QCOMPARE(ProgramFolder::filesFolder(), m_program);
        QCOMPARE(basMain::SettingsFilePath(), m_program + QStringLiteral("/settings.ini"));
        QVERIFY(ProgramFolder::prepareFilesFolder());
        QVERIFY(inifileModule::WriteIniString(QStringLiteral("a@example.com"),
                                              QStringLiteral("address"), QStringLiteral("mail"),
                                              basMain::SettingsFilePath()));
        QCOMPARE(listing(m_program), QStringList{QStringLiteral("settings.ini")});
        QCOMPARE(listing(m_config), QStringList());
    }

    void anUnwritableProgramFolderSendsTheFilesToTheUser_data() {
        QTest::addColumn<QByteArray>("configHome");  // null: not set
        QTest::addColumn<QString>("expected");       // relative to the test's root
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("config") << QStringLiteral("config");
        QTest::newRow("unset") << QByteArray() << QStringLiteral("home/.config");
        QTest::newRow("empty") << QByteArray("") << QStringLiteral("home/.config");
        QTest::newRow("relative") << QByteArray("relative/config")
                                  << QStringLiteral("home/.config");
    }
    void anUnwritableProgramFolderSendsTheFilesToTheUser() {
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        const QByteArray value =
            configHome.isNull() || configHome.isEmpty() || configHome.startsWith("relative")
                ? configHome
                : (m_root.path() + u'/' + QString::fromUtf8(configHome)).toUtf8();
        EnvironmentVariable config("XDG_CONFIG_HOME", value);
        EnvironmentVariable home("HOME", m_home.toUtf8());
        QStringList asked;
        ProgramFolder::setWritableCheckForTesting([&](const QString& folder) {
            asked << folder;
            return false;
        });

        const QString folder = m_root.path() + u'/' + expected + QStringLiteral("/TavloMonitor");
        QVERIFY(!ProgramFolder::filesBesideProgram());
        QCOMPARE(asked.value(0), m_program);
        QCOMPARE(ProgramFolder::filesFolder(), folder);
        QCOMPARE(basMain::SettingsFilePath(), folder + QStringLiteral("/settings.ini"));
        // Asking where the files are makes nothing.
        QVERIFY(!QFile::exists(folder));

        QVERIFY(ProgramFolder::prepareFilesFolder());
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(inifileModule::WriteIniString(QStringLiteral("a@example.com"),
                                              QStringLiteral("address"), QStringLiteral("mail"),
                                              basMain::SettingsFilePath()));
        QCOMPARE(modeOf(basMain::SettingsFilePath()), mode_t(0600));
        QCOMPARE(inifileModule::GetIniString(QStringLiteral("address"), QStringLiteral("mail"),
                                             QString(), basMain::SettingsFilePath()),
                 QStringLiteral("a@example.com"));
        QCOMPARE(listing(m_program), QStringList());
    }

    // A settings file beside a program whose folder is not the user's is read: copied into the
    // user's folder when that has none (never over one), and read where it is when it cannot be.
    void aSettingsFileBesideAFolderNotTheUsersIsRead() {
        EnvironmentVariable config("XDG_CONFIG_HOME", m_config.toUtf8());
        EnvironmentVariable home("HOME", m_home.toUtf8());
        ProgramFolder::setWritableCheckForTesting([](const QString&) { return false; });
        const QString beside = m_program + QStringLiteral("/settings.ini");
        const QByteArray content("[mail]\naddress=a@example.com\npwd=sealed\n");
        QFile file(beside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const QString user = m_config + QStringLiteral("/TavloMonitor/settings.ini");
        QCOMPARE(basMain::SettingsFilePath(), beside);  // before it is copied

        QCOMPARE(ProgramFolder::adoptSettingsBesideProgram(), beside);
        QCOMPARE(basMain::SettingsFilePath(), user);
        QFile copy(user);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), content);
        QCOMPARE(modeOf(user), mode_t(0600));
        QCOMPARE(modeOf(m_config + QStringLiteral("/TavloMonitor")), mode_t(0700));

        // The user's own file is never replaced by the one beside the program.
        QVERIFY(inifileModule::WriteIniString(QStringLiteral("b@example.com"),
                                              QStringLiteral("address"), QStringLiteral("mail"),
                                              user));
        QCOMPARE(ProgramFolder::adoptSettingsBesideProgram(), QString());
        QCOMPARE(inifileModule::GetIniString(QStringLiteral("address"), QStringLiteral("mail"),
                                             QString(), basMain::SettingsFilePath()),
                 QStringLiteral("b@example.com"));
    }

    // A folder of ours that others could look into is closed before the files go there.
    void anOpenUserFolderIsClosed() {
        EnvironmentVariable config("XDG_CONFIG_HOME", m_config.toUtf8());
        ProgramFolder::setWritableCheckForTesting([](const QString&) { return false; });
        const QString folder = m_config + QStringLiteral("/TavloMonitor");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(
            folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(ProgramFolder::prepareFilesFolder());
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // The check itself, without the test's stand-in: a folder without write permission.
    // Root may write anywhere, so for root the same folder counts as writable.
    void theRealCheckFollowsThePermissions() {
        EnvironmentVariable config("XDG_CONFIG_HOME", m_config.toUtf8());
        QVERIFY(QFile::setPermissions(m_program, QFile::ReadOwner | QFile::ExeOwner));
        const bool beside = ProgramFolder::filesBesideProgram();
        QVERIFY(QFile::setPermissions(m_program,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (::geteuid() == 0)
            QVERIFY(beside);
        else
            QVERIFY(!beside);
    }

    // A folder the user may write but does not own is not the user's: an installed program's
    // folder in /usr (which root may write) and a folder of another user's that lets everyone
    // write. The files go to the user's configuration folder, for root as for anyone.
    void theRealCheckKeepsNothingInAFolderNotTheUsers_data() {
        QTest::addColumn<QString>("folder");  // empty: a folder of another user's, made here
        QTest::newRow("/usr/lib") << QStringLiteral("/usr/lib");
        QTest::newRow("another user's") << QString();
    }
    void theRealCheckKeepsNothingInAFolderNotTheUsers() {
        QFETCH(QString, folder);
        EnvironmentVariable config("XDG_CONFIG_HOME", m_config.toUtf8());
        if (folder.isEmpty()) {
            if (::geteuid() == 0) {
                // nobody's, open to all, as root alone can make one
                QVERIFY(::chown(QFile::encodeName(m_program).constData(), 65534, 65534) == 0);
                QVERIFY(::chmod(QFile::encodeName(m_program).constData(), 0777) == 0);
                folder = m_program;
            } else {
                folder = QStringLiteral("/tmp");  // root's, open to all
            }
        }
        // Root may write both: the answer is no all the same.
        if (::geteuid() == 0)
            QVERIFY(::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0);
        ProgramFolder::setPathForTesting(folder);

        QVERIFY(!ProgramFolder::filesBesideProgram());
        const QString user = m_config + QStringLiteral("/TavloMonitor");
        QCOMPARE(ProgramFolder::filesFolder(), user);
        QCOMPARE(basMain::SettingsFilePath(), user + QStringLiteral("/settings.ini"));
        QVERIFY(ProgramFolder::prepareFilesFolder());
        QCOMPARE(modeOf(user), mode_t(0700));
        if (folder == m_program)
            QCOMPARE(listing(m_program), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_ProgramFolder)
#include "tst_ProgramFolder.moc"

#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real program binary, run as a user would run it: copied with its browser keeper into a
// fresh program folder, where its settings file and snapshot are made. Its temporary files (the
// browsers' profile folders) go to a private folder, so a test can see that nothing is left.
class ProgramUnderTest {
  public:
    enum class Placement { CopyIntoFreshFolder, RunInPlace };
    // binary: the program built for the test service. By default it is copied with its keeper
    // into a fresh program folder; an installed program is run where it was installed.
    explicit ProgramUnderTest(const QString& binary,
                              Placement placement = Placement::CopyIntoFreshFolder);
    ~ProgramUnderTest();

    QString folder() const { return m_folder; }
    QString tempFolder() const { return m_root.path() + QStringLiteral("/tmp"); }
    QString logFile() const {
        return m_root.path() + QStringLiteral("/state/TavloMonitor/tavlo-monitor.log");
    }
    QString homeFolder() const { return m_root.path() + QStringLiteral("/home"); }
    // The program's $XDG_CONFIG_HOME.
    QString configFolder() const { return m_root.path() + QStringLiteral("/config"); }
    QString settingsFile() const { return folder() + QStringLiteral("/settings.ini"); }
    void writeSettings(const QByteArray& content) const;

    bool start();
    // Sets (or, with a null value, removes) a variable of the program's environment.
    void setVariable(const QString& name, const QString& value);
    // The same program with the same environment, as a second start or with --quit: run to its
    // end. Its exit code, or -1 when it did not end within timeoutMs (it is then killed).
    int runAlongside(const QStringList& arguments, int timeoutMs, QByteArray* output = nullptr);
    // The runtime folder the program's lock and socket go to.
    QString runtimeFolder() const { return m_root.path() + QStringLiteral("/runtime"); }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void terminate() { m_process.terminate(); }
    // What the program has printed since the last call; polls its pipe, so it also serves a wait.
    QByteArray output();
    // Everything the program has printed since it started, for a failed test to show.
    QByteArray everythingPrinted();

    // Processes anywhere on the machine that still use this program's temporary folder (its
    // browsers), and whatever is left inside that folder.
    QList<qint64> browserProcesses() const;
    QStringList leftovers() const;
    // The hidden browser's Chromium processes (its keeper is not among them).
    QList<qint64> hiddenBrowserProcesses() const;

    static QString findBuilt(const QString& fileName);

  private:
    QTemporaryDir m_root;
    QString m_folder;
    QProcess m_process;
    QByteArray m_printed;
};

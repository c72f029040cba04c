#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real program binary, run as a user would run it: copied with its browser keeper into a
// fresh program folder, where its settings file and snapshot are made. Its temporary files (the
// browsers' profile folders) go to a private folder, so a test can see that nothing is left.
class ProgramUnderTest {
public:
    // binary: the program built for the test service; it is copied, never run in place.
    explicit ProgramUnderTest(const QString& binary);
    ~ProgramUnderTest();

    QString folder() const { return m_root.path() + QStringLiteral("/program"); }
    QString tempFolder() const { return m_root.path() + QStringLiteral("/tmp"); }
    QString settingsFile() const { return folder() + QStringLiteral("/settings.ini"); }
    void writeSettings(const QByteArray& content) const;

    bool start();
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void terminate() { m_process.terminate(); }
    QByteArray output() { return m_process.readAll(); }

    // Processes anywhere on the machine that still use this program's temporary folder (its
    // browsers), and whatever is left inside that folder.
    QList<qint64> browserProcesses() const;
    QStringList leftovers() const;
    // The pids of the hidden browser's process tree (the browsers started with no window).
    QList<qint64> hiddenBrowserProcesses() const;

    static QString findBuilt(const QString& fileName);

private:
    QTemporaryDir m_root;
    QProcess m_process;
};

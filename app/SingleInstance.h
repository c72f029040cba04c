#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One program per user and settings file. The first start holds a lock in the user's runtime
// folder (named from a hash of the settings file's path) and listens on a local socket beside
// it; a later start finds the lock held and ends, or, with --quit, asks the first one over the
// socket to end. The runtime folder is the user's own (0700), and a connection from another
// user is closed unheard, so no other account can end the program.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Role {
        First,      // this process is the one; it holds the lock
        Second,     // another process holds it
        Unguarded,  // no usable runtime folder or lock: the program runs without the guard
    };
    enum class QuitOutcome { Ended, NotRunning, Refused, NoEnd, Unreachable };

    // Claims the program for the settings file; needs no application object. runtimeFolder:
    // where the lock and the socket go (see defaultRuntimeFolder).
    SingleInstance(const QString& settingsFile, const QString& runtimeFolder);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }
    // Why the program is unguarded, or why its requests cannot be heard.
    QString problem() const { return m_problem; }
    // For the second: the running program's process id, 0 when it is not known.
    qint64 runningProcess() const { return m_runningProcess; }

    // For the second: asks the running program to end as 終了 does, and waits until it has ended,
    // at most timeoutMs. For the first there is nothing to end (NotRunning).
    QuitOutcome askToQuit(int timeoutMs);
    // For the first: hears requests on the event loop from now on (needs the application).
    void listen();

    // $XDG_RUNTIME_DIR, else the one Qt makes in the temporary folder; empty unless it is the
    // user's own and closed to everyone else.
    static QString defaultRuntimeFolder();
    // The lock's and the socket's name without extension, from the settings file's path.
    static QString nameFor(const QString& settingsFile);

  signals:
    // A running program's --quit asked this one to end.
    void quitRequested();

  private:
    void claim();
    void bindSocket();
    void accept();
    void stopListening();
    void hear(int connection, QSocketNotifier* notifier);

    QString m_lockPath;
    QString m_socketPath;
    Role m_role = Role::Unguarded;
    QString m_problem;
    qint64 m_runningProcess = 0;
    int m_lock = -1;
    int m_listener = -1;
    QList<int> m_connections;
    QHash<int, QByteArray> m_requests;
};

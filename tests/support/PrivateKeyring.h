#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A session bus and a desktop keyring of a test's own, both real: dbus-daemon listening on a
// socket in the test's folder, with no service it could start by itself (so nothing but what the
// test starts ever answers on it; a Secret Service asked for while none runs leaves a mark), and
// gnome-keyring-daemon's Secret Service on that bus, its keyrings in the folder's data/keyrings,
// its login keyring made and unlocked with a password the test gives it on standard input. Both are
// ended by their process ids, within bounded waits.
class PrivateKeyring {
  public:
    // folder holds the bus's socket and the XDG folders data, state, config, runtime and home
    // that environment() points at; they are made when missing.
    explicit PrivateKeyring(QString folder);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // The bus alone; empty when it runs, else why not.
    QString startBus();
    // The bus and the keyring; empty once the keyring's Secret Service is on the bus.
    QString start();
    // The keyring's process stops answering (SIGSTOP) until resume() (SIGCONT).
    bool pause();
    bool resume();
    // Locks the login keyring, as a session does that locks it when idle.
    bool lock();
    void stop();
    // Whether anything asked the bus to start a Secret Service while none ran.
    bool wasActivated() const;

    QString busAddress() const { return m_address; }
    // An address of a bus that is not there: a socket path in the folder that nothing listens on.
    QString missingBusAddress() const;
    // The environment of a process that uses this bus and these folders, with no desktop named,
    // so that QtKeychain takes the Secret Service whatever desktop runs the tests.
    QProcessEnvironment environment(const QString& busAddress) const;

  private:
    QString m_folder;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
};

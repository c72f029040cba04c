/*
 * Runs a dbus-daemon and a gnome-keyring-daemon as child processes inside one folder. `startBus`
 * writes the bus configuration, launches the bus and keeps the address it prints; `start` does
 * that first when no address is known, then launches the keyring against that address and polls
 * until its service name appears. `pause`, `resume` and `lock` act on the running keyring. `stop`,
 * which the destructor also calls, ends both processes and forgets the address, so a later `start`
 * brings up a new bus.
 */
#include "PrivateKeyring.h"

#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace {
// Both daemons start in well under a second; the limit is for a machine under load.
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;

// Only the test's own service folder: a call to a name nobody owns fails at once instead of
// starting a daemon of the machine's (its keyring, its prompter) that the test would not know to
// end; and a Secret Service started on demand only leaves a mark (wasActivated).
QByteArray busConfig(const QString& socket, const QString& services) {
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=") +
           QFile::encodeName(socket) +
           QByteArrayLiteral(
               "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <servicedir>") +
           QFile::encodeName(services) +
           QByteArrayLiteral(
               "</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n");
}

// Asks politely first: SIGTERM, up to kStopMs for the process to finish, then SIGKILL and a second
// wait of the same length. A process that isn't running is left alone, so calling this twice does
// no harm.
void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    // A stopped process hears SIGTERM only once it runs again.
    ::kill(pid_t(process.processId()), SIGCONT);
    process.terminate();
    if (!process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
}

// Runs the event loop for about 20 ms. Besides spacing out the polls, this lets QProcess notice
// that its child has ended, which its state() would not show while no events are handled.
void serveAWhile() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

PrivateKeyring::PrivateKeyring(QString folder) : m_folder(std::move(folder)) {
    for (const char* sub : {"data", "state", "config", "runtime", "home"})
        QDir().mkpath(m_folder + u'/' + QLatin1String(sub));
    // A runtime directory has to belong to its user alone (mode 0700); programs that keep sockets
    // there may refuse one that is open to others.
    QFile::setPermissions(m_folder + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PrivateKeyring::~PrivateKeyring() {
    stop();
}

QString PrivateKeyring::missingBusAddress() const {
    return QStringLiteral("unix:path=") + m_folder + QStringLiteral("/no-bus");
}

QProcessEnvironment PrivateKeyring::environment(const QString& busAddress) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables tell programs which desktop they run under, or point them to a keyring that
    // is already running, so they must not leak in from the machine's own session.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION",
                             "KDE_FULL_SESSION", "GNOME_KEYRING_CONTROL"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_folder + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder + QStringLiteral("/runtime"));
    return environment;
}

bool PrivateKeyring::wasActivated() const {
    return QFile::exists(m_folder + QStringLiteral("/activated"));
}

QString PrivateKeyring::startBus() {
    const QString services = m_folder + QStringLiteral("/services");
    QDir().mkpath(services);
    const QString service = services + QStringLiteral("/org.freedesktop.secrets.service");
    const QString config = m_folder + QStringLiteral("/bus.conf");
    // The service file makes the bus run `touch` when someone asks for the Secret Service while
    // nobody owns its name. That creates the `activated` file `wasActivated` looks for, but never
    // claims the name, so the caller still gets an error.
    QFile serviceFile(service);
    QFile file(config);
    if (!serviceFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        serviceFile.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/usr/bin/touch " +
                          QFile::encodeName(m_folder) + "/activated\n") < 0 ||
        !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(busConfig(m_folder + QStringLiteral("/bus"), services)) < 0)
        return QStringLiteral("cannot write %1 or %2").arg(service, config);
    // Both files are closed, and so flushed, before the daemon starts and reads them.
    serviceFile.close();
    file.close();
    m_bus.setProcessEnvironment(environment(QString()));
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon in the very process m_bus started, so its process id stays the
    // right one to signal. --print-address=1 sends the address to standard output, which is read
    // below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(kStartMs))
        return QStringLiteral("dbus-daemon does not start: %1").arg(m_bus.errorString());
    // The address is printed once the bus listens.
    const QDeadlineTimer deadline(kStartMs);
    QByteArray printed;
    // The line may arrive in pieces, so output is gathered until a newline shows it is complete.
    // The loop also ends at the deadline or when the daemon dies, and the check after it tells
    // these cases apart.
    while (!printed.contains('\n') && !deadline.hasExpired() &&
           m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(int(deadline.remainingTime()));
        printed += m_bus.readAllStandardOutput();
    }
    if (!printed.contains('\n'))
        return QStringLiteral("dbus-daemon gave no address");
    m_address = QString::fromUtf8(printed.left(printed.indexOf('\n')).trimmed());
    return QString();
}

QString PrivateKeyring::start() {
    // A bus that already runs is reused, so a test may call `startBus` first, act while there is
    // no keyring, and call `start` later.
    if (m_address.isEmpty()) {
        const QString why = startBus();
        if (!why.isEmpty())
            return why;
    }
    m_keyring.setProcessEnvironment(environment(m_address));
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.setStandardOutputFile(QProcess::nullDevice());
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                     QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(kStartMs))
        return QStringLiteral("gnome-keyring-daemon does not start: %1")
            .arg(m_keyring.errorString());
    // --unlock reads the login keyring's password up to the end of standard input.
    m_keyring.write("the test's own keyring");
    // Closing the channel gives the daemon its end of input; without it, it would go on waiting
    // for more of the password.
    m_keyring.closeWriteChannel();

    const QString name = QStringLiteral("tst-keyring-watch");
    bool up = false;
    {
        // The inner scope drops this connection object before disconnectFromBus is called with its
        // name.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        const QDeadlineTimer deadline(kStartMs);
        while (bus.isConnected() && m_keyring.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            // Asking the bus who owns the name doesn't activate the service. A call to the service
            // itself could, and would leave the mark that `wasActivated` reports.
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
                up = true;
                break;
            }
            serveAWhile();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    if (!up)
        return QStringLiteral("gnome-keyring-daemon's Secret Service is not on the bus (%1)")
            .arg(m_keyring.state() == QProcess::Running ? QStringLiteral("still running")
                                                        : QStringLiteral("it ended"));
    return QString();
}

bool PrivateKeyring::pause() {
    // A stopped process still counts as Running for QProcess, so `resume` can make the same check
    // and get through.
    return m_keyring.state() == QProcess::Running &&
           ::kill(pid_t(m_keyring.processId()), SIGSTOP) == 0;
}

bool PrivateKeyring::resume() {
    return m_keyring.state() == QProcess::Running &&
           ::kill(pid_t(m_keyring.processId()), SIGCONT) == 0;
}

bool PrivateKeyring::lock() {
    const QString name = QStringLiteral("tst-keyring-lock");
    bool locked = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = bus.call(call, QDBus::Block, kStopMs);
        // Any reply message gives true; an error, or no answer within kStopMs, gives false. A
        // keyring that is paused therefore makes this wait for the full limit.
        locked = reply.type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(name);
    return locked;
}

void PrivateKeyring::stop() {
    // The keyring goes first, while its bus is still there, and the address is cleared last
    // because `start` takes an empty one to mean that no bus runs.
    endProcess(m_keyring);
    endProcess(m_bus);
    m_address.clear();
}

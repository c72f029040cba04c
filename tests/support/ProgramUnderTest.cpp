#include "ProgramUnderTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace {
QByteArray commandLine(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool isChromium(const QString& pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid))
        .symLinkTarget()
        .contains(QLatin1String("chromium"));
}

QList<qint64> processesWhoseCommandLineHas(const QByteArray& needle,
                                           const QByteArray& alsoNeeded = {},
                                           bool chromiumOnly = false) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        const QByteArray cmd = commandLine(entry);
        if (cmd.contains(needle) && (alsoNeeded.isEmpty() || cmd.contains(alsoNeeded)) &&
            (!chromiumOnly || isChromium(entry)))
            found.append(pid);
    }
    return found;
}
}  // namespace

ProgramUnderTest::ProgramUnderTest(const QString& binary, Placement placement) {
    m_folder = placement == Placement::RunInPlace ? QFileInfo(binary).absolutePath()
                                                  : m_root.path() + QStringLiteral("/program");
    QDir().mkpath(folder());
    QDir().mkpath(tempFolder());
    QDir().mkpath(m_root.path() + QStringLiteral("/data"));
    QDir().mkpath(m_root.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(m_root.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (placement == Placement::CopyIntoFreshFolder) {
        QFile::copy(binary, folder() + QStringLiteral("/tavlo-monitor"));
        const QString keeper = findBuilt(QStringLiteral("tavlo-browser-keeper"));
        if (!keeper.isEmpty())
            QFile::copy(keeper, folder() + QStringLiteral("/tavlo-browser-keeper"));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempFolder());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_root.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root.path() + QStringLiteral("/state"));
    // Nothing of the program or its browsers may land in the user's own home.
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    environment.insert(QStringLiteral("HOME"), m_root.path() + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       m_root.path() + QStringLiteral("/runtime"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(folder() + QStringLiteral("/tavlo-monitor"));
    m_process.setWorkingDirectory(m_root.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // A failed test must not leave a browser of ours running, nor its folders.
    for (int round = 0; round < 50 && !browserProcesses().isEmpty(); ++round) {
        for (qint64 pid : browserProcesses())
            ::kill(pid_t(pid), SIGKILL);
        QThread::msleep(100);
    }
    m_root.remove();
}

void ProgramUnderTest::writeSettings(const QByteArray& content) const {
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

void ProgramUnderTest::setVariable(const QString& name, const QString& value) {
    QProcessEnvironment environment = m_process.processEnvironment();
    if (value.isNull())
        environment.remove(name);
    else
        environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

bool ProgramUnderTest::start() {
    m_process.start();
    return m_process.waitForStarted(10000);
}

int ProgramUnderTest::runAlongside(const QStringList& arguments, int timeoutMs,
                                   QByteArray* output) {
    QProcess other;
    other.setProcessEnvironment(m_process.processEnvironment());
    other.setWorkingDirectory(m_process.workingDirectory());
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(m_process.program(), arguments);
    const bool ended = other.waitForStarted(10000) && other.waitForFinished(timeoutMs);
    if (!ended) {
        other.kill();
        other.waitForFinished(5000);
    }
    if (output)
        *output = other.readAll();
    return ended && other.exitStatus() == QProcess::NormalExit ? other.exitCode() : -1;
}

QByteArray ProgramUnderTest::output() {
    m_process.waitForReadyRead(0);
    const QByteArray fresh = m_process.readAll();
    m_printed += fresh;
    return fresh;
}

QByteArray ProgramUnderTest::everythingPrinted() {
    output();
    return m_printed;
}

bool ProgramUnderTest::waitForExit(int timeoutMs) {
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

QList<qint64> ProgramUnderTest::browserProcesses() const {
    return processesWhoseCommandLineHas(tempFolder().toLocal8Bit());
}

QList<qint64> ProgramUnderTest::hiddenBrowserProcesses() const {
    return processesWhoseCommandLineHas(tempFolder().toLocal8Bit(), QByteArrayLiteral("headless"),
                                        true);
}

QStringList ProgramUnderTest::leftovers() const {
    return QDir(tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString ProgramUnderTest::findBuilt(const QString& fileName) {
    const QString root = qEnvironmentVariable("TAVLO_TEST_BINARY_DIR");
    if (root.isEmpty())
        return {};
    QDirIterator it(root, {fileName}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/CMakeFiles/")))
            return path;
    }
    return {};
}

#include "settings/ProgramFolder.h"
#include "settings/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/PrivateFolder.h"

namespace {
QString& overriddenFolder() {
    static QString folder;
    return folder;
}

std::function<bool(const QString&)>& writableCheck() {
    static std::function<bool(const QString&)> check;
    return check;
}

// /usr holds what the system installed, read-only in spirit even where root can write it: a
// package manager owns it and removes its files on purge, so nothing a user does may land there.
bool insideSystemFiles(const QString& folder) {
    const QString cleaned = QDir::cleanPath(folder);
    return cleaned == QLatin1String("/usr") || cleaned.startsWith(QLatin1String("/usr/"));
}

bool isTheUsersToWrite(const QString& folder) {
    if (writableCheck())
        return writableCheck()(folder);
    if (insideSystemFiles(folder))
        return false;
    // Write permission alone would let root keep its files in any installed program's folder,
    // and a user in one that a group shares; only a folder of the user's own is the user's.
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0 || status.st_uid != ::geteuid())
        return false;
    return ::access(encoded.constData(), W_OK | X_OK) == 0;
}

}  // namespace

namespace ProgramFolder {

QString path() {
    if (!overriddenFolder().isEmpty())
        return overriddenFolder();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // The command line is read before the application exists; the kernel knows the program.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
        .absolutePath();
}

void setPathForTesting(const QString& folder) {
    QString cleaned = folder;
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    overriddenFolder() = cleaned;
}

bool filesBesideProgram() {
    return isTheUsersToWrite(path());
}

QString userFilesFolder() {
    return UserFolders::programFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString filesFolder() {
    if (filesBesideProgram())
        return path();
    // Without a home the files stay where they always were: their writes fail, as they would.
    const QString user = userFilesFolder();
    return user.isEmpty() ? path() : user;
}

bool prepareFilesFolder() {
    if (filesBesideProgram())
        return true;
    const QString folder = userFilesFolder();
    return !folder.isEmpty() && PrivateFolder::ensure(folder);
}

QString adoptSettingsBesideProgram() {
    if (filesBesideProgram())
        return {};
    const QString beside = path() + QStringLiteral("/settings.ini");
    const QString user = userFilesFolder();
    if (user.isEmpty() || !QFileInfo(beside).isReadable())
        return {};
    const QString target = user + QStringLiteral("/settings.ini");
    if (QFileInfo::exists(target) || !PrivateFolder::ensure(user))
        return {};
    QFile source(beside);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = source.readAll();
    // Owner-only from its first byte: it holds the sealed password.
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {};
    if (copy.write(content) != content.size() || !copy.flush()) {
        copy.close();
        copy.remove();
        return {};
    }
    return beside;
}

void setWritableCheckForTesting(std::function<bool(const QString& folder)> check) {
    writableCheck() = std::move(check);
}

}  // namespace ProgramFolder

namespace basMain {
QString SnapshotFilePath() {
    return ProgramFolder::filesFolder() + QStringLiteral("/tavlo_top.txt");
}

QString SettingsFilePath() {
    const QString folder = ProgramFolder::filesFolder();
    const QString file = folder + QStringLiteral("/settings.ini");
    const QString program = ProgramFolder::path();
    if (folder != program && !insideSystemFiles(program) && !QFileInfo::exists(file)) {
        const QString beside = program + QStringLiteral("/settings.ini");
        if (QFileInfo(beside).isReadable())
            return beside;
    }
    return file;
}
}  // namespace basMain

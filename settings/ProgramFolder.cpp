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

void setWritableCheckForTesting(std::function<bool(const QString& folder)> check) {
    writableCheck() = std::move(check);
}

}  // namespace ProgramFolder

namespace basMain {
QString SettingsFilePath() {
    return ProgramFolder::filesFolder() + QStringLiteral("/settings.ini");
}
}  // namespace basMain

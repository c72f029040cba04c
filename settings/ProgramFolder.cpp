#include "settings/ProgramFolder.h"
#include "settings/UserFolders.h"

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

bool canCreateFilesIn(const QString& folder) {
    if (writableCheck())
        return writableCheck()(folder);
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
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
    return canCreateFilesIn(path());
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

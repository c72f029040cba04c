#include "settings/UserFolders.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace UserFolders {

namespace {
QString homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}
}  // namespace

QString programFolder(const char* variable, const QString& underHome) {
    // A relative base folder is to be ignored, as if it were not set.
    const QString base = QFile::decodeName(qgetenv(variable));
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return QDir::cleanPath(base + QStringLiteral("/TavloMonitor"));
    const QString home = homeFolder();
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home + QLatin1Char('/') + underHome + QStringLiteral("/TavloMonitor"));
}

}  // namespace UserFolders

#include "settings/ProgramFolder.h"

#include <QCoreApplication>

namespace {
QString& overriddenFolder() {
    static QString folder;
    return folder;
}
}  // namespace

namespace ProgramFolder {

QString path() {
    if (!overriddenFolder().isEmpty())
        return overriddenFolder();
    return QCoreApplication::applicationDirPath();
}

void setPathForTesting(const QString& folder) {
    QString cleaned = folder;
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    overriddenFolder() = cleaned;
}

}  // namespace ProgramFolder

namespace basMain {
QString SettingsFilePath() {
    return ProgramFolder::path() + QStringLiteral("/settings.ini");
}
}  // namespace basMain

#pragma once
#include <QString>

// The folder that holds the program's executable, without a trailing separator. The settings
// file and the snapshot live there.
namespace ProgramFolder {
QString path();
// Tests point the program at a temporary folder instead of the one beside the test binary.
void setPathForTesting(const QString& folder);
}  // namespace ProgramFolder

namespace basMain {
// The settings file's full path, built anew at every call.
QString SettingsFilePath();
}  // namespace basMain

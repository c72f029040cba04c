#pragma once
#include <QString>

namespace UserFolders {

// The program's own folder in one of the user's base folders: `$<variable>/TavloMonitor` when the
// variable holds an absolute path, else `<home>/<underHome>/TavloMonitor`, home being $HOME or
// else the account's home. Empty when there is no home either. Read anew at every call.
QString programFolder(const char* variable, const QString& underHome);

}  // namespace UserFolders

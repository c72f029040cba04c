#include "settings/PasswordKey.h"

#include "settings/UserFolders.h"

namespace PasswordKey {

QString defaultFolder() {
    return UserFolders::programFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

}  // namespace PasswordKey

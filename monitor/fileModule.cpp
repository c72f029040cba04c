#include "monitor/fileModule.h"

#include <QFileInfo>

namespace fileModule {

bool FileExistsAt(const QString& strFilePath) {
    if (strFilePath.isEmpty()) {
        return false;
    }
    // A fresh QFileInfo each time: another program may have changed the file since the last call.
    return QFileInfo(strFilePath).isFile();
}

}  // namespace fileModule

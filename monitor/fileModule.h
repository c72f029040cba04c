#pragma once
#include <QString>

namespace fileModule {
// true when a regular file (or a link to one) exists at the path; a folder is not a file.
bool FileExistsAt(const QString& strFilePath);
}  // namespace fileModule

#include "monitor/textfileManager.h"

#include "monitor/fileModule.h"
#include "settings/settings.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {
const QString kFileNotFound = QStringLiteral("ファイルが見つかりません。");
}  // namespace

QString textfileManager::ReadText(const QString& strFilePath) {
    if (!fileModule::FileExistsAt(strFilePath)) {
        setMessage(kFileNotFound);
        return QString();
    }
    try {
        QFile file(strFilePath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
            return QString();
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return QString();
        }
        return QString::fromLocal8Bit(bytes);
    } catch (const std::exception&) {
        // A file too large to hold in memory reads as unreadable.
        return QString();
    }
}

bool textfileManager::WriteText(const QString& strFilePath, const QString& strValue) {
    if (!fileModule::FileExistsAt(strFilePath)) {
        setMessage(kFileNotFound);
        return false;
    }
    if (strValue.isEmpty()) {
        return true;
    }
    try {
        QByteArray bytes = strValue.toLocal8Bit();
        bytes.append("\r\n");
        // ExistingOnly: a file removed since the test above must not come back by appending.
        QFile file(strFilePath);
        if (!file.open(QIODevice::Append | QIODevice::ExistingOnly)) {
            return false;
        }
        if (file.write(bytes) != bytes.size()) {
            return false;
        }
        // A full disk may show itself only when the buffer goes out.
        return file.flush();
    } catch (const std::exception&) {
        return false;
    }
}

bool textfileManager::ClearText(const QString& strFilePath) {
    if (!fileModule::FileExistsAt(strFilePath)) {
        setMessage(kFileNotFound);
        return false;
    }
    QFile file(strFilePath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly);
}

bool textfileManager::CreateText(const QString& strFilePath) {
    if (fileModule::FileExistsAt(strFilePath)) {
        return true;
    }
    // The file will hold members-only page text: nobody but its owner may read it.
    QFile file(strFilePath);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool textfileManager::TryReadText(const QString& strFilePath, QString& strText) {
    if (!fileModule::FileExistsAt(strFilePath)) {
        setMessage(kFileNotFound);
        return false;
    }
    try {
        QFile file(strFilePath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
            return false;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return false;
        }
        strText = QString::fromLocal8Bit(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool textfileManager::ReplaceText(const QString& strFilePath, const QString& strValue) {
    if (strFilePath.isEmpty() || QFileInfo(strFilePath).isDir()) {
        return false;
    }
    QByteArray bytes;
    try {
        bytes = strValue.toLocal8Bit();
        bytes.append("\r\n");
    } catch (const std::exception&) {
        return false;
    }
    // A snapshot that a crash takes back to the one before only costs a notice: the folder is
    // not synced, so the minute's check does not wait on it.
    return PosixFile::replaceWhole(strFilePath, bytes, std::nullopt, false);
}

#include "monitor/textfileManager.h"

#include "settings/settings.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {
// From this size on, a snapshot is read on a worker thread: reading and converting it would
// otherwise hold the user-interface thread for more than a frame.
constexpr qint64 kAsideBytes = qint64{512} * 1024;

// The whole file, or nothing when it cannot be opened or read. Touches nothing but the file.
std::optional<QString> readWhole(const QString& path) {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
            return std::nullopt;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return QString::fromLocal8Bit(bytes);
    } catch (const std::exception&) {
        // A file too large to hold in memory reads as unreadable.
        return std::nullopt;
    }
}

// The text and CR LF in place of the file's content. Touches nothing but the file.
bool replaceWhole(const QString& path, const QString& value) {
    QByteArray bytes;
    try {
        bytes = value.toLocal8Bit();
        bytes.append("\r\n");
    } catch (const std::exception&) {
        return false;
    }
    // A snapshot that a crash takes back to the one before only costs a notice: the folder is
    // not synced, so the minute's check does not wait on it.
    return PosixFile::replaceWhole(path, bytes, std::nullopt, false);
}

bool replaceable(const QString& path) {
    return !path.isEmpty() && !QFileInfo(path).isDir();
}
}  // namespace

Task<std::optional<QString>> textfileManager::TryReadTextAsync(QString strFilePath) {
    const QFileInfo file(strFilePath);
    if (strFilePath.isEmpty() || !file.isFile()) {
        co_return std::nullopt;
    }
    if (file.size() < kAsideBytes) {
        co_return readWhole(strFilePath);
    }
    Aside<std::optional<QString>> reading([strFilePath] { return readWhole(strFilePath); });
    co_return co_await reading;
}

Task<bool> textfileManager::ReplaceTextAsync(QString strFilePath, QString strValue) {
    if (!replaceable(strFilePath)) {
        co_return false;
    }
    // A large old file costs as much as a large text: its pages go when the new one is renamed
    // over it. A character takes one to three bytes in the file.
    if (strValue.size() < kAsideBytes / 2 && QFileInfo(strFilePath).size() < kAsideBytes) {
        co_return replaceWhole(strFilePath, strValue);
    }
    Aside<bool> writing([strFilePath, strValue] { return replaceWhole(strFilePath, strValue); });
    co_return co_await writing;
}

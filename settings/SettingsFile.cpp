#include "settings/SettingsFile.h"

#include <utility>

#include "settings/inifileModule.h"

namespace {

// Section and key names match without regard to case, so a file edited by hand to `[URL]` or
// `FAVORITE` still reads; what the program writes is spelt as here.
const QString kMailSection = QStringLiteral("mail");
const QString kMailAddressKey = QStringLiteral("address");
const QString kPasswordKey = QStringLiteral("pwd");
const QString kUrlSection = QStringLiteral("url");
const QString kFavoriteKey = QStringLiteral("favorite");
const QString kRangeSection = QStringLiteral("range");
const QString kStartKey = QStringLiteral("start");
const QString kEndKey = QStringLiteral("end");

}  // namespace

SettingsFile::SettingsFile(QString filePath) : m_filePath(std::move(filePath)) {}

SettingsFile::Credentials SettingsFile::loadCredentials() const {
    Credentials credentials;
    credentials.mailAddress =
        inifileModule::GetIniString(kMailAddressKey, kMailSection, QString(), m_filePath);
    credentials.password =
        inifileModule::GetIniPassword(kPasswordKey, kMailSection, QString(), m_filePath);
    return credentials;
}

bool SettingsFile::saveCredentials(const Credentials& credentials) const {
    // Two writes, each of which replaces the file whole: a failure of either leaves the file with
    // the pair it had, never a new address with the old password.
    const QString addressBefore =
        inifileModule::GetIniString(kMailAddressKey, kMailSection, QString(), m_filePath);
    if (!inifileModule::WriteIniString(credentials.mailAddress, kMailAddressKey, kMailSection,
                                       m_filePath))
        return false;
    if (inifileModule::WriteIniPassword(credentials.password, kPasswordKey, kMailSection,
                                        m_filePath))
        return true;
    inifileModule::WriteIniString(addressBefore, kMailAddressKey, kMailSection, m_filePath);
    return false;
}

QString SettingsFile::loadFavoriteURL() const {
    return inifileModule::GetIniString(kFavoriteKey, kUrlSection, QString(), m_filePath);
}

bool SettingsFile::saveFavoriteURL(const QString& url) const {
    return inifileModule::WriteIniString(url, kFavoriteKey, kUrlSection, m_filePath);
}

SettingsFile::ReadRange SettingsFile::loadReadRange() const {
    ReadRange range;
    range.start = inifileModule::GetIniString(kStartKey, kRangeSection, QString(), m_filePath);
    range.end = inifileModule::GetIniString(kEndKey, kRangeSection, QString(), m_filePath);
    return range;
}

bool SettingsFile::saveReadRange(const ReadRange& range) const {
    const bool start =
        inifileModule::WriteIniString(range.start, kStartKey, kRangeSection, m_filePath);
    const bool end = inifileModule::WriteIniString(range.end, kEndKey, kRangeSection, m_filePath);
    return start && end;
}

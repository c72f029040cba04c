#pragma once
#include <QString>

namespace basMain {

// The five settings held in memory for the life of the process; empty means "not set".
// The accessors never touch the settings file: whoever sets a member writes it right after.
class CurrentSettingsRecord {
  public:
    QString MailAddress() const { return m_mailAddress; }
    void setMailAddress(const QString& value) { m_mailAddress = value; }
    QString Password() const { return m_password; }
    void setPassword(const QString& value) { m_password = value; }
    QString FavoriteURL() const { return m_favoriteUrl; }
    void setFavoriteURL(const QString& value) { m_favoriteUrl = value; }
    QString StartRange() const { return m_startRange; }
    void setStartRange(const QString& value) { m_startRange = value; }
    QString EndRange() const { return m_endRange; }
    void setEndRange(const QString& value) { m_endRange = value; }

  private:
    QString m_mailAddress;
    QString m_password;
    QString m_favoriteUrl;
    QString m_startRange;
    QString m_endRange;
};

extern CurrentSettingsRecord CurrentSettings;

}  // namespace basMain

#pragma once
#include <QString>

// The entries the program keeps in the settings file, each section and key named in one place:
// the login (`mail`: `address`, and `pwd` in protected form), the favourite page (`url`:
// `favorite`) and the read range (`range`: `start`, `end`). Every read and write goes through
// inifileModule; a missing entry reads as empty.
class SettingsFile {
  public:
    struct Credentials {
        QString mailAddress;
        QString password;
    };
    struct ReadRange {
        QString start;
        QString end;
    };

    explicit SettingsFile(QString filePath);

    Credentials loadCredentials() const;
    // The mail address first, then the password. False when either write failed; the file then
    // keeps the pair it had.
    bool saveCredentials(const Credentials& credentials) const;

    QString loadFavoriteURL() const;
    bool saveFavoriteURL(const QString& url) const;

    ReadRange loadReadRange() const;
    // The start first, then the end, each whatever became of the other; empty values included.
    // False when either write failed.
    bool saveReadRange(const ReadRange& range) const;

  private:
    QString m_filePath;
};

#pragma once
#include <QFile>
#include <QTemporaryDir>

#include "settings/inifileModule.h"
#include "settings/settings.h"

// A fresh program folder for one test: empty settings in memory, no settings file yet. Puts
// both back as they were when it ends.
class SettingsFolder {
  public:
    SettingsFolder() : m_saved(basMain::CurrentSettings) {
        ProgramFolder::setPathForTesting(m_dir.path());
        basMain::CurrentSettings = basMain::CurrentSettingsRecord();
    }
    ~SettingsFolder() {
        basMain::CurrentSettings = m_saved;
        ProgramFolder::setPathForTesting(QString());
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString file() const { return basMain::SettingsFilePath(); }
    bool fileExists() const { return QFile::exists(file()); }
    QByteArray fileBytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The value as the program reads it back, or "<missing>" for an absent or empty entry.
    QString stored(const QString& section, const QString& key) const {
        return inifileModule::GetIniString(key, section, QStringLiteral("<missing>"), file());
    }

    // The value exactly as it stands in the file after "key=", or a null string when no line
    // holds the key (the program's own reads trim blanks, so they cannot show them).
    QString rawValue(const QByteArray& key) const {
        for (QByteArray line : fileBytes().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.startsWith(key + '='))
                return QString::fromUtf8(line.mid(key.size() + 1));
        }
        return QString();
    }

  private:
    QTemporaryDir m_dir;
    basMain::CurrentSettingsRecord m_saved;
};

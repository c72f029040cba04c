#pragma once
#include <QList>
#include <QString>

#include "dialogs/dialogs.h"

// Collects every message box shown while it lives, instead of showing it.
class MessageLog {
  public:
    struct Entry {
        QString text;
        MessageBoxes::Icon icon;
    };

    MessageLog() {
        MessageBoxes::setObserverForTesting([this](const QString& text, MessageBoxes::Icon icon) {
            m_entries.append({text, icon});
        });
    }
    ~MessageLog() { MessageBoxes::setObserverForTesting({}); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    const QList<Entry>& entries() const { return m_entries; }
    QStringList texts() const {
        QStringList result;
        for (const Entry& entry : m_entries)
            result.append(entry.text);
        return result;
    }

  private:
    QList<Entry> m_entries;
};

#pragma once
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

class PipeTransport;
class QJsonObject;

// The program a hidden browser runs (the headless shell, else Chromium), the same one for the
// floor and for the browser it is measured against; empty when there is none on PATH.
QString hiddenBrowserProgram();

// The least a reload can cost: Chromium started straight (no keeper), one page attached, and
// reload, load event, innerText over the same transport class the browser uses, read by a
// blocking loop of its own.
class BareFloor {
  public:
    BareFloor(const QString& program, const QStringList& extraFlags);
    ~BareFloor();

    // Time from the start to the first protocol answer, in ms.
    double startMilliseconds() const { return m_startMs; }
    pid_t pid() const { return m_pid; }

    void navigate(const QString& url);  // and wait for the load event
    // Logs in with fixed demonstration credentials, through the second form of the page.
    void login(const QString& loginPage, const QString& mailAddress, const QString& password);
    QString reloadAndReadText();

  private:
    int post(const QString& method, const QJsonObject& params, const QString& sessionId);
    // Reads the pipe until the answer to that request has come; its result.
    QJsonObject wait(int id);
    QJsonObject call(const QString& method, const QJsonObject& params, const QString& sessionId);
    // Reads and notes one message; false when none came within the time.
    bool readOne(int milliseconds, int id, QJsonObject* answer);
    void waitForLoad(int id);

    pid_t m_pid = -1;
    QString m_profile;
    QString m_sessionId;
    std::unique_ptr<PipeTransport> m_pipe;
    int m_nextId = 1;
    bool m_loaded = false;
    double m_startMs = 0;
};

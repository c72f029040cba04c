#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

#include "async/Async.h"
#include "site/SiteAccess.h"

class HiddenBrowser;

// Whether monitoring works: what the last check or login met, since when, and when a check last
// worked. The tray shows it; after five minutes in a row of not working it says so once, and
// once more when monitoring resumes.
class MonitorState : public QObject {
    Q_OBJECT
  public:
    enum class Condition {
        Starting,         // no check or login has ended yet
        Working,          // logged in, the page read
        Unreachable,      // no connection to the service
        ErrorAnswer,      // the service answered with an error status
        NoAnswer,         // the service did not answer in time
        Refused,          // the service refused the credentials
        NoBrowser,        // no browser could be started
        NotReadable,      // the page came, but its own script kept it from being read
        BrowserLost,      // the hidden browser was lost during a login; the next check starts one
        Elsewhere,        // the members' page sent the browser to another page of the service
        NoLoginForm,      // the login page has no login form (after its script had its time)
        LoginIncomplete,  // the answer to the login form is not a members' page
    };

    // The clock is for tests; by default the current time.
    explicit MonitorState(std::function<QDateTime()> clock = {}, QObject* parent = nullptr);

    // What a check or a login found; `detail` is said with it (an HTTP status, an address).
    void report(Condition condition, const QString& detail = QString());
    // The same, also written to the log as "<what>: <condition> (<detail>)".
    void reportAndLog(const QString& what, Condition condition, const QString& detail = QString());
    // The detail said of an error answer: its HTTP status; nothing without one.
    static QString statusDetail(int status) {
        return status > 0 ? QStringLiteral("HTTP %1").arg(status) : QString();
    }
    // What a login found, logged as `what`, with an error answer's HTTP status as its detail.
    Condition reportLogin(const QString& what, basMain::LoginResult result, int failedStatus);

    Condition condition() const { return m_condition; }
    bool working() const { return m_condition == Condition::Working; }
    QDateTime since() const { return m_since; }
    QString detail() const { return m_detail; }
    QDateTime lastGood() const { return m_lastGood; }
    // What a login's outcome means for monitoring; a login that failed for want of a usable
    // login page counts with the refused ones, as the user must look at the settings.
    static Condition fromLogin(basMain::LoginResult result);
    // The condition in a few words of Japanese, for the tip and the log.
    static QString describe(Condition condition);
    // The tip's second line: the condition and the time of the last check that worked.
    QString tipLine() const;

    static constexpr qint64 kOutageAnnouncedAfterSeconds = qint64{5} * 60;

    // The state's clock: the current time, or the test's.
    QDateTime now() const;

  signals:
    void changed();
    // A tray message: monitoring has not worked for five minutes (said once), or it works again.
    void announce(const QString& title, const QString& text, bool problem);

  private:
    std::function<QDateTime()> m_clock;
    Condition m_condition = Condition::Starting;
    QString m_detail;
    QDateTime m_since;
    QDateTime m_lastGood;
    QDateTime m_failingSince;  // the first of the reports in a row that did not work
    bool m_outageAnnounced = false;
};

// Whether a login that did not work is said in its warning box: never, always, or only when it
// is news (the condition it brings differs from the one before), so that an outage is said once.
enum class LoginBox { Never, Always, WhenNews };
// The one way a login's outcome is told: the hidden browser's last login goes to the state and
// the log (as `what`), and a failure to its warning, through `messages`, as `box` says. true when
// a warning was shown.
Task<bool> ReportLogin(MonitorState& state, const HiddenBrowser& hidden, MessageHost& messages,
                       QString what, LoginBox box);

#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A Retry-After header's value as seconds from `now`: a number of seconds, or an HTTP date; 0 for
// none, for one in the past, and for anything else.
int RetryAfterSeconds(const QString& value, const QDateTime& now);

// One load of a page's main frame, followed through the browser's own events (the frame's
// navigation, its document's request and data, DOM content loaded, the frame stopping) instead of
// asking "busy?" on a timer: its end is known the moment the browser says so. It knows no
// protocol connection and no clock of its own: the browser feeds it the events and the time, and
// reads what the load has come to and when the watcher wants to look again.
class LoadWatcher {
  public:
    // The bounds of a load, in milliseconds.
    struct Bounds {
        // Until the service begins to answer (the main document's response, or a commit).
        int answer = 60000;
        // Once it has begun: the longest stretch without any data of the main document before
        // its DOM content has loaded. A page that keeps arriving is waited for.
        int silence = 15000;
        // From the start to DOM content loaded, however steadily the document arrives.
        int total = 180000;
        // From DOM content loaded to the end of the load: what is still loading then (an image,
        // a frame or a script on a host that never answers) cannot change the page's text.
        int restOfLoad = 5000;
        // After a user's action that started no navigation: how long the page's own requests
        // must have been quiet before the action counts as done.
        int quiet = 500;
        // A visible window's load is the user's to wait for: it is never stopped for silence or
        // for the rest of its load, only when it has not answered at all.
        bool stopsLingering = true;
    };

    // What the load has come to.
    enum class Outcome {
        Loading,
        Loaded,              // the frame stopped loading, or the rest of the load was stopped
        SameDocument,        // a jump within the page: nothing was loaded
        NoNavigation,        // the user's action started none, and its requests have been answered
        Failed,              // no connection, an error page, a crash
        NoAnswer,            // the service did not begin to answer within the bound
        DocumentIncomplete,  // the document stopped arriving, or took too long, before it was whole
    };
    // A load begun by an address or a reload, or by a user's action (a click, a submit) that may
    // or may not navigate.
    enum class Kind { Navigation, Action };

    LoadWatcher() = default;
    void setBounds(const Bounds& bounds) { m_bounds = bounds; }
    const Bounds& bounds() const { return m_bounds; }
    // The main frame's id: only its events and its document's request count.
    void setMainFrame(const QString& frameId) { m_mainFrame = frameId; }

    void begin(Kind kind, qint64 now);
    // The action's own script has returned: from now on, quiet means it is done.
    void actionDone(qint64 now);
    // Page.navigate's answer: the network refused the address, or it was a jump within the page.
    void navigateFailed();
    void navigateWithinDocument();
    // A protocol event of the page's session, as it came.
    void event(const QString& method, const QJsonObject& params, qint64 now);
    // The browser has stopped the load; it has ended.
    void stopped();
    // Applies the bounds as of `now`: the load may end as NoAnswer, DocumentIncomplete or, once
    // the rest of it has had its time, Loaded. True when the load must be stopped in the browser.
    bool reachTime(qint64 now);

    bool busy() const { return m_outcome == Outcome::Loading; }
    Outcome outcome() const { return m_outcome; }
    // Whether the last load's main document answered with an error status, and which one; 0 when
    // none came (or the status is not known from the events).
    int errorStatus() const { return m_status >= 400 ? m_status : 0; }
    bool statusKnown() const { return m_status > 0; }
    // The main document's Retry-After header as it came; empty without one.
    const QString& retryAfter() const { return m_retryAfter; }
    // Ended by the rest-of-load bound rather than by the frame itself.
    bool restStopped() const { return m_restStopped; }
    // Whether a document (its loader id) is one of the loads before this one.
    bool earlier(const QString& loaderId) const {
        return !loaderId.isEmpty() && m_earlier.contains(loaderId);
    }
    // When the load reaches its next bound, at which reachTime ends it; nothing once it has ended.
    std::optional<qint64> nextDeadline() const;

  private:
    bool mainFrame(const QJsonObject& params) const {
        return params.value(u"frameId"_qs).toString() == m_mainFrame;
    }
    void started(qint64 now);
    void ownDocument(const QString& loaderId) {
        if (!loaderId.isEmpty())
            m_document = loaderId;
    }
    void end(Outcome outcome) {
        if (m_outcome == Outcome::Loading)
            m_outcome = outcome;
    }

    Bounds m_bounds;
    QString m_mainFrame;
    Kind m_kind = Kind::Navigation;
    Outcome m_outcome = Outcome::Loaded;
    qint64 m_begun = 0;
    bool m_started = false;     // this load's navigation has begun in the main frame
    bool m_actionDone = false;  // for an action: its script has returned
    bool m_answered = false;    // the main document's response (or its commit) has come
    bool m_domReady = false;    // DOM content loaded
    bool m_errorPage = false;   // Chromium's own page for a load that failed
    qint64 m_lastData = 0;      // the main document's last sign of arriving
    qint64 m_domReadyAt = 0;
    qint64 m_lastActivity = 0;  // the action's requests' last sign
    QString m_mainRequest;      // the main document's request id
    QString m_document;         // this load's main document, as the events name it (loader id)
    // The documents of the loads before this one: what Chromium still says of them (an error page
    // it commits a moment after the failed request ended that load) is not this load's.
    QStringList m_earlier;
    bool m_inEarlierDocument = false;  // an earlier load's commit came; its stop is its own
    QSet<QString> m_pending;           // requests begun during an action, still unanswered
    int m_status = 0;
    QString m_retryAfter;
    bool m_restStopped = false;
};

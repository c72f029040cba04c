#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "async/Async.h"

class DevToolsConnection;

// The browser's one page as the protocol reaches it: its target, the session attached to it, and
// the calls made in it, from a call of the browser process to a function run on the page's
// document and its frames of the same origin. It knows nothing of loads, logins or what a page
// shows: the browser above it follows the loads (with the load watcher, fed by the session's
// events) and turns its failures into the browser's.
class PageSession {
  public:
    PageSession() = default;
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // The connection the session's calls go through; none once the browser has let it go.
    void setConnection(DevToolsConnection* connection) { m_connection = connection; }
    // Finds the page target (or opens one), attaches to it and enables the events of its page and
    // its network. `discoverTargets`: also hear of every other page that comes.
    Task<void> attach(bool discoverTargets);
    const QString& targetId() const { return m_targetId; }
    const QString& sessionId() const { return m_sessionId; }

    // A call in the page's session, answered by the browser process.
    Task<QJsonObject> call(QString method, QJsonObject params = {});
    // Sends a call in the session without waiting for its answer; its id.
    int post(const QString& method, const QJsonObject& params = {});
    // A call that runs on the page's renderer (Runtime.*): the page's own script can hold it up
    // while the browser is sound, which is told apart from a browser that stopped answering
    // (DevToolsError, TimedOut): the page's script is ended, and BrowserError(kPageNotReadable).
    // `longerBy`: what the call itself waits for (a promise the page keeps), added to that time.
    Task<QJsonObject> script(QString method, QJsonObject params, int longerBy = 0);
    // A read of the page (its text, its address, its status) that met the page between two
    // documents (its own navigation replaced the one the call was for) is made again on the next
    // one, for 5 s at most. `onRenderer` as for script; otherwise as for call.
    Task<QJsonObject> read(QString method, QJsonObject params, bool onRenderer);
    // Calls a function with those parameters and that body on the page's document (its `this`),
    // each argument only ever a value, and gives the value it returns; made again on the next
    // document as read is. The body finds `documents` (the document and those of its frames of
    // the same origin, at any depth) and `byId(id)` (the first element with that id among them).
    // Throws BrowserError (kBrowserCallFailed) when the function throws.
    Task<QJsonValue> callOnDocuments(QString parameters, QString body, QJsonArray arguments);

    // The same for a function that returns a promise, which the page may keep for up to
    // `waitMilliseconds` before it counts as busy, and made once: undefined when the page went on
    // to another document before the promise was kept.
    Task<QJsonValue> awaitOnDocuments(QString parameters, QString body, QJsonArray arguments,
                                      int waitMilliseconds);

    // How long a script on the page may take before the page counts as not readable (10 s).
    void setScriptTimeout(int milliseconds) { m_scriptTimeout = milliseconds; }

  private:
    // The same, once, on the document there now.
    Task<QJsonValue> callOnThisDocument(QString function, QJsonArray arguments,
                                        int waitMilliseconds = 0);

    DevToolsConnection* m_connection = nullptr;
    QString m_targetId;
    QString m_sessionId;
    int m_scriptTimeout = 10000;
};

#include "chromium/PageSession.h"

#include <utility>

#include "browser/Browser.h"
#include "chromium/DevToolsConnection.h"
#include "settings/settings.h"

namespace {

// How long the browser itself may take to answer when a page did not: it runs no page script.
constexpr int kBrowserProbeMilliseconds = 5000;

// A page that goes on to another document by itself (its script, after a login posted by fetch)
// can replace the document between a call's sending and its running; the next document is there
// a moment later. So can the page itself: a load that ends on Chromium's error page (a redirect
// loop, a refused connection) moves the page into another renderer, and until it has, the page
// answers as not active. Looked again at for 5 s at most.
constexpr int kBetweenDocumentsMilliseconds = 250;
constexpr int kBetweenDocumentsTimes = 20;

// What Chromium answers a call that met the page between two documents: the old document's
// context or objects are gone, or the page has no active document for a moment.
bool betweenDocuments(const DevToolsError& error) {
    const QString text = QString::fromUtf8(error.what());
    return error.kind() == DevToolsError::Kind::Protocol &&
           (text.contains(u"context"_qs, Qt::CaseInsensitive) ||
            text.contains(u"object with given id"_qs, Qt::CaseInsensitive) ||
            text.contains(u"not attached to an active page"_qs, Qt::CaseInsensitive) ||
            text.contains(u"target navigated or closed"_qs, Qt::CaseInsensitive));
}

// The page's documents a function reaches: its own and those of its frames of the same origin,
// at any depth. A frame of another origin cannot be reached from the page, and is never asked.
const QString kDocuments = QStringLiteral(R"(
  const documents = [this];
  for (let i = 0; i < documents.length; ++i) {
    for (const frame of documents[i].querySelectorAll('iframe, frame')) {
      try {
        if (frame.contentWindow.location.origin === this.location.origin && frame.contentDocument)
          documents.push(frame.contentDocument);
      } catch (e) {}
    }
  }
  const byId = (id) => {
    for (const doc of documents) {
      const element = doc.getElementById(id);
      if (element) return element;
    }
    return null;
  };)");

// Every argument goes to the page as a value of its own, never as part of the function's text.
QJsonArray asValues(const QJsonArray& arguments) {
    QJsonArray values;
    for (const QJsonValue each : arguments)
        values.append(QJsonObject{{u"value"_qs, each}});
    return values;
}

// A function with those parameters and that body, given the page's documents first; `async` for
// one that awaits (a promise the page keeps).
QString onDocuments(const QString& parameters, const QString& body, bool async) {
    return QStringLiteral("%1function (%2) {%3\n%4\n}")
        .arg(async ? u"async "_qs : QString(), parameters, kDocuments, body);
}

}  // namespace

Task<void> PageSession::attach(bool discoverTargets) {
    const QJsonObject answer = co_await m_connection->request(u"Target.getTargets"_qs);
    const QJsonArray targets = answer.value(u"targetInfos"_qs).toArray();
    for (const auto& target : targets) {
        const QJsonObject info = target.toObject();
        if (info.value(u"type"_qs).toString() == u"page"_qs) {
            m_targetId = info.value(u"targetId"_qs).toString();
            break;
        }
    }
    if (m_targetId.isEmpty()) {
        const QJsonObject blank{{u"url"_qs, u"about:blank"_qs}};
        const QJsonObject created =
            co_await m_connection->request(u"Target.createTarget"_qs, blank);
        m_targetId = created.value(u"targetId"_qs).toString();
    }
    const QJsonObject target{{u"targetId"_qs, m_targetId}, {u"flatten"_qs, true}};
    const QJsonObject attached =
        co_await m_connection->request(u"Target.attachToTarget"_qs, target);
    m_sessionId = attached.value(u"sessionId"_qs).toString();
    co_await call(u"Page.enable"_qs);
    // The network's events tell a load that still arrives from one that has stopped, and a
    // click whose page posts by script from one that navigates. Nothing of a request's body is
    // wanted (the login's would hold the password), nor kept for later reading.
    const QJsonObject network{{u"maxPostDataSize"_qs, 0},
                              {u"maxResourceBufferSize"_qs, 0},
                              {u"maxTotalBufferSize"_qs, 0}};
    co_await call(u"Network.enable"_qs, network);
    if (discoverTargets) {
        const QJsonObject discover{{u"discover"_qs, true}};
        co_await m_connection->request(u"Target.setDiscoverTargets"_qs, discover);
    }
}

Task<QJsonObject> PageSession::call(QString method, QJsonObject params) {
    co_return co_await m_connection->request(std::move(method), std::move(params), m_sessionId);
}

int PageSession::post(const QString& method, const QJsonObject& params) {
    return m_connection->post(method, params, m_sessionId);
}

Task<QJsonObject> PageSession::script(QString method, QJsonObject params, int longerBy) {
    if (auto answer = co_await m_connection->requestWithin(m_scriptTimeout + longerBy, method,
                                                           params, m_sessionId))
        co_return *answer;
    // The browser process runs no page script: when it answers, the renderer is held by the
    // page, and only the page is lost.
    if (!co_await m_connection->requestWithin(kBrowserProbeMilliseconds,
                                              u"Browser.getVersion"_qs)) {
        throw DevToolsError(DevToolsError::Kind::TimedOut, u"the browser did not answer"_qs);
    }
    // Ends the script that holds the renderer, so the next load finds it free again.
    m_connection->forget(post(u"Runtime.terminateExecution"_qs));
    EventLog::Write(u"browser: the page's own script kept it busy"_qs);
    throw BrowserError(kPageNotReadable, u"the page's script keeps it busy"_qs);
}

Task<QJsonObject> PageSession::read(QString method, QJsonObject params, bool onRenderer) {
    for (int attempt = 0;; ++attempt) {
        try {
            if (onRenderer)
                co_return co_await script(method, params);
            co_return co_await call(method, params);
        } catch (const DevToolsError& error) {
            if (attempt == kBetweenDocumentsTimes || !betweenDocuments(error))
                throw;
        }
        co_await Sleep(kBetweenDocumentsMilliseconds);
    }
}

Task<QJsonValue> PageSession::callOnDocuments(QString parameters, QString body,
                                              QJsonArray arguments) {
    const QString function = onDocuments(parameters, body, false);
    const QJsonArray values = asValues(arguments);
    for (int attempt = 0;; ++attempt) {
        try {
            co_return co_await callOnThisDocument(function, values);
        } catch (const DevToolsError& error) {
            if (attempt == kBetweenDocumentsTimes || !betweenDocuments(error))
                throw;
        }
        co_await Sleep(kBetweenDocumentsMilliseconds);
    }
}

Task<QJsonValue> PageSession::awaitOnDocuments(QString parameters, QString body,
                                               QJsonArray arguments, int waitMilliseconds) {
    const QString function = onDocuments(parameters, body, true);
    QJsonValue kept(QJsonValue::Undefined);
    try {
        kept = co_await callOnThisDocument(function, asValues(arguments), waitMilliseconds);
    } catch (const DevToolsError& error) {
        if (!betweenDocuments(error))
            throw;
    }
    co_return kept;
}

Task<QJsonValue> PageSession::callOnThisDocument(QString function, QJsonArray arguments,
                                                 int waitMilliseconds) {
    const QJsonObject documentExpression{{u"expression"_qs, u"document"_qs}};
    const QJsonObject found = co_await script(u"Runtime.evaluate"_qs, documentExpression);
    const QString document = found.value(u"result"_qs).toObject().value(u"objectId"_qs).toString();
    QJsonObject invocation{{u"objectId"_qs, document},
                           {u"functionDeclaration"_qs, function},
                           {u"arguments"_qs, arguments},
                           {u"returnByValue"_qs, true}};
    if (waitMilliseconds > 0)
        invocation.insert(u"awaitPromise"_qs, true);
    const QJsonObject answer =
        co_await script(u"Runtime.callFunctionOn"_qs, invocation, waitMilliseconds);
    if (answer.contains(u"exceptionDetails"_qs))
        throw BrowserError(kBrowserCallFailed, u"the page refused the operation"_qs);
    co_return answer.value(u"result"_qs).toObject().value(u"value"_qs);
}

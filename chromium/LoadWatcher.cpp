#include "chromium/LoadWatcher.h"

#include <algorithm>
#include <limits>

int RetryAfterSeconds(const QString& value, const QDateTime& now) {
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number)
        return int(std::clamp<qint64>(seconds, 0, std::numeric_limits<int>::max()));
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT" is RFC 2822's form, its zone named GMT.
    QString date = value;
    if (date.endsWith(u" GMT"_qs))
        date = date.chopped(3) + u"+0000"_qs;
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return 0;
    return int(std::clamp<qint64>(now.secsTo(at), 0, std::numeric_limits<int>::max()));
}

void LoadWatcher::begin(Kind kind, qint64 now) {
    m_kind = kind;
    m_outcome = Outcome::Loading;
    m_begun = now;
    m_started = false;
    m_actionDone = false;
    m_answered = false;
    m_domReady = false;
    m_errorPage = false;
    m_lastData = now;
    m_domReadyAt = 0;
    m_lastActivity = now;
    for (const QString& document : {m_document, m_mainRequest}) {
        if (!document.isEmpty() && !m_earlier.contains(document))
            m_earlier.prepend(document);
    }
    // A few are enough: Chromium's late word on a load comes within moments of its end.
    while (m_earlier.size() > 4)
        m_earlier.removeLast();
    m_document.clear();
    m_inEarlierDocument = false;
    m_mainRequest.clear();
    m_pending.clear();
    m_status = 0;
    m_retryAfter.clear();
    m_restStopped = false;
}

void LoadWatcher::actionDone(qint64 now) {
    m_actionDone = true;
    m_lastActivity = now;
}

void LoadWatcher::navigateFailed() {
    end(Outcome::Failed);
}

void LoadWatcher::navigateWithinDocument() {
    end(Outcome::SameDocument);
}

void LoadWatcher::stopped() {
    end(m_errorPage ? Outcome::Failed : Outcome::Loaded);
}

void LoadWatcher::started(qint64 now) {
    if (m_started)
        return;
    m_started = true;
    m_lastData = now;
}

void LoadWatcher::event(const QString& method, const QJsonObject& params, qint64 now) {
    if (!busy())
        return;
    const QString requestId = params.value(u"requestId"_qs).toString();
    // A navigation that replaces one still loading starts no second load, but it does start.
    if (method == u"Page.frameRequestedNavigation"_qs ||
        method == u"Page.frameStartedNavigating"_qs || method == u"Page.frameStartedLoading"_qs) {
        if (mainFrame(params) && !earlier(params.value(u"loaderId"_qs).toString())) {
            started(now);
            ownDocument(params.value(u"loaderId"_qs).toString());
        }
    } else if (method == u"Network.requestWillBeSent"_qs) {
        const bool document = params.value(u"type"_qs).toString() == u"Document"_qs &&
                              mainFrame(params) &&
                              params.value(u"loaderId"_qs).toString() == requestId;
        if (document && earlier(requestId)) {
            // An earlier load's document, redirected or retried: not this load's.
        } else if (document) {
            // A redirect keeps its request id: the chain is one document.
            m_mainRequest = requestId;
            ownDocument(requestId);
            started(now);
            m_lastData = now;
        } else if (m_kind == Kind::Action && !m_started) {
            m_pending.insert(requestId);
            m_lastActivity = now;
        }
    } else if (method == u"Network.responseReceived"_qs) {
        if (!requestId.isEmpty() && requestId == m_mainRequest) {
            m_answered = true;
            const QJsonObject response = params.value(u"response"_qs).toObject();
            m_status = response.value(u"status"_qs).toInt();
            // Header names come as the service wrote them.
            const QJsonObject headers = response.value(u"headers"_qs).toObject();
            for (auto header = headers.begin(); header != headers.end(); ++header) {
                if (header.key().compare(u"Retry-After"_qs, Qt::CaseInsensitive) == 0)
                    m_retryAfter = header.value().toString().trimmed();
            }
            m_lastData = now;
        } else if (m_pending.contains(requestId)) {
            m_lastActivity = now;
        }
    } else if (method == u"Network.dataReceived"_qs) {
        if (!requestId.isEmpty() && requestId == m_mainRequest)
            m_lastData = now;
        else if (m_pending.contains(requestId))
            m_lastActivity = now;
    } else if (method == u"Network.loadingFinished"_qs || method == u"Network.loadingFailed"_qs) {
        const bool failed = method == u"Network.loadingFailed"_qs;
        if (!requestId.isEmpty() && requestId == m_mainRequest) {
            m_lastData = now;
            // A request given up for a newer navigation, or stopped, is no failure of the page.
            if (failed && !params.value(u"canceled"_qs).toBool())
                end(Outcome::Failed);
        } else if (m_pending.remove(requestId)) {
            m_lastActivity = now;
        }
    } else if (method == u"Page.frameNavigated"_qs) {
        const QJsonObject frame = params.value(u"frame"_qs).toObject();
        const QString loaderId = frame.value(u"loaderId"_qs).toString();
        if (frame.value(u"id"_qs).toString() == m_mainFrame && earlier(loaderId)) {
            m_inEarlierDocument = true;
        } else if (frame.value(u"id"_qs).toString() == m_mainFrame) {
            m_inEarlierDocument = false;
            ownDocument(loaderId);
            // The commit is an answer too, also for a document that had no request of its own.
            started(now);
            m_answered = true;
            m_lastData = now;
            if (frame.contains(u"unreachableUrl"_qs))
                m_errorPage = true;  // Chromium's own error page
        }
    } else if (method == u"Page.domContentEventFired"_qs) {
        if (m_started && !m_domReady && !m_inEarlierDocument) {
            m_domReady = true;
            m_domReadyAt = now;
        }
    } else if (method == u"Page.frameStoppedLoading"_qs && m_inEarlierDocument) {
        if (mainFrame(params))
            m_inEarlierDocument = false;  // the earlier document's own stop
    } else if (method == u"Page.frameStoppedLoading"_qs) {
        // A stop of a load that was under way before this one began is not the end of this one:
        // this one's document has not answered yet.
        if (mainFrame(params) && m_started && (m_answered || m_mainRequest.isEmpty()))
            end(m_errorPage ? Outcome::Failed : Outcome::Loaded);
    } else if (method == u"Inspector.targetCrashed"_qs || method == u"Inspector.detached"_qs) {
        end(Outcome::Failed);
    }
}

bool LoadWatcher::reachTime(qint64 now) {
    // The bounds are reckoned in one place; here is only what the one reached comes to.
    const std::optional<qint64> deadline = nextDeadline();
    if (!deadline || now < *deadline)
        return false;
    if (m_kind == Kind::Action && !m_started) {
        if (m_actionDone && m_pending.isEmpty() && now - m_lastActivity >= m_bounds.quiet) {
            end(Outcome::NoNavigation);
            return false;
        }
        end(Outcome::NoAnswer);
        return true;
    }
    if (!m_answered) {
        end(Outcome::NoAnswer);
        return true;
    }
    if (!m_domReady) {
        end(Outcome::DocumentIncomplete);
        return true;
    }
    // A visible window goes on loading for the user; only the wait for it ends.
    m_restStopped = m_bounds.stopsLingering;
    end(Outcome::Loaded);
    return m_bounds.stopsLingering;
}

std::optional<qint64> LoadWatcher::nextDeadline() const {
    if (!busy())
        return std::nullopt;
    const qint64 answerBound = m_begun + m_bounds.answer;
    if (m_kind == Kind::Action && !m_started) {
        if (m_actionDone && m_pending.isEmpty())
            return std::min(answerBound, m_lastActivity + m_bounds.quiet);
        return answerBound;
    }
    if (!m_answered)
        return answerBound;
    if (!m_domReady) {
        const qint64 total = m_begun + m_bounds.total;
        return m_bounds.stopsLingering ? std::min(total, m_lastData + m_bounds.silence) : total;
    }
    return m_domReadyAt + m_bounds.restOfLoad;
}

/*
 * Answers browser calls from fields the test sets, suspending a flow only where a wait is held. An
 * operation that goes through enter is recorded first, then shown to the test's hook, and only
 * then may it throw. Navigate, Refresh and a submission share startLoad and loadEnds: the first
 * moves on to the next page text, the second waits and decides the ending. Held waits stand in one
 * shared list, oldest first, and the test resumes them one by one through releasePause or a
 * releaser taken earlier.
 */
#include "support/FakeBrowser.h"

void FakeBrowser::failAt(const QString& operation, int number, int onCall) {
    m_failure = Failure{operation, number, onCall};
}

void FakeBrowser::enter(const QString& operation, const QString& detail) {
    // Recording comes before the hook and the failure check, so a call that throws is still in the
    // record, and a hook that sets quit or terminated makes this same call fail.
    calls.append(detail.isEmpty() ? operation : operation + QLatin1Char(' ') + detail);
    if (onCall)
        onCall();
    failIfScripted(operation);
}

void FakeBrowser::failIfScripted(const QString& operation) {
    if (terminated) {
        throw BrowserError(kBrowserGone, QStringLiteral("the fake browser was terminated"));
    }
    if (quit) {
        throw BrowserError(kBrowserGone, QStringLiteral("the fake browser has been quit"));
    }
    // The countdown moves only on calls of the named operation: with onCall 2 the first leaves 1
    // and the second reaches 0 and throws. A lost browser throws earlier and uses up no turn.
    if (m_failure && m_failure->operation == operation && --m_failure->onCall == 0) {
        // Copied out because reset destroys the Failure. Clearing it makes the failure happen
        // once, so a retry of the operation gets through.
        const int number = m_failure->number;
        m_failure.reset();
        throw BrowserError(number, QStringLiteral("scripted failure in ") + operation);
    }
}

void FakeBrowser::startLoad() {
    ++loads;
    m_readsOfThisLoad = 0;
}

Task<PageLoad> FakeBrowser::loadEnds() {
    for (int wait = 0; wait < loadWaits; ++wait) {
        // Looked at again for each wait, so a load of 3 held waits needs three releases, and
        // clearing holdPauses lets the remaining ones pass.
        if (holdPauses)
            co_await Held(m_held);
    }
    // Checked after the waits, so a browser quit or terminated while the load was held throws here
    // instead of ending normally.
    failIfScripted(QStringLiteral("load"));
    PageLoad load;
    if (loadTimesOut) {
        load.ending = PageLoad::Ending::TimedOut;
    } else if (loadFails) {
        load.ending = PageLoad::Ending::Failed;
        load.status = failedStatus;
        load.retryAfter = failedStatus > 0 ? retryAfter : 0;
    }
    co_return load;
}

void FakeBrowser::setVisible(bool value) {
    enter(QStringLiteral("setVisible"));
    visible = value;
}

Task<PageLoad> FakeBrowser::Navigate(QString url) {
    enter(QStringLiteral("Navigate"), url);
    // The address changes before the load ends, so it stays changed even when the load fails or
    // times out.
    location = redirects.value(url, url);
    startLoad();
    const PageLoad load = co_await loadEnds();
    co_return load;
}

Task<PageLoad> FakeBrowser::Refresh() {
    enter(QStringLiteral("Refresh"));
    startLoad();
    const PageLoad load = co_await loadEnds();
    co_return load;
}

Task<QString> FakeBrowser::InnerText() {
    enter(QStringLiteral("InnerText"));
    if (pages.isEmpty() || loads == 0) {
        co_return QString();
    }
    // Counted from 0 for each load. With page text A and laterTexts B, C, the reads give A, B, C,
    // C: read 1 takes index 0, and qMin holds later reads at the last entry.
    const int read = m_readsOfThisLoad++;
    if (read > 0 && !laterTexts.isEmpty())
        co_return laterTexts.at(qMin(read, int(laterTexts.size())) - 1);
    // loads counts from 1: with two pages, load 1 shows index 0, and loads 2, 3 and later show
    // index 1.
    co_return pages.at(qMin(loads, pages.size()) - 1);
}

namespace {
QStringList texts(const QJsonValue& list) {
    QStringList all;
    for (const QJsonValue each : list.toArray())
        all.append(each.toString());
    return all;
}
}  // namespace

Task<QJsonValue> FakeBrowser::RunScript(PageScript script, QJsonArray arguments) {
    if (script.name == LoginForm::kFill.name) {
        // The value is left out of the record: it may be a password.
        enter(QStringLiteral("setValue"), arguments.at(0).toString());
        co_return QJsonValue(true);
    }
    if (script.name == LoginForm::kHasFields.name) {
        const QStringList ids = texts(arguments.at(0));
        enter(QStringLiteral("HasElement"), ids.join(QLatin1Char(' ')));
        // The page text of the current load, taken without counting as a read, so asking for
        // fields does not shift what InnerText gives next.
        const QString text =
            pages.isEmpty() || loads == 0 ? QString() : pages.at(qMin(loads, pages.size()) - 1);
        // An empty id list answers false, not vacuously true. Testing hasElement here also keeps
        // an unset function from being called in the loop.
        bool all = !ids.isEmpty() && hasElement;
        for (const QString& id : ids)
            all = all && hasElement(text, id);
        co_return QJsonValue(all);
    }
    enter(QStringLiteral("RunScript"), script.name);
    throw BrowserError(kBrowserCallFailed, QStringLiteral("the page refused the operation"));
}

Task<QString> FakeBrowser::LocationURL() {
    enter(QStringLiteral("LocationURL"));
    co_return location;
}

Task<PageLoad> FakeBrowser::RunAction(PageScript script, QJsonArray arguments) {
    if (script.name != LoginForm::kSubmit.name) {
        enter(QStringLiteral("RunAction"), script.name);
        throw BrowserError(kBrowserCallFailed, QStringLiteral("the page refused the operation"));
    }
    enter(QStringLiteral("Submit"), texts(arguments.at(0)).join(QLatin1Char(' ')));
    if (!afterSubmit.isEmpty())
        location = afterSubmit;
    startLoad();
    const PageLoad load = co_await loadEnds();
    co_return load;
}

Task<QList<PageLink>> FakeBrowser::LinksWithin(QStringList texts, QString address) {
    Q_UNUSED(address);
    // The check is made here because enter is bypassed; failures set with failAt therefore do not
    // reach this read.
    if (quit || terminated)
        throw BrowserError(kBrowserGone, QStringLiteral("the fake browser has gone"));
    // Noted before linksFail is looked at, so a refused read is listed too.
    linkReads.append(texts);
    if (linksFail)
        throw BrowserError(kBrowserCallFailed, QStringLiteral("the page refused the operation"));
    co_return links;
}

Task<QJsonArray> FakeBrowser::CookiesOfHost(QString address) {
    Q_UNUSED(address);
    // Not among the calls: a window's read of the session is no step of the hidden browser's
    // flows, whose calls the tests compare.
    if (quit || terminated)
        throw BrowserError(kBrowserGone, QStringLiteral("the fake browser has gone"));
    if (holdCookieReads)
        co_await Held(m_held);
    co_return cookies;
}

void FakeBrowser::Quit() {
    enter(QStringLiteral("Quit"));
    // Set after enter, so the first Quit succeeds, while a second one is recorded and then throws
    // kBrowserGone.
    quit = true;
}

Task<void> FakeBrowser::pause(int milliseconds) {
    enter(QStringLiteral("pause"), QString::number(milliseconds));
    if (holdPauses)
        co_await Held(m_held);
}

bool FakeBrowser::releasePause() {
    return pauseReleaser()();
}

std::function<bool()> FakeBrowser::pauseReleaser() const {
    // Captures the shared list, not this, which keeps the releaser usable after the browser is
    // destroyed.
    return [held = m_held] {
        if (held->empty())
            return false;
        Held* first = held->front();
        // Must be unlisted before resuming: the flow destroys its Held as it goes on, and a
        // destructor that still saw listed set would erase an iterator already removed. For the
        // same reason first is not touched after ResumeFlow.
        held->pop_front();
        first->listed = false;
        ResumeFlow(first->handle);
        return true;
    };
}

Task<void> FakeBrowser::whenStarted() {
    co_return;
}

void FakeBrowser::terminate() noexcept {
    // Appended directly instead of through enter, whose throw would end the process in a noexcept
    // function.
    calls.append(QStringLiteral("terminate"));
    terminated = true;
}

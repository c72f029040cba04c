#pragma once
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "async/Async.h"

#include <memory>
#include <stdexcept>
#include <utility>

// The number of the one failure that callers tell apart: the browser's process has gone, or it
// stopped answering and was ended.
inline constexpr int kBrowserGone = 462;

// Every browser operation reports a failure by throwing this, with a number.
class BrowserError : public std::runtime_error {
  public:
    BrowserError(int number, const QString& message)
        : std::runtime_error(message.toStdString()), m_number(number) {}
    int number() const { return m_number; }
    bool browserGone() const { return m_number == kBrowserGone; }

  private:
    int m_number;
};

// Failure numbers other than the lost browser.
inline constexpr int kBrowserNotFound = 429;     // no browser program could be started
inline constexpr int kElementNotFound = 424;     // the page lacks what an action needs
inline constexpr int kBrowserCallFailed = 1004;  // the page refused an operation
// The browser answers, but the page does not: its own script keeps it busy, or its document never
// came whole. Nothing of the page can be read; the browser itself is sound.
inline constexpr int kPageNotReadable = 1005;

// What a failure means to whoever asked, whatever its number: the one table from the numbers to
// what the login and the check do with them. A load that did not end in time is no failure but
// one of the ways a load ends (PageLoad).
enum class BrowserFailure {
    Gone,             // the browser's process has gone: a new one is needed
    PageNotReadable,  // the page's own script or its unfinished document; the browser is sound
    NoSuchElement,    // the page lacks what was asked for (a field, a form, a button)
    Refused,          // the browser or the page refused the call (a protocol error, a navigation)
};
inline BrowserFailure FailureOf(const BrowserError& error) {
    switch (error.number()) {
        case kBrowserGone:
            return BrowserFailure::Gone;
        case kPageNotReadable:
            return BrowserFailure::PageNotReadable;
        case kElementNotFound:
            return BrowserFailure::NoSuchElement;
        default:
            return BrowserFailure::Refused;
    }
}

// A link of a page: its text as the page shows it, and its address as the page resolves it. Both
// come from the page: they are only ever data.
struct PageLink {
    QString text;
    QString address;
};

// How a load of the page (an address, a reload, a user's action) ended.
struct PageLoad {
    enum class Ending {
        Loaded,    // the page is there: its text, address and elements may be read
        Failed,    // no connection, an error answer, an aborted load, a crash of the page
        TimedOut,  // the service did not begin to answer in time; the load was stopped, and the
                   // browser is sound
    };
    Ending ending = Ending::Loaded;
    // The HTTP status of a load that failed with an error answer; 0 when it failed without an
    // answer (no connection) or did not fail.
    int status = 0;
    // When the error answer asked for time (a Retry-After, in seconds or as a date): how many
    // seconds from the load's end; 0 when it asked for none.
    int retryAfter = 0;

    bool loaded() const { return ending == Ending::Loaded; }
    bool failed() const { return ending == Ending::Failed; }
    bool timedOut() const { return ending == Ending::TimedOut; }
};

// How a watch of the page's text ended (Browser::WatchText): after how many reads, and whether
// the last of them found the text changed, with the text it found.
struct WatchedText {
    int reads = 0;
    bool changed = false;
    QString text;
};

// A script of the page: the body of a function called on the page's document (its `this`), with
// the parameters named, each given one of the arguments it is run with. The body finds, besides
// them, `documents`: the page's document and those of its frames of the same origin, at any depth
// (a frame of another origin cannot be reached from the page, and is never asked); and
// `byId(id)`: the first element with that id among them, or null. `name` names it in the log,
// and for a browser that answers scripts by a model of its own.
struct PageScript {
    QString name;
    QStringList parameters;
    QString body;
};

// One scriptable browser. Create it with a BrowserFactory, then make it visible or keep it hidden.
// Every operation that asks the browser something is a task: its caller awaits the answer on the
// event loop, and the program goes on answering the user meanwhile. A load (Navigate, Refresh,
// RunAction) is one task from its start to its end, followed through the browser's own
// events: it ends with how the load ended (PageLoad) the moment the browser says so. Await
// whenStarted() before any of them.
class Browser {
  public:
    virtual ~Browser() = default;

    // true: an ordinary window the user can use and close; false: no window at all.
    // Called once, right after creation, before any other operation.
    virtual void setVisible(bool visible) = 0;
    // Loads the address; ends once the load has. A hidden browser counts a load as ended a few
    // seconds after its document's content has loaded, even when a resource of the page (an
    // image, a frame, a script on another host) never finishes; the rest of that load is then
    // stopped. A load that does not begin to answer within a minute is stopped (TimedOut); a
    // browser that does not answer the stop is ended and reported as gone (BrowserError,
    // kBrowserGone). A load begun meanwhile by another call replaces this one, whose task then
    // ends with it.
    virtual Task<PageLoad> Navigate(QString url) = 0;
    // Loads the current page again, within the same login, and ends as Navigate does. A page that
    // answered a form is loaded anew from its address: the form is never sent again.
    virtual Task<PageLoad> Refresh() = 0;
    // The visible text of the current page (Document.Body.InnerText), line breaks as CR LF.
    virtual Task<QString> InnerText() = 0;
    // Reads the visible text again every `intervalMilliseconds`, at most `reads` times, until it
    // is other than `text` (as InnerText gave it), and says after how many reads it ended and,
    // when it changed, the text that read found, as InnerText gives it. A browser that can have
    // the page read its own text crosses to the program only once the text has changed or the
    // reads are made; this one reads it as InnerText would.
    virtual Task<WatchedText> WatchText(QString text, int reads, int intervalMilliseconds) {
        WatchedText watched;
        while (watched.reads < reads) {
            ++watched.reads;
            co_await pause(intervalMilliseconds);
            QString again = co_await InnerText();
            if (again != text) {
                watched.changed = true;
                watched.text = std::move(again);
                break;
            }
        }
        co_return watched;
    }
    // The address of the current page as the browser records it; empty before the first load.
    virtual Task<QString> LocationURL() = 0;
    // Runs the script on the page and gives the value it returns (as JSON: numbers, texts, lists,
    // objects). The arguments are only ever data to the page, never part of the script's text.
    // Throws BrowserError (kBrowserCallFailed) when the script throws.
    virtual Task<QJsonValue> RunScript(PageScript script, QJsonArray arguments) = 0;
    // Runs the script as a user's action on the page (a click, a submission), so the page's own
    // handlers run, and ends, as Navigate does, with what follows: the load the page starts, or,
    // when it starts none (its script posts by itself), the page's requests once they are
    // answered. The script returns true once it has acted; any other value says why it could
    // not, and nothing was done: BrowserError (kElementNotFound) with that as its message.
    virtual Task<PageLoad> RunAction(PageScript script, QJsonArray arguments) = 0;
    // Every cookie the browser keeps for the host of that address, whatever its path: those the
    // host set for itself alone and those of a domain that takes the host in, as Chromium's
    // protocol describes them; none of another host, none for a browser that keeps none. Read
    // from the browser as a whole, not through its page, so it neither waits for nor disturbs a
    // load or a script of another flow. They never go into the log.
    virtual Task<QJsonArray> CookiesOfHost(QString address) {
        Q_UNUSED(address);
        co_return QJsonArray();
    }
    // Gives the browser those cookies (as CookiesOfHost describes them, with their path, flags
    // and expiry; a cookie of one host stays that host's alone) before its first load, so it
    // starts in the session they belong to; nothing for a browser that keeps none.
    virtual Task<void> SetCookies(QJsonArray cookies) {
        Q_UNUSED(cookies);
        co_return;
    }
    // The links of the current page, in its document and its frames of the same origin, that lead
    // over http or https to a page of the origin of `address` and whose text, without its white
    // space, stands within one of `texts` without theirs; in the page's order, at most
    // kMostLinks. None for a browser that reads no links.
    virtual Task<QList<PageLink>> LinksWithin(QStringList texts, QString address) {
        Q_UNUSED(texts);
        Q_UNUSED(address);
        co_return QList<PageLink>();
    }
    static constexpr int kMostLinks = 100;
    // Closes the browser; its process ends.
    virtual void Quit() = 0;
    // Waits for the given time without blocking the program; the browser goes on being served.
    virtual Task<void> pause(int milliseconds) = 0;
    // Waits until a browser that setVisible started can be used. Throws BrowserError
    // (kBrowserNotFound) when its start failed. The tasks above await it themselves.
    virtual Task<void> whenStarted() = 0;
    // Ends a hidden browser that no longer answers, without asking it; a visible window is only
    // let go of and stays with the user. Never fails; every later call fails as the lost browser,
    // and so does a load still awaited.
    virtual void terminate() noexcept = 0;
};

class BrowserFactory {
  public:
    virtual ~BrowserFactory() = default;
    // A new browser, not yet visible. Throws BrowserError(kBrowserNotFound) when none can be had.
    virtual std::unique_ptr<Browser> create() = 0;
};

#pragma once
#include "site/site.h"

#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>

// A browser that plays a script: the page text each load shows, how long it stays busy, whether
// the load fails, and a failure thrown at a chosen call. It records what was asked of it.
class FakeBrowser : public Browser {
  public:
    // The page texts, one per load (Navigate, Refresh, a submission), in order; the last one stays.
    QStringList pages;
    // A page that builds itself: the texts that the second, third, ... read of a load's text give
    // instead of its page text; the last one stays. Empty: every read gives the page text.
    QStringList laterTexts;
    // How long each load takes: this many waits, each one held while holdPauses is set (so a test
    // can act while a flow waits for the load), else over at once.
    int loadWaits = 0;
    // How every load ends: failed (with that status; 0: no answer at all, and the Retry-After of
    // an error answer, in seconds), or not answered in time.
    bool loadFails = false;
    int failedStatus = 0;
    int retryAfter = 0;
    bool loadTimesOut = false;
    // Where the browser stands: Navigate goes to its address, or where `redirects` sends it;
    // Refresh and a submission stay (a submission goes to `afterSubmit` when that is set).
    QString location;
    QMap<QString, QString> redirects;
    QString afterSubmit;
    // Which elements the page shown has; by default the login form's fields are on a page that
    // asks for the mail address. The login's page scripts (LoginForm) are answered by this
    // model, by their names: whether the fields are there ("HasElement" among the calls), a
    // field filled ("setValue", always there), the form submitted ("Submit", a load). Any other
    // script fails as one the page refused.
    std::function<bool(const QString& pageText, const QString& elementId)> hasElement =
        [](const QString& pageText, const QString&) {
            return pageText.contains(QStringLiteral("メールアドレス"));
        };

    // Throws BrowserError(number) at the `onCall`-th call of the named operation ("Refresh",
    // "InnerText", "pause", ...); "load" is the end of a load, which is not among the calls.
    void failAt(const QString& operation, int number, int onCall = 1);

    // While set, a pause waits until the test lets it go (releasePause), so a test can act while
    // a flow waits; otherwise a pause ends at once and a flow over this browser takes no time.
    bool holdPauses = false;
    // The waits held now: pauses and the waits of loads.
    int heldPauses() const { return int(m_held->size()); }
    // Lets the oldest waiting pause end; the flow goes on inside this call, up to its next wait.
    bool releasePause();
    // The same, usable after the browser is gone: the wait outlives it.
    std::function<bool()> pauseReleaser() const;

    // What CookiesOfHost gives; while holdCookieReads is set, the read waits as a held pause
    // does (releasePause lets it go).
    QJsonArray cookies;
    bool holdCookieReads = false;

    // Every call, in order, by operation name; pauses as "pause 3000".
    QStringList calls;
    int loads = 0;
    bool visible = true;
    bool quit = false;
    bool terminated = false;
    // Called at every call, once it is among the calls.
    std::function<void()> onCall;

    void setVisible(bool value) override;
    Task<PageLoad> Navigate(QString url) override;
    Task<PageLoad> Refresh() override;
    Task<QString> InnerText() override;
    Task<QString> LocationURL() override;
    Task<QJsonValue> RunScript(PageScript script, QJsonArray arguments) override;
    Task<PageLoad> RunAction(PageScript script, QJsonArray arguments) override;
    Task<QJsonArray> CookiesOfHost(QString address) override;
    // What LinksWithin gives; and what each read asked for. Not among the calls.
    QList<PageLink> links;
    QList<QStringList> linkReads;
    bool linksFail = false;  // the page's script fails
    Task<QList<PageLink>> LinksWithin(QStringList texts, QString address) override;
    void Quit() override;
    Task<void> pause(int milliseconds) override;
    Task<void> whenStarted() override;
    void terminate() noexcept override;

  private:
    void enter(const QString& operation, const QString& detail = QString());
    // The scripted failure of that operation, when its turn has come, or the lost browser.
    void failIfScripted(const QString& operation);
    void startLoad();
    // The rest of a load begun: its waits, then how it ends.
    Task<PageLoad> loadEnds();

    struct Failure {
        QString operation;
        int number;
        int onCall;
    };
    std::optional<Failure> m_failure;
    int m_readsOfThisLoad = 0;

    // A held pause; it leaves the list when its flow goes on or is ended where it waits, which
    // may be after the program has let go of the browser, so the list outlives the browser.
    // A constructor, not an aggregate: GCC 12 mishandles the members of an aggregate-initialised
    // temporary in a co_await.
    struct Held {
        explicit Held(std::shared_ptr<std::list<Held*>> heldList) : list(std::move(heldList)) {}
        std::shared_ptr<std::list<Held*>> list;
        std::coroutine_handle<> handle;
        std::list<Held*>::iterator where;
        bool listed = false;
        ~Held() {
            if (listed)
                list->erase(where);
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            handle = waiting;
            where = list->insert(list->end(), this);
            listed = true;
        }
        void await_resume() const noexcept {}
    };
    std::shared_ptr<std::list<Held*>> m_held = std::make_shared<std::list<Held*>>();
};

// The sample service seen as a browser sees it, and driven as the other tests drive it.
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/Await.h"
#include "support/SampleService.h"

namespace {

// A visitor with a cookie jar of one cookie, the session; redirects are not followed, so that
// each answer can be looked at.
class Visitor {
  public:
    explicit Visitor(const SampleService& service) : client_("127.0.0.1", service.port()) {
        client_.set_connection_timeout(2, 0);
        client_.set_read_timeout(5, 0);
    }

    httplib::Result get(const std::string& path) { return client_.Get(path, headers()); }

    httplib::Result login(const std::string& email, const std::string& password,
                          const std::string& code = "demo") {
        const httplib::Params form{{"email", email}, {"password", password}};
        auto result = client_.Post("/login?code=" + code, headers(), form);
        if (result && result->has_header("Set-Cookie")) {
            cookie_ = result->get_header_value("Set-Cookie");
            cookie_ = cookie_.substr(0, cookie_.find(';'));
        }
        return result;
    }

    const std::string& cookie() const { return cookie_; }

  private:
    httplib::Headers headers() const {
        if (cookie_.empty()) {
            return {};
        }
        return {{"Cookie", cookie_}};
    }

    httplib::Client client_;
    std::string cookie_;
};

QString bodyOf(const httplib::Result& result) {
    return result ? QString::fromStdString(result->body) : QString();
}

int statusOf(const httplib::Result& result) {
    return result ? result->status : -1;
}

// The text a reader of the page sees: no head, no scripts, no tags.
QString visibleTextOf(QString html) {
    static const QRegularExpression hidden("<head>.*?</head>|<script[^>]*>.*?</script>|<[^>]*>",
                                           QRegularExpression::DotMatchesEverythingOption);
    return html.remove(hidden).simplified();
}

// What each top-page variant adds to the page, and where it stands: in the head, between the
// heading and the article list, or after the list.
struct TopPageCase {
    const char* variant;
    const char* fixture;
    const char* place;
};

const TopPageCase kTopPageCases[] = {
    {"alert", "<script>alert(\"お知らせがあります\")</script>", "before the list"},
    {"confirm", "<script>confirm(\"お知らせを読みましたか\")</script>", "before the list"},
    {"late-alert",
     "<script>window.addEventListener(\"load\", () => setTimeout(() => "
     "alert(\"お知らせがあります\"), 500));</script>",
     "after the list"},
    {"beforeunload",
     "<script>window.addEventListener(\"beforeunload\", (event) => { event.preventDefault(); "
     "event.returnValue = \"\"; });</script>",
     "after the list"},
    {"stalled-image", "<img src=\"/stalled/counter.gif\"", "after the list"},
    {"stalled-frame", "<iframe src=\"/stalled/frame\"", "after the list"},
    {"stalled-script", "<script async src=\"/stalled/ad.js\"></script>", "after the list"},
    {"busy-script",
     "<script>window.addEventListener(\"load\", () => setTimeout(() => { for (;;) {} }, "
     "0));</script>",
     "after the list"},
    {"meta-refresh", "<meta http-equiv=\"refresh\" content=\"0; url=/notices\">", "head"},
    {"script-redirect", "<script>location.replace(\"/notices\")</script>", "after the list"},
    {"popup", "<script>window.open(\"about:blank\", \"_blank\");</script>", "after the list"},
    {"late-list",
     "</template>\n<script>window.addEventListener(\"load\", () => setTimeout(() => { const "
     "later = document.getElementById(\"later-list\"); "
     "later.replaceWith(later.content.cloneNode(true)); }, 1000));</script>",
     "after the list"},
};

QString fixtureOf(const QString& variant) {
    for (const auto& topPage : kTopPageCases) {
        if (variant == topPage.variant) {
            return topPage.fixture;
        }
    }
    return {};
}

const char* const kLogoutLink = "<a id=\"logout\" href=\"/account/logout\">ログアウト</a>";
const char* const kThreeArticles =
    "<ul id=\"articles\"><li>お知らせ 第3号</li><li>お知らせ 第2号</li><li>お知らせ "
    "第1号</li></ul>";

// The article list as text and markup only: each title's link to its page taken out.
QString withoutArticleLinks(QString body) {
    body.remove(QRegularExpression(QStringLiteral("<a href=\"[^\"]*/articles/[0-9]+\">")));
    return body.replace(QStringLiteral("</a></li>"), QStringLiteral("</li>"));
}

// A GET in a thread of its own, for an answer the service holds back.
class HeldRequest {
  public:
    HeldRequest(int port, std::string path)
        : thread_([this, port, path = std::move(path)] {
              httplib::Client client("127.0.0.1", port);
              client.set_connection_timeout(2, 0);
              client.set_read_timeout(20, 0);  // longer than the tests wait, so never the cause
              status_ = statusOf(client.Get(path));
              done_ = true;
          }) {}
    ~HeldRequest() { thread_.join(); }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    bool done() const { return done_; }
    int status() const { return status_; }

  private:
    std::atomic<bool> done_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;  // last, so that it starts once the rest is there
};

QStringList formsOf(const QString& html) {
    QStringList forms;
    for (qsizetype at = html.indexOf("<form"); at >= 0; at = html.indexOf("<form", at + 1)) {
        forms << html.mid(at, html.indexOf("</form>", at) - at);
    }
    return forms;
}

}  // namespace

class tst_SampleService : public QObject {
    Q_OBJECT

  private slots:
    void loginPage_data();
    void loginPage();
    void wrongCodeIsNotFound();
    void login_data();
    void login();
    void sessionEnds_data();
    void sessionEnds();
    void membersPathScopesTheSession();
    void topPageVariants_data();
    void topPageVariants();
    void topPageVariantLasts_data();
    void topPageVariantLasts();
    void lateListComesSoonThenLate();
    void badTopPageVariantIsRefused();
    void stalledRequestsAreHeld_data();
    void stalledRequestsAreHeld();
    void noticesPage_data();
    void noticesPage();
    void articlesChangeAndAreEscaped();
    void articlePages_data();
    void articlePages();
    void demoArticleFollowsFirstLogin();
    void statusAndRefusal();
    void statsCountVisits();
    void delayHoldsBackOnlyItsPath();
    void controlRejectsBadValues();
    void occupiedPortIsReported();
};

void tst_SampleService::loginPage_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("forms");
    QTest::addColumn<int>("loginAt");  // among the forms, counted from 0
    QTest::addColumn<bool>("hasEmail");
    QTest::addColumn<bool>("hasPassword");
    QTest::addColumn<bool>("alerts");
    QTest::addColumn<bool>("late");  // the form is put in by a script after the load
    QTest::newRow("normal") << "normal" << 2 << 1 << true << true << false << false;
    QTest::newRow("no-email") << "no-email" << 2 << 1 << false << true << false << false;
    QTest::newRow("no-password") << "no-password" << 2 << 1 << true << false << false << false;
    QTest::newRow("one-form") << "one-form" << 1 << 0 << true << true << false << false;
    QTest::newRow("alert") << "alert" << 2 << 1 << true << true << true << false;
    QTest::newRow("form-first") << "form-first" << 2 << 0 << true << true << false << false;
    QTest::newRow("form-third") << "form-third" << 3 << 2 << true << true << false << false;
    QTest::newRow("late-form") << "late-form" << 2 << 1 << true << true << false << true;
}

void tst_SampleService::loginPage() {
    QFETCH(QString, variant);
    QFETCH(int, forms);
    QFETCH(int, loginAt);
    QFETCH(bool, hasEmail);
    QFETCH(bool, hasPassword);
    QFETCH(bool, alerts);
    QFETCH(bool, late);
    SampleService service;
    QVERIFY(service.isRunning());
    QVERIFY(service.setLoginPage(variant));

    Visitor visitor(service);
    const auto page = visitor.get("/login?code=demo");
    QCOMPARE(statusOf(page), 200);
    const QStringList found = formsOf(bodyOf(page));
    QCOMPARE(found.size(), forms);
    const QString login = found.at(loginAt);
    QVERIFY(login.contains("method=\"post\""));
    QVERIFY(login.contains("action=\"/login?code=demo\""));
    QCOMPARE(login.contains("id=\"user_email\""), hasEmail);
    QCOMPARE(login.contains("id=\"user_password\" type=\"password\""), hasPassword);
    for (int other = 0; other < forms; ++other) {
        if (other != loginAt) {
            QVERIFY(!found.at(other).contains("user_"));
            QVERIFY(found.at(other).contains("method=\"get\""));
        }
    }
    if (forms > 1) {
        QVERIFY(bodyOf(page).contains("action=\"/search\""));
    }
    // A form in a template is no part of the page until the script puts it in.
    const qsizetype form = bodyOf(page).indexOf("<form id=\"login\"");
    QCOMPARE(bodyOf(page).lastIndexOf("<template id=\"later-form\">", form) >= 0, late);
    if (late) {
        QVERIFY(bodyOf(page).contains("}, 1500));</script>"));
    }
    QVERIFY(!bodyOf(page).contains("ログアウト"));
    QVERIFY(!bodyOf(page).contains("ログインに失敗しました"));
    // The dialog comes before the forms, so that the page's load stops short of them.
    const qsizetype script = bodyOf(page).indexOf("<script>alert(\"お知らせがあります\")</script>");
    QCOMPARE(script >= 0, alerts);
    QCOMPARE(bodyOf(page).count("<script"), alerts || late ? 1 : 0);
    if (alerts) {
        QVERIFY(script < bodyOf(page).indexOf("<form"));
    }
}

void tst_SampleService::wrongCodeIsNotFound() {
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.get("/login?code=other")), 404);
    QCOMPARE(statusOf(visitor.get("/login")), 404);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo", "other")), 404);
    QCOMPARE(service.stats().value("submissions").toInt(), 0);
}

void tst_SampleService::login_data() {
    QTest::addColumn<QString>("accountEmail");
    QTest::addColumn<QString>("accountPassword");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    const QString e = "demo@example.com";
    QTest::newRow("right") << e << "demo" << e << "demo" << true;
    QTest::newRow("wrong password") << e << "demo" << e << "demo2" << false;
    QTest::newRow("email differs in case") << e << "demo"
                                           << "Demo@example.com"
                                           << "demo" << false;
    QTest::newRow("nothing typed") << e << "demo"
                                   << ""
                                   << "" << false;
    QTest::newRow("characters forms encode") << "a+b@例え.jp"
                                             << "p&s=s w%rd\"<"
                                             << "a+b@例え.jp"
                                             << "p&s=s w%rd\"<" << true;
    QTest::newRow("empty password") << e << "" << e << "" << true;
}

void tst_SampleService::login() {
    QFETCH(QString, accountEmail);
    QFETCH(QString, accountPassword);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    SampleService service;
    QVERIFY(service.setCredentials(accountEmail, accountPassword));

    Visitor visitor(service);
    const auto answer = visitor.login(email.toStdString(), password.toStdString());
    if (!accepted) {
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(bodyOf(answer).contains("ログインに失敗しました"));
        QCOMPARE(formsOf(bodyOf(answer)).size(), 2);
        QVERIFY(visitor.cookie().empty());
        QCOMPARE(statusOf(visitor.get("/")), 302);
        return;
    }
    QCOMPARE(statusOf(answer), 302);
    QCOMPARE(answer->get_header_value("Location"), "/");
    QVERIFY(answer->get_header_value("Set-Cookie").find("HttpOnly") != std::string::npos);
    const auto top = visitor.get("/");
    QCOMPARE(statusOf(top), 200);
    QVERIFY(bodyOf(top).contains("<a id=\"logout\" href=\"/account/logout\">ログアウト</a>"));
    QVERIFY(withoutArticleLinks(bodyOf(top))
                .contains("<ul id=\"articles\"><li>お知らせ 第3号</li><li>お知らせ 第2号"));
    QVERIFY(!bodyOf(top).contains("ログインに失敗しました"));
    // Logged in already: the login page sends the visitor on to the top page.
    const auto again = visitor.get("/login?code=demo");
    QCOMPARE(statusOf(again), 302);
    QCOMPARE(again->get_header_value("Location"), "/");
}

void tst_SampleService::sessionEnds_data() {
    QTest::addColumn<bool>("byLogout");
    QTest::newRow("logout") << true;
    QTest::newRow("expire-sessions") << false;
}

void tst_SampleService::sessionEnds() {
    QFETCH(bool, byLogout);
    SampleService service;
    Visitor visitor(service);
    Visitor other(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    QCOMPARE(statusOf(other.login("demo@example.com", "demo")), 302);
    QVERIFY(visitor.cookie() != other.cookie());
    QCOMPARE(service.stats().value("sessions").toInt(), 2);

    if (byLogout) {
        const auto answer = visitor.get("/account/logout");
        QCOMPARE(statusOf(answer), 302);
        QCOMPARE(answer->get_header_value("Location"), "/login?code=demo");
    } else {
        QVERIFY(service.expireSessions());
    }

    const auto top = visitor.get("/");  // the old cookie is still sent
    QCOMPARE(statusOf(top), 302);
    QCOMPARE(top->get_header_value("Location"), "/login?code=demo");
    QCOMPARE(statusOf(visitor.get("/login?code=demo")), 200);
    // A logout ends that session alone; expiry ends them all.
    QCOMPARE(statusOf(other.get("/")), byLogout ? 200 : 302);
    QCOMPARE(service.stats().value("sessions").toInt(), byLogout ? 1 : 0);
}

// With a members' path the session cookie is sent there alone, as a site that scopes its
// cookie sees it: the members' pages are under the path, the root sends visitors to it, and the
// login page, which the cookie does not reach, always shows the form.
void tst_SampleService::membersPathScopesTheSession() {
    SampleService service({}, {"--members-path", "/members"});
    QVERIFY(service.isRunning());
    Visitor visitor(service);
    const auto answer = visitor.login("demo@example.com", "demo");
    QCOMPARE(statusOf(answer), 302);
    QCOMPARE(answer->get_header_value("Location"), "/members");
    const std::string cookie = answer->get_header_value("Set-Cookie");
    QVERIFY2(cookie.find("; Path=/members; HttpOnly; SameSite=Strict") != std::string::npos,
             cookie.c_str());
    const auto members = visitor.get("/members");
    QCOMPARE(statusOf(members), 200);
    QVERIFY(bodyOf(members).contains(kLogoutLink));
    QVERIFY(withoutArticleLinks(bodyOf(members)).contains(kThreeArticles));
    QCOMPARE(statusOf(visitor.get("/members/notices")), 200);
    QCOMPARE(statusOf(visitor.get("/members/search?q=x")), 200);
    QCOMPARE(service.stats().value("memberSearches").toInt(), 1);
    const auto root = visitor.get("/");
    QCOMPARE(statusOf(root), 302);
    QCOMPARE(root->get_header_value("Location"), "/members");
    // Without the cookie the members' page asks for the login.
    Visitor stranger(service);
    const auto away = stranger.get("/members");
    QCOMPARE(statusOf(away), 302);
    QCOMPARE(away->get_header_value("Location"), "/login?code=demo");
    // The logout clears the browser's cookie where it lives.
    const auto logout = visitor.get("/account/logout");
    QVERIFY(logout->get_header_value("Set-Cookie").find("; Path=/members;") != std::string::npos);
}

void tst_SampleService::topPageVariants_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("place");
    for (const auto& topPage : kTopPageCases) {
        QTest::newRow(topPage.variant) << topPage.variant << topPage.fixture << topPage.place;
    }
}

// Each variant adds its one thing where it belongs, and the page is still the members' top page
// with the text of the normal one.
void tst_SampleService::topPageVariants() {
    QFETCH(QString, variant);
    QFETCH(QString, fixture);
    QFETCH(QString, place);
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    const QString normal = bodyOf(visitor.get("/"));
    QVERIFY(!normal.contains("<script") && !normal.contains("/stalled/") &&
            !normal.contains("refresh"));

    QVERIFY(service.setTopPage(variant));
    const auto answer = visitor.get("/");
    QCOMPARE(statusOf(answer), 200);
    const QString page = bodyOf(answer);
    QCOMPARE(page.count(fixture), 1);
    const qsizetype at = page.indexOf(fixture);
    if (place == "head") {
        QVERIFY(at < page.indexOf("</head>"));
    } else if (place == "before the list") {
        QVERIFY(at > page.indexOf("<h1>") && at < page.indexOf("<ul id=\"articles\">"));
    } else {
        QVERIFY(at > page.indexOf("</ul>") && at < page.indexOf("</main>"));
    }
    QVERIFY(page.contains(kLogoutLink));
    QVERIFY(withoutArticleLinks(page).contains(kThreeArticles));
    QCOMPARE(visibleTextOf(page), visibleTextOf(normal));
    QCOMPARE(service.stats().value("topViews").toInt(), 2);
}

void tst_SampleService::topPageVariantLasts_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("once");
    QTest::newRow("meta-refresh") << "meta-refresh" << true;
    QTest::newRow("script-redirect") << "script-redirect" << true;
    QTest::newRow("alert") << "alert" << false;
    QTest::newRow("stalled-image") << "stalled-image" << false;
}

// A variant that sends the visitor elsewhere serves one view of the top page, as a site shows its
// notice once; the others stay until the page is set again, and normal is the page of before.
void tst_SampleService::topPageVariantLasts() {
    QFETCH(QString, variant);
    QFETCH(bool, once);
    const QString fixture = fixtureOf(variant);
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    const QString normal = bodyOf(visitor.get("/"));

    QVERIFY(service.setTopPage(variant));
    Visitor stranger(service);
    QCOMPARE(statusOf(stranger.get("/")), 302);  // sent to log in, so no view of the page
    QVERIFY(bodyOf(visitor.get("/")).contains(fixture));
    const QString second = bodyOf(visitor.get("/"));
    if (once) {
        QCOMPARE(second, normal);
    } else {
        QVERIFY(second.contains(fixture));
    }
    QVERIFY(service.setTopPage("normal"));
    QCOMPARE(bodyOf(visitor.get("/")), normal);
    QCOMPARE(service.stats().value("topViews").toInt(), 4);
}

// The late list comes 1 s after the load at one view and 5 s at the next, from the first view
// after it was set.
void tst_SampleService::lateListComesSoonThenLate() {
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    QStringList delays;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(service.setTopPage("late-list"));
        for (int view = 0; view < 3; ++view) {
            static const QRegularExpression delay("\\}, (\\d+)\\)\\);</script>");
            delays << delay.match(bodyOf(visitor.get("/"))).captured(1);
        }
    }
    QCOMPARE(delays, QStringList({"1000", "5000", "1000", "1000", "5000", "1000"}));
}

// A name that is none of the variants is refused with the list, and the page stays as it was.
void tst_SampleService::badTopPageVariantIsRefused() {
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    QVERIFY(service.setTopPage("alert"));

    httplib::Client control("127.0.0.1", service.controlPort());
    control.set_connection_timeout(2, 0);
    control.set_read_timeout(5, 0);
    for (const char* call : {"/control/top-page?variant=fancy", "/control/top-page"}) {
        const auto refused = control.Post(call, "", "application/x-www-form-urlencoded");
        QCOMPARE(statusOf(refused), 400);
        QVERIFY(bodyOf(refused).contains("normal, alert, confirm"));
        for (const auto& topPage : kTopPageCases) {
            QVERIFY(bodyOf(refused).contains(topPage.variant));
        }
    }
    QVERIFY(!service.setTopPage("Alert"));
    QVERIFY(bodyOf(visitor.get("/")).contains(fixtureOf("alert")));
}

void tst_SampleService::stalledRequestsAreHeld_data() {
    QTest::addColumn<bool>("byEnd");
    QTest::newRow("top page set again") << false;
    QTest::newRow("service ends") << true;
}

// Requests to /stalled/ are taken and left unanswered, more of them than httplib's own pool has
// workers, while the site answers its pages at once beside them; they are let go when the top
// page is set again or the service ends.
void tst_SampleService::stalledRequestsAreHeld() {
    QFETCH(bool, byEnd);
    constexpr int kHeld = 12;
    std::vector<std::unique_ptr<HeldRequest>> held;  // before the service, so it ends first
    auto service = std::make_unique<SampleService>();
    QVERIFY(service->setTopPage("stalled-image"));
    Visitor member(*service);
    QCOMPARE(statusOf(member.login("demo@example.com", "demo")), 302);
    const char* const paths[] = {"/stalled/counter.gif", "/stalled/frame", "/stalled/ad.js"};
    held.reserve(kHeld);
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<HeldRequest>(service->port(), paths[i % 3]));
    }
    auto stalled = [&service] { return service->stats().value("stalledRequests").toInt(); };
    QVERIFY(serveUntil([&] { return stalled() == kHeld; }, 10000));
    auto answered = [&held] {
        int count = 0;
        for (const auto& request : held) {
            count += request->done() ? 1 : 0;
        }
        return count;
    };
    QCOMPARE(answered(), 0);

    QCOMPARE(statusOf(member.get("/")), 200);  // within the visitor's read timeout
    QCOMPARE(statusOf(member.get("/notices")), 200);
    QVERIFY(service->resetStats());
    const QJsonObject stats = service->stats();
    QCOMPARE(stats.value("stalledRequests").toInt(), kHeld);  // what holds now, kept by a reset
    QCOMPARE(stats.value("heldRequests").toInt(), 0);
    QCOMPARE(answered(), 0);

    if (byEnd) {
        service.reset();
    } else {
        QVERIFY(service->setTopPage("stalled-image"));  // even set to what it was
    }
    QVERIFY(serveUntil([&] { return answered() == kHeld; }, 10000));
    for (const auto& request : held) {
        QCOMPARE(request->status(), 204);
    }
    if (!byEnd) {
        QCOMPARE(stalled(), 0);
        QCOMPARE(service->stats().value("topViews").toInt(), 0);  // since the reset: none counted
    }
}

void tst_SampleService::noticesPage_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged in") << true;
    QTest::newRow("not logged in") << false;
}

// The members' second page: shown as the top page is, to members only, and counted apart from it.
void tst_SampleService::noticesPage() {
    QFETCH(bool, loggedIn);
    SampleService service;
    Visitor visitor(service);
    if (loggedIn) {
        QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    }
    const auto page = visitor.get("/notices");
    const QJsonObject stats = service.stats();
    QCOMPARE(stats.value("noticeViews").toInt(), loggedIn ? 1 : 0);
    QCOMPARE(stats.value("topViews").toInt(), 0);
    if (!loggedIn) {
        QCOMPARE(statusOf(page), 302);
        QCOMPARE(page->get_header_value("Location"), "/login?code=demo");
        return;
    }
    QCOMPARE(statusOf(page), 200);
    const QString body = bodyOf(page);
    QVERIFY(body.contains("<a id=\"logout\" href=\"/account/logout\">ログアウト</a>"));
    QVERIFY(body.contains("<h1>お知らせ</h1>\n<p>メンテナンスのお知らせ</p>"));
    QVERIFY(!body.contains("id=\"articles\""));  // not to be taken for the top page
}

void tst_SampleService::articlesChangeAndAreEscaped() {
    SampleService service({.articles = 1});
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    auto list = [&] {
        const QString body = withoutArticleLinks(bodyOf(visitor.get("/")));
        const qsizetype from = body.indexOf("<ul id=\"articles\">");
        return body.mid(from, body.indexOf("</ul>", from) - from + 5);
    };
    QCOMPARE(list(), "<ul id=\"articles\"><li>お知らせ 第1号</li></ul>");

    QVERIFY(service.addArticle("<b>A & B</b>"));
    QVERIFY(service.addArticle());
    QCOMPARE(list(),
             "<ul id=\"articles\"><li>お知らせ 第3号</li>"
             "<li>&lt;b&gt;A &amp; B&lt;/b&gt;</li><li>お知らせ 第1号</li></ul>");
    QVERIFY(service.editArticle("\"直し\""));
    QVERIFY(service.removeArticle());
    QCOMPARE(list(),
             "<ul id=\"articles\"><li>&lt;b&gt;A &amp; B&lt;/b&gt;</li>"
             "<li>お知らせ 第1号</li></ul>");
    QVERIFY(service.editArticle("\"直し\""));
    QVERIFY(list().startsWith("<ul id=\"articles\"><li>&quot;直し&quot;</li>"));

    QVERIFY(service.setArticles(0));
    QCOMPARE(list(), "<ul id=\"articles\"></ul>");
    QVERIFY(!service.removeArticle());
    QVERIFY(!service.editArticle("x"));

    // A page of about 50 KB of text, as the benchmarks ask for.
    QVERIFY(service.setArticles(20, 50000));
    const QString padded = list();
    QCOMPARE(padded.count("<li>"), 20);
    const qsizetype textBytes =
        QString(padded).remove(QRegularExpression("<[^>]*>")).toUtf8().size();
    QVERIFY2(textBytes > 49000 && textBytes <= 50000, QByteArray::number(textBytes));
}

// Every title on the top page links to its article's page, under the members' path when there is
// one; a member sees the article, anyone else is sent to the login.
void tst_SampleService::articlePages_data() {
    QTest::addColumn<QString>("membersPath");
    QTest::newRow("members at /") << QString();
    QTest::newRow("members at /members") << QStringLiteral("/members");
}

void tst_SampleService::articlePages() {
    QFETCH(QString, membersPath);
    SampleService service({.articles = 2}, membersPath.isEmpty()
                                               ? QStringList()
                                               : QStringList{"--members-path", membersPath});
    QVERIFY(service.isRunning());
    QVERIFY(service.addArticle("<i>新着</i> & 記事"));
    Visitor stranger(service);
    const std::string article = (membersPath + "/articles/3").toStdString();
    QCOMPARE(statusOf(stranger.get(article)), 302);
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    const QString top =
        bodyOf(visitor.get((membersPath.isEmpty() ? "/" : membersPath).toStdString()));
    QVERIFY2(
        top.contains("<li><a href=\"" + membersPath +
                     "/articles/3\">&lt;i&gt;新着&lt;/i&gt; &amp; 記事</a></li><li><a href=\"" +
                     membersPath + "/articles/2\">お知らせ 第2号</a></li>"),
        qPrintable(top));
    const auto page = visitor.get(article);
    QCOMPARE(statusOf(page), 200);
    QVERIFY(bodyOf(page).contains(kLogoutLink));
    QVERIFY(bodyOf(page).contains("<h1 id=\"article\">&lt;i&gt;新着&lt;/i&gt; &amp; 記事</h1>"));
    QCOMPARE(statusOf(visitor.get((membersPath + "/articles/9").toStdString())), 404);
    QCOMPARE(service.stats().value("articleViews").toInt(), 1);
}

// The demo's article comes with the first view once the time given has passed since the first
// login, by the service's clock, which the test moves on instead of waiting; it comes once.
void tst_SampleService::demoArticleFollowsFirstLogin() {
    SampleService service({}, {"--demo-new-article-after", "3600"});
    QVERIFY(service.isRunning());
    QVERIFY(service.advanceClock(7200));  // before any login the article is not on its way
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    QCOMPARE(bodyOf(visitor.get("/")).count("<li>"), 3);
    QVERIFY(service.advanceClock(3000));
    QCOMPARE(bodyOf(visitor.get("/")).count("<li>"), 3);
    QVERIFY(service.advanceClock(600));
    const QString top = bodyOf(visitor.get("/"));
    QCOMPARE(top.count("<li>"), 4);
    QVERIFY(withoutArticleLinks(top).contains("<ul id=\"articles\"><li>お知らせ 第4号</li>"));

    Visitor other(service);
    QCOMPARE(statusOf(other.login("demo@example.com", "demo")), 302);
    QVERIFY(service.advanceClock(7200));
    QCOMPARE(bodyOf(other.get("/")).count("<li>"), 4);
}

void tst_SampleService::statusAndRefusal() {
    SampleService service;
    Visitor visitor(service);
    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);

    QVERIFY(service.setStatus(503));
    for (const char* path : {"/", "/login?code=demo", "/account/logout"}) {
        QCOMPARE(statusOf(visitor.get(path)), 503);
    }
    QVERIFY(service.setStatus(0));
    QCOMPARE(statusOf(visitor.get("/")), 200);  // the faulty answers did not log out

    QVERIFY(service.refuseFor(1));
    const auto refused = visitor.get("/");
    QVERIFY(!refused);
    QCOMPARE(refused.error(), httplib::Error::Connection);
    QVERIFY(!service.stats().isEmpty());  // control stays reachable
    int status = -1;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        QTest::qWait(100);
        status = statusOf(visitor.get("/"));
    }
    QCOMPARE(status, 200);  // listening again on the same port, the session kept
}

void tst_SampleService::statsCountVisits() {
    SampleService service;
    Visitor visitor(service);
    visitor.get("/login?code=demo");
    visitor.login("demo@example.com", "wrong");
    visitor.login("demo@example.com", "demo");
    visitor.get("/");
    visitor.get("/");
    visitor.get("/search?q=member");
    visitor.get("/notices");
    visitor.get("/articles/1");
    visitor.get("/account/logout");
    visitor.get("/articles/1");
    visitor.get("/notices");
    visitor.get("/search?q=guest");
    // What a login form's bare submit() sends: the fields in the page's address.
    visitor.get("/login?user%5Bemail%5D=a%40example.com&user%5Bpassword%5D=secret");
    const QJsonObject expected{
        {"submissions", 2},    {"logins", 1},          {"failedLogins", 1},
        {"topViews", 2},       {"loginPageViews", 1},  {"logouts", 1},
        {"memberSearches", 1}, {"sessions", 0},        {"heldRequests", 0},
        {"noticeViews", 1},    {"stalledRequests", 0}, {"passwordsInAddresses", 1},
        {"articleViews", 1}};
    QCOMPARE(service.stats(), expected);

    QCOMPARE(statusOf(visitor.login("demo@example.com", "demo")), 302);
    QVERIFY(service.resetStats());
    const QJsonObject reset{
        {"submissions", 0},    {"logins", 0},          {"failedLogins", 0},
        {"topViews", 0},       {"logouts", 0},         {"loginPageViews", 0},
        {"memberSearches", 0}, {"sessions", 1},        {"heldRequests", 0},
        {"noticeViews", 0},    {"stalledRequests", 0}, {"passwordsInAddresses", 0},
        {"articleViews", 0}};
    QCOMPARE(service.stats(), reset);  // a reset counts anew but keeps who is logged in
}

// A delay for one path holds back the answers for it, and only those; the service tells how many
// it holds.
void tst_SampleService::delayHoldsBackOnlyItsPath() {
    auto service = std::make_unique<SampleService>();
    QVERIFY(service->setDelay(60000, "/search"));
    Visitor searcher(*service);
    std::thread held([&searcher] { searcher.get("/search?q=x"); });
    QDeadlineTimer deadline(10000);
    while (service->stats().value("heldRequests").toInt() == 0 && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
    const int heldAtFirst = service->stats().value("heldRequests").toInt();
    Visitor other(*service);
    const int loginPage = statusOf(other.get("/login?code=demo"));
    const int heldAfter = service->stats().value("heldRequests").toInt();
    const bool pathChecked = !service->setDelay(0, "search");
    service.reset();  // its end lets the held answer go
    held.join();
    QCOMPARE(heldAtFirst, 1);
    QCOMPARE(loginPage, 200);
    QCOMPARE(heldAfter, 1);  // still held meanwhile
    QVERIFY(pathChecked);
}

void tst_SampleService::controlRejectsBadValues() {
    SampleService service;
    QVERIFY(!service.setLoginPage("fancy"));
    QVERIFY(!service.setStatus(99));
    QVERIFY(!service.refuseFor(0));
    QVERIFY(!service.advanceClock(0));
    QVERIFY(!service.setDelay(-1));
    QVERIFY(!service.setArticles(-1));
    QVERIFY(!service.setCredentials("", "x"));
    QVERIFY(service.setDelay(0));
}

void tst_SampleService::occupiedPortIsReported() {
    SampleService first;
    QVERIFY(first.isRunning());
    SampleService second({.port = first.port()});
    QVERIFY(!second.isRunning());
    QVERIFY(!second.addArticle());
    QVERIFY(second.stats().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SampleService)
#include "tst_sampleservice.moc"

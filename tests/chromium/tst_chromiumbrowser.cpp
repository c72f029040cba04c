// The Chromium browser against small pages served inside the test.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chromium/ChromiumBrowser.h"
#include "chromium/ChromiumProcess.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/ProcessTree.h"

namespace {

// A loopback server with a few pages; it records what the form sent, and holds the answers to
// /held back while its gate is closed.
class PageServer {
  public:
    PageServer() {
        m_server.Get("/text", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<html><body><p>first line</p><p>second line</p>"
                "<div>third<br>fourth</div></body></html>",
                "text/html; charset=utf-8");
        });
        // As many rows as asked for, one a line: a long page's text.
        m_server.Get("/rows", [](const httplib::Request& request, httplib::Response& response) {
            const int rows = std::stoi(request.get_param_value("n"));
            std::string body = "<html><body>";
            for (int row = 0; row < rows; ++row)
                body += "<div>row " + std::to_string(row) + "</div>";
            response.set_content(body + "</body></html>", "text/html; charset=utf-8");
        });
        // Its script moves its address without a load, as a page's own history handling does.
        m_server.Get("/moves", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<body>moving<script>setTimeout(() => history." +
                                     request.get_param_value("how") +
                                     "({}, '', '/moved'), 300)</script></body>",
                                 "text/html");
        });
        m_server.Get("/count", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("<body>visit " + std::to_string(++m_visits) + "</body>",
                                 "text/html");
        });
        m_server.Get(R"(/status/(\d+))",
                     [](const httplib::Request& request, httplib::Response& response) {
                         response.status = std::stoi(request.matches[1]);
                         response.set_content("<body>status page</body>", "text/html");
                     });
        m_server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            response.set_content("<body>slow page</body>", "text/html");
        });
        m_server.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            hold(response);
        });
        m_server.Post("/held", [this](const httplib::Request&, httplib::Response& response) {
            hold(response);
        });
        m_server.Get("/heldform", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<body><form action='/search'><input name='q'></form>"
                "<form method='post' action='/held'><input id='field' name='field' "
                "value='x'></form></body>",
                "text/html");
        });
        m_server.Get("/form", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<html><head><meta charset='utf-8'></head><body>"
                "<form action='/search'><input id='q' name='q'></form>"
                "<form method='post' action='/echo' accept-charset='utf-8'>"
                "<input id='field' name='field'><input name='submit' value='x'></form>"
                "</body></html>",
                "text/html; charset=utf-8");
        });
        m_server.Post("/echo",
                      [this](const httplib::Request& request, httplib::Response& response) {
                          {
                              std::lock_guard lock(m_mutex);
                              m_received = request.get_param_value("field");
                          }
                          response.set_content("<body>received</body>", "text/html");
                      });
        // A site's session as sites keep it: a cookie for the whole site, one scoped to the
        // members' pages (HttpOnly, SameSite=Strict), one that outlives the session; and pages
        // that show which cookies came with them.
        m_server.Get("/setcookies", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "site=1; Path=/; SameSite=Lax");
            response.set_header("Set-Cookie",
                                "members=2; Path=/members; HttpOnly; SameSite=Strict");
            response.set_header("Set-Cookie", "kept=3; Path=/; Max-Age=3600");
            response.set_content("<body>cookies set</body>", "text/html");
        });
        const auto showCookies = [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<body>[" + request.get_header_value("Cookie") + "]</body>",
                                 "text/html");
        };
        m_server.Get("/cookies", showCookies);
        m_server.Get("/members/cookies", showCookies);
        // Pages as real sites serve them: a dialog while the page loads or after, a resource on
        // it that never finishes, a script that never returns.
        m_server.Get(
            R"(/page/([a-z-]+))", [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(fixturePage(request.matches[1]), "text/html; charset=utf-8");
            });
        m_server.Get("/never", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(m_mutex);
            ++m_neverArrivals;
            // Until the server ends, bounded so a failed case cannot keep it from ending.
            m_gateChanged.wait_for(lock, std::chrono::seconds(120), [this] { return m_ending; });
            response.status = 204;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~PageServer() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        setGateOpen(true);
        m_server.stop();
        m_thread.join();
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    QString received() {
        std::lock_guard lock(m_mutex);
        return QString::fromStdString(m_received);
    }
    void setGateOpen(bool open) {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = open;
        }
        m_gateChanged.notify_all();
    }
    // How many requests for /held have come, answered or not.
    int heldArrivals() {
        std::lock_guard lock(m_mutex);
        return m_heldArrivals;
    }

    // How many requests for /never have come; none is ever answered.
    int neverArrivals() {
        std::lock_guard lock(m_mutex);
        return m_neverArrivals;
    }

  private:
    // Builds the page so that its visible text tells what happened: the scripts write the answer a
    // dialog gave them, and the text behind an alert appears only if the page went on. A kind not
    // listed gives a page with an empty body.
    static std::string fixturePage(const std::string& kind) {
        std::string body;
        if (kind == "alert")
            body = "<p>before</p><script>alert('お知らせ')</script><p>after the dialog</p>";
        else if (kind == "confirm")
            body =
                "<script>document.write(confirm('続けますか') ? 'accepted' : 'dismissed')"
                "</script>";
        else if (kind == "prompt")
            body =
                "<script>document.write(prompt('名前') === null ? 'dismissed' : 'typed')"
                "</script>";
        else if (kind == "late-alert")
            body =
                "<p>after the dialog</p><script>addEventListener('load', () => "
                "setTimeout(() => alert('お知らせ'), 300))</script>";
        else if (kind == "stalled-image")
            body = "<p>the page</p><img src='/never'>";
        else if (kind == "stalled-frame")
            body = "<p>the page</p><iframe src='/never'></iframe>";
        else if (kind == "busy")
            body =
                "<p>the page</p><script>addEventListener('load', () => "
                "setTimeout(() => { for (;;) {} }, 0))</script>";
        return "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>" + body +
               "</body></html>";
    }

    // Numbers the request before it waits, so the answer names the request it belongs to: if three
    // came before, this one says "held 4" whenever it is let go. With the gate open the wait
    // returns at once.
    void hold(httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        const int arrival = ++m_heldArrivals;
        // Bounded, so that a failed case cannot keep the server from ending.
        m_gateChanged.wait_for(lock, std::chrono::seconds(60), [this] { return m_gateOpen; });
        response.set_content("<body>held " + std::to_string(arrival) + "</body>", "text/html");
    }

    httplib::Server m_server;
    std::thread m_thread;
    // Set in the constructor before the thread starts and not changed afterwards.
    int m_port = 0;
    std::atomic<int> m_visits = 0;
    // Guards m_received, m_gateOpen, m_ending and the two arrival counters, which the server's
    // threads and the test's thread share. m_visits is atomic instead.
    std::mutex m_mutex;
    std::condition_variable m_gateChanged;
    std::string m_received;
    // Open at first, so /held answers without delay until a case closes the gate.
    bool m_gateOpen = true;
    int m_heldArrivals = 0;
    int m_neverArrivals = 0;
    bool m_ending = false;
};

// A port nothing listens on: bound once, then closed.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel to choose a free one. getsockname then reads back
    // which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket was bound but listen() was not called on it, so a connection to this port is
    // refused. The port is stored in network byte order and has to be turned round before it goes
    // into a URL.
    return ntohs(address.sin_port);
}

PageLoad load(Browser& browser, const QString& url) {
    finish(browser.whenStarted());
    return finish(browser.Navigate(url));
}

// The end of a load that was started before (a flow that is already under way must not be
// started again), within the time given.
PageLoad ended(Task<PageLoad>& loading, int timeoutMilliseconds = 180000) {
    if (!serveUntil([&] { return loading.done(); }, timeoutMilliseconds))
        qFatal("a load did not end in time");
    return loading.take();
}

}  // namespace

class tst_ChromiumBrowser : public QObject {
    Q_OBJECT

    PageServer m_pages;
    std::unique_ptr<Browser> m_browser;  // one hidden browser shared by the cases that allow it

    // Gives the cases what the Browser interface lacks, such as the process id and the test
    // limits. The cast is to a reference, so a browser of another class throws std::bad_cast
    // rather than yielding null.
    ChromiumBrowser& chromium() { return dynamic_cast<ChromiumBrowser&>(*m_browser); }

  private slots:
    void initTestCase() {
        ChromiumBrowserFactory factory;
        m_browser = factory.create();
        // Visibility is settled before the start is awaited.
        m_browser->setVisible(false);
        finish(m_browser->whenStarted());
    }

    // Ends the browser while m_pages can still answer it.
    void cleanupTestCase() { m_browser.reset(); }

    void navigateEndsWhenTheLoadEnds() {
        Task<PageLoad> loading = m_browser->Navigate(m_pages.url("/slow"));
        loading.start();
        QVERIFY(!loading.done());
        QVERIFY(ended(loading).loaded());
        QCOMPARE(finish(m_browser->InnerText()), QString("slow page"));
    }

    // A new address while the last one still loads: the new load ends with the new page, and the
    // one it replaced ends with it.
    void navigateDuringALoad() {
        Task<PageLoad> replaced = m_browser->Navigate(m_pages.url("/slow"));
        replaced.start();
        QVERIFY(!replaced.done());
        QVERIFY(finish(m_browser->Navigate(m_pages.url("/text"))).loaded());
        QVERIFY(finish(m_browser->InnerText()).startsWith("first line"));
        QVERIFY(serveUntil([&] { return replaced.done(); }, 10000));
    }

    void pageTextHasCrLfLineBreaks() {
        load(*m_browser, m_pages.url("/text"));
        const QString text = finish(m_browser->InnerText());
        // Paragraphs are set apart by an empty line, hence two CR LF pairs around "second line"
        // and before the div. The br inside the div gives a single pair.
        QCOMPARE(text, QString("first line\r\n\r\nsecond line\r\n\r\nthird\r\nfourth"));
    }

    // A text long enough to be taken out of its answer on a worker thread comes the same way.
    void longPageTextHasCrLfLineBreaks_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("short") << 3;
        QTest::newRow("long") << 40000;
    }
    void longPageTextHasCrLfLineBreaks() {
        QFETCH(int, rows);
        load(*m_browser, m_pages.url("/rows?n=" + QString::number(rows)));
        QStringList expected;
        for (int row = 0; row < rows; ++row)
            expected << QStringLiteral("row %1").arg(row);
        const QString text = finish(m_browser->InnerText());
        QCOMPARE(text.size(), expected.join(u"\r\n"_qs).size());
        QCOMPARE(text, expected.join(u"\r\n"_qs));
    }

    // The page reading its own text while it holds still finds what reads from here, one by one,
    // find: the same change and the same text, line breaks as InnerText gives them, across a
    // change of document too.
    void watchFindsWhatReadsFind_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("change");  // a script the page runs first
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("reads");  // 0: any of the three
        const QString later = QStringLiteral("setTimeout(() => { %1 }, 1500); return true;");
        QTest::newRow("holds still") << "/text" << QString() << false << 3;
        QTest::newRow("long") << "/rows?n=40000" << QString() << false << 3;
        QTest::newRow("grows") << "/text" << later.arg("document.body.append('more');") << true
                               << 0;
        QTest::newRow("changes without growing")
            << "/text" << later.arg("document.body.innerText = 'first line!';") << true << 0;
        QTest::newRow("goes on to another document")
            << "/text" << later.arg("location.assign('/count');") << true << 0;
        QTest::newRow("loads the same text again")
            << "/text" << later.arg("location.assign('/text');") << false << 0;
    }
    void watchFindsWhatReadsFind() {
        QFETCH(QString, path);
        QFETCH(QString, change);
        QFETCH(bool, changed);
        QFETCH(int, reads);
        for (const bool byThePage : {true, false}) {
            load(*m_browser, m_pages.url(path));
            if (!change.isEmpty())
                finish(m_browser->RunScript({"change", {}, change}, {}));
            const QString before = finish(m_browser->InnerText());
            const WatchedText watched =
                finish(byThePage ? m_browser->WatchText(before, 3, 1000)
                                 : m_browser->Browser::WatchText(before, 3, 1000));
            QCOMPARE(watched.changed, changed);
            QCOMPARE(watched.text, changed ? finish(m_browser->InnerText()) : QString());
            QVERIFY2(reads == 0 ? watched.reads >= 1 && watched.reads <= 3 : watched.reads == reads,
                     qPrintable(QString::number(watched.reads)));
        }
    }

    // The page's address is the browser's own record, also once the page's script has moved it
    // without a load, after it was last asked.
    void locationFollowsTheHistoryOfThePage_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("pushState") << "pushState";
        QTest::newRow("replaceState") << "replaceState";
    }
    void locationFollowsTheHistoryOfThePage() {
        QFETCH(QString, how);
        load(*m_browser, m_pages.url("/moves?how=" + how));
        const QString first = finish(m_browser->LocationURL());
        QVERIFY2(first.contains(u"/moves"_qs) || first.endsWith(u"/moved"_qs), qPrintable(first));
        QVERIFY(serveUntil(
            [&] { return finish(m_browser->LocationURL()) == m_pages.url("/moved"); }, 10000));
    }

    // The wait after a reload ends with the page loaded anew, however fast it came.
    void refreshLoadsThePageAgain() {
        load(*m_browser, m_pages.url("/count"));
        const QString before = finish(m_browser->InnerText());
        QVERIFY(before.startsWith("visit "));
        QVERIFY(finish(m_browser->Refresh()).loaded());
        QCOMPARE(finish(m_browser->InnerText()),
                 QString("visit %1").arg(before.mid(6).toInt() + 1));
    }

    // A load that Navigate, Refresh or Submit began goes on while the server holds its answer
    // (until the case lets it go), and ends with its page.
    void busyWhileTheAnswerIsHeld_data() {
        QTest::addColumn<QString>("start");
        QTest::newRow("Navigate") << "navigate";
        QTest::newRow("Refresh") << "refresh";
        QTest::newRow("Submit") << "submit";
    }
    void busyWhileTheAnswerIsHeld() {
        QFETCH(QString, start);
        m_pages.setGateOpen(true);
        load(*m_browser, m_pages.url(start == "refresh"  ? "/held"
                                     : start == "submit" ? "/heldform"
                                                         : "/text"));
        const int arrivals = m_pages.heldArrivals();
        m_pages.setGateOpen(false);
        Task<PageLoad> loading = start == "navigate"  ? m_browser->Navigate(m_pages.url("/held"))
                                 : start == "refresh" ? m_browser->Refresh()
                                                      : LoginForm::submit(*m_browser, {"field"});
        loading.start();
        const bool asked = serveUntil([&] { return m_pages.heldArrivals() > arrivals; }, 30000);
        const bool underWay = !loading.done();
        m_pages.setGateOpen(true);
        QVERIFY2(asked, "the page was never asked for");
        QVERIFY(underWay);
        QVERIFY(ended(loading).loaded());
        QCOMPARE(finish(m_browser->InnerText()), QString("held %1").arg(arrivals + 1));
    }

    // A service that does not begin to answer in time: the browser itself stops the load and says
    // so (no failure of the browser), and the same browser loads the next page.
    void loadNotAnsweredInTimeIsStopped() {
        load(*m_browser, m_pages.url("/text"));
        LoadWatcher::Bounds bounds;
        bounds.answer = 1500;
        chromium().setLoadBoundsForTesting(bounds);
        const int arrivals = m_pages.heldArrivals();
        m_pages.setGateOpen(false);
        Task<PageLoad> loading = m_browser->Navigate(m_pages.url("/held"));
        loading.start();
        const bool done = serveUntil([&] { return loading.done(); }, 30000);
        chromium().setLoadBoundsForTesting(LoadWatcher::Bounds());
        m_pages.setGateOpen(true);
        QVERIFY2(done, "the load was not stopped at its bound");
        QVERIFY(m_pages.heldArrivals() > arrivals);
        QVERIFY(loading.take().timedOut());
        QVERIFY(load(*m_browser, m_pages.url("/held")).loaded());
        QVERIFY(finish(m_browser->InnerText()).startsWith(u"held "_qs));
    }

    // A hidden browser closes every dialog a page opens, while it loads or after: the load ends,
    // the text is read, and a question is answered no.
    void pageDialogsAreClosed_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("alert while loading") << "alert"
                                             << "before\r\n\r\nafter the dialog";
        QTest::newRow("confirm") << "confirm"
                                 << "dismissed";
        QTest::newRow("prompt") << "prompt"
                                << "dismissed";
        QTest::newRow("alert after the load") << "late-alert"
                                              << "after the dialog";
    }
    void pageDialogsAreClosed() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        Task<PageLoad> loading = m_browser->Navigate(m_pages.url("/page/" + kind));
        loading.start();
        QVERIFY2(serveUntil([&] { return loading.done(); }, 20000),
                 "the load stood still at the dialog");
        QVERIFY(loading.take().loaded());
        if (kind == "late-alert")
            finish(m_browser->pause(1000));  // the dialog has opened by then
        QCOMPARE(finish(m_browser->InnerText()), text);
    }

    // A resource of the page that never finishes does not hold the load for ever: once the
    // document is there and the rest has had its time, the load is stopped and the page read.
    void loadThatNeverEndsIsStopped_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("image") << "stalled-image";
        QTest::newRow("frame") << "stalled-frame";
    }
    void loadThatNeverEndsIsStopped() {
        QFETCH(QString, kind);
        chromium().setRestOfLoadForTesting(1000);
        const int before = m_pages.neverArrivals();
        Task<PageLoad> loading = m_browser->Navigate(m_pages.url("/page/" + kind));
        loading.start();
        const bool done = serveUntil([&] { return loading.done(); }, 30000);
        chromium().setRestOfLoadForTesting(5000);
        QVERIFY(m_pages.neverArrivals() > before);
        QVERIFY2(done, "the load waited for the resource");
        QVERIFY(loading.take().loaded());
        QCOMPARE(finish(m_browser->InnerText()), QString("the page"));
    }

    // A page whose own script never returns cannot be read, but the browser answers: the read
    // says so (not the lost browser), the script is ended, and the same browser loads on.
    void busyPageIsNotALostBrowser() {
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        load(*browser, m_pages.url("/page/busy"));
        chromium.setPageScriptTimeoutForTesting(2000);
        finish(browser->pause(500));  // the script has started by then
        try {
            finish(browser->InnerText());
            QFAIL("the page's text cannot be read while its script runs");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kPageNotReadable);
        }
        // Nor while the page itself watches its text: the watch ends as the read does.
        load(*browser, m_pages.url("/page/busy"));
        finish(browser->pause(500));
        try {
            finish(browser->WatchText(QStringLiteral("the page"), 3, 1000));
            QFAIL("the page's text cannot be watched while its script runs");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kPageNotReadable);
        }
        load(*browser, m_pages.url("/text"));
        QVERIFY(finish(browser->InnerText()).startsWith("first line"));
    }

    void loadFailed_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("failed");
        QTest::newRow("ok") << m_pages.url("/text") << false;
        QTest::newRow("not found") << m_pages.url("/status/404") << true;
        QTest::newRow("server error") << m_pages.url("/status/503") << true;
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())
                                 << true;
        QTest::newRow("ok again") << m_pages.url("/count") << false;
    }
    void loadFailed() {
        QFETCH(QString, url);
        QFETCH(bool, failed);
        QCOMPARE(load(*m_browser, url).failed(), failed);
    }

    void refreshOfARefusedPageFails() {
        PageServer* gone = new PageServer;
        QVERIFY(load(*m_browser, gone->url("/text")).loaded());
        delete gone;
        QVERIFY(finish(m_browser->Refresh()).failed());
    }

    // Values reach the page as data only: whatever the text, the server gets exactly it.
    void valueArrivesUnchanged_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QString("demo");
        QTest::newRow("quotes") << QString("it's \"quoted\" `back`");
        QTest::newRow("script") << QString("</script><script>alert(1)</script>");
        QTest::newRow("escapes") << QString("back\\slash \\n ${x} %41 &amp;");
        QTest::newRow("japanese") << QString("パスワード日本語");
        QTest::newRow("empty") << QString();
    }
    void valueArrivesUnchanged() {
        QFETCH(QString, value);
        load(*m_browser, m_pages.url("/form"));
        finish(LoginForm::fill(*m_browser, "field", value));
        QVERIFY(finish(LoginForm::submit(*m_browser, {"field"})).loaded());
        QCOMPARE(finish(m_browser->InnerText()), QString("received"));
        QCOMPARE(m_pages.received(), value);
    }

    void missingElementOrFormFails() {
        load(*m_browser, m_pages.url("/form"));
        try {
            finish(LoginForm::fill(*m_browser, "user_email", "x"));
            QFAIL("a missing element must fail");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kElementNotFound);
        }
        // A field that is not there, or fields that no one form holds together.
        for (const QStringList& fields : {QStringList{"field", "user_email"}, {"q", "field"}}) {
            try {
                finish(LoginForm::submit(*m_browser, fields));
                QFAIL("a missing form must fail");
            } catch (const BrowserError& error) {
                QCOMPARE(error.number(), kElementNotFound);
            }
        }
        QCOMPARE(finish(m_browser->LocationURL()), m_pages.url("/form"));  // nothing was sent
        QCOMPARE(finish(m_browser->InnerText()), QString());
    }

    // Every cookie of the host, whatever its path, goes from one browser to another as it is:
    // its path, flags and expiry, and a cookie the host set for itself alone stays its own.
    // Another host's cookies are neither read nor given.
    void cookiesOfTheHostGoToAnotherBrowserAsTheyAre() {
        ChromiumBrowserFactory factory;
        std::unique_ptr<Browser> from = factory.create();
        from->setVisible(false);
        load(*from, m_pages.url("/setcookies"));
        // Another host's, one for itself alone and one for its domain, which takes in no IP
        // address.
        const QJsonObject otherHost{
            {"name", "other"}, {"value", "4"}, {"domain", "localhost"}, {"path", "/"}};
        const QJsonObject otherDomain{
            {"name", "domain"}, {"value", "5"}, {"domain", ".example.test"}, {"path", "/"}};
        finish(from->SetCookies({otherHost, otherDomain}));
        const QJsonArray read = finish(from->CookiesOfHost(m_pages.url("/")));
        QMap<QString, QJsonObject> byName;
        for (const auto& cookie : read)
            byName.insert(cookie.toObject().value("name").toString(), cookie.toObject());
        QCOMPARE(byName.keys(), QStringList({"kept", "members", "site"}));

        std::unique_ptr<Browser> to = factory.create();
        to->setVisible(false);
        finish(to->whenStarted());
        finish(to->SetCookies(read));
        const QJsonArray given = finish(to->CookiesOfHost(m_pages.url("/")));
        QCOMPARE(given.size(), 3);
        for (const auto& value : given) {
            const QJsonObject cookie = value.toObject();
            const QJsonObject was = byName.value(cookie.value("name").toString());
            for (const char* field :
                 {"value", "domain", "path", "secure", "httpOnly", "sameSite", "session"})
                QVERIFY2(cookie.value(field) == was.value(field),
                         qPrintable(cookie.value("name").toString() + "." + field));
            QCOMPARE(cookie.value("domain").toString(), QStringLiteral("127.0.0.1"));
            if (!cookie.value("session").toBool())
                QCOMPARE(qRound64(cookie.value("expires").toDouble()),
                         qRound64(was.value("expires").toDouble()));
        }
        QCOMPARE(byName.value("members").value("path").toString(), QStringLiteral("/members"));
        QVERIFY(byName.value("members").value("httpOnly").toBool());
        QCOMPARE(byName.value("members").value("sameSite").toString(), QStringLiteral("Strict"));
        QVERIFY(!byName.value("kept").value("session").toBool());
        QVERIFY(byName.value("site").value("session").toBool());
        // The new browser sends each where the first one did.
        const auto sent = [&](const QString& path) {
            load(*to, m_pages.url(path));
            QStringList cookies = finish(to->InnerText()).remove('[').remove(']').split("; ");
            cookies.sort();
            return cookies;
        };
        QCOMPARE(sent("/members/cookies"), QStringList({"kept=3", "members=2", "site=1"}));
        QCOMPARE(sent("/cookies"), QStringList({"kept=3", "site=1"}));
        // Nothing of another host came with them.
        QVERIFY(finish(to->CookiesOfHost(QStringLiteral("http://localhost/"))).isEmpty());
        const QJsonArray ofLocalhost =
            finish(from->CookiesOfHost(QStringLiteral("http://localhost/")));
        QCOMPARE(ofLocalhost.size(), 1);
        QCOMPARE(ofLocalhost.at(0).toObject().value("domain").toString(),
                 QStringLiteral("localhost"));
        QVERIFY(finish(from->CookiesOfHost(QStringLiteral("http://www.localhost/"))).isEmpty());
        QCOMPARE(finish(from->CookiesOfHost(QStringLiteral("http://www.example.test/"))).size(), 1);
    }

    // A launcher script that would wait beside the browser (Debian's chromium-headless-shell
    // does) is not started: the browser is, so no idle shell lives on in the tree.
    void noShellInTheHiddenBrowsersTree() {
        const QString shell = ChromiumBrowserFactory().installation().headlessShell;
        // Without that program there is no launcher to look behind, so the case is skipped and not
        // passed.
        if (shell.isEmpty()) {
            QSKIP("no chromium-headless-shell on the PATH");
        }
        load(*m_browser, m_pages.url("/text"));  // the tree is whole once a page is shown
        const QList<qint64> tree = ProcessTree::withDescendants(chromium().processId());
        // Guards the loop below, which would pass without checking anything if the tree came back
        // empty.
        QVERIFY(tree.size() > 1);
        for (qint64 pid : tree) {
            // The exe link names the program file that is really running, whatever the process
            // calls itself. For a process that has ended meanwhile the target is empty, which
            // matches none of the shell names.
            const QString program =
                QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            QVERIFY2(!QStringList({"sh", "dash", "bash"}).contains(QFileInfo(program).fileName()),
                     qPrintable(program));
        }
    }

    void noProcessOfTheTreeListensOnTcp() {
        const QList<qint64> tree = ProcessTree::withDescendants(chromium().processId());
        QVERIFY(tree.size() > 1);
        // Sockets are matched by inode: those the tree holds open against those that listen on
        // TCP. The port number therefore plays no part.
        const QSet<quint64> sockets = ProcessTree::socketInodes(tree);
        QVERIFY(!sockets.intersects(ProcessTree::listeningTcpInodes()));
    }

    void quitAndDestructionLeaveNothingBehind_data() {
        QTest::addColumn<bool>("quit");
        QTest::newRow("quit") << true;
        QTest::newRow("destroyed") << false;
    }
    void quitAndDestructionLeaveNothingBehind() {
        QFETCH(bool, quit);
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        load(*browser, m_pages.url("/text"));
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        const QString profile = chromium.profileFolder();
        const qint64 pid = chromium.processId();
        QVERIFY(QFileInfo(profile).isDir());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(profile).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        // The end is waited for aside, within the two seconds Quit allows it.
        if (quit) {
            browser->Quit();
            QTRY_VERIFY_WITH_TIMEOUT(ProcessTree::withDescendants(pid).isEmpty(), 5000);
            try {
                finish(browser->LocationURL());
                QFAIL("a quit browser must fail as gone");
            } catch (const BrowserError& error) {
                QCOMPARE(error.number(), kBrowserGone);
            }
        }
        browser.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ProcessTree::withDescendants(pid).isEmpty(), 5000);
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 5000);
    }

    // The keeper told to end (a shutdown, a user's kill) still ends Chromium and removes the
    // profile, which holds the session's cookies: of a hidden browser in use, and of a window the
    // program has let go of.
    void keeperToldToEndLeavesNothingBehind_data() {
        QTest::addColumn<bool>("visible");
        QTest::newRow("hidden, in use") << false;
        QTest::newRow("a window let go of") << true;
    }
    void keeperToldToEndLeavesNothingBehind() {
        QFETCH(bool, visible);
        if (visible && qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("a window needs an X display");
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        browser->setVisible(visible);
        load(*browser, m_pages.url("/text"));
        const QString profile = dynamic_cast<ChromiumBrowser&>(*browser).profileFolder();
        if (visible)
            browser.reset();  // the window stays with the user, and its keeper with it
        pid_t keeper = 0;
        for (qint64 pid : ProcessTree::processesMentioning(profile)) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("tavlo-browser-k"))
                keeper = pid_t(pid);
        }
        QVERIFY2(keeper > 0, "no keeper of the browser was found");
        QCOMPARE(::kill(keeper, SIGTERM), 0);
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 5000);
        browser.reset();
    }

    void killedBrowserIsGone() {
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        load(*browser, m_pages.url("/text"));
        const QString profile = dynamic_cast<ChromiumBrowser&>(*browser).profileFolder();
        for (qint64 pid : ProcessTree::processesMentioning("--user-data-dir=" + profile)) {
            ::kill(pid_t(pid), SIGKILL);
        }
        QElapsedTimer timer;
        timer.start();
        try {
            finish(browser->Refresh());
            finish(browser->InnerText());
            QFAIL("a killed browser must fail");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kBrowserGone);
        }
        QVERIFY(timer.elapsed() < 30000);
        browser.reset();
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 5000));
        // Seen once on a loaded machine: the folder outlived the processes for a moment.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 5000);
    }

    // A program killed outright takes its hidden browser with it: its pipe closes.
    void killedProgramLeavesNoBrowser() {
        // The browser is started by a helper program, because the test cannot kill itself and then
        // look at what is left.
        QProcess holder;
        holder.start(
            qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + "/tests/site/tavlo-browser-holder",
            {"hidden", m_pages.url("/text")});
        QString profile;
        QElapsedTimer timer;
        timer.start();
        // Ends when the profile is known, after 60 seconds, or when the helper has stopped, so a
        // helper that fails early does not cost the whole minute.
        while (profile.isEmpty() && timer.elapsed() < 60000 &&
               holder.state() != QProcess::NotRunning) {
            holder.waitForReadyRead(1000);
            // Only whole lines are taken. A line that has come in part stays buffered until the
            // next round.
            while (holder.canReadLine()) {
                const QString line = QString::fromUtf8(holder.readLine()).trimmed();
                if (line.startsWith("profile ")) {
                    // "profile " is eight characters long, and the rest of the line is the folder.
                    profile = line.mid(8);
                }
            }
        }
        QVERIFY(!profile.isEmpty());
        // There must be processes now, or finding none after the kill would mean nothing.
        QVERIFY(!ProcessTree::processesMentioning(profile).isEmpty());
        ::kill(pid_t(holder.processId()), SIGKILL);
        // SIGKILL lets the helper run no clean-up of its own, so both the processes and the folder
        // have to go without its help.
        QVERIFY(holder.waitForFinished(5000));
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 5000);
    }

    // Without the headless shell a hidden browser is a full Chromium in headless mode.
    void hiddenWithoutTheShell() {
        // The name given for the headless shell is one that is not expected on the PATH, which
        // leaves only the full browser to start.
        ChromiumBrowserFactory factory({"no-such-shell"}, {"chromium"},
                                       qEnvironmentVariable("PATH"));
        auto browser = factory.create();
        browser->setVisible(false);
        load(*browser, m_pages.url("/text"));
        QVERIFY(finish(browser->InnerText()).startsWith("first line"));
        const QString profile = dynamic_cast<ChromiumBrowser&>(*browser).profileFolder();
        bool headless = false;
        // One process with the flag is enough, so the results are joined with |=. A process that
        // has ended since the list was made cannot be opened and counts as false.
        for (qint64 pid : ProcessTree::processesMentioning("--user-data-dir=" + profile)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            headless |=
                cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--headless=new");
        }
        QVERIFY(headless);
    }

    // A window that cannot be shown is a browser that cannot be had, and leaves nothing behind.
    void visibleWithoutADisplay() {
        // A null array means the variable was unset, which differs from set but empty. Only a
        // variable that was set is put back.
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        // Taken away before the browser is created, since a child process gets the environment of
        // its parent.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        try {
            browser->setVisible(true);
            finish(browser->whenStarted());
            QFAIL("no window without a display");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kBrowserNotFound);
        }
        const QString profile = dynamic_cast<ChromiumBrowser&>(*browser).profileFolder();
        // The browser is destroyed and the environment restored before any check, because a
        // failing check would return with both variables still missing.
        browser.reset();
        if (!display.isNull()) {
            qputenv("DISPLAY", display);
        }
        if (!wayland.isNull()) {
            qputenv("WAYLAND_DISPLAY", wayland);
        }
        QVERIFY(!profile.isEmpty());
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 10000));
        QVERIFY(!QFileInfo::exists(profile));
    }

    // A browser that stops answering is ended and reported as gone, within the call's limit.
    void hungBrowserIsEnded() {
        ChromiumBrowserFactory factory;
        auto browser = factory.create();
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        load(*browser, m_pages.url("/text"));
        // Shortened after the page has loaded, so that only the call under test runs against the
        // tight limit.
        chromium.setCallTimeoutForTesting(1500);
        const QString profile = chromium.profileFolder();
        // A stopped process stays alive and keeps its pipes open, so nothing looks closed from
        // outside. Only the limit on the call can tell that the browser hangs.
        const QList<qint64> tree = ProcessTree::withDescendants(chromium.processId());
        for (qint64 pid : tree) {
            ::kill(pid_t(pid), SIGSTOP);
        }
        QElapsedTimer timer;
        timer.start();
        try {
            finish(browser->InnerText());
            QFAIL("a hung browser must fail");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kBrowserGone);
        }
        QVERIFY(timer.elapsed() < 10000);
        // Looked for while the browser object still exists: the failed call itself must have ended
        // the processes, not the destructor.
        QVERIFY(ProcessTree::waitUntilNoneMentions("--user-data-dir=" + profile, 10000));
        browser.reset();
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 10000));
        QVERIFY(!QFileInfo::exists(profile));
    }

    void noChromiumOnPath() {
        QTemporaryDir bin;
        // A file of the right name that may not be executed must not count as Chromium. The second
        // folder on the path does not exist and must do no harm.
        QFile notExecutable(bin.filePath("chromium"));
        QVERIFY(notExecutable.open(QIODevice::WriteOnly));
        notExecutable.close();
        ChromiumBrowserFactory factory({"chromium-headless-shell"}, {"chromium"},
                                       bin.path() + ":" + bin.filePath("missing"));
        try {
            // Fails here already, before anything is started, and the message names a program that
            // was looked for.
            factory.create();
            QFAIL("no browser must be created without Chromium");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kBrowserNotFound);
            QVERIFY(QString(error.what()).contains("chromium"));
        }
    }

    void launcherScriptIsSeenThrough_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("seenThrough");
        // BROWSER stands for the executable's path.
        QTest::newRow("one command") << QByteArray("#!/bin/sh -e\n\nBROWSER \"$@\"\n") << true;
        // The rows that are seen through run one program and hand on "$@" untouched, so starting
        // that program directly comes to the same thing. In the other rows something would be lost
        // or cannot be followed.
        QTest::newRow("exec") << QByteArray("#!/bin/sh\nexec BROWSER \"$@\"\n") << true;
        QTest::newRow("comments") << QByteArray("#!/bin/bash\n# runs it\n  BROWSER  \"$@\"\n")
                                  << true;
        QTest::newRow("a flag added") << QByteArray("#!/bin/sh\nBROWSER --flag \"$@\"\n") << false;
        QTest::newRow("the environment set")
            << QByteArray("#!/bin/sh\nexport LANG=C\nBROWSER \"$@\"\n") << false;
        QTest::newRow("a clean-up afterwards")
            << QByteArray("#!/bin/sh\nBROWSER \"$@\"\nrm -rf \"$HOME/x\"\n") << false;
        QTest::newRow("a variable in the path")
            << QByteArray("#!/bin/sh\n$LIBDIR/chromium \"$@\"\n") << false;
        // An unquoted $* splits arguments at spaces, so the program would not get what the
        // launcher was given.
        QTest::newRow("arguments not passed on") << QByteArray("#!/bin/sh\nBROWSER $*\n") << false;
        QTest::newRow("a shell option") << QByteArray("#!/bin/sh -x\nBROWSER \"$@\"\n") << false;
        QTest::newRow("another interpreter")
            << QByteArray("#!/usr/bin/python3\nBROWSER \"$@\"\n") << false;
        QTest::newRow("a missing executable")
            << QByteArray("#!/bin/sh\nBROWSER-gone \"$@\"\n") << false;
    }

    void launcherScriptIsSeenThrough() {
        QFETCH(QByteArray, script);
        QFETCH(bool, seenThrough);
        QTemporaryDir folder;
        const QString browser = folder.filePath("chromium-real");
        const QString launcher = folder.filePath("chromium-launcher");
        // Writes a stand-alone program file and a launcher that names it by full path. The ELF
        // mark is split into two literals because E is a hex digit and would otherwise be read as
        // part of the \x7f escape.
        for (const auto& [path, text] :
             {std::pair{browser, QByteArray("\x7f"
                                            "ELF")},
              std::pair{launcher, script.replace("BROWSER", browser.toLocal8Bit())}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // A launcher that is not understood is returned itself, so it would be started as it is.
        QCOMPARE(ChromiumProcess::programBehindLauncher(launcher),
                 seenThrough ? browser : launcher);
        // A file that is no script comes back unchanged.
        QCOMPARE(ChromiumProcess::programBehindLauncher(browser), browser);
    }

    void pathSearchFindsEachKind() {
        QTemporaryDir first;
        QTemporaryDir second;
        // "chromium" lies in both folders, the headless shell only in the second, and
        // "chromium-browser" in neither.
        for (const QString& file : {first.filePath("chromium"), second.filePath("chromium"),
                                    second.filePath("chromium-headless-shell")}) {
            QFile executable(file);
            QVERIFY(executable.open(QIODevice::WriteOnly));
            executable.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const ChromiumInstallation found =
            ChromiumBrowserFactory({"chromium-headless-shell"}, {"chromium-browser", "chromium"},
                                   first.path() + ":" + second.path())
                .installation();
        // The first folder on the path wins. The shell is searched for on its own, so finding the
        // browser in one folder does not keep the other from being taken from a later one.
        QCOMPARE(found.browser, first.filePath("chromium"));
        QCOMPARE(found.headlessShell, second.filePath("chromium-headless-shell"));
    }
};

// Runs the slots with an event loop but without a GUI application, so the test program itself
// needs no display.
QTEST_GUILESS_MAIN(tst_ChromiumBrowser)
#include "tst_chromiumbrowser.moc"

// The hidden browser's session read for a window while another flow holds the browser: the read
// needs no turn, and the browser it reads from outlives the read, however the flow that holds
// the turn replaces it meanwhile. A fake browser whose read waits until the test lets it go
// reaches the moment on purpose.
#include <QtTest>

#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/FakeBrowserFactory.h"

namespace {
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};
const QJsonArray kSession{QJsonObject{{"name", "tavlo_session"}, {"value", "s"}}};
}  // namespace

class tst_HiddenBrowser : public QObject {
    Q_OBJECT

    FakeBrowserFactory m_factory;
    std::unique_ptr<HiddenBrowser> m_hidden;

  private slots:
    void init() {
        m_factory.made.clear();
        m_factory.prepare = [](FakeBrowser& browser, int) {
            browser.pages = {QStringLiteral("トップ\r\nログアウト")};
            browser.cookies = kSession;
        };
        m_hidden = std::make_unique<HiddenBrowser>(m_factory, kService, CredentialsInMemory);
        QVERIFY((finish(m_hidden->renew(HiddenBrowser::ThenLogIn::Yes))).started);
        QVERIFY(m_hidden->blnLoggedIn());
    }
    void cleanup() { m_hidden.reset(); }

    // A check holds the turn (it waits for its notice): the session is read all the same.
    void readWhileAnotherFlowHoldsTheTurn() {
        const std::optional<HiddenBrowser::Turn> check = m_hidden->tryTake();
        QVERIFY(check);
        QCOMPARE(finish(m_hidden->sessionCookies()), kSession);
    }

    // The flow that holds the turn replaces the browser and lets the turn go while the read
    // waits for the browser's answer: the old browser stays until the read has ended, which
    // then gives nothing (that browser's session is no longer the program's).
    void browserReplacedDuringTheReadOutlivesIt_data() {
        QTest::addColumn<bool>("turnHeld");
        QTest::newRow("the turn was held when the read began") << true;
        QTest::newRow("no one held the turn") << false;
    }
    void browserReplacedDuringTheReadOutlivesIt() {
        QFETCH(bool, turnHeld);
        auto* first = dynamic_cast<FakeBrowser*>(m_hidden->browserForTesting());
        first->holdCookieReads = true;
        std::optional<HiddenBrowser::Turn> check;
        if (turnHeld)
            check.emplace(*m_hidden->tryTake());
        Task<QJsonArray> read = m_hidden->sessionCookies();
        read.start();
        QVERIFY(!read.done());
        if (!check) {
            QVERIFY(!m_hidden->inUse());
            check.emplace(*m_hidden->tryTake());
        }
        QVERIFY(finish(m_hidden->renew(HiddenBrowser::ThenLogIn::Yes)).started);
        check.reset();
        QCOMPARE(m_factory.made.size(), 2);
        QVERIFY(!m_factory.made.at(0)->destroyed);
        QVERIFY(first->releasePause());
        settle();
        QVERIFY(read.done());
        QVERIFY(read.take().isEmpty());
        QVERIFY(m_factory.made.at(0)->destroyed);
        // The new browser's session is there for the next window.
        QCOMPARE(finish(m_hidden->sessionCookies()), kSession);
    }

    // Nothing while the credentials dialog is open, nor once the login has failed.
    void nothingWhileTheDialogIsOpenOrLoggedOut() {
        {
            const HiddenBrowser::DialogOpen dialog(*m_hidden);
            QVERIFY(finish(m_hidden->sessionCookies()).isEmpty());
        }
        m_hidden->setLoggedIn(false);
        QVERIFY(finish(m_hidden->sessionCookies()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_HiddenBrowser)
#include "tst_hiddenbrowser.moc"

// What real services answer on a bad day, with a real hidden Chromium against the sample service:
// an error to the login's submit, a form token that lapsed before the submit, a members' page that
// reloads itself, a service that asks for time. None of them stops monitoring for good, blames the
// password or ends the program.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "chromium/ChromiumBrowser.h"
#include "monitor/monitor.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/SampleService.h"

namespace {

using Condition = MonitorState::Condition;
using basMain::LoginResult;

}  // namespace

class TestServiceAnswers : public QObject, public CheckHost {
    Q_OBJECT

    std::unique_ptr<SampleService> m_service;
    ChromiumBrowserFactory m_browsers;
    std::unique_ptr<HiddenBrowser> m_hidden;
    std::unique_ptr<UpdateCheck> m_check;
    MonitorState m_state;
    textfileManager m_files;
    QTemporaryDir m_dir;
    QStringList m_boxes;
    int m_closings = 0;

    int stat(const char* name) { return m_service->stats().value(QLatin1String(name)).toInt(); }
    QString snapshotPath() const override { return m_dir.filePath(QStringLiteral("snapshot.txt")); }
    Task<void> showNotice() override { co_return; }
    void closeProgram() override { ++m_closings; }
    Task<void> showMessage(QString text, Icon) override {
        m_boxes.append(text);
        co_return;
    }
    bool minuteCheck() { return finish(m_check->CheckUpdate(true)); }
    // The program's start: a hidden browser and its login, as the main window makes them.
    LoginResult start() {
        m_hidden =
            std::make_unique<HiddenBrowser>(m_browsers, m_service->address(), CredentialsInMemory);
        m_check = std::make_unique<UpdateCheck>(*this, *m_hidden, m_service->address(), m_files,
                                                &m_state);
        finish(m_hidden->replace());
        m_hidden->setLoggedIn(finish(m_hidden->login()));
        return m_hidden->lastLogin();
    }

  private slots:
    void initTestCase() {
        basMain::CurrentSettings.setMailAddress(QStringLiteral("demo@example.com"));
        basMain::CurrentSettings.setPassword(QStringLiteral("demo"));
        QVERIFY(m_dir.isValid());
    }
    void init() {
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
        QVERIFY(m_service->setLoginPage(QStringLiteral("session-form")));
        QFile::remove(snapshotPath());
        m_boxes.clear();
        m_closings = 0;
    }
    void cleanup() {
        QCOMPARE(m_closings, 0);
        m_check.reset();
        m_hidden.reset();
        m_service.reset();
    }

    // The service answers the login's submit at start with an error, once. The browser stands at
    // the address the form went to, which serves no page: the next check logs in from the login
    // page instead of reloading that, and monitoring works from then on.
    void oneErrorAnswerToTheLoginAtStart_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("unavailable for a moment") << 503;
        QTest::newRow("the form's token lapsed") << 422;
    }
    void oneErrorAnswerToTheLoginAtStart() {
        QFETCH(int, status);
        QVERIFY(m_service->setNextSubmits(QString::number(status), 1));
        QCOMPARE(int(start()), int(LoginResult::ErrorAnswer));
        QCOMPARE(m_hidden->lastFailedStatus(), status);

        minuteCheck();
        QCOMPARE(int(m_state.condition()), int(Condition::Working));
        QVERIFY(m_hidden->blnLoggedIn());
        QVERIFY(QFile::exists(snapshotPath()));
        QCOMPARE(stat("logins"), 1);
        QCOMPARE(stat("submissions"), 2);
        QVERIFY(m_boxes.isEmpty());  // the start's own warning is the window's, not the check's
    }

    // A form token valid a few seconds only: the late submit is answered with the login form
    // again, without the failure marker. That is no refusal: the login page is loaded afresh and
    // the form sent once more, at once. When that one too comes back, the login did not complete
    // and the next check tries again; the user is never asked for the password.
    void lapsedFormToken_data() {
        QTest::addColumn<int>("lapsed");  // how many submits in a row find their token lapsed
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("submissions");
        QTest::newRow("once") << 1 << int(LoginResult::LoggedIn) << 2;
        QTest::newRow("twice") << 2 << int(LoginResult::Incomplete) << 2;
    }
    void lapsedFormToken() {
        QFETCH(int, lapsed);
        QFETCH(int, outcome);
        QFETCH(int, submissions);
        QVERIFY(m_service->setNextSubmits(QStringLiteral("lapsed"), lapsed));
        QCOMPARE(int(start()), outcome);
        QCOMPARE(stat("submissions"), submissions);
        QCOMPARE(stat("failedLogins"), 0);
        QVERIFY(!m_hidden->refused());
        QVERIFY(!m_hidden->needsCredentials());
        if (outcome != int(LoginResult::LoggedIn)) {
            minuteCheck();
            QCOMPARE(int(m_state.condition()), int(Condition::Working));
            QCOMPARE(stat("logins"), 1);
        }
    }

    // A members' page that reloads itself every two seconds meets the check's calls between two
    // documents. The call is made again on the new document; a check that still cannot read says
    // so, and the next tries again. The program never ends over it.
    void pageThatReloadsItself() {
        QCOMPARE(int(start()), int(LoginResult::LoggedIn));
        minuteCheck();  // the snapshot
        QVERIFY(m_service->setTopPage(QStringLiteral("self-reload")));
        int working = 0;
        for (int check = 0; check < 6; ++check) {
            m_state.report(Condition::Starting);
            minuteCheck();
            QCOMPARE(m_closings, 0);
            const Condition found = m_state.condition();
            QVERIFY2(found == Condition::Working || found == Condition::NotReadable,
                     qPrintable(MonitorState::describe(found)));
            working += found == Condition::Working ? 1 : 0;
        }
        QVERIFY(working > 0);
        QVERIFY(m_boxes.isEmpty());
    }

    // A service that answers 429 with Retry-After is left alone by the minute's checks for that
    // long, and the tip says until when; "すぐに確認" still checks at once.
    void serviceThatAsksForTime() {
        QCOMPARE(int(start()), int(LoginResult::LoggedIn));
        minuteCheck();  // the snapshot
        QVERIFY(m_service->setStatus(429, 300));
        minuteCheck();
        QCOMPARE(int(m_state.condition()), int(Condition::ErrorAnswer));
        const QString until = m_state.now().addSecs(300).toString(QStringLiteral("H:mm"));
        QVERIFY2(m_state.detail().startsWith(QStringLiteral("HTTP 429、")) &&
                     m_state.tipLine().contains(until),
                 qPrintable(m_state.tipLine()));
        QVERIFY(m_service->setStatus(0));
        const int views = stat("topViews");
        minuteCheck();
        QCOMPARE(stat("topViews"), views);
        finish(m_check->CheckNow([]() -> Task<bool> { co_return false; }));
        QCOMPARE(stat("topViews"), views + 1);
        QCOMPARE(int(m_state.condition()), int(Condition::Working));
        QCOMPARE(m_boxes, QStringList{QStringLiteral("新着記事はありません。")});
    }
};

QTEST_GUILESS_MAIN(TestServiceAnswers)
#include "tst_service_answers.moc"

// Logging in and out, and changing the credentials, with a hidden Chromium against the sample
// service.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <httplib.h>

#include <thread>

#include "chromium/chromium.h"
#include "dialogs/dialogs.h"
#include "settings/inifileModule.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/DialogDriver.h"
#include "support/SampleService.h"

using namespace basMain;

namespace {

struct Message {
    QString text;
    MessageBoxes::Icon icon;
};

const char* const kMarkerlessLoginPage =
    "<body><form action='/search'></form>"
    "<form method='post' action='/login'><input id='user_email'>"
    "<input id='user_password'></form></body>";

// A login page of another shape than the sample service's: two forms with both fields, and an
// answer to the submission that holds neither marker.
class MarkerlessSite {
  public:
    // answerStatus and answer: the status and the page of the answer to the submission.
    explicit MarkerlessSite(int answerStatus = 200, std::string answer = "<body>ようこそ</body>") {
        m_server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kMarkerlessLoginPage, "text/html; charset=utf-8");
        });
        m_server.Post("/login", [this, answerStatus, answer](const httplib::Request&,
                                                             httplib::Response& response) {
            ++m_submissions;
            response.status = answerStatus;
            response.set_content(answer, "text/html; charset=utf-8");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~MarkerlessSite() {
        m_server.stop();
        m_thread.join();
    }
    ServiceAddress address() const {
        return {QStringLiteral("http://127.0.0.1:%1").arg(m_port), QStringLiteral("x")};
    }
    int submissions() const { return m_submissions; }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_submissions = 0;
};

QString outcomeName(int outcome) {
    static const char* const names[] = {"LoggedIn",    "Refused",   "Unreachable", "ErrorAnswer",
                                        "NoAnswer",    "Failed",    "BrowserLost", "Unreadable",
                                        "NoLoginForm", "Incomplete"};
    return outcome >= 0 && outcome < int(std::size(names)) ? QString::fromLatin1(names[outcome])
                                                           : QString::number(outcome);
}

}  // namespace

class tst_SiteAccess : public QObject {
    Q_OBJECT

    std::unique_ptr<SampleService> m_service;
    ChromiumBrowserFactory m_factory;
    std::unique_ptr<HiddenBrowser> m_hidden;
    MessageBoxHost m_boxes;  // shown to the observer
    QTemporaryDir m_folder;
    QList<Message> m_messages;

    Browser* browser() { return m_hidden->browserForTesting(); }
    int stat(const char* name) { return m_service->stats().value(QLatin1String(name)).toInt(); }

    void setCredentials(const QString& mailAddress, const QString& password) {
        CurrentSettings.setMailAddress(mailAddress);
        CurrentSettings.setPassword(password);
    }

    // Answers the credentials dialog once it is shown, while the answer lives: fills it in and
    // confirms, or closes it when mailAddress is null.
    static DialogDriver::WhenOpens<frmLogin> answerDialog(
        const QString& mailAddress, const QString& password,
        std::source_location where = std::source_location::current()) {
        return DialogDriver::WhenOpens<frmLogin>(
            [=](frmLogin& dialog) {
                if (mailAddress.isNull()) {
                    dialog.findChild<QPushButton*>("cmdClose")->click();
                    return;
                }
                dialog.findChild<QLineEdit*>("txtMailAddr")->setText(mailAddress);
                dialog.findChild<QLineEdit*>("txtPassword")->setText(password);
                dialog.findChild<QPushButton*>("cmdOpen")->click();
            },
            DialogDriver::Expect::Opens, where);
    }

    QString storedMailAddress() {
        return inifileModule::GetIniString("address", "mail", "", SettingsFilePath());
    }
    QString storedPassword() {
        return inifileModule::GetIniPassword("pwd", "mail", "", SettingsFilePath());
    }

  private slots:
    void initTestCase() {
        ProgramFolder::setPathForTesting(m_folder.path());
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
        m_hidden =
            std::make_unique<HiddenBrowser>(m_factory, m_service->address(), CredentialsInMemory);
        finish(m_hidden->replace());
        MessageBoxes::setObserverForTesting([this](const QString& text, MessageBoxes::Icon icon) {
            m_messages.append({text, icon});
        });
    }

    void init() {
        QVERIFY(m_service->expireSessions());
        QVERIFY(m_service->setLoginPage("normal"));
        QVERIFY(m_service->setTopPage("normal"));
        QVERIFY(m_service->setCredentials("demo@example.com", "demo"));
        QVERIFY(m_service->resetStats());
        QFile::remove(SettingsFilePath());
        setCredentials("demo@example.com", "demo");
        m_messages.clear();
    }

    void cleanupTestCase() {
        MessageBoxes::setObserverForTesting({});
        m_hidden.reset();
    }

    void loginThenAlreadyLoggedIn() {
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QCOMPARE(stat("submissions"), 1);
        QCOMPARE(stat("logins"), 1);
        // Logged in already: one load, nothing filled in or submitted.
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QCOMPARE(stat("submissions"), 1);
        QVERIFY(finish(browser()->InnerText()).contains("ログアウト"));
        QVERIFY(m_messages.isEmpty());
    }

    void refusedLoginIsFalse() {
        setCredentials("demo@example.com", "wrong");
        QVERIFY(!finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QCOMPARE(stat("failedLogins"), 1);
        QVERIFY(m_messages.isEmpty());
    }

    // Whatever the password holds, it reaches the service as exactly that text.
    void passwordIsSentAsItIs() {
        const QString password = "a'b\"c\\d</script><script>x()</script>${x}`y` 日本語のパス";
        QVERIFY(m_service->setCredentials("user+tag@example.com", password));
        setCredentials("user+tag@example.com", password);
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QCOMPARE(stat("logins"), 1);
    }

    // A dialog on the login page or on the members' page, or a members' page that asks before it
    // is left: the login and the logout go on as if there had been none.
    void dialogsHoldNeitherLoginNorLogout_data() {
        QTest::addColumn<QString>("loginPage");
        QTest::addColumn<QString>("topPage");
        QTest::newRow("alert on the login page") << "alert"
                                                 << "normal";
        QTest::newRow("alert on the members' page") << "normal"
                                                    << "alert";
        QTest::newRow("confirm on the members' page") << "normal"
                                                      << "confirm";
        QTest::newRow("leave-page question") << "normal"
                                             << "beforeunload";
    }
    void dialogsHoldNeitherLoginNorLogout() {
        QFETCH(QString, loginPage);
        QFETCH(QString, topPage);
        QVERIFY(m_service->setLoginPage(loginPage));
        QVERIFY(m_service->setTopPage(topPage));
        QCOMPARE(
            int(finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()))),
            int(LoginResult::LoggedIn));
        QCOMPARE(stat("logins"), 1);
        finish(LogoutSite(*browser(), m_service->address()));
        QCOMPARE(stat("logouts"), 1);
        QCOMPARE(m_service->stats().value("sessions").toInt(), 0);
        QVERIFY(finish(browser()->InnerText()).contains("ログイン"));
        QVERIFY(m_messages.isEmpty());
    }

    // The form sent is the one that holds the two login fields, wherever it stands among the
    // page's forms or in a frame of the site, also when the page's script puts it in after the
    // load or sends the fields itself; it is sent as a user sends it, so the page's own script
    // runs, and the password never stands in an address. No other form is sent.
    void loginFormIsTheOneWithTheFields_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("second of two") << "normal";
        QTest::newRow("the only one") << "one-form";
        QTest::newRow("first of two") << "form-first";
        QTest::newRow("third of three") << "form-third";
        QTest::newRow("put in 1.5 s after the load") << "late-form";
        QTest::newRow("posted by the form's script") << "script-form";
        QTest::newRow("posted by the form's script, on 1.5 s later") << "script-form-late";
        QTest::newRow("in no form, posted by a button's script") << "no-form";
        QTest::newRow("in a frame of the site") << "frame";
    }
    void loginFormIsTheOneWithTheFields() {
        QFETCH(QString, variant);
        QVERIFY(m_service->setLoginPage(variant));
        QCOMPARE(
            int(finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()))),
            int(LoginResult::LoggedIn));
        QCOMPARE(stat("submissions"), 1);
        QCOMPARE(stat("logins"), 1);
        QCOMPARE(stat("passwordsInAddresses"), 0);
        QVERIFY(finish(browser()->InnerText()).contains("ログアウト"));
        QVERIFY(m_messages.isEmpty());
    }

    // A refusal shown by the page's own script, without a new page, is a refusal, as one on the
    // answer to a form is.
    void refusalShownByThePagesScript_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("posted by the form's script") << "script-form";
        QTest::newRow("in no form, posted by a button's script") << "no-form";
        QTest::newRow("in a frame of the site") << "frame";
    }
    void refusalShownByThePagesScript() {
        QFETCH(QString, variant);
        QVERIFY(m_service->setLoginPage(variant));
        setCredentials("demo@example.com", "wrong");
        QCOMPARE(
            int(finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()))),
            int(LoginResult::Refused));
        QCOMPARE(stat("failedLogins"), 1);
        QCOMPARE(stat("passwordsInAddresses"), 0);
    }

    // A login page that lacks a field, after the page has had its time to put it in, is a page
    // without a login form: nothing is sent, and the credentials are not blamed. Fields in a
    // frame of another origin are not the service's, and get nothing.
    void loginPageWithoutItsFields_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("no mail address field") << "no-email";
        QTest::newRow("no password field") << "no-password";
        QTest::newRow("the form in a frame of another origin") << "foreign-frame";
    }
    void loginPageWithoutItsFields() {
        QFETCH(QString, variant);
        QVERIFY(m_service->setLoginPage(variant));
        QCOMPARE(
            int(finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()))),
            int(LoginResult::NoLoginForm));
        QCOMPARE(stat("submissions"), 0);
        QCOMPARE(stat("passwordsInAddresses"), 0);
        QVERIFY(m_messages.isEmpty());
    }

    // Only a page that shows the logged-in marker is a login. A page with neither marker is a
    // login that did not complete; the login form again with a word of its own (a warning before
    // the last attempt, a locked account) is refused, and sent no more. The form again as it was
    // has said nothing of the credentials (its token lapsed): it is sent once more, and then the
    // login did not complete. An error answer to the form is no login, whatever it shows, and
    // says nothing of the credentials.
    void answerWithoutEitherMarker_data() {
        QTest::addColumn<int>("answerStatus");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("submissions");
        const QByteArray welcome = "<body>ようこそ</body>";
        const QByteArray formAgain =
            QByteArray("<p>あと1回でロックされます</p>") + kMarkerlessLoginPage;
        QTest::newRow("a members' page")
            << 200 << QByteArray("<body>ようこそ <a href='/out'>ログアウト</a></body>")
            << int(LoginResult::LoggedIn) << 1;
        QTest::newRow("a page") << 200 << welcome << int(LoginResult::Incomplete) << 1;
        QTest::newRow("server error") << 500 << welcome << int(LoginResult::ErrorAnswer) << 1;
        QTest::newRow("unavailable") << 503 << welcome << int(LoginResult::ErrorAnswer) << 1;
        QTest::newRow("the form again, with a warning")
            << 200 << formAgain << int(LoginResult::Refused) << 1;
        QTest::newRow("the form again, as it was")
            << 200 << QByteArray(kMarkerlessLoginPage) << int(LoginResult::Incomplete) << 2;
        QTest::newRow("the form again, as an error")
            << 422 << formAgain << int(LoginResult::ErrorAnswer) << 1;
    }
    void answerWithoutEitherMarker() {
        QFETCH(int, answerStatus);
        QFETCH(QByteArray, answer);
        QFETCH(int, outcome);
        QFETCH(int, submissions);
        MarkerlessSite site(answerStatus, answer.toStdString());
        QCOMPARE(int(finish(LoginSiteOutcome(*browser(), site.address(), CredentialsInMemory()))),
                 outcome);
        QCOMPARE(site.submissions(), submissions);
    }

    // A login page that sends the browser to another host gets nothing: no mail address, no
    // password, no submission there or anywhere.
    void credentialsGoOnlyToTheService() {
        SampleService other;
        QVERIFY(other.isRunning());
        QVERIFY(m_service->setRedirect("login", other.baseUrl() + "/login?code=demo"));
        const LoginResult outcome =
            finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()));
        QVERIFY(m_service->setRedirect("login", QString()));
        QCOMPARE(int(outcome), int(LoginResult::Failed));
        QCOMPARE(other.stats().value("loginPageViews").toInt(), 1);  // it was there
        QCOMPARE(other.stats().value("submissions").toInt(), 0);
        QCOMPARE(stat("submissions"), 0);
    }

    // The answer to a refused form is a page of its own (200, the form again); reloading it must
    // not send the form, and the password with it, again.
    void reloadOfAFormAnswerSendsNoForm() {
        setCredentials("demo@example.com", "wrong");
        QCOMPARE(
            int(finish(LoginSiteOutcome(*browser(), m_service->address(), CredentialsInMemory()))),
            int(LoginResult::Refused));
        QCOMPARE(stat("submissions"), 1);
        for (int reload = 0; reload < 2; ++reload) {
            QVERIFY(finish(browser()->Refresh()).loaded());
        }
        QCOMPARE(stat("submissions"), 1);
        QCOMPARE(stat("loginPageViews"), 3);  // the login's, then each reload's, as a plain load
        QVERIFY(!finish(browser()->InnerText()).contains("ログインに失敗しました"));
    }

    // A service that cannot be reached, or answers its login page with an error, is told apart
    // from refused credentials.
    void serviceOutOfReach_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("port closed") << "down" << int(LoginResult::Unreachable);
        QTest::newRow("error status") << "503" << int(LoginResult::ErrorAnswer);
    }
    void serviceOutOfReach() {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        ServiceAddress address = m_service->address();
        if (fault == "down") {
            {
                SampleService other;
                address.baseUrl = other.baseUrl();
            }
        } else {
            QVERIFY(m_service->setStatus(503));
        }
        // The login waits for the load of the login page to end, as Chromium's events tell it
        // (bounded by the load's own limits); what it found is said with its outcome.
        int failedStatus = 0;
        const LoginResult result =
            finish(LoginSiteOutcome(*browser(), address, CredentialsInMemory(), &failedStatus));
        const QString where = finish(browser()->LocationURL());
        QVERIFY(m_service->setStatus(0));
        QVERIFY2(int(result) == outcome,
                 qPrintable(QStringLiteral("the login of %1 ended %2, not %3: the load of its "
                                           "login page ended on %4 with failed status %5")
                                .arg(address.loginPage(), outcomeName(int(result)),
                                     outcomeName(outcome), where)
                                .arg(failedStatus)));
        if (outcome == int(LoginResult::ErrorAnswer))
            QCOMPARE(failedStatus, 503);
        QCOMPARE(stat("submissions"), 0);
    }

    void serviceDownIsFalse() {
        ServiceAddress nowhere = m_service->address();
        {
            SampleService other;
            nowhere.baseUrl = other.baseUrl();
        }
        QVERIFY(!finish(LoginSite(*browser(), nowhere, CredentialsInMemory())));
        finish(LogoutSite(*browser(), nowhere));  // quietly
        QVERIFY(m_messages.isEmpty());
    }

    void logoutEndsTheSession() {
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        finish(LogoutSite(*browser(), m_service->address()));
        QCOMPARE(stat("logouts"), 1);
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QCOMPARE(stat("submissions"), 2);
    }

    void editCancelledChangesNothing() {
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QVERIFY(m_service->resetStats());
        const auto answer = answerDialog(QString(), QString());
        QCOMPARE(finish(EditLoginSettingsOutcome(*m_hidden, m_boxes)), LoginEdit::Cancelled);
        QCOMPARE(stat("logouts"), 0);
        QCOMPARE(stat("submissions"), 0);
        QCOMPARE(stat("loginPageViews"), 0);
        QCOMPARE(CurrentSettings.MailAddress(), QString("demo@example.com"));
        QCOMPARE(CurrentSettings.Password(), QString("demo"));
        QVERIFY(!QFile::exists(SettingsFilePath()));
        QVERIFY(m_messages.isEmpty());
    }

    void editConfirmedUnchanged() {
        QVERIFY(finish(LoginSite(*browser(), m_service->address(), CredentialsInMemory())));
        QVERIFY(m_service->resetStats());
        const auto answer = answerDialog("demo@example.com", "demo");
        QVERIFY((finish(EditLoginSettingsOutcome(*m_hidden, m_boxes)) == LoginEdit::LoggedIn));
        QCOMPARE(stat("logouts"), 1);
        QCOMPARE(stat("logins"), 1);
        QCOMPARE(storedMailAddress(), QString("demo@example.com"));
        QCOMPARE(storedPassword(), QString("demo"));
        QVERIFY(m_messages.isEmpty());
    }

    // A lost browser: the logout fails quietly, the values are kept, the login fails loudly.
    void editOnALostBrowser() {
        auto lost =
            std::make_unique<HiddenBrowser>(m_factory, m_service->address(), CredentialsInMemory);
        finish(lost->replace());
        lost->browserForTesting()->Quit();
        const auto answer = answerDialog("other@example.com", "other");
        QCOMPARE(finish(EditLoginSettingsOutcome(*lost, m_boxes)), LoginEdit::LoginFailed);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(CurrentSettings.MailAddress(), QString("other@example.com"));
        QCOMPARE(storedMailAddress(), QString("other@example.com"));
        QCOMPARE(storedPassword(), QString("other"));
    }

    void editWithRefusedValuesWarnsAndKeepsThem() {
        const auto answer = answerDialog("new@example.com", "new password");
        QCOMPARE(finish(EditLoginSettingsOutcome(*m_hidden, m_boxes)), LoginEdit::LoginFailed);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QString("ログインできません。設定を見直してください。"));
        QCOMPARE(m_messages[0].icon, MessageBoxes::Icon::Exclamation);
        QCOMPARE(CurrentSettings.MailAddress(), QString("new@example.com"));
        QCOMPARE(CurrentSettings.Password(), QString("new password"));
        QCOMPARE(storedMailAddress(), QString("new@example.com"));
        QCOMPARE(storedPassword(), QString("new password"));
        QCOMPARE(stat("failedLogins"), 1);
        m_messages.clear();

        // The same through the Boolean form.
        const auto again = answerDialog("new@example.com", "still wrong");
        QVERIFY(!(finish(EditLoginSettingsOutcome(*m_hidden, m_boxes)) == LoginEdit::LoggedIn));
        QCOMPARE(m_messages.size(), 1);
        m_messages.clear();
    }
};

QTEST_MAIN(tst_SiteAccess)
#include "tst_siteaccess.moc"

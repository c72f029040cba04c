// The windows the program opens for the user, with real Chromium against the sample service:
// each starts in the hidden browser's session, whichever flow holds the hidden browser at the
// time (the check that shows the notice holds it until the notice closes), and wherever the
// service scopes its session cookie. The service sees no form and no new login.
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app.h"
#include "chromium/chromium.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/ProcessTree.h"
#include "support/SampleService.h"

namespace {
// Chromium processes with a window, started from this test's private temporary folder.
QList<qint64> visibleBrowsers(const QString& tempFolder) {
    return ProcessTree::visibleChromiumMentioning(tempFolder);
}

frmMessage* shownNotice() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* notice = qobject_cast<frmMessage*>(widget); notice && notice->isVisible())
            return notice;
    }
    return nullptr;
}

// How the user comes to the window.
enum class Opener {
    Notice,            // the notice's 開く
    NoticeTwice,       // 開く on one notice, then on the next
    TopPageInCheck,    // トップページ while the check waits for its notice
    FavouriteInCheck,  // お気に入り the same way
};
}  // namespace

Q_DECLARE_METATYPE(Opener)

class TestWindowSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_program;
    QTemporaryDir m_temp;
    ChromiumBrowserFactory m_browsers;
    QStringList m_messages;

    static bool waitFor(const std::function<bool()>& check) {
        return ProcessTree::waitUntil(check, 30000);
    }

    // The service's session cookie on the members' path, when one is given.
    static QStringList serviceArguments(const QString& membersPath) {
        if (membersPath.isEmpty())
            return {};
        return {QStringLiteral("--members-path"), membersPath};
    }

    // The host window loaded and logged in, with the page's first snapshot recorded. The test
    // ticks the checks itself from then on: a minute's tick would add views of its own.
    static bool loadedWithSnapshot(frmMain& host) {
        const auto idle = [&] { return serveUntil([&] { return host.flowsWaiting() == 0; }); };
        if (!host.Load() || !idle() || !host.blnLoggedIn())
            return false;
        host.Timer1().stop();
        host.Timer1_Timer();  // records the snapshot
        return idle();
    }

    void closeVisibleBrowsers() {
        QVERIFY(ProcessTree::closeVisibleChromiumMentioning(m_temp.path(), 30000));
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X display that scripts/test.sh provides");
        // Every browser's profile goes to a folder of this test, so its windows can be found.
        qputenv("TMPDIR", m_temp.path().toLocal8Bit());
        ProgramFolder::setPathForTesting(m_program.path());
        const SampleService::Options account;
        basMain::CurrentSettings.setMailAddress(account.email);
        basMain::CurrentSettings.setPassword(account.password);
        MessageBoxes::setObserverForTesting(
            [this](const QString& text, MessageBoxes::Icon) { m_messages << text; });
    }

    void cleanupTestCase() {
        closeVisibleBrowsers();
        MessageBoxes::setObserverForTesting({});
        // The keepers remove every profile once its browser has gone.
        QVERIFY(waitFor([&] {
            return QDir(m_temp.path()).entryList({"tavlo-browser-*"}, QDir::Dirs).isEmpty();
        }));
    }

    void init() { m_messages.clear(); }
    void cleanup() { closeVisibleBrowsers(); }

    void windowsOpenInTheHiddenBrowsersSession_data() {
        QTest::addColumn<QString>("membersPath");
        QTest::addColumn<Opener>("opener");
        for (const QString& path : {QString(), QStringLiteral("/members")}) {
            const QByteArray cookie = path.isEmpty() ? "cookie on /" : "cookie on /members";
            QTest::addRow("%s, 開く", cookie.constData()) << path << Opener::Notice;
            QTest::addRow("%s, 開く twice", cookie.constData()) << path << Opener::NoticeTwice;
            QTest::addRow("%s, トップページ during a check", cookie.constData())
                << path << Opener::TopPageInCheck;
            QTest::addRow("%s, お気に入り during a check", cookie.constData())
                << path << Opener::FavouriteInCheck;
        }
    }
    void windowsOpenInTheHiddenBrowsersSession() {
        QFETCH(QString, membersPath);
        QFETCH(Opener, opener);
        SampleService service({}, serviceArguments(membersPath));
        QVERIFY(service.isRunning());
        const auto stat = [&](const char* name) {
            return service.stats().value(QLatin1String(name)).toInt();
        };
        const QString favourite =
            service.baseUrl() + membersPath + QStringLiteral("/search?q=favourite");
        {
            QFile settings(basMain::SettingsFilePath());
            QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
            settings.write(QStringLiteral("[URL]\nFAVORITE=%1\n").arg(favourite).toUtf8());
        }
        frmMain host(service.address(), m_browsers);
        const auto idle = [&] { return serveUntil([&] { return host.flowsWaiting() == 0; }); };
        QVERIFY2(loadedWithSnapshot(host), "the host window did not load, log in and record");
        QCOMPARE(stat("logins"), 1);

        const int notices = opener == Opener::NoticeTwice ? 2 : 1;
        for (int round = 0; round < notices; ++round) {
            const int submissions = stat("submissions");
            const int logins = stat("logins");
            const int loginPageViews = stat("loginPageViews");
            const int topViews = stat("topViews");
            const int searches = stat("memberSearches");
            QVERIFY(service.addArticle());
            host.Timer1_Timer();
            frmMessage* notice = nullptr;
            QVERIFY2(serveUntil([&] { return (notice = shownNotice()) != nullptr; }), "no notice");
            // The check that showed the notice holds the hidden browser until it closes.
            QVERIFY(host.hiddenBrowser().inUse());
            const int windowsBefore = int(visibleBrowsers(m_temp.path()).size());
            if (opener == Opener::Notice || opener == Opener::NoticeTwice) {
                notice->findChild<QPushButton*>(QStringLiteral("cmdOpen"))->click();
            } else {
                if (opener == Opener::TopPageInCheck)
                    host.mnuOpen_Click();
                else
                    host.mnuFavorite_Click();
                // Only the check waits, for its notice, once the window is open.
                QVERIFY(serveUntil([&] { return host.flowsWaiting() == 1; }));
                QVERIFY(shownNotice());
                notice->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
            }
            QVERIFY(idle());
            QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
            QCOMPARE(int(visibleBrowsers(m_temp.path()).size()), windowsBefore + 1);
            // No form sent, not even shown, and no new login: the window is in the hidden
            // browser's session.
            QCOMPARE(stat("submissions") - submissions, 0);
            QCOMPARE(stat("logins") - logins, 0);
            QCOMPARE(stat("loginPageViews") - loginPageViews, 0);
            // The members' page, shown logged in: to the check before the notice, to the window
            // and to the check after the notice.
            QCOMPARE(stat("topViews"), topViews + 3);
            QCOMPARE(stat("memberSearches"),
                     searches + (opener == Opener::FavouriteInCheck ? 1 : 0));
        }
        QCOMPARE(stat("logins"), 1);
        QCOMPARE(stat("sessions"), 1);
        host.Unload();
    }

    // The notice names the new article by its title, which the members' page links to the
    // article's page; a click on it opens that page in a window in the hidden browser's session,
    // logged in, with no login form, and closes the notice.
    void theNoticeNamesTheArticleAndOpensIt_data() {
        QTest::addColumn<QString>("membersPath");
        QTest::newRow("cookie on /") << QString();
        QTest::newRow("cookie on /members") << QStringLiteral("/members");
    }
    void theNoticeNamesTheArticleAndOpensIt() {
        QFETCH(QString, membersPath);
        SampleService service({}, serviceArguments(membersPath));
        QVERIFY(service.isRunning());
        const auto stat = [&](const char* name) {
            return service.stats().value(QLatin1String(name)).toInt();
        };
        frmMain host(service.address(), m_browsers);
        const auto idle = [&] { return serveUntil([&] { return host.flowsWaiting() == 0; }); };
        QVERIFY2(loadedWithSnapshot(host), "the host window did not load, log in and record");

        const QString title = QStringLiteral("会員限定セミナー「はじめての資産運用」のご案内");
        QVERIFY(service.addArticle(title));
        host.Timer1_Timer();
        frmMessage* notice = nullptr;
        QVERIFY2(serveUntil([&] { return (notice = shownNotice()) != nullptr; }), "no notice");
        auto* line = notice->findChild<QLabel*>(QStringLiteral("lblNewLine1"));
        QVERIFY2(line, "the notice names no line");
        QVERIFY(!notice->findChild<QLabel*>(QStringLiteral("lblNewLine2")));
        QVERIFY(!notice->findChild<QLabel*>(QStringLiteral("lblMore")));
        QVERIFY2(QString(line->text()).remove(QStringLiteral("<br>")).contains(title),
                 qPrintable(line->text()));
        QCOMPARE(line->textFormat(), Qt::RichText);  // a link
        QVERIFY(notice->accessibleDescription().contains(title));

        const int submissions = stat("submissions");
        const int logins = stat("logins");
        const int loginPageViews = stat("loginPageViews");
        const int windowsBefore = int(visibleBrowsers(m_temp.path()).size());
        QCOMPARE(stat("articleViews"), 0);
        emit line->linkActivated(QStringLiteral("#open"));
        QVERIFY2(!shownNotice(), "the notice stayed after its line was clicked");
        QVERIFY(idle());
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(int(visibleBrowsers(m_temp.path()).size()), windowsBefore + 1);
        // The article's page, shown to the member; no form sent or shown, no new login.
        QCOMPARE(stat("articleViews"), 1);
        QCOMPARE(stat("submissions") - submissions, 0);
        QCOMPARE(stat("logins") - logins, 0);
        QCOMPARE(stat("loginPageViews") - loginPageViews, 0);
        QCOMPARE(stat("sessions"), 1);
        // The log counts the new lines and never says what they are.
        QFile log(EventLog::FilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(logged.contains(QStringLiteral("notice: new articles (new lines: 1)")),
                 qPrintable(logged));
        QVERIFY(!logged.contains(title));
        host.Unload();
    }
};

QTEST_MAIN(TestWindowSession)
#include "tst_window_session.moc"

// Visible browser windows: opened logged in, left open for the user, outliving their program.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <list>

#include "chromium/ChromiumBrowser.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/Desktop.h"
#include "support/ProcessTree.h"
#include "support/SampleService.h"

using namespace basMain;

namespace {

// If the variable is unset the path starts at "/tests", the holder cannot start, and
// windowOutlivesItsProgram fails at its first wait.
QString holderPath() {
    return qEnvironmentVariable("TAVLO_TEST_BINARY_DIR") + "/tests/site/tavlo-browser-holder";
}

// Chromium's browser process (not its helpers) for that profile.
QList<qint64> browserProcesses(const QString& profile) {
    QList<qint64> found;
    // An empty profile would leave the bare switch as the text to look for, which command lines of
    // unrelated browsers can hold too, and callers send SIGTERM to whatever is returned.
    if (profile.isEmpty()) {
        return found;
    }
    for (qint64 pid : ProcessTree::processesMentioning("--user-data-dir=" + profile)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray arguments = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : "";
        // Chromium starts its helpers with a --type= argument and its browser process without one.
        // The keeper can name the same profile on its command line, so it is left out by its own
        // name. Callers rely on one window giving one entry.
        if (!arguments.contains("--type=") && !arguments.contains("tavlo-browser-keeper")) {
            found << pid;
        }
    }
    return found;
}

// Closes a window a failed check would leave open for good.
class CloseWhenDone {
  public:
    // The browser is not owned. Declare the closer after the pointer that owns the browser, so
    // that it is destroyed first and Quit still has an object to work on. When a test passes, it
    // has already called Quit itself, and the destructor calls it once more.
    explicit CloseWhenDone(Browser* browser) : m_browser(browser) {}
    // For windows that have no Browser object in this process any more. The processes are looked
    // up at destruction, not here, so a window closed in the meantime yields an empty list and
    // nothing is signalled.
    explicit CloseWhenDone(QString profile) : m_profile(std::move(profile)) {}
    ~CloseWhenDone() {
        if (m_browser) {
            m_browser->Quit();
        }
        if (m_profile.isEmpty()) {
            return;
        }
        for (qint64 pid : browserProcesses(m_profile)) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }

    QString profile() const { return m_profile; }

  private:
    Browser* m_browser = nullptr;
    QString m_profile;
};

}  // namespace

// Each test opens real Chromium windows against one sample service that all of them share, and
// follows a window through its profile folder: the folder's path finds the processes, and its
// disappearance shows that the window was cleaned up. Nothing is reset between tests, so a test
// that logs in from this process sets CurrentSettings first, and one that changes the service's
// password or delay has to set it back. The processes outlive the Browser objects, so tests end
// them with Quit or SIGTERM and wait until they are gone.
class tst_SiteWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SampleService> m_service;

  private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip all the tests of the class, so a missing display is
        // reported once instead of as a series of windows that never appear.
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "visible windows need an X display");
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
    }

    void opensLoggedInOrOnTheFailurePage_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("marker");
        QTest::newRow("accepted") << "Zq7-the-accepted-pass"
                                  << "ログアウト";
        QTest::newRow("refused") << "Zq7-a-refused-pass"
                                 << "ログインに失敗しました";
    }
    void opensLoggedInOrOnTheFailurePage() {
        QFETCH(QString, password);
        QFETCH(QString, marker);
        // The service accepts the same password in both rows; only the password the program logs
        // in with differs, so the second row is refused.
        QVERIFY(m_service->setCredentials("demo@example.com", "Zq7-the-accepted-pass"));
        CurrentSettings.setMailAddress("demo@example.com");
        CurrentSettings.setPassword(password);
        int messages = 0;
        MessageBoxes::setObserverForTesting(
            [&](const QString&, MessageBoxes::Icon) { ++messages; });
        ChromiumBrowserFactory factory;
        std::unique_ptr<Browser> window =
            finish(OpenSiteWindow(factory, m_service->address(), CredentialsInMemory()));
        // The observer refers to the local counter, so it is removed before the first check that
        // can return from the function.
        MessageBoxes::setObserverForTesting({});
        CloseWhenDone closer(window.get());
        QVERIFY(finish(window->InnerText()).contains(marker));
        // The other tests log in with "demo", so the service has to accept it again.
        QVERIFY(m_service->setCredentials("demo@example.com", "demo"));
        // This holds for the refused row too: the window itself shows the failure, and no message
        // box repeats it.
        QCOMPARE(messages, 0);
        const QString profile = dynamic_cast<ChromiumBrowser&>(*window).profileFolder();
        // The window offers to keep no password: its manager and the form autofill are off in
        // the profile Chromium runs with, and nothing under the profile holds the password.
        QFile preferences(profile + "/Default/Preferences");
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        // Unreadable JSON gives an empty object, and a missing key gives an undefined value, which
        // is not equal to false. The checks below therefore fail unless each setting is really
        // written as false.
        const QJsonObject prefs = QJsonDocument::fromJson(preferences.readAll()).object();
        QCOMPARE(prefs.value("credentials_enable_service"), QJsonValue(false));
        QCOMPARE(prefs.value("profile").toObject().value("password_manager_enabled"),
                 QJsonValue(false));
        QCOMPARE(prefs.value("autofill").toObject().value("profile_enabled"), QJsonValue(false));
        // Hidden and System bring in dot files and special files, which the Files filter alone
        // would pass over.
        QDirIterator files(profile, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // The browser is still running, so a file may vanish between listing and opening, and
            // a socket cannot be opened as a file. Neither has content to search.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            // The password is looked for as UTF-8 and as UTF-16 in the machine's byte order, two
            // bytes for each unit: "Zq7-a-refused-pass" is 18 bytes in the first form and 36 in
            // the second.
            QVERIFY2(!bytes.contains(password.toUtf8()) &&
                         !bytes.contains(QByteArray(reinterpret_cast<const char*>(password.utf16()),
                                                    password.size() * 2)),
                     qPrintable(file.fileName()));
        }
        const QList<qint64> browser = browserProcesses(profile);
        QCOMPARE(browser.size(), 1);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(browser[0]));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains("--headless"));
        window->Quit();
        // The folder is checked only after the last process that names it has gone, since a
        // running one may still be using it.
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 10000));
        QVERIFY(!QFileInfo::exists(profile));
    }

    // A window opens whatever the length of the temporary folder's path, and nothing of it lands
    // in the user's own Chromium folders.
    void windowStaysInItsOwnFolders_data() {
        // The wanted length of the whole path, not of the part added to it; 0 takes the temporary
        // folder as it is.
        QTest::addColumn<int>("tmpdirLength");
        QTest::newRow("short temporary folder") << 0;
        QTest::newRow("temporary folder of 42 characters") << 42;
        QTest::newRow("temporary folder of 90 characters") << 90;
    }
    void windowStaysInItsOwnFolders() {
        QFETCH(int, tmpdirLength);
        // Both folders are declared before the window and its closer, so they are removed only
        // after the window has been told to quit.
        QTemporaryDir home;
        QTemporaryDir temporary;
        QString tmpdir = temporary.path();
        if (tmpdirLength > 0) {
            tmpdir += QLatin1Char('/');
            // Pads the path with x up to the wanted length. A path of 30 characters is 31 with the
            // slash, and 42 - 31 = 11 more make 42. If the path is already too long, qMax still
            // adds one x, so that the last folder has a name.
            tmpdir += QString(qMax(1, tmpdirLength - int(tmpdir.size())), u'x');
            QVERIFY(QDir().mkpath(tmpdir));
        }
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldTmpdir = qgetenv("TMPDIR");
        // Chromium inherits these from this process. They are changed only after the two temporary
        // folders exist, so those are made in the usual place.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("TMPDIR", QFile::encodeName(tmpdir));
        CurrentSettings.setMailAddress("demo@example.com");
        CurrentSettings.setPassword("demo");
        ChromiumBrowserFactory factory;
        std::unique_ptr<Browser> window;
        // The error is caught here so that the environment is restored on this path too; the null
        // window then fails the check below.
        try {
            window = finish(OpenSiteWindow(factory, m_service->address(), CredentialsInMemory()));
        } catch (const BrowserError& error) {
            qWarning("%s", error.what());
        }
        qputenv("HOME", oldHome);
        qputenv("TMPDIR", oldTmpdir);
        QVERIFY2(window, "no window");
        CloseWhenDone closer(window.get());
        QVERIFY(finish(window->InnerText()).contains("ログアウト"));
        const QString profile = dynamic_cast<ChromiumBrowser&>(*window).profileFolder();
        window->Quit();
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 10000));
        QVERIFY(!QFileInfo::exists(profile));
        // Chromium's usual places under HOME. With HOME pointing to an empty folder, anything
        // found there was put there by this window.
        QVERIFY(!QFileInfo::exists(home.filePath(".config/chromium")));
        QVERIFY(!QFileInfo::exists(home.filePath(".cache/chromium")));
    }

    // A page that never finishes loading ends the program's wait, but not the user's window.
    void aStalledWindowIsLetGoNotClosed() {
        CurrentSettings.setMailAddress("demo@example.com");
        CurrentSettings.setPassword("demo");
        ChromiumBrowserFactory factory;
        std::unique_ptr<Browser> window =
            finish(OpenSiteWindow(factory, m_service->address(), CredentialsInMemory()));
        const QString profile = dynamic_cast<ChromiumBrowser&>(*window).profileFolder();
        // Set only after the window has opened, so that the login is not slowed and only the next
        // load hangs.
        QVERIFY(m_service->setDelay(4000));
        Task<PageLoad> loading =
            window->Navigate(m_service->baseUrl() + QStringLiteral("/search?q=slow"));
        // Started without finish(), which would wait for the result; the test has to act while the
        // load is still pending.
        loading.start();
        QVERIFY(!loading.done());
        window->terminate();
        QVERIFY(m_service->setDelay(0));
        // The load's wait ends at once, and so does every later call: the window is let go of.
        QVERIFY(serveUntil([&] { return loading.done(); }, 10000));
        // The first round takes the result of the interrupted load, the second makes a new call;
        // both must throw. QFAIL returns from the test, so a call that does answer cannot slip
        // through.
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    loading.take();
                else
                    finish(window->LocationURL());
                QFAIL("a browser let go of answers no more");
            } catch (const BrowserError& error) {
                QVERIFY(error.browserGone());
            }
        }
        window.reset();
        // With the Browser object destroyed as well, the process must still be there: neither
        // terminate() nor the destructor may close the user's window.
        const QList<qint64> stillOpen = browserProcesses(profile);
        QCOMPARE(stillOpen.size(), 1);
        for (qint64 pid : stillOpen)
            ::kill(pid_t(pid), SIGTERM);
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 15000));
        QVERIFY(!QFileInfo::exists(profile));
    }

    // Each new window opens a little down and to the right of the last one still open, within
    // the work area (here a part of the screen, so that the screen's edges would not do).
    void windowsCascadeWithinTheWorkArea() {
        CurrentSettings.setMailAddress("demo@example.com");
        CurrentSettings.setPassword("demo");
        const QRect workArea(100, 60, 1000, 640);
        ChromiumBrowserFactory factory;
        factory.cascadeWindowsWithin([workArea] { return workArea; });
        std::list<CloseWhenDone> closers;  // never moved: each closes its window once
        QList<qint64> browsers;
        // Opens a window and gives where Chromium has mapped it, once it has.
        auto open = [&]() -> QRect {
            std::unique_ptr<Browser> window =
                finish(OpenSiteWindow(factory, m_service->address(), CredentialsInMemory()));
            const QString profile = dynamic_cast<ChromiumBrowser&>(*window).profileFolder();
            // Noted before the checks below, so that the window is closed at the end of the test
            // even if it is never found on the screen.
            closers.emplace_back(profile);
            window.reset();  // the window stays open for the user
            const QList<qint64> browser = browserProcesses(profile);
            // QVERIFY returns without a value and so cannot be used in a lambda that returns a
            // QRect. An invalid rectangle stands for failure, and the caller checks for it.
            if (browser.size() != 1)
                return {};
            browsers.append(browser[0]);
            QRect mapped;
            serveUntil(
                [&] {
                    // A browser process can own several windows, so the one with the largest area
                    // is kept. The rectangle starts at 0x0, so a first window of 10x10 replaces
                    // it, and one of 800x600 replaces that. The wait ends with the first poll that
                    // finds a window with an area.
                    for (const Desktop::Window& w : Desktop::windowsOf(browser[0]))
                        if (w.geometry.width() * w.geometry.height() >
                            mapped.width() * mapped.height())
                            mapped = w.geometry;
                    return mapped.isValid();
                },
                60000);
            return mapped;
        };
        const auto report = [&](const QList<QRect>& windows) {
            QStringList said;
            for (const QRect& w : windows)
                said << QStringLiteral("%1,%2 %3x%4")
                            .arg(w.x())
                            .arg(w.y())
                            .arg(w.width())
                            .arg(w.height());
            // The work area is written out here by hand and has to follow any change to workArea.
            return QStringLiteral("work area 100,60 1000x640; windows: ") + said.join(u"; ");
        };
        QList<QRect> windows;
        for (int i = 0; i < 3; ++i) {
            windows << open();
            QVERIFY2(windows.last().isValid(), "no window of the browser was mapped in 60 s");
        }
        for (int i = 0; i < windows.size(); ++i) {
            // The whole window must fit, not just its corner: x from 100 to 1099 and y from 60 to
            // 699, with touching edges allowed.
            QVERIFY2(workArea.contains(windows[i]), qPrintable(report(windows)));
            if (i > 0)
                QVERIFY2(windows[i].x() > windows[i - 1].x() && windows[i].y() > windows[i - 1].y(),
                         qPrintable(report(windows)));
        }
        // The user closes the last one: the next takes its place, after the last one still open.
        ::kill(pid_t(browsers.last()), SIGTERM);
        // Both waits come before the next window opens, as the closed one could otherwise still
        // count as open. The last browser and the last closer belong to the same window, because
        // open() appends to both lists together.
        QVERIFY(serveUntil([&] { return Desktop::windowsOf(browsers.last()).isEmpty(); }, 30000));
        QVERIFY(ProcessTree::waitUntilNoneMentions("--user-data-dir=" + closers.back().profile(),
                                                   30000));
        windows << open();
        // Equal in position and size to the third window, the one just closed; the new window is
        // the fourth entry of the list.
        QVERIFY2(windows.last() == windows[2], qPrintable(report(windows)));
    }

    void noBrowserThrows() {
        ChromiumBrowserFactory factory({"chromium-headless-shell"}, {"chromium"}, "/nonexistent");
        try {
            finish(OpenSiteWindow(factory, m_service->address(), CredentialsInMemory()));
            QFAIL("without Chromium there is no window");
        } catch (const BrowserError& error) {
            QCOMPARE(error.number(), kBrowserNotFound);
        }
    }

    void windowOutlivesItsProgram() {
        // Earlier tests leave sessions and counts behind, and the checks at the end expect exactly
        // one login and one session.
        QVERIFY(m_service->expireSessions());
        QVERIFY(m_service->resetStats());
        QProcess holder;
        // The holder is a process of its own and does not share this one's CurrentSettings, so the
        // credentials are passed as arguments.
        holder.start(holderPath(),
                     {"visible", m_service->baseUrl(), m_service->address().organisationCode,
                      "demo@example.com", "demo"});
        QVERIFY(holder.waitForFinished(60000));
        QCOMPARE(holder.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(holder.readAllStandardOutput()).split('\n');
        QVERIFY2(lines.size() >= 2 && lines[1].startsWith("profile "), qPrintable(lines.join('|')));
        // Skips the 8 characters of "profile ", so "profile /tmp/a" gives "/tmp/a".
        const QString profile = lines[1].mid(8);
        CloseWhenDone closer(profile);

        // Its window shows the logged-in top page, once Chromium has mapped it.
        const bool shown = serveUntil(
            [] {
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--name", "トップ"});
                // A search that cannot start or finds no window counts as not shown yet, and the
                // next poll runs a new one.
                return search.waitForFinished(10000) &&
                       !search.readAllStandardOutput().trimmed().isEmpty();
            },
            30000);
        QVERIFY2(shown, "no window shows the top page");
        const QList<qint64> browser = browserProcesses(profile);
        QCOMPARE(browser.size(), 1);
        QVERIFY(QFileInfo(profile).isDir());
        // One login with its session still alive: the end of the holder did not log the window
        // out.
        QCOMPARE(m_service->stats().value("logins").toInt(), 1);
        QCOMPARE(m_service->stats().value("sessions").toInt(), 1);

        // The user closes it (as a session's end would): the profile goes with it.
        ::kill(pid_t(browser[0]), SIGTERM);
        QVERIFY(ProcessTree::waitUntilNoneMentions(profile, 15000));
        // The folder gets up to 5 s more, as it may be removed slightly after the last process
        // naming it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 5000);
    }
};

// A QCoreApplication is enough, since the windows belong to Chromium's processes and no test here
// opens a dialog of the program.
QTEST_GUILESS_MAIN(tst_SiteWindow)
#include "tst_sitewindow.moc"

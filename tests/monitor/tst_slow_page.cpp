// The check with a real hidden Chromium against the sample service when the members' page comes
// over a slow line: a page that keeps arriving for longer than any fixed bound on a load is waited
// for and read; one that stops arriving before it is whole is stopped and said to be unreadable.
#include <QFile>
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

// Real browsers whose silence bound is given by the test.
class Browsers : public BrowserFactory {
  public:
    std::unique_ptr<Browser> create() override {
        std::unique_ptr<Browser> browser = m_chromium.create();
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        LoadWatcher::Bounds bounds;
        bounds.restOfLoad = 1000;
        if (silence > 0)
            bounds.silence = silence;
        chromium.setLoadBoundsForTesting(bounds);
        return browser;
    }
    int silence = 0;

  private:
    ChromiumBrowserFactory m_chromium;
};

}  // namespace

class TestSlowPage : public QObject, public CheckHost {
    Q_OBJECT

    std::unique_ptr<SampleService> m_service;
    Browsers m_browsers;
    std::unique_ptr<HiddenBrowser> m_hidden;
    std::unique_ptr<UpdateCheck> m_check;
    MonitorState m_state;
    textfileManager m_files;
    QTemporaryDir m_dir;
    QStringList m_boxes;
    int m_notices = 0;

    QString snapshotPath() const override { return m_dir.filePath(QStringLiteral("snapshot.txt")); }
    Task<void> showNotice() override {
        ++m_notices;
        co_return;
    }
    void closeProgram() override { QFAIL("the check closed the program"); }
    Task<void> showMessage(QString text, Icon) override {
        m_boxes.append(text);
        co_return;
    }
    QString snapshot() const {
        QFile file(snapshotPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void start() {
        m_notices = 0;
        m_boxes.clear();
        m_hidden =
            std::make_unique<HiddenBrowser>(m_browsers, m_service->address(), CredentialsInMemory);
        m_check = std::make_unique<UpdateCheck>(*this, *m_hidden, m_service->address(), m_files,
                                                &m_state);
        finish(m_hidden->replace());
        QVERIFY(finish(m_hidden->login()));
        m_hidden->setLoggedIn(true);
        QVERIFY(!finish(m_check->CheckUpdate(true)));  // the snapshot of the page as it is
        QVERIFY(QFile::exists(snapshotPath()));
    }

  private slots:
    void initTestCase() {
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
        basMain::CurrentSettings.setMailAddress(QStringLiteral("demo@example.com"));
        basMain::CurrentSettings.setPassword(QStringLiteral("demo"));
        QVERIFY(m_dir.isValid());
    }
    void cleanup() {
        m_check.reset();
        m_hidden.reset();
        QFile::remove(snapshotPath());
        QVERIFY(m_service->setTopPage(QStringLiteral("normal")));
    }

    // 45 s of a page that arrives a piece every 3 s: the article on it is announced.
    void pageThatKeepsArrivingIsRead() {
        start();
        QVERIFY(m_service->addArticle(QStringLiteral("遅い回線の向こうの記事")));
        QVERIFY(m_service->setTopPage(QStringLiteral("slow-line")));
        QVERIFY(finish(m_check->CheckUpdate(true), 120000));
        QCOMPARE(m_notices, 1);
        QVERIFY(snapshot().contains(QStringLiteral("遅い回線の向こうの記事")));
        QCOMPARE(m_state.condition(), MonitorState::Condition::Working);
        QVERIFY(m_boxes.isEmpty());
    }

    // Half a page, then silence: stopped once the silence has lasted, never read or written.
    void pageThatStopsArrivingIsNotRead() {
        m_browsers.silence = 3000;
        start();
        const QString before = snapshot();
        QVERIFY(m_service->addArticle(QStringLiteral("途切れた記事")));
        QVERIFY(m_service->setTopPage(QStringLiteral("cut-line")));
        QVERIFY(!finish(m_check->CheckUpdate(true), 60000));
        QCOMPARE(m_state.condition(), MonitorState::Condition::NotReadable);
        QCOMPARE(m_notices, 0);
        QCOMPARE(snapshot(), before);
        m_browsers.silence = 0;
    }
};

QTEST_GUILESS_MAIN(TestSlowPage)
#include "tst_slow_page.moc"

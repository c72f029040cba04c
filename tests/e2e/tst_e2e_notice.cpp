// The program's main work as a user sees it: a new article, "すぐに確認" from the tray menu, the
// notice in the bottom-right corner, "開く" with Enter, and a check that still works after the
// hidden browser was killed.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include "EndToEnd.h"

namespace {
using namespace EndToEnd;

// The notice is the one mapped window of ours that is neither the icon nor a message box.
QString findNotice(const Desktop& desktop, const QStringList& icons) {
    const QStringList boxes = desktop.visibleWindowsNamed(QStringLiteral("^TavloMonitor$"));
    for (const QString& window : desktop.visibleWindowsOfClass(kClass)) {
        const QString hex = QStringLiteral("0x%1").arg(window.toULongLong(), 0, 16);
        if (icons.contains(hex) || boxes.contains(window))
            continue;
        const QRect g = desktop.geometry(window);
        if (g.width() > 150 && g.width() < 260 && g.height() > 80 && g.height() < 120)
            return window;
    }
    return {};
}

bool waitForBox(const Desktop& desktop, int timeoutMs) {
    return Desktop::waitFor(
        [&] { return !desktop.visibleWindowsNamed(QStringLiteral("^TavloMonitor$")).isEmpty(); },
        timeoutMs);
}

bool waitForNoBox(const Desktop& desktop) {
    return Desktop::waitFor(
        [&] { return desktop.visibleWindowsNamed(QStringLiteral("^TavloMonitor$")).isEmpty(); },
        5000);
}
}  // namespace

class TestEndToEndNotice : public QObject {
    Q_OBJECT

  private slots:
    void newArticleNoticeOpenAndRecovery() {
        TAVLO_REQUIRE_PROGRAM();
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const SampleService::Options options = serviceOptions();
        SampleService service(options);
        QVERIFY(service.isRunning());

        ProgramUnderTest program(programBinary());
        QVERIFY(startWithAccount(program, desktop, options.email, options.password));
        QVERIFY(
            Desktop::waitFor([&] { return service.stats().value("logins").toInt() == 1; }, 30000));
        const QStringList icons = desktop.trayIcons(kClass);

        // The first check finds no snapshot, makes it, and has nothing new to say.
        QVERIFY(desktop.chooseFromTrayMenu(icons.first(), kClass, kStepsToCheckNow));
        QVERIFY2(waitForBox(desktop, 30000), "すぐに確認 said nothing");
        QVERIFY(QFile::exists(program.folder() + QStringLiteral("/tavlo_top.txt")));
        desktop.keys({"Return"});
        QVERIFY(waitForNoBox(desktop));

        // The user types in another program's window meanwhile.
        QProcess other;
        other.start(QStringLiteral("xmessage"), {"-name", "tavlo-typing-here", "typing here"});
        QVERIFY(other.waitForStarted());
        QString typing;
        QVERIFY(Desktop::waitFor(
            [&] {
                typing =
                    Desktop::run(QStringLiteral("xdotool"),
                                 {"search", "--onlyvisible", "--classname", "tavlo-typing-here"})
                        .trimmed()
                        .section(u'\n', 0, 0);
                return !typing.isEmpty();
            },
            10000));
        const auto focused = [] {
            return Desktop::run(QStringLiteral("xdotool"), {"getwindowfocus"}).trimmed();
        };

        // A new article: the notice, in the bottom-right corner, on top of everything.
        QVERIFY(service.addArticle(QStringLiteral("新しいお知らせ")));
        QVERIFY(desktop.chooseFromTrayMenu(icons.first(), kClass, kStepsToCheckNow));
        Desktop::run(QStringLiteral("xdotool"), {"windowfocus", "--sync", typing});
        QCOMPARE(focused(), typing);
        QString notice;
        QVERIFY2(Desktop::waitFor([&] { return !(notice = findNotice(desktop, icons)).isEmpty(); },
                                  30000),
                 "no notice appeared");
        // The keys stay with the window the user types in.
        QCOMPARE(focused(), typing);
        other.terminate();
        QVERIFY(other.waitForFinished(10000));
        const QRect screen(0, 0, 1280, 800);
        const QRect placed = desktop.geometry(notice);
        QCOMPARE(placed.x() + placed.width(), screen.width());
        QCOMPARE(placed.y() + placed.height(), screen.height());
        const QStringList stacking =
            Desktop::run(QStringLiteral("xwininfo"), {"-root", "-children"}).split(u'\n');
        const QString noticeHex = QStringLiteral("0x%1").arg(notice.toULongLong(), 0, 16);
        // The tray host's own panel keeps itself on top as docks do; every ordinary window must
        // lie below the notice.
        QString topMapped;
        for (const QString& line : stacking) {
            const QString id = line.trimmed().section(u' ', 0, 0);
            if (id.startsWith(QLatin1String("0x")) && !line.contains(QLatin1String("\"trayer\"")) &&
                Desktop::run(QStringLiteral("xwininfo"), {"-id", id}).contains("IsViewable"))
                topMapped = id;
        }
        QCOMPARE(topMapped, noticeHex);
        desktop.keepForDocs(QStringLiteral("notice.png"), QRect(960, 660, 320, 140));

        // Once the user clicks it, Enter is "開く": a visible browser, logged in, and the notice
        // goes.
        const int loginsBefore = service.stats().value("logins").toInt();
        Desktop::run(QStringLiteral("xdotool"),
                     {"mousemove", "--window", notice, "8", "8", "click", "1"});
        QVERIFY(Desktop::waitFor([&] { return focused() == notice; }, 5000));
        desktop.keys({"Return"});
        QVERIFY2(Desktop::waitFor([&] { return findNotice(desktop, icons).isEmpty(); }, 60000),
                 "the notice stayed after 開く");
        QVERIFY(Desktop::waitFor(
            [&] { return service.stats().value("logins").toInt() == loginsBefore + 1; }, 30000));
        QVERIFY(program.browserProcesses().size() > program.hiddenBrowserProcesses().size());
        // The notice's own check runs after it closed, and the check that showed the notice
        // writes the snapshot last: only then is the program idle again, and a "すぐに確認"
        // no longer dropped.
        const QString snapshot = program.folder() + QStringLiteral("/tavlo_top.txt");
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         QFile file(snapshot);
                         return file.open(QIODevice::ReadOnly) &&
                                QString::fromUtf8(file.readAll())
                                    .contains(QStringLiteral("新しいお知らせ"));
                     },
                     60000),
                 "the snapshot never took the new article");

        // The hidden browser is killed; the next check replaces it and logs it in, and the check
        // after that still sees the new article.
        for (qint64 pid : program.hiddenBrowserProcesses())
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(service.addArticle(QStringLiteral("もう一つのお知らせ")));
        QVERIFY(desktop.chooseFromTrayMenu(icons.first(), kClass, kStepsToCheckNow));
        QVERIFY2(waitForBox(desktop, 90000), "the check after the lost browser said nothing");
        desktop.keys({"Return"});
        QVERIFY(waitForNoBox(desktop));
        QCOMPARE(service.stats().value("logins").toInt(), loginsBefore + 2);
        QVERIFY(desktop.chooseFromTrayMenu(icons.first(), kClass, kStepsToCheckNow));
        QVERIFY2(Desktop::waitFor([&] { return !(notice = findNotice(desktop, icons)).isEmpty(); },
                                  60000),
                 "no notice after the recovery");
        Desktop::run(QStringLiteral("xdotool"),
                     {"mousemove", "--window", notice, "8", "8", "click", "1"});
        QVERIFY(Desktop::waitFor([&] { return focused() == notice; }, 5000));
        desktop.keys({"Escape"});
        QVERIFY(Desktop::waitFor([&] { return findNotice(desktop, icons).isEmpty(); }, 30000));

        // 終了 leaves the window that 開く opened; the hidden browser goes.
        QVERIFY(desktop.chooseFromTrayMenu(icons.first(), kClass, kStepsToExit));
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(
            Desktop::waitFor([&] { return program.hiddenBrowserProcesses().isEmpty(); }, 10000));
        QVERIFY(!program.browserProcesses().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEndToEndNotice)
#include "tst_e2e_notice.moc"

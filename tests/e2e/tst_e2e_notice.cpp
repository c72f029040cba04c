// The program's main work as a user sees it: a new article, "すぐに確認" from the tray menu, the
// notice in the bottom-right corner, "開く" with Enter (in the hidden browser's session: no new
// login), and a check that still works after the hidden browser was killed.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <algorithm>

#include <csignal>

#include "EndToEnd.h"
#include "support/ProcessTree.h"

namespace {
using namespace EndToEnd;
}  // namespace

class TestEndToEndNotice : public QObject {
    Q_OBJECT

  private slots:
    void newArticleNoticeOpenAndRecovery() {
        TAVLO_REQUIRE_PROGRAM();
        StartedProgram run;
        const QString problem = run.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;
        // Panels docked at the bottom and on the right, as a window manager announces them: the
        // notice must meet the corner of what they leave, not the screen's.
        const QRect screen = Desktop::screenGeometry();
        const QRect workArea(0, 0, screen.width() - 60, screen.height() - 40);
        desktop.setWorkArea(workArea);
        const qint64 pid = program.pid();
        const QString snapshot = program.folder() + QStringLiteral("/tavlo_top.txt");
        const auto snapshotHas = [&](const QString& text) {
            QFile file(snapshot);
            return file.open(QIODevice::ReadOnly) &&
                   QString::fromUtf8(file.readAll()).contains(text);
        };
        QString notice;
        const auto noticeShows = [&] { return !(notice = noticeOf(program)).isEmpty(); };
        const auto focused = [] { return Desktop::focusedWindow(); };

        // The first check finds no snapshot, makes it, and has nothing new to say. It is asked
        // for as soon as the login at load has ended, the moment the minute's timer starts, so
        // its first tick is a whole minute away.
        QVERIFY(desktop.chooseFromTrayMenuOf(pid, icon, kStepsToCheckNow));
        const QString answered = answerMessageBox(program, desktop, 30000);
        QVERIFY2(answered.isEmpty(), qPrintable("すぐに確認: " + answered));
        QVERIFY(QFile::exists(snapshot));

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

        // A new article: the notice, in the bottom-right corner, on top of everything. Should the
        // minute's tick come first, it shows the notice, and the menu's check is dropped.
        QVERIFY(service.addArticle(QStringLiteral("新しいお知らせ")));
        QVERIFY(desktop.chooseFromTrayMenuOf(pid, icon, kStepsToCheckNow));
        Desktop::run(QStringLiteral("xdotool"), {"windowfocus", "--sync", typing});
        QCOMPARE(focused(), typing);
        QVERIFY2(Desktop::waitFor(noticeShows, 30000), "no notice appeared");
        // The keys stay with the window the user types in.
        QCOMPARE(focused(), typing);
        other.terminate();
        QVERIFY(other.waitForFinished(10000));
        const QRect placed = desktop.geometry(notice);
        QCOMPARE(placed.x() + placed.width(), workArea.width());
        QCOMPARE(placed.y() + placed.height(), workArea.height());
        const QStringList stacking =
            Desktop::run(QStringLiteral("xwininfo"), {"-root", "-children"}).split(u'\n');
        // The tray host's own panel keeps itself on top as docks do; every ordinary window must
        // lie below the notice.
        QString topMapped;
        for (const QString& line : stacking) {
            const QString id = line.trimmed().section(u' ', 0, 0);
            if (id.startsWith(QLatin1String("0x")) && !line.contains(QLatin1String("\"trayer\"")) &&
                Desktop::run(QStringLiteral("xwininfo"), {"-id", id}).contains("IsViewable"))
                topMapped = id;
        }
        QCOMPARE(topMapped, Desktop::describe(notice).hexId());
        const QSize shot(std::max(320, placed.width()), std::max(140, placed.height()));
        desktop.keepForDocs(
            QStringLiteral("notice.png"),
            QRect(QPoint(workArea.width() - shot.width(), workArea.height() - shot.height()),
                  shot));

        // Once the user clicks it, Enter is "開く": a visible browser, logged in, and the notice
        // goes. The window starts in the hidden browser's session, though the check that showed
        // the notice holds the hidden browser: the members' page, with no form sent and no new
        // login.
        const auto stat = [&](const char* name) {
            return service.stats().value(QLatin1String(name)).toInt();
        };
        const int loginsBefore = stat("logins");
        const int submissionsBefore = stat("submissions");
        const int topViewsBefore = stat("topViews");
        Desktop::run(QStringLiteral("xdotool"),
                     {"mousemove", "--window", notice, "8", "8", "click", "1"});
        QVERIFY2(desktop.keysTo(notice, {"Return"}), "the clicked notice never had the keyboard");
        QVERIFY2(Desktop::waitFor([&] { return !noticeShows(); }, 60000),
                 "the notice stayed after 開く");
        // The window's view of the members' page and the notice's own check.
        QVERIFY(Desktop::waitFor([&] { return stat("topViews") >= topViewsBefore + 2; }, 30000));
        QVERIFY(program.browserProcesses().size() > program.hiddenBrowserProcesses().size());
        // The notice's own check runs after it closed, and the check that showed the notice
        // writes the snapshot last: only then is the program idle again.
        QVERIFY2(
            Desktop::waitFor([&] { return snapshotHas(QStringLiteral("新しいお知らせ")); }, 60000),
            "the snapshot never took the new article");
        QCOMPARE(stat("logins"), loginsBefore);
        QCOMPARE(stat("submissions"), submissionsBefore);

        // The hidden browser is killed; the next check replaces it and logs it in, and the check
        // after that sees the new article. Whichever comes first does the recovery: the user's
        // すぐに確認, which then says there is nothing new, or the minute's tick, which says
        // nothing; a すぐに確認 chosen while the tick's check runs is dropped, and the next tick
        // takes its place.
        for (qint64 browser : program.hiddenBrowserProcesses())
            ::kill(pid_t(browser), SIGKILL);
        QVERIFY(service.addArticle(QStringLiteral("もう一つのお知らせ")));
        QVERIFY(desktop.chooseFromTrayMenuOf(pid, icon, kStepsToCheckNow));
        const int aMinuteAndACheck = 60000 + 30000;
        QVERIFY2(Desktop::waitFor([&] { return !messageBoxOf(program).isEmpty() || noticeShows(); },
                                  aMinuteAndACheck),
                 "no check after the lost browser");
        if (!messageBoxOf(program).isEmpty()) {
            // The menu's check did the recovery and, as the failed check is not repeated, had
            // nothing new to say.
            const QString afterRecovery = answerMessageBox(program, desktop, 5000);
            QVERIFY2(afterRecovery.isEmpty(), qPrintable("after the recovery: " + afterRecovery));
            QCOMPARE(stat("logins"), loginsBefore + 1);
            // A tick may have shown the notice meanwhile; else the user asks again.
            if (!noticeShows())
                QVERIFY(desktop.chooseFromTrayMenuOf(pid, icon, kStepsToCheckNow));
            QVERIFY2(Desktop::waitFor(noticeShows, aMinuteAndACheck),
                     "no notice after the recovery");
        }
        // The recovery's login only; 開く on this notice too opens a window in the new hidden
        // browser's session.
        QCOMPARE(stat("logins"), loginsBefore + 1);
        const int windowsBefore =
            int(program.browserProcesses().size() - program.hiddenBrowserProcesses().size());
        const int topViewsBeforeSecond = stat("topViews");
        Desktop::run(QStringLiteral("xdotool"),
                     {"mousemove", "--window", notice, "8", "8", "click", "1"});
        QVERIFY2(desktop.keysTo(notice, {"Return"}), "the clicked notice never had the keyboard");
        QVERIFY(Desktop::waitFor([&] { return !noticeShows(); }, 30000));
        QVERIFY(
            Desktop::waitFor([&] { return stat("topViews") >= topViewsBeforeSecond + 2; }, 30000));
        QVERIFY(Desktop::waitFor([&] { return snapshotHas(QStringLiteral("もう一つのお知らせ")); },
                                 60000));
        QVERIFY(int(program.browserProcesses().size() - program.hiddenBrowserProcesses().size()) >
                windowsBefore);
        QCOMPARE(stat("logins"), loginsBefore + 1);
        QCOMPARE(stat("submissions"), submissionsBefore + 1);

        // The second window came down and to the right of the first, which is still open, and
        // both lie within the screen's work area (Xvfb's whole screen: it has no panel).
        QList<QRect> windows;
        const bool mapped = Desktop::waitFor(
            [&] {
                windows.clear();
                for (qint64 browser :
                     ProcessTree::visibleChromiumMentioning(program.tempFolder())) {
                    QRect largest;
                    for (const Desktop::Window& w : Desktop::windowsOf(browser))
                        if (w.geometry.width() * w.geometry.height() >
                            largest.width() * largest.height())
                            largest = w.geometry;
                    windows << largest;
                }
                return windows.size() == 2 && windows[0].isValid() && windows[1].isValid();
            },
            30000);
        std::sort(windows.begin(), windows.end(),
                  [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
        QString whereOpened;
        for (const QRect& w : windows)
            whereOpened +=
                QStringLiteral(" %1,%2 %3x%4").arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height());
        QVERIFY2(mapped, qPrintable("not two mapped windows of 開く within 30 s:" + whereOpened));

        QVERIFY2(screen.contains(windows[0]) && screen.contains(windows[1]) &&
                     windows[1].x() > windows[0].x() && windows[1].y() > windows[0].y(),
                 qPrintable("the windows of 開く:" + whereOpened));

        // 終了 leaves the window that 開く opened; the hidden browser goes.
        QVERIFY(desktop.chooseFromTrayMenuOf(pid, icon, kStepsToExit));
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(
            Desktop::waitFor([&] { return program.hiddenBrowserProcesses().isEmpty(); }, 10000));
        QVERIFY(!program.browserProcesses().isEmpty());
    }
};

TAVLO_E2E_MAIN(TestEndToEndNotice)
#include "tst_e2e_notice.moc"

// Whether monitoring works, as the tray tells it: the condition, the last good check, and the
// messages after five minutes of trouble and when it ends, each said once.
#include <QSignalSpy>
#include <QTest>

#include "monitor/monitor.h"

using Condition = MonitorState::Condition;

class tst_MonitorState : public QObject {
    Q_OBJECT

  private slots:
    // Minute after minute: what is reported, and which messages come of it.
    void messagesComeOnceAfterFiveMinutesAndOnResuming_data() {
        QTest::addColumn<QList<int>>("conditions");  // one report a minute
        QTest::addColumn<QStringList>("messages");   // "problem" or "resumed", in order
        const int ok = int(Condition::Working);
        const int down = int(Condition::Unreachable);
        const int late = int(Condition::NoAnswer);
        QTest::newRow("works throughout")
            << QList<int>{ok, ok, ok, ok, ok, ok, ok} << QStringList();
        QTest::newRow("four minutes down, then back")
            << QList<int>{ok, down, down, down, down, down, ok} << QStringList();
        QTest::newRow("five minutes down, then back")
            << QList<int>{ok, down, down, down, down, down, down, ok, ok}
            << QStringList{"problem", "resumed"};
        QTest::newRow("a long outage is said once")
            << QList<int>{ok, down, down, down, down, down, down, down, down, down, down}
            << QStringList{"problem"};
        QTest::newRow("the cause changes within one outage")
            << QList<int>{ok, down, late, down, late, down, late, ok}
            << QStringList{"problem", "resumed"};
        QTest::newRow("two outages") << QList<int>{down, down, down, down, down, down, ok,
                                                   late, late, late, late, late, late, ok}
                                     << QStringList{"problem", "resumed", "problem", "resumed"};
    }
    void messagesComeOnceAfterFiveMinutesAndOnResuming() {
        QFETCH(QList<int>, conditions);
        QFETCH(QStringList, messages);
        QDateTime now = QDateTime(QDate(2026, 12, 22), QTime(9, 0));
        MonitorState state([&] { return now; });
        QStringList said;
        connect(&state, &MonitorState::announce, this,
                [&](const QString&, const QString& text, bool problem) {
                    said << (problem ? "problem" : "resumed");
                    QVERIFY(!text.isEmpty());
                });
        for (int condition : conditions) {
            state.report(Condition(condition));
            now = now.addSecs(60);
        }
        QCOMPARE(said, messages);
    }

    // The tip's second line: the condition, its cause, and the time of the last good check.
    void tipLine() {
        QDateTime now = QDateTime(QDate(2026, 12, 22), QTime(9, 5));
        MonitorState state([&] { return now; });
        QCOMPARE(state.tipLine(), QStringLiteral("起動中"));
        QSignalSpy changed(&state, &MonitorState::changed);
        state.report(Condition::Working);
        QCOMPARE(state.tipLine(), QStringLiteral("監視中 最終確認 12/22 9:05"));
        now = now.addSecs(60);
        state.report(Condition::ErrorAnswer, QStringLiteral("HTTP 503"));
        QCOMPARE(state.tipLine(),
                 QStringLiteral("サービスがエラーを返しています（HTTP 503） 最終確認 12/22 9:05"));
        QVERIFY(!state.working());
        QCOMPARE(state.since(), now);
        QCOMPARE(state.lastGood(), now.addSecs(-60));
        QCOMPARE(changed.size(), 2);
        state.report(Condition::ErrorAnswer, QStringLiteral("HTTP 503"));
        QCOMPARE(changed.size(), 2);  // nothing new to show
    }
};

QTEST_GUILESS_MAIN(tst_MonitorState)
#include "tst_MonitorState.moc"

// Where the cascade puts the next visible window, from the work area and the last window of ours
// still open.
#include <QtTest>

#include "chromium/WindowCascade.h"

class TestWindowCascade : public QObject {
    Q_OBJECT

  private slots:
    void after_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("last");
        QTest::addColumn<QRect>("expected");
        const QRect area(0, 30, 1280, 770);  // a panel across the top
        const QSize size(960, 577);          // three quarters of it
        const int step = WindowCascade::kStep;
        QTest::newRow("the first, at the work area's corner")
            << area << QRect() << QRect(QPoint(0, 30), size);
        QTest::newRow("down and to the right of the last")
            << area << QRect(QPoint(64, 94), size) << QRect(QPoint(64 + step, 94 + step), size);
        QTest::newRow("past the bottom edge: again at the corner")
            << area << QRect(QPoint(150, 30 + 770 - 577 - 10), size) << QRect(QPoint(0, 30), size);
        QTest::newRow("just within the bottom edge")
            << area << QRect(QPoint(150, 30 + 770 - 577 - step), size)
            << QRect(QPoint(150 + step, 30 + 770 - 577), size);
        QTest::newRow("past the right edge: again at the corner")
            << area << QRect(QPoint(1280 - 960 - 5, 40), size) << QRect(QPoint(0, 30), size);
        QTest::newRow("the last one on a screen since gone")
            << QRect(0, 0, 800, 600) << QRect(QPoint(1500, 40), QSize(960, 577))
            << QRect(0, 0, 600, 450);
        QTest::newRow("a large screen: a browser's size, not three quarters")
            << QRect(0, 0, 3840, 2160) << QRect() << QRect(0, 0, 1280, 960);
        QTest::newRow("no work area known: Chromium places it")
            << QRect() << QRect(QPoint(10, 10), size) << QRect();
    }
    void after() {
        QFETCH(QRect, workArea);
        QFETCH(QRect, last);
        QFETCH(QRect, expected);
        const QRect bounds = WindowCascade::after(workArea, last);
        QCOMPARE(bounds, expected);
        if (bounds.isValid())
            QVERIFY(workArea.contains(bounds));
    }

    // A window whose browser has ended (or was never ours) is no longer the last one.
    void onlyWindowsStillOpenCount() {
        WindowCascade cascade([] { return QRect(0, 0, 1280, 800); });
        const QRect first = cascade.next();
        QCOMPARE(first.topLeft(), QPoint(0, 0));
        // This test's own process stands for a browser that runs with that profile folder.
        const QString folder = QStringLiteral("/nonexistent/tavlo-browser-test");
        cascade.opened(first, QCoreApplication::applicationPid(), folder);
        QCOMPARE(cascade.next().topLeft(), QPoint(0, 0));  // its command line names no profile
    }
};

QTEST_GUILESS_MAIN(TestWindowCascade)
#include "tst_windowcascade.moc"

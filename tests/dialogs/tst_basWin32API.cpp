#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

Q_DECLARE_METATYPE(std::optional<QRect>)

class tst_basWin32API : public QObject {
    Q_OBJECT

  private slots:
    void outerCornerMeetsTheWorkArea_data();
    void outerCornerMeetsTheWorkArea();
    void primaryScreenWorkArea();
    void topMostKeepsPlaceAndShow();
};

void tst_basWin32API::outerCornerMeetsTheWorkArea_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<std::optional<QRect>>("workArea");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("corner");  // the first pixel past the outer bottom-right corner

    const QRect screen(0, 0, 1280, 800);
    for (bool framed : {false, true}) {
        const char* kind = framed ? "framed window, " : "notice, ";
        QTest::addRow("%staskbar at the bottom", kind)
            << framed << std::optional<QRect>(QRect(0, 0, 1280, 760)) << screen
            << QPoint(1280, 760);
        QTest::addRow("%staskbar on the right", kind)
            << framed << std::optional<QRect>(QRect(0, 0, 1220, 800)) << screen
            << QPoint(1220, 800);
        QTest::addRow("%staskbar at the top", kind)
            << framed << std::optional<QRect>(QRect(0, 40, 1280, 760)) << screen
            << QPoint(1280, 800);
        QTest::addRow("%staskbar on the left", kind)
            << framed << std::optional<QRect>(QRect(60, 0, 1220, 800)) << screen
            << QPoint(1280, 800);
        QTest::addRow("%sno work area", kind)
            << framed << std::optional<QRect>() << screen << QPoint(1280, 800);
        QTest::addRow("%sscreen away from the origin", kind)
            << framed << std::optional<QRect>() << QRect(1920, 100, 1024, 768) << QPoint(2944, 868);
    }
}

void tst_basWin32API::outerCornerMeetsTheWorkArea() {
    QFETCH(bool, framed);
    QFETCH(std::optional<QRect>, workArea);
    QFETCH(QRect, screen);
    QFETCH(QPoint, corner);

    // The notice has no frame of its own; a window with a system frame shows that the outer
    // edge, not the client area, is what meets the corner.
    std::unique_ptr<QWidget> form;
    if (framed) {
        form = std::make_unique<QWidget>();
        form->resize(200, 93);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->frameGeometry() != form->geometry());
    } else {
        form = std::make_unique<frmMessage>(std::function<void()>());
    }
    basWin32API::MoveToBottomRight(form.get(), workArea, screen);
    const QRect outer = form->frameGeometry();
    QCOMPARE(outer.topLeft() + QPoint(outer.width(), outer.height()), corner);
}

void tst_basWin32API::primaryScreenWorkArea() {
    frmMessage notice({});
    basWin32API::MoveToBottomRight(&notice);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer = notice.frameGeometry();
    QCOMPARE(outer.x() + outer.width(), area.x() + area.width());
    QCOMPARE(outer.y() + outer.height(), area.y() + area.height());
}

void tst_basWin32API::topMostKeepsPlaceAndShow() {
    // Before the first show, as the notice gets it.
    frmMessage notice({});
    basWin32API::MoveToBottomRight(&notice, QRect(0, 0, 800, 600), QRect(0, 0, 800, 600));
    const QRect placed = notice.frameGeometry();
    basWin32API::SetTopMost(&notice);
    QVERIFY(notice.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(notice.frameGeometry(), placed);

    // On a window already shown modally: it stays shown and the modal show goes on.
    frmLogin dialog;
    bool stillShown = false;
    QRect before;
    QRect after;
    const int result = DialogDriver::execDriven(dialog, [&] {
        before = dialog.frameGeometry();
        basWin32API::SetTopMost(&dialog);
        // What the change sets going has reached the window once a call queued behind it comes
        // round: the events it posted, and what the platform answers, which is handed on in the
        // same turn of the event loop.
        bool served = false;
        QMetaObject::invokeMethod(
            &dialog, [&served] { served = true; }, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&served] { return served; }));
        stillShown = dialog.isVisible();
        after = dialog.frameGeometry();
    });
    QVERIFY(stillShown);
    QCOMPARE(result, DialogDriver::kLeftOpen);
    QCOMPARE(after, before);
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(dialog.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

QTEST_MAIN(tst_basWin32API)
#include "tst_basWin32API.moc"

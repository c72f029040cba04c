/*
 * Checks the notice that offers to open the site: which ways of finishing run its callback, in
 * what order callback and closing come, and that input during the callback has no effect. The
 * callbacks record what happens while execDriven runs the dialog, and the assertions follow once
 * it has returned. The last test inspects window flags and picture without opening the notice.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

using DialogDriver::Finish;
using DialogDriver::press;

class tst_frmMessage : public QObject {
    Q_OBJECT

  private slots:
    void closing_data();
    void closing();
    void inputWhileOpeningIsIgnored();
    void keptOnTopWithTheLogo();
};

void tst_frmMessage::closing_data() {
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Enter") << Finish::Enter << true;
    QTest::newRow("開く") << Finish::ClickConfirm << true;
    QTest::newRow("Esc") << Finish::Escape << false;
    QTest::newRow("閉じる") << Finish::ClickClose << false;
    QTest::newRow("window closed") << Finish::CloseWindow << false;
}

void tst_frmMessage::closing() {
    QFETCH(Finish, finish);
    QFETCH(bool, opens);

    QStringList events;
    // The lambda refers to notice inside its own initialiser, so the callback must not run before
    // the constructor has finished.
    frmMessage notice([&] {
        events.append(notice.isVisible() ? QStringLiteral("open site, notice shown")
                                         : QStringLiteral("open site, notice gone"));
    });
    connect(&notice, &QDialog::finished, this, [&] { events.append(QStringLiteral("closed")); });
    const int result =
        DialogDriver::execDriven(notice, [&] { DialogDriver::finish(notice, finish, "cmdOpen"); });

    QVERIFY(result != DialogDriver::kLeftOpen);
    QStringList expected;
    // On confirming, the callback runs first, with the notice still visible, and finished comes
    // after it; the other ways give "closed" alone.
    if (opens)
        expected.append(QStringLiteral("open site, notice shown"));
    expected.append(QStringLiteral("closed"));
    QCOMPARE(events, expected);
}

void tst_frmMessage::inputWhileOpeningIsIgnored() {
    int openings = 0;
    bool shownAfterInput = false;
    frmMessage* self = nullptr;
    frmMessage notice([&] {
        ++openings;
        // Keys that reach the notice while the login waits: a second 開く, then Esc.
        press(self, Qt::Key_Return);
        // This arrives while the first Return is still being handled. The notice must stay
        // visible, and the final result must be Accepted from that Return, not a rejection from
        // Esc.
        press(self, Qt::Key_Escape);
        shownAfterInput = self->isVisible();
    });
    // Set before the dialog runs, since the callback sends its keys through this pointer.
    self = &notice;
    const int result = DialogDriver::execDriven(notice, [&] { press(&notice, Qt::Key_Return); });
    QCOMPARE(openings, 1);
    QVERIFY(shownAfterInput);
    QCOMPARE(result, int(QDialog::Accepted));
}

void tst_frmMessage::keptOnTopWithTheLogo() {
    frmMessage notice({});
    QVERIFY(notice.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* image = notice.findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image);
    const QImage logo = image->pixmap().toImage();
    QCOMPARE(logo.size(), QSize(32, 32));
    // Compares the centre with the top left corner; a pixmap filled with one colour would have the
    // right size but fail here.
    QVERIFY(logo.pixel(16, 16) != logo.pixel(0, 0));  // a picture, not a blank square
}

QTEST_MAIN(tst_frmMessage)
#include "tst_frmMessage.moc"

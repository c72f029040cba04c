/*
 * Drives the favourite-address dialog with simulated keys and clicks and checks what reaches
 * memory, the settings file and the message log. editFavorite goes through
 * basMain::EditFavoriteSettings and so covers opening, storing and writing, while the empty-box
 * test runs a bare frmFavorite and sees the dialog's own refusal. Qt Test pairs a test with the
 * function of the same name ending in _data, and the QFETCH names and types must match the columns
 * there. The settings folder and message log are set up before a dialog opens, so that writes and
 * messages can be inspected afterwards.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "MessageLog.h"
#include "SettingsFolder.h"
#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

using DialogDriver::Finish;
using DialogDriver::press;
using DialogDriver::type;

namespace {
const QString kNoUrl = QStringLiteral("お気に入りＵＲＬが入力されていません。");
}  // namespace

class tst_frmFavorite : public QObject {
    Q_OBJECT

  private slots:
    void editFavorite_data();
    void editFavorite();
    void emptyBoxIsRefusedAndTheDialogStaysOpen_data();
    void emptyBoxIsRefusedAndTheDialogStaysOpen();
};

void tst_frmFavorite::editFavorite_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<QString>("expected");  // in memory afterwards
    QTest::addColumn<bool>("written");

    const QString old = QStringLiteral("https://old.example/");
    const QString url = QStringLiteral("https://example.jp/お知らせ?a=1&b=2");
    QTest::newRow("new address, Enter") << "" << false << url << Finish::Enter << url << true;
    QTest::newRow("new address, 設定") << "" << false << url << Finish::ClickConfirm << url << true;
    // Confirming writes the file even when the address is unchanged: nothing is typed, yet written
    // is true.
    QTest::newRow("shown address kept, Enter")
        << old << false << "" << Finish::Enter << old << true;
    QTest::newRow("replaced address") << old << true << url << Finish::ClickConfirm << url << true;
    // Three blanks do not count as an empty box, so they are accepted and stored untrimmed.
    QTest::newRow("blanks only, stored as typed")
        << "" << false << "   " << Finish::Enter << "   " << true;
    QTest::newRow("surrounding blanks kept")
        << old << true << " a b " << Finish::Enter << " a b " << true;
    // Cancelling drops the edit: the old address stays in memory and no file is created.
    QTest::newRow("edited, then Esc") << old << true << url << Finish::Escape << old << false;
    QTest::newRow("edited, then 閉じる")
        << old << true << url << Finish::ClickClose << old << false;
    QTest::newRow("edited, then window closed")
        << old << true << url << Finish::CloseWindow << old << false;
    QTest::newRow("nothing set, Esc") << "" << false << url << Finish::Escape << "" << false;
}

void tst_frmFavorite::editFavorite() {
    QFETCH(QString, current);
    QFETCH(bool, clearFirst);
    QFETCH(QString, typed);
    QFETCH(Finish, finish);
    QFETCH(QString, expected);
    QFETCH(bool, written);

    SettingsFolder folder;
    QVERIFY(folder.isValid());
    MessageLog messages;
    basMain::CurrentSettings.setFavoriteURL(current);

    QString showing;
    // The watch has to exist before EditFavoriteSettings is called, because its lambda does the
    // typing while the dialog is open. A failed QCOMPARE or QVERIFY in here leaves the lambda, not
    // the test function.
    const DialogDriver::WhenOpens<frmFavorite> watch([&](frmFavorite& dialog) {
        auto* txtURL = dialog.findChild<QLineEdit*>(QStringLiteral("txtURL"));
        showing = txtURL->text();
        QCOMPARE(DialogDriver::focused(&dialog), txtURL);
        // Select all and type over it, or type after what is shown.
        if (clearFirst)
            QTest::keyClick(txtURL, Qt::Key_A, Qt::ControlModifier);
        else
            press(&dialog, Qt::Key_End);
        type(&dialog, typed);
        DialogDriver::finish(dialog, finish);
        QVERIFY(!dialog.isVisible());
    });
    basMain::EditFavoriteSettings();

    // Without this, the row "nothing set, Esc" would pass even if no dialog had opened, since it
    // expects an empty address and no file.
    QVERIFY(watch.ran());
    QCOMPARE(showing, current);
    QCOMPARE(messages.texts(), QStringList{});
    QCOMPARE(basMain::CurrentSettings.FavoriteURL(), expected);
    QCOMPARE(folder.fileExists(), written);
    if (written) {
        const QByteArray bytes = folder.fileBytes();
        QVERIFY2(bytes.contains("[url]"), bytes.constData());
        // Comparing raw bytes shows that blanks survive in the file: the blanks-only row needs
        // "favorite=" followed by three spaces.
        QVERIFY2(bytes.contains("favorite=" + expected.toUtf8()), bytes.constData());
    }
}

void tst_frmFavorite::emptyBoxIsRefusedAndTheDialogStaysOpen_data() {
    QTest::addColumn<bool>("byClick");
    QTest::newRow("Enter") << false;
    QTest::newRow("設定") << true;
}

void tst_frmFavorite::emptyBoxIsRefusedAndTheDialogStaysOpen() {
    QFETCH(bool, byClick);
    SettingsFolder folder;
    MessageLog messages;

    frmFavorite dialog;
    bool openAfterRefusal = false;
    QString addressAfterRetry;
    const int result = DialogDriver::execDriven(dialog, [&] {
        if (byClick)
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cmdOK")),
                              Qt::LeftButton);
        else
            press(&dialog, Qt::Key_Enter);
        openAfterRefusal = dialog.isVisible();
        // A click on cmdOK can take the focus away from the box, so the box is clicked again
        // before the retry is typed.
        QTest::mouseClick(dialog.findChild<QLineEdit*>(QStringLiteral("txtURL")), Qt::LeftButton);
        type(&dialog, QStringLiteral("x"));
        press(&dialog, Qt::Key_Return);
    });

    QVERIFY(openAfterRefusal);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.FavoriteURL(), QStringLiteral("x"));
    // One entry exactly: the first attempt is refused with the message, and the retry with "x"
    // adds no second one.
    QCOMPARE(messages.texts(), QStringList{kNoUrl});
    QCOMPARE(messages.entries().first().icon, MessageBoxes::Icon::Exclamation);
    // Accepting the dialog on its own writes nothing; the file seen in editFavorite comes from
    // going through EditFavoriteSettings.
    QVERIFY(!folder.fileExists());
}

QTEST_MAIN(tst_frmFavorite)
#include "tst_frmFavorite.moc"

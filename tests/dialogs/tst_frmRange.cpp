/*
 * Edits the start and end markers of the reading range through basMain::EditRangeSettings and
 * compares the boxes, the settings in memory and the raw lines of the file. Confirming removes CR
 * LF pairs and then refuses a pair with one half empty, whereas closing stores the boxes as they
 * stand, half pairs and line breaks included. A single table covers these rules; replaceText fills
 * the boxes, and a refused row ends early because the driver has to end the dialog that stayed
 * open.
 */
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "MessageLog.h"
#include "SettingsFolder.h"
#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

using DialogDriver::Finish;

namespace {
const QString kHalfPair =
    QStringLiteral("開始位置もしくは終了位置のいずれかだけを指定することはできません。");

// Replaces what the box holds the way a user would: select all, then paste (line breaks and all)
// or delete. A null value leaves the box alone.
void replaceText(QLineEdit* box, const QString& value) {
    // Has to come before the isEmpty test, because a null QString is empty too and the box would
    // be cleared instead of left alone.
    if (value.isNull())
        return;
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    if (value.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Delete);
        return;
    }
    // Pasting brings in the line breaks of the table rows; typed as keys, they would be Return
    // presses, which confirm the dialog.
    QApplication::clipboard()->setText(value);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}
}  // namespace

class tst_frmRange : public QObject {
    Q_OBJECT

  private slots:
    void editRange_data();
    void editRange();
};

void tst_frmRange::editRange_data() {
    QTest::addColumn<QString>("currentStart");
    QTest::addColumn<QString>("currentEnd");
    QTest::addColumn<QString>("newStart");  // null: left as shown
    QTest::addColumn<QString>("newEnd");
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<bool>("refused");        // the half-pair message, the dialog stays open
    QTest::addColumn<QString>("shownStart");  // what the boxes show after the finish
    QTest::addColumn<QString>("shownEnd");
    QTest::addColumn<QString>("fileStart");  // null: no such line in the file
    QTest::addColumn<QString>("fileEnd");

    // Default-constructed and therefore null, unlike "", which is empty but not null. replaceText
    // depends on the difference: none keeps the shown text, "" deletes it.
    const QString none;
    const QString s = QStringLiteral("<h2>新着");
    const QString e = QStringLiteral("過去の記事");
    // clang-format off
    QTest::newRow("both set, Enter") << "" << "" << s << e << Finish::Enter << false << s << e << s << e;
    QTest::newRow("shown values kept, 設定") << s << e << none << none << Finish::ClickConfirm << false << s << e << s << e;
    // Two empty values are a valid pair and clear the range; the refusal concerns one empty half
    // only.
    QTest::newRow("both emptied, 設定 clears") << s << e << "" << "" << Finish::ClickConfirm << false << "" << "" << "" << "";
    QTest::newRow("only start, 設定 refused") << "" << "" << s << none << Finish::ClickConfirm << true << s << "" << none << none;
    QTest::newRow("only end, Enter refused") << "" << "" << none << e << Finish::Enter << true << "" << e << none << none;
    // Closing skips the half-pair check that refuses the same input in the row for 設定 above, so
    // the start is stored with an empty end.
    QTest::newRow("only start, 閉じる stores it") << "" << "" << s << none << Finish::ClickClose << false << s << "" << s << "";
    QTest::newRow("only end, Esc stores it") << "" << "" << none << e << Finish::Escape << false << "" << e << "" << e;
    QTest::newRow("end emptied, window closed") << s << e << none << "" << Finish::CloseWindow << false << s << "" << s << "";
    QTest::newRow("edits stored as typed on Esc") << s << e << " a  b " << "\tc" << Finish::Escape << false << " a  b " << "\tc" << " a  b " << "\tc";
    // The start keeps its line break in memory but gets no line in the file, while the end "c" is
    // still written: one value that cannot be saved does not hold back the other.
    QTest::newRow("閉じる leaves CR LF in") << "" << "" << "a\r\nb" << "c" << Finish::ClickClose << false << "a\r\nb" << "c" << none << "c";
    QTest::newRow("CR LF removed and shown") << "" << "" << "<div>\r\nお知らせ" << "終わり\r\n" << Finish::ClickConfirm << false << "<div>お知らせ" << "終わり" << "<div>お知らせ" << "終わり";
    // The removal comes before the check: "\r\n" becomes "", the end is set, and so the pair is
    // refused as a half pair.
    QTest::newRow("only CR LF counts empty") << "" << "" << "\r\n" << e << Finish::ClickConfirm << true << "" << e << none << none;
    QTest::newRow("both only CR LF, cleared") << s << e << "\r\n\r\n" << "\r\n" << Finish::Enter << false << "" << "" << "" << "";
    // Just the two-character sequence is removed. A lone CR or LF stays, so neither value reaches
    // the file although the dialog was confirmed.
    QTest::newRow("lone CR and LF stay") << "" << "" << "a\rb" << "c\nd" << Finish::ClickConfirm << false << "a\rb" << "c\nd" << none << none;
    // clang-format on
}

void tst_frmRange::editRange() {
    QFETCH(QString, currentStart);
    QFETCH(QString, currentEnd);
    QFETCH(QString, newStart);
    QFETCH(QString, newEnd);
    QFETCH(Finish, finish);
    QFETCH(bool, refused);
    QFETCH(QString, shownStart);
    QFETCH(QString, shownEnd);
    QFETCH(QString, fileStart);
    QFETCH(QString, fileEnd);

    SettingsFolder folder;
    QVERIFY(folder.isValid());
    MessageLog messages;
    // CurrentSettings is shared by the rows and outlives each of them, so both values are set
    // afresh here.
    basMain::CurrentSettings.setStartRange(currentStart);
    basMain::CurrentSettings.setEndRange(currentEnd);

    QStringList atOpen;
    QStringList afterFinish;
    bool openAfterFinish = false;
    const DialogDriver::WhenOpens<frmRange> watch([&](frmRange& dialog) {
        auto* txtStartRange = dialog.findChild<QLineEdit*>(QStringLiteral("txtStartRange"));
        auto* txtEndRange = dialog.findChild<QLineEdit*>(QStringLiteral("txtEndRange"));
        atOpen = QStringList{txtStartRange->text(), txtEndRange->text()};
        replaceText(txtStartRange, newStart);
        replaceText(txtEndRange, newEnd);
        DialogDriver::finish(dialog, finish);
        openAfterFinish = dialog.isVisible();
        // The boxes are read again here because the dialog belongs to EditRangeSettings and the
        // pointers are of use only inside this lambda. This reading also catches text that
        // confirming has changed, such as a removed CR LF.
        afterFinish = QStringList{txtStartRange->text(), txtEndRange->text()};
    });
    basMain::EditRangeSettings();

    QVERIFY(watch.ran());
    QCOMPARE(atOpen, (QStringList{currentStart, currentEnd}));
    QCOMPARE(openAfterFinish, refused);
    QCOMPARE(afterFinish, (QStringList{shownStart, shownEnd}));
    if (refused) {
        QCOMPARE(messages.texts(), QStringList{kHalfPair});
        // This refusal carries no icon, unlike the empty-box messages of the favourite and login
        // dialogs.
        QCOMPARE(messages.entries().first().icon, MessageBoxes::Icon::None);
        return;  // the driver ended the open dialog; what was stored then is not the point
    }
    // A value the settings file cannot hold (a line break) holds for this run, and the user is
    // told that it was not saved.
    const bool unsaved = fileStart != shownStart || fileEnd != shownEnd;
    // In the row with "a\r\nb" and "c", the start has no line in the file and so differs from its
    // box; that alone makes unsaved true and calls for one message.
    QCOMPARE(messages.texts(),
             unsaved ? QStringList{basMain::SettingsNotSavedText(basMain::SettingsFilePath())}
                     : QStringList{});
    // Memory must match the boxes even when the file could not take the value.
    QCOMPARE(basMain::CurrentSettings.StartRange(), shownStart);
    QCOMPARE(basMain::CurrentSettings.EndRange(), shownEnd);
    QCOMPARE(folder.rawValue("start"), fileStart);
    QCOMPARE(folder.rawValue("end"), fileEnd);
}

QTEST_MAIN(tst_frmRange)
#include "tst_frmRange.moc"

/*
 * Runs the login dialog through its ways of finishing and checks what its two getters return,
 * whether it stays open and which message appears. finishing is table-driven: it stores values,
 * types into both boxes, moves the focus if the row asks for it, then finishes. It relies on the
 * address box having the focus at opening and on the Tab order that tabOrderStartsAtTheAddress
 * checks, so a change to that order affects both tests. The last test covers the masking of the
 * password.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "MessageLog.h"
#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

using DialogDriver::Finish;
using DialogDriver::press;
using DialogDriver::type;

namespace {
// Where the focus goes after the typing (which ends in the password box), before the finish.
enum class Focus { Stay, BackToAddress, OnClose };

const QString kNoAddress = QStringLiteral("メールアドレスが入力されていません。");
}  // namespace
// Needed for the Focus column, since QTest::addColumn and QFETCH work through the meta-type
// system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Focus)

class tst_frmLogin : public QObject {
    Q_OBJECT

  private slots:
    void finishing_data();
    void finishing();
    void tabOrderStartsAtTheAddress();
    void passwordShowsOneAsteriskPerCharacter();
};

void tst_frmLogin::finishing_data() {
    QTest::addColumn<QString>("storedAddress");
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("typedAddress");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");

    const QString mail = QStringLiteral("user@example.jp");
    // Quotes, angle brackets and a backslash, to show that the password comes back character for
    // character.
    const QString pwd = QStringLiteral("s3cret'\"<>\\");
    QTest::newRow("Enter in the address box")
        << ""
        << "" << mail << pwd << Focus::BackToAddress << Finish::Enter << false << mail << pwd;
    QTest::newRow("Enter in the password box")
        << ""
        << "" << mail << pwd << Focus::Stay << Finish::KeypadEnter << false << mail << pwd;
    QTest::newRow("click ログイン")
        << ""
        << "" << mail << pwd << Focus::Stay << Finish::ClickConfirm << false << mail << pwd;
    // Empty typed values send no characters, so the Tab between the boxes must leave the stored
    // values as they are.
    QTest::newRow("stored values kept")
        << mail << pwd << ""
        << "" << Focus::Stay << Finish::ClickConfirm << false << mail << pwd;
    QTest::newRow("blanks-only address accepted")
        << ""
        << ""
        << "   "
        << "" << Focus::Stay << Finish::KeypadEnter << false << "   "
        << "";
    // Only the address is required; an empty password with a filled address closes the dialog
    // normally.
    QTest::newRow("empty password accepted")
        << ""
        << "" << mail << "" << Focus::Stay << Finish::ClickConfirm << false << mail << "";
    // The refusal keeps the typed password, so the user has only the address left to fill in.
    QTest::newRow("empty address, Enter")
        << ""
        << ""
        << "" << pwd << Focus::Stay << Finish::KeypadEnter << true << "" << pwd;
    QTest::newRow("empty address, click") << ""
                                          << ""
                                          << ""
                                          << "" << Focus::Stay << Finish::ClickConfirm << true << ""
                                          << "";
    QTest::newRow("Esc after typing")
        << ""
        << "" << mail << pwd << Focus::Stay << Finish::Escape << false << ""
        << "";
    QTest::newRow("閉じる after typing")
        << ""
        << "" << mail << pwd << Focus::Stay << Finish::ClickClose << false << ""
        << "";
    // Enter on the focused close button must act as that button and not as the default login
    // button, so both getters end up empty.
    QTest::newRow("Enter on the focused 閉じる")
        << ""
        << "" << mail << pwd << Focus::OnClose << Finish::Enter << false << ""
        << "";
    QTest::newRow("window closed after typing")
        << ""
        << "" << mail << pwd << Focus::Stay << Finish::CloseWindow << false << ""
        << "";
    // Cancelling empties the getters even for values set before opening, so a caller cannot read
    // the old account from a cancelled dialog.
    QTest::newRow("Esc on stored values") << mail << pwd << ""
                                          << "" << Focus::Stay << Finish::Escape << false << ""
                                          << "";
    QTest::newRow("window closed on stored values")
        << mail << pwd << ""
        << "" << Focus::Stay << Finish::CloseWindow << false << ""
        << "";
}

void tst_frmLogin::finishing() {
    QFETCH(QString, storedAddress);
    QFETCH(QString, storedPassword);
    QFETCH(QString, typedAddress);
    QFETCH(QString, typedPassword);
    QFETCH(Focus, focus);
    QFETCH(Finish, finish);
    QFETCH(bool, staysOpen);
    QFETCH(QString, address);
    QFETCH(QString, password);

    MessageLog messages;
    frmLogin dialog;
    dialog.setMailAddress(storedAddress);
    dialog.setPassword(storedPassword);
    auto* cmdOpen = dialog.findChild<QPushButton*>(QStringLiteral("cmdOpen"));
    auto* cmdClose = dialog.findChild<QPushButton*>(QStringLiteral("cmdClose"));
    QVERIFY(cmdOpen && cmdClose);

    bool openAfterFinish = false;
    QString addressWhileOpen;
    const int result = DialogDriver::execDriven(dialog, [&] {
        type(&dialog, typedAddress);
        press(&dialog, Qt::Key_Tab);
        type(&dialog, typedPassword);
        // The focus is in the password box at this point, so one Shift+Tab goes back to the
        // address.
        if (focus == Focus::BackToAddress)
            QTest::keyClick(DialogDriver::focused(&dialog), Qt::Key_Tab, Qt::ShiftModifier);
        if (focus == Focus::OnClose) {
            // Two steps from the password box: the first Tab reaches cmdOpen, the second cmdClose.
            press(&dialog, Qt::Key_Tab);
            press(&dialog, Qt::Key_Tab);
        }
        // The confirming button is called cmdOpen in this dialog, so its name is passed for the
        // rows that click it.
        DialogDriver::finish(dialog, finish, "cmdOpen");
        // Has to be read inside the lambda: a dialog still open when the lambda ends is ended by
        // the driver, so its visibility afterwards would say nothing about the refusal.
        openAfterFinish = dialog.isVisible();
    });

    QCOMPARE(openAfterFinish, staysOpen);
    // Cross-checks the visibility seen above with the driver's result, which is kLeftOpen just for
    // the rows where the address is missing.
    QCOMPARE(result == DialogDriver::kLeftOpen, staysOpen);
    QCOMPARE(dialog.MailAddress(), address);
    QCOMPARE(dialog.Password(), password);
    if (staysOpen) {
        QCOMPARE(messages.texts(), QStringList{kNoAddress});
        QCOMPARE(messages.entries().first().icon, MessageBoxes::Icon::Exclamation);
    } else {
        QCOMPARE(messages.texts(), QStringList{});
    }
}

void tst_frmLogin::tabOrderStartsAtTheAddress() {
    frmLogin dialog;
    QStringList seen;
    DialogDriver::execDriven(dialog, [&] {
        // Five readings for four stops: the name is noted before each Tab, so the fifth shows that
        // the order wraps round to the address box.
        for (int i = 0; i < 5; ++i) {
            seen.append(DialogDriver::focused(&dialog)->objectName());
            press(&dialog, Qt::Key_Tab);
        }
    });
    QCOMPARE(seen,
             (QStringList{"txtMailAddr", "txtPassword", "cmdOpen", "cmdClose", "txtMailAddr"}));
}

void tst_frmLogin::passwordShowsOneAsteriskPerCharacter() {
    frmLogin dialog;
    dialog.setMailAddress(QStringLiteral("user@example.jp"));
    dialog.setPassword(QStringLiteral("abc"));
    auto* txtMailAddr = dialog.findChild<QLineEdit*>(QStringLiteral("txtMailAddr"));
    auto* txtPassword = dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword"));
    QString shown;
    DialogDriver::execDriven(dialog, [&] {
        press(&dialog, Qt::Key_Tab);
        // Tabbing into a QLineEdit selects its content, so typing straight away would replace
        // "abc"; End drops the selection and puts the cursor behind it.
        press(&dialog, Qt::Key_End);
        type(&dialog, QStringLiteral("dé"));
        shown = txtPassword->displayText();
    });
    // "abc" plus "dé" makes five characters. The é takes two bytes in UTF-8, so a mask that
    // counted bytes would show six asterisks.
    QCOMPARE(shown, QStringLiteral("*****"));
    QCOMPARE(txtMailAddr->displayText(), QStringLiteral("user@example.jp"));
}

QTEST_MAIN(tst_frmLogin)
#include "tst_frmLogin.moc"

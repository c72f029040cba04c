#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogDriver.h"
#include "MessageLog.h"
#include "dialogs/dialogs.h"

using DialogDriver::press;
using DialogDriver::type;

namespace {
enum class Finish {
    EnterInAddress,
    EnterInPassword,
    EnterOnClose,
    ClickOpen,
    ClickClose,
    Escape,
    CloseWindow
};

const QString kNoAddress = QStringLiteral("メールアドレスが入力されていません。");
}  // namespace
Q_DECLARE_METATYPE(Finish)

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
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");

    const QString mail = QStringLiteral("user@example.jp");
    const QString pwd = QStringLiteral("s3cret'\"<>\\");
    QTest::newRow("Enter in the address box")
        << ""
        << "" << mail << pwd << Finish::EnterInAddress << false << mail << pwd;
    QTest::newRow("Enter in the password box")
        << ""
        << "" << mail << pwd << Finish::EnterInPassword << false << mail << pwd;
    QTest::newRow("click ログイン")
        << ""
        << "" << mail << pwd << Finish::ClickOpen << false << mail << pwd;
    QTest::newRow("stored values kept") << mail << pwd << ""
                                        << "" << Finish::ClickOpen << false << mail << pwd;
    QTest::newRow("blanks-only address accepted") << ""
                                                  << ""
                                                  << "   "
                                                  << "" << Finish::EnterInPassword << false << "   "
                                                  << "";
    QTest::newRow("empty password accepted")
        << ""
        << "" << mail << "" << Finish::ClickOpen << false << mail << "";
    QTest::newRow("empty address, Enter")
        << ""
        << ""
        << "" << pwd << Finish::EnterInPassword << true << "" << pwd;
    QTest::newRow("empty address, click") << ""
                                          << ""
                                          << ""
                                          << "" << Finish::ClickOpen << true << ""
                                          << "";
    QTest::newRow("Esc after typing") << ""
                                      << "" << mail << pwd << Finish::Escape << false << ""
                                      << "";
    QTest::newRow("閉じる after typing") << ""
                                         << "" << mail << pwd << Finish::ClickClose << false << ""
                                         << "";
    QTest::newRow("Enter on the focused 閉じる")
        << ""
        << "" << mail << pwd << Finish::EnterOnClose << false << ""
        << "";
    QTest::newRow("window closed after typing")
        << ""
        << "" << mail << pwd << Finish::CloseWindow << false << ""
        << "";
    QTest::newRow("Esc on stored values") << mail << pwd << ""
                                          << "" << Finish::Escape << false << ""
                                          << "";
    QTest::newRow("window closed on stored values") << mail << pwd << ""
                                                    << "" << Finish::CloseWindow << false << ""
                                                    << "";
}

void tst_frmLogin::finishing() {
    QFETCH(QString, storedAddress);
    QFETCH(QString, storedPassword);
    QFETCH(QString, typedAddress);
    QFETCH(QString, typedPassword);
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
        switch (finish) {
            case Finish::EnterInAddress:
                QTest::keyClick(DialogDriver::focused(&dialog), Qt::Key_Tab, Qt::ShiftModifier);
                press(&dialog, Qt::Key_Return);
                break;
            case Finish::EnterInPassword:
                press(&dialog, Qt::Key_Enter);
                break;
            case Finish::EnterOnClose:
                press(&dialog, Qt::Key_Tab);
                press(&dialog, Qt::Key_Tab);
                press(&dialog, Qt::Key_Return);
                break;
            case Finish::ClickOpen:
                QTest::mouseClick(cmdOpen, Qt::LeftButton);
                break;
            case Finish::ClickClose:
                QTest::mouseClick(cmdClose, Qt::LeftButton);
                break;
            case Finish::Escape:
                press(&dialog, Qt::Key_Escape);
                break;
            case Finish::CloseWindow:
                dialog.close();
                break;
        }
        openAfterFinish = dialog.isVisible();
    });

    QCOMPARE(openAfterFinish, staysOpen);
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
        press(&dialog, Qt::Key_End);
        type(&dialog, QStringLiteral("dé"));
        shown = txtPassword->displayText();
    });
    QCOMPARE(shown, QStringLiteral("*****"));
    QCOMPARE(txtMailAddr->displayText(), QStringLiteral("user@example.jp"));
}

QTEST_MAIN(tst_frmLogin)
#include "tst_frmLogin.moc"

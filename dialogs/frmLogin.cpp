#include "dialogs/frmLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

#include "dialogs/MessageBoxes.h"

namespace {
// The password box shows one "*" per character whatever the desktop style would draw.
class AsteriskPasswordStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
}  // namespace

frmLogin::frmLogin(QWidget* parent)
    : TavloDialog(QSize(6405, 2550),
                  {QStringLiteral("lblTitle"), QStringLiteral(" Tavlo+ログイン"), 6435},
                  Placement::CentredOnScreen, parent) {
    QLabel* lblMailAddr = addLabel(QStringLiteral("lblMailAddr"), QStringLiteral("メールアドレス:"),
                                   QRect(360, 780, 2055, 315));
    m_txtMailAddr =
        addTextBox(QStringLiteral("txtMailAddr"), QRect(2520, 720, 3555, 495), lblMailAddr);
    QLabel* lblPassword = addLabel(QStringLiteral("lblPassword"), QStringLiteral("パスワード:"),
                                   QRect(360, 1320, 2055, 315));
    m_txtPassword =
        addTextBox(QStringLiteral("txtPassword"), QRect(2520, 1260, 1515, 495), lblPassword);
    auto* style = new AsteriskPasswordStyle;
    style->setParent(m_txtPassword);
    m_txtPassword->setStyle(style);
    m_txtPassword->setEchoMode(QLineEdit::Password);

    QPushButton* cmdOpen = addButton(QStringLiteral("cmdOpen"), QStringLiteral("ログイン"),
                                     QRect(1920, 1980, 1275, 435));
    QPushButton* cmdClose = addButton(QStringLiteral("cmdClose"), QStringLiteral("閉じる"),
                                      QRect(3240, 1980, 1275, 435));
    setDefaultButton(cmdOpen);
    setCancelButton(cmdClose);
    connect(cmdOpen, &QPushButton::clicked, this, &frmLogin::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmLogin::cmdClose_Click);

    setTabOrder(m_txtMailAddr, m_txtPassword);
    setTabOrder(m_txtPassword, cmdOpen);
    setTabOrder(cmdOpen, cmdClose);
    setFirstFocus(m_txtMailAddr);
}

QString frmLogin::MailAddress() const {
    return m_txtMailAddr->text();
}
void frmLogin::setMailAddress(const QString& value) {
    m_txtMailAddr->setText(value);
}
QString frmLogin::Password() const {
    return m_txtPassword->text();
}
void frmLogin::setPassword(const QString& value) {
    m_txtPassword->setText(value);
}

void frmLogin::cmdOpen_Click() {
    // Exactly empty: an address of blanks is the user's to give, and is not trimmed.
    if (m_txtMailAddr->text().isEmpty()) {
        MessageBoxes::Show(QStringLiteral("メールアドレスが入力されていません。"),
                           MessageBoxes::Icon::Exclamation);
        return;
    }
    accept();
}

void frmLogin::cmdClose_Click() {
    setMailAddress(QString());
    setPassword(QString());
    QDialog::reject();
}

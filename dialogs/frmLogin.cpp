#include "dialogs/frmLogin.h"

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

frmLogin::frmLogin(QWidget* parent) : TavloDialog(FormLayout::kLogin, parent) {
    m_txtMailAddr = control<QLineEdit>(u"txtMailAddr");
    m_txtPassword = control<QLineEdit>(u"txtPassword");
    auto* style = new AsteriskPasswordStyle;
    style->setParent(m_txtPassword);
    m_txtPassword->setStyle(style);
    m_txtPassword->setEchoMode(QLineEdit::Password);

    auto* cmdOpen = control<QPushButton>(u"cmdOpen");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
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
        MessageBoxes::ShowOver(this, QStringLiteral("メールアドレスが入力されていません。"),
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

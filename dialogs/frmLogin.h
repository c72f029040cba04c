#pragma once
#include "dialogs/DialogLook.h"

class QLineEdit;
class QPushButton;

// Asks for the mail address and the password the program logs in with. It only collects them:
// the caller shows it modally and waits for it to finish, then reads both; an empty MailAddress
// means "cancelled".
class frmLogin : public TavloDialog {
    Q_OBJECT

  public:
    explicit frmLogin(QWidget* parent = nullptr);

    QString MailAddress() const;
    void setMailAddress(const QString& value);
    QString Password() const;
    void setPassword(const QString& value);

  private:
    void cmdOpen_Click();
    void cmdClose_Click();

    QLineEdit* m_txtMailAddr = nullptr;
    QLineEdit* m_txtPassword = nullptr;
};

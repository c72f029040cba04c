#pragma once
#include "dialogs/DialogLook.h"

class QLineEdit;

// Asks for the two marker texts of the read range. "設定" cleans line breaks out of them and
// refuses a half-filled pair; "閉じる" hands back whatever the boxes hold.
class frmRange : public TavloDialog {
    Q_OBJECT

  public:
    explicit frmRange(QWidget* parent = nullptr);

    QString StartRange() const;
    void setStartRange(const QString& value);
    QString EndRange() const;
    void setEndRange(const QString& value);

  private:
    void cmdOK_Click();
    void cmdClose_Click();

    QLineEdit* m_txtStartRange = nullptr;
    QLineEdit* m_txtEndRange = nullptr;
};

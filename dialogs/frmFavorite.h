#pragma once
#include "dialogs/DialogLook.h"

class QLineEdit;

// Asks for the favourite page's address. Its buttons only hide it; an empty FavoriteURL after
// the show means "no change" (閉じる empties the box).
class frmFavorite : public TavloDialog {
    Q_OBJECT

  public:
    explicit frmFavorite(QWidget* parent = nullptr);

    QString FavoriteURL() const;
    void setFavoriteURL(const QString& value);

  private:
    void cmdOK_Click();
    void cmdClose_Click();

    QLineEdit* m_txtURL = nullptr;
};

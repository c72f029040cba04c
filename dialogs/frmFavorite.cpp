#include "dialogs/frmFavorite.h"

#include <QLineEdit>
#include <QPushButton>

#include "dialogs/MessageBoxes.h"

frmFavorite::frmFavorite(QWidget* parent) : TavloDialog(FormLayout::kFavorite, parent) {
    m_txtURL = control<QLineEdit>(u"txtURL");
    auto* cmdOK = control<QPushButton>(u"cmdOK");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
    setDefaultButton(cmdOK);
    setCancelButton(cmdClose);
    connect(cmdOK, &QPushButton::clicked, this, &frmFavorite::cmdOK_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmFavorite::cmdClose_Click);
    setTabOrder(m_txtURL, cmdOK);
    setTabOrder(cmdOK, cmdClose);
    setFirstFocus(m_txtURL);
}

QString frmFavorite::FavoriteURL() const {
    return m_txtURL->text();
}
void frmFavorite::setFavoriteURL(const QString& value) {
    m_txtURL->setText(value);
}

void frmFavorite::cmdOK_Click() {
    if (m_txtURL->text().isEmpty()) {
        MessageBoxes::ShowOver(this, QStringLiteral("お気に入りＵＲＬが入力されていません。"),
                               MessageBoxes::Icon::Exclamation);
        return;
    }
    accept();
}

void frmFavorite::cmdClose_Click() {
    m_txtURL->setText(QString());
    QDialog::reject();
}

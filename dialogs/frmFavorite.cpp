#include "dialogs/frmFavorite.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/MessageBoxes.h"

frmFavorite::frmFavorite(QWidget* parent)
    : TavloDialog(QSize(6405, 2550),
                  {QStringLiteral("lblTitle"), QStringLiteral(" お気に入り設定"), 6435},
                  Placement::CentredOnScreen, parent) {
    QLabel* lblURL =
        addAutoSizeLabel(QStringLiteral("lblURL"), QStringLiteral("お気に入りのＵＲＬを設定します"),
                         QPoint(360, 780));
    m_txtURL = addTextBox(QStringLiteral("txtURL"), QRect(300, 1140, 5775, 495), lblURL);
    QPushButton* cmdOK =
        addButton(QStringLiteral("cmdOK"), QStringLiteral("設定"), QRect(1920, 1980, 1275, 435));
    QPushButton* cmdClose = addButton(QStringLiteral("cmdClose"), QStringLiteral("閉じる"),
                                      QRect(3240, 1980, 1275, 435));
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
        MessageBoxes::Show(QStringLiteral("お気に入りＵＲＬが入力されていません。"),
                           MessageBoxes::Icon::Exclamation);
        return;
    }
    accept();
}

void frmFavorite::cmdClose_Click() {
    m_txtURL->setText(QString());
    QDialog::reject();
}

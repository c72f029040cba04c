#include "dialogs/frmSettings.h"

#include <QPushButton>

#include "dialogs/SettingsFlows.h"

frmSettings::frmSettings(std::function<void()> loginFlow, QWidget* parent)
    : TavloDialog(QSize(6405, 3255),
                  {QStringLiteral("lblTitle"), QStringLiteral(" Tavlo+ログイン"), 6435},
                  Placement::CentredOnScreen, parent),
      m_loginFlow(std::move(loginFlow)) {
    QPushButton* cmdLogin = addButton(QStringLiteral("cmdLogin"), QStringLiteral("ログイン設定"),
                                      QRect(660, 660, 5115, 435));
    QPushButton* cmdFavorite =
        addButton(QStringLiteral("cmdFavorite"), QStringLiteral("お気に入り設定"),
                  QRect(660, 1260, 5115, 435));
    QPushButton* cmdRange =
        addButton(QStringLiteral("cmdRange"), QStringLiteral("読み取り範囲設定"),
                  QRect(660, 1860, 5115, 435));
    QPushButton* cmdClose = addButton(QStringLiteral("cmdClose"), QStringLiteral("閉じる"),
                                      QRect(660, 2460, 5115, 435));
    // No default button: Enter presses whichever button has the focus.
    setCancelButton(cmdClose);

    connect(cmdLogin, &QPushButton::clicked, this, [this] { runFlow(m_loginFlow); });
    connect(cmdFavorite, &QPushButton::clicked, this,
            [this] { runFlow(&basMain::EditFavoriteSettings); });
    connect(cmdRange, &QPushButton::clicked, this,
            [this] { runFlow(&basMain::EditRangeSettings); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { QDialog::reject(); });

    setTabOrder(cmdLogin, cmdFavorite);
    setTabOrder(cmdFavorite, cmdRange);
    setTabOrder(cmdRange, cmdClose);
    setFirstFocus(cmdLogin);
}

void frmSettings::runFlow(const std::function<void()>& flow) {
    hide();
    if (flow)
        flow();
    done(QDialog::Accepted);
}

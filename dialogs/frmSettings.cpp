#include "dialogs/frmSettings.h"

#include <QPushButton>

#include "dialogs/SettingsFlows.h"

frmSettings::frmSettings(std::function<void()> loginFlow, QWidget* parent)
    : TavloDialog(FormLayout::kSettings, parent), m_loginFlow(std::move(loginFlow)) {
    auto* cmdLogin = control<QPushButton>(u"cmdLogin");
    auto* cmdFavorite = control<QPushButton>(u"cmdFavorite");
    auto* cmdRange = control<QPushButton>(u"cmdRange");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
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

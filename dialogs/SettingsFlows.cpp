#include "dialogs/SettingsFlows.h"

#include "dialogs/DialogFinished.h"
#include "dialogs/MessageBoxes.h"
#include "dialogs/frmFavorite.h"
#include "dialogs/frmLogin.h"
#include "dialogs/frmRange.h"
#include "settings/settings.h"

namespace basMain {

void EditFavoriteSettings() {
    QString strValue;
    {
        frmFavorite dialog;
        dialog.setFavoriteURL(CurrentSettings.FavoriteURL());
        dialog.exec();
        strValue = dialog.FavoriteURL();
    }
    if (strValue.isEmpty())
        return;
    CurrentSettings.setFavoriteURL(strValue);
    const QString path = SettingsFilePath();
    if (!SettingsFile(path).saveFavoriteURL(strValue))
        MessageBoxes::ShowAndWait(SettingsNotSavedText(path), MessageBoxes::Icon::Exclamation);
}

void EditRangeSettings() {
    QString strStart;
    QString strEnd;
    {
        frmRange dialog;
        dialog.setStartRange(CurrentSettings.StartRange());
        dialog.setEndRange(CurrentSettings.EndRange());
        dialog.exec();
        strStart = dialog.StartRange();
        strEnd = dialog.EndRange();
    }
    CurrentSettings.setStartRange(strStart);
    CurrentSettings.setEndRange(strEnd);
    const QString path = SettingsFilePath();
    if (!SettingsFile(path).saveReadRange({strStart, strEnd}))
        MessageBoxes::ShowAndWait(SettingsNotSavedText(path), MessageBoxes::Icon::Exclamation);
}

Task<LoginEdit> EditLoginSettingsOutcome(HiddenBrowser& hidden, MessageHost& messages) {
    QString mailAddress;
    QString password;
    {
        // Asked before the browser is touched: the browser may be replaced while the dialog is
        // open, so nothing of it is held across the dialog.
        HiddenBrowser::DialogOpen open(hidden);
        frmLogin dialog;
        dialog.setMailAddress(CurrentSettings.MailAddress());
        dialog.setPassword(CurrentSettings.Password());
        // Modal, but awaited on the program's own loop rather than in one of the dialog's.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        co_await DialogFinished(&dialog);
        mailAddress = dialog.MailAddress();
        password = dialog.Password();
    }
    if (mailAddress.isEmpty()) {
        co_return LoginEdit::Cancelled;
    }
    const SettingsFile::Credentials credentials{mailAddress, password};
    const LoginEdit edit = co_await LogInWithCredentials(hidden, messages, credentials);
    co_return edit;
}

}  // namespace basMain

#include "dialogs/SettingsFlows.h"

#include "dialogs/frmFavorite.h"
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
    SettingsFile(SettingsFilePath()).saveFavoriteURL(strValue);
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
    SettingsFile(SettingsFilePath()).saveReadRange({strStart, strEnd});
}

}  // namespace basMain

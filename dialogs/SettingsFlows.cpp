#include "dialogs/SettingsFlows.h"

#include "dialogs/MessageBoxes.h"
#include "dialogs/frmFavorite.h"
#include "dialogs/frmRange.h"
#include "settings/settings.h"

namespace basMain {

QString SettingsNotSavedText(const QString& path) {
    return QStringLiteral(
               "設定をファイルに保存できませんでした。この設定はプログラムを終了するまで"
               "有効です。\n%1")
        .arg(path);
}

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
        MessageBoxes::Show(SettingsNotSavedText(path), MessageBoxes::Icon::Exclamation);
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
        MessageBoxes::Show(SettingsNotSavedText(path), MessageBoxes::Icon::Exclamation);
}

}  // namespace basMain

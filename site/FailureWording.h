#pragma once
#include <QString>

namespace basMain {

// The ways monitoring, a login or a setting can fail that the program tells the user of.
enum class Failure {
    Unreachable,       // no connection to the service
    ErrorAnswer,       // the service answered with an error status
    NoAnswer,          // the service did not answer in time
    Refused,           // the service refused the credentials (or its login page cannot be used)
    NoBrowser,         // no browser could be started
    NotReadable,       // the page came, but its own script kept it from being read
    BrowserLost,       // the hidden browser was lost on the way
    Elsewhere,         // the members' page sent the browser to another page of the service
    NoLoginForm,       // the login page has no login form
    LoginIncomplete,   // the answer to the login form is not a members' page
    SettingsNotSaved,  // a setting could not be written to the settings file
};

// What the program says of each failure, in one table: a few words for the tray's tip and the
// log, and the box that warns of it. Empty where nothing says it that way (no box warns of a
// page that moved, no tip of a setting not saved).
struct FailureWording {
    Failure failure;
    const char16_t* tip;
    const char16_t* box;
};
// In the order of Failure.
inline constexpr FailureWording kFailureWording[] = {
    {Failure::Unreachable, u"サービスに接続できません", u"サービスに接続できません。"},
    {Failure::ErrorAnswer, u"サービスがエラーを返しています", u"サービスがエラーを返しました。"},
    {Failure::NoAnswer, u"サービスが応答しません", u"サービスが応答しません。"},
    {Failure::Refused, u"ログインできません（設定を確認してください）",
     u"ログインできません。設定を見直してください。"},
    {Failure::NoBrowser, u"ブラウザを起動できません", u"ブラウザを起動できません。"},
    {Failure::NotReadable, u"ページを読み取れません",
     u"サービスのページを読み取れません（ページのスクリプトが終わりません）。"},
    {Failure::BrowserLost, u"ブラウザが終了しました",
     u"ログインの途中でブラウザが終了しました。\n"
     u"ブラウザを起動し直して、次の確認で再びログインします。"},
    {Failure::Elsewhere, u"ページが別のページへ移動しました", u""},
    {Failure::NoLoginForm, u"ログインページにログインフォームがありません",
     u"サービスのログインページにログインフォームがありません。"},
    {Failure::LoginIncomplete, u"ログインが完了しませんでした",
     u"ログインが完了しませんでした（ログインの後のページに「ログアウト」がありません）。"},
    {Failure::SettingsNotSaved, u"",
     u"設定をファイルに保存できませんでした。この設定はプログラムを終了するまで有効です。"},
};

// The tip's words for the failure.
QString TipWords(Failure failure);
// The box's text for the failure.
QString BoxText(Failure failure);
// The box for an error answer, with its HTTP status when there is one.
QString ErrorAnswerBoxText(int status);
// What the user is told when a setting could not be written to the settings file at that path:
// the setting holds until the program ends, and the file keeps what it had.
QString SettingsNotSavedText(const QString& path);

}  // namespace basMain

#pragma once
#include <QRect>
#include <QSize>
#include <QStringView>

#include <span>

// Where each control of the program's windows stands and what it says, in twips as the windows
// were first drawn (DialogLook turns them into pixels). The windows are built from these tables
// and the tests read the same ones, so every layout is written down once.
namespace FormLayout {

enum class Kind {
    Label,          // a caption in the rectangle given
    AutoSizeLabel,  // a caption as large as its text, from the rectangle's top-left corner
    TextBox,        // an empty one-line box, named for a screen reader by its label
    Button,
};

struct Control {
    QStringView name;
    Kind kind;
    QStringView caption;  // a label's or a button's; none for a text box
    QRect twips;          // left, top, width, height
    QStringView label{};  // a text box's label, which comes before it in the table
};

// The grey band across the top, the window's only caption. It runs from the top-left corner, as
// wide as given (it may reach past the client area), DialogLook::kTitleBandHeightTwips high.
struct TitleBand {
    QStringView name;
    QStringView caption;
    int widthTwips;
};

struct Form {
    QStringView name;  // the class of the window
    QSize clientTwips;
    TitleBand title;
    bool centred;                       // centred on the screen; else the caller places it
    std::span<const Control> controls;  // in the order they are made, which is their stacking
};

inline constexpr Control kLoginControls[] = {
    {u"lblMailAddr", Kind::Label, u"メールアドレス:", {360, 780, 2055, 315}},
    {u"txtMailAddr", Kind::TextBox, {}, {2520, 720, 3555, 495}, u"lblMailAddr"},
    {u"lblPassword", Kind::Label, u"パスワード:", {360, 1320, 2055, 315}},
    {u"txtPassword", Kind::TextBox, {}, {2520, 1260, 1515, 495}, u"lblPassword"},
    {u"cmdOpen", Kind::Button, u"ログイン", {1920, 1980, 1275, 435}},
    {u"cmdClose", Kind::Button, u"閉じる", {3240, 1980, 1275, 435}},
};
inline constexpr Form kLogin{
    u"frmLogin", {6405, 2550}, {u"lblTitle", u" Tavlo+ログイン", 6435}, true, kLoginControls};

// Image1 holds the logo, which the notice puts in.
inline constexpr Control kMessageControls[] = {
    {u"Image1", Kind::Label, {}, {60, 360, 480, 480}},
    {u"lblMessage", Kind::AutoSizeLabel, u"新着記事があります", {660, 420, 0, 0}},
    {u"cmdOpen", Kind::Button, u"開く", {360, 900, 1095, 435}},
    {u"cmdClose", Kind::Button, u"閉じる", {1500, 900, 1095, 435}},
};
inline constexpr Form kMessage{
    u"frmMessage", {3000, 1395}, {u"Label1", u" Tavlo+Monitor", 3015}, false, kMessageControls};

inline constexpr Control kFavoriteControls[] = {
    {u"lblURL", Kind::AutoSizeLabel, u"お気に入りのＵＲＬを設定します", {360, 780, 0, 0}},
    {u"txtURL", Kind::TextBox, {}, {300, 1140, 5775, 495}, u"lblURL"},
    {u"cmdOK", Kind::Button, u"設定", {1920, 1980, 1275, 435}},
    {u"cmdClose", Kind::Button, u"閉じる", {3240, 1980, 1275, 435}},
};
inline constexpr Form kFavorite{
    u"frmFavorite", {6405, 2550}, {u"lblTitle", u" お気に入り設定", 6435}, true, kFavoriteControls};

inline constexpr Control kRangeControls[] = {
    {u"lblStartRange", Kind::Label, u"読み取り開始位置:", {360, 780, 2055, 315}},
    {u"txtStartRange", Kind::TextBox, {}, {2520, 720, 3555, 495}, u"lblStartRange"},
    {u"lblEndRange", Kind::Label, u"読み取り終了位置:", {360, 1320, 2055, 315}},
    {u"txtEndRange", Kind::TextBox, {}, {2520, 1260, 3555, 495}, u"lblEndRange"},
    {u"cmdOK", Kind::Button, u"設定", {1920, 1980, 1275, 435}},
    {u"cmdClose", Kind::Button, u"閉じる", {3240, 1980, 1275, 435}},
};
inline constexpr Form kRange{
    u"frmRange", {6405, 2550}, {u"lblTitle", u" 読み取り範囲設定", 6435}, true, kRangeControls};

inline constexpr Control kSettingsControls[] = {
    {u"cmdLogin", Kind::Button, u"ログイン設定", {660, 660, 5115, 435}},
    {u"cmdFavorite", Kind::Button, u"お気に入り設定", {660, 1260, 5115, 435}},
    {u"cmdRange", Kind::Button, u"読み取り範囲設定", {660, 1860, 5115, 435}},
    {u"cmdClose", Kind::Button, u"閉じる", {660, 2460, 5115, 435}},
};
// The settings menu has the login dialog's title.
inline constexpr Form kSettings{
    u"frmSettings", {6405, 3255}, {u"lblTitle", u" Tavlo+ログイン", 6435}, true, kSettingsControls};

inline constexpr const Form* kForms[] = {&kLogin, &kMessage, &kFavorite, &kRange, &kSettings};

}  // namespace FormLayout

// Shows each window of the program on the current display and saves what the screen shows of it
// as <name>.png in the folder given as the only argument. Run by hand under X; not a test.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "dialogs/dialogs.h"

namespace {
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool shoot(QWidget& window, const QString& file) {
    window.show();
    window.raise();
    window.activateWindow();
    settle(500);
    const QRect frame = window.frameGeometry();
    QScreen* screen = window.screen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    window.hide();
    return shot.save(file);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        qWarning("usage: dialog_screenshots <folder>");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    frmLogin login;
    login.setMailAddress(QStringLiteral("taro.yamada@example.jp"));
    login.setPassword(QStringLiteral("password"));
    ok &= shoot(login, folder.filePath(QStringLiteral("frmLogin.png")));

    frmMessage notice([] {});
    basWin32API::MoveToBottomRight(&notice);
    basWin32API::SetTopMost(&notice);
    ok &= shoot(notice, folder.filePath(QStringLiteral("frmMessage.png")));

    // The notice naming one, two and five new articles, as the members' page of the sample
    // service would give them, the titles linked.
    const QList<frmMessage::NewLine> articles{
        {QStringLiteral("2027/01/05 会員限定セミナー「はじめての資産運用」参加者募集のお知らせ"),
         QStringLiteral("https://tavlo.example/articles/5")},
        {QStringLiteral("2027/01/04 年末年始の窓口営業時間について"),
         QStringLiteral("https://tavlo.example/articles/4")},
    };
    for (const int count : {1, 2, 5}) {
        frmMessage named([] {}, articles.mid(0, std::min(count, 2)), count, [](QString) {});
        basWin32API::MoveToBottomRight(&named);
        basWin32API::SetTopMost(&named);
        ok &= shoot(named, folder.filePath(QStringLiteral("notice-%1.png").arg(count)));
    }

    frmFavorite favorite;
    favorite.setFavoriteURL(QStringLiteral("https://tavlo.example/boards/お知らせ"));
    ok &= shoot(favorite, folder.filePath(QStringLiteral("frmFavorite.png")));

    frmRange range;
    range.setStartRange(QStringLiteral("新着記事"));
    range.setEndRange(QStringLiteral("過去の記事"));
    ok &= shoot(range, folder.filePath(QStringLiteral("frmRange.png")));

    frmSettings settings([] {});
    ok &= shoot(settings, folder.filePath(QStringLiteral("frmSettings.png")));

    return ok ? 0 : 1;
}

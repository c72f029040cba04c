#include <QAbstractButton>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

#include "dialogs/dialogs.h"

namespace {
struct Control {
    QString name;
    QString caption;  // label and button captions; empty for text boxes
    QRect twips;      // left, top, width, height
    bool autoSize = false;
};

struct Window {
    std::function<std::unique_ptr<TavloDialog>()> make;
    QSize clientTwips;
    QString titleName;
    QString title;
    int titleWidthTwips;
    bool centred;
    QList<Control> controls;
};

Window window(const QString& name) {
    if (name == QLatin1String("frmLogin"))
        return {[] { return std::make_unique<frmLogin>(); },
                QSize(6405, 2550),
                "lblTitle",
                " Tavlo+ログイン",
                6435,
                true,
                {{"lblMailAddr", "メールアドレス:", QRect(360, 780, 2055, 315)},
                 {"txtMailAddr", "", QRect(2520, 720, 3555, 495)},
                 {"lblPassword", "パスワード:", QRect(360, 1320, 2055, 315)},
                 {"txtPassword", "", QRect(2520, 1260, 1515, 495)},
                 {"cmdOpen", "ログイン", QRect(1920, 1980, 1275, 435)},
                 {"cmdClose", "閉じる", QRect(3240, 1980, 1275, 435)}}};
    if (name == QLatin1String("frmMessage"))
        return {[] { return std::make_unique<frmMessage>(std::function<void()>()); },
                QSize(3000, 1395),
                "Label1",
                " Tavlo+Monitor",
                3015,
                false,
                {{"Image1", "", QRect(60, 360, 480, 480)},
                 {"lblMessage", "新着記事があります", QRect(660, 420, 0, 0), true},
                 {"cmdOpen", "開く", QRect(360, 900, 1095, 435)},
                 {"cmdClose", "閉じる", QRect(1500, 900, 1095, 435)}}};
    if (name == QLatin1String("frmFavorite"))
        return {[] { return std::make_unique<frmFavorite>(); },
                QSize(6405, 2550),
                "lblTitle",
                " お気に入り設定",
                6435,
                true,
                {{"lblURL", "お気に入りのＵＲＬを設定します", QRect(360, 780, 0, 0), true},
                 {"txtURL", "", QRect(300, 1140, 5775, 495)},
                 {"cmdOK", "設定", QRect(1920, 1980, 1275, 435)},
                 {"cmdClose", "閉じる", QRect(3240, 1980, 1275, 435)}}};
    if (name == QLatin1String("frmRange"))
        return {[] { return std::make_unique<frmRange>(); },
                QSize(6405, 2550),
                "lblTitle",
                " 読み取り範囲設定",
                6435,
                true,
                {{"lblStartRange", "読み取り開始位置:", QRect(360, 780, 2055, 315)},
                 {"txtStartRange", "", QRect(2520, 720, 3555, 495)},
                 {"lblEndRange", "読み取り終了位置:", QRect(360, 1320, 2055, 315)},
                 {"txtEndRange", "", QRect(2520, 1260, 3555, 495)},
                 {"cmdOK", "設定", QRect(1920, 1980, 1275, 435)},
                 {"cmdClose", "閉じる", QRect(3240, 1980, 1275, 435)}}};
    if (name == QLatin1String("frmSettings"))
        return {[] { return std::make_unique<frmSettings>(std::function<void()>()); },
                QSize(6405, 3255),
                "lblTitle",
                " Tavlo+ログイン",
                6435,
                true,
                {{"cmdLogin", "ログイン設定", QRect(660, 660, 5115, 435)},
                 {"cmdFavorite", "お気に入り設定", QRect(660, 1260, 5115, 435)},
                 {"cmdRange", "読み取り範囲設定", QRect(660, 1860, 5115, 435)},
                 {"cmdClose", "閉じる", QRect(660, 2460, 5115, 435)}}};
    return {};
}

QRect pixels(QRect twips) {
    return QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
}

QColor windowColour(const QWidget* widget) {
    return widget->palette().color(QPalette::Window);
}
}  // namespace

class tst_DialogLook : public QObject {
    Q_OBJECT

  private slots:
    void twipsArePixelsTimesFifteen();
    void look_data();
    void look();
    void controls_data() { look_data(); }
    void controls();
    void defaultAndCancelButtons();
};

void tst_DialogLook::twipsArePixelsTimesFifteen() {
    QCOMPARE(DialogLook::Pixels(6405), 427);
    QCOMPARE(DialogLook::Pixels(2550), 170);
    QCOMPARE(DialogLook::Pixels(315), 21);
    QCOMPARE(DialogLook::Pixels(7), 0);
    QCOMPARE(DialogLook::Pixels(8), 1);
    QCOMPARE(DialogLook::PixelRect(60, 360, 480, 480), QRect(4, 24, 32, 32));
}

void tst_DialogLook::look_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"frmLogin", "frmMessage", "frmFavorite", "frmRange", "frmSettings"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_DialogLook::look() {
    QFETCH(QString, name);
    const Window expected = window(name);
    std::unique_ptr<TavloDialog> dialog = expected.make();

    QWidget* client = dialog->clientArea();
    QCOMPARE(client->size(), pixels(QRect(QPoint(), expected.clientTwips)).size());
    QCOMPARE(dialog->size(), client->size() + QSize(2, 2));
    QCOMPARE(windowColour(client), QColor("#E0E0E0"));
    QVERIFY(client->autoFillBackground());

    auto* title = dialog->findChild<QLabel*>(expected.titleName);
    QVERIFY(title);
    QCOMPARE(title, dialog->titleBand());
    QCOMPARE(title->text(), expected.title);
    QVERIFY(title->text().startsWith(u' '));
    QCOMPARE(title->geometry(), QRect(0, 0, expected.titleWidthTwips / 15, 21));
    QCOMPARE(windowColour(title), QColor("#C0C0C0"));
    QVERIFY(title->autoFillBackground());

    const Qt::WindowFlags flags = dialog->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    QCOMPARE(dialog->font().families().value(0), QStringLiteral("メイリオ"));
    QVERIFY(dialog->font().families().contains(QStringLiteral("Noto Sans CJK JP")));
    QCOMPARE(dialog->font().pointSize(), 12);
    QCOMPARE(title->font().pointSize(), 12);
    // One of the listed families is there to draw the Japanese captions (not boxes).
    QVERIFY2(dialog->font().families().contains(QFontInfo(dialog->font()).family()),
             qPrintable(QFontInfo(dialog->font()).family()));

    if (expected.centred) {
        dialog->show();
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        QVERIFY2((dialog->frameGeometry().center() - centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window at %1,%2")
                                .arg(dialog->frameGeometry().x())
                                .arg(dialog->frameGeometry().y())));
    }
}

void tst_DialogLook::controls() {
    QFETCH(QString, name);
    const Window expected = window(name);
    std::unique_ptr<TavloDialog> dialog = expected.make();
    for (const Control& control : expected.controls) {
        auto* widget = dialog->findChild<QWidget*>(control.name);
        QVERIFY2(widget, qPrintable(control.name));
        QCOMPARE(widget->parentWidget(), dialog->clientArea());
        if (control.autoSize)
            QCOMPARE(widget->pos(), pixels(control.twips).topLeft());
        else
            QCOMPARE(widget->geometry(), pixels(control.twips));
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), control.caption);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), control.caption);
        if (auto* box = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(box->text(), QString());
    }
}

void tst_DialogLook::defaultAndCancelButtons() {
    struct Expect {
        std::function<std::unique_ptr<TavloDialog>()> make;
        QString defaultButton;
    };
    const QList<Expect> windows = {{window("frmLogin").make, "cmdOpen"},
                                   {window("frmMessage").make, "cmdOpen"},
                                   {window("frmFavorite").make, "cmdOK"},
                                   {window("frmRange").make, "cmdOK"},
                                   {window("frmSettings").make, ""}};
    for (const Expect& expect : windows) {
        std::unique_ptr<TavloDialog> dialog = expect.make();
        dialog->show();  // Qt picks a default button of its own at the first show
        QStringList defaults;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            QVERIFY(!button->autoDefault());
            if (button->isDefault())
                defaults.append(button->objectName());
        }
        QCOMPARE(defaults, expect.defaultButton.isEmpty() ? QStringList{}
                                                          : QStringList{expect.defaultButton});
    }
}

QTEST_MAIN(tst_DialogLook)
#include "tst_DialogLook.moc"

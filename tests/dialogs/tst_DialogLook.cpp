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
// The window the layout is for, made as the program makes it.
std::unique_ptr<TavloDialog> make(QStringView form) {
    if (form == u"frmLogin")
        return std::make_unique<frmLogin>();
    if (form == u"frmMessage")
        return std::make_unique<frmMessage>(std::function<void()>());
    if (form == u"frmFavorite")
        return std::make_unique<frmFavorite>();
    if (form == u"frmRange")
        return std::make_unique<frmRange>();
    if (form == u"frmSettings")
        return std::make_unique<frmSettings>(std::function<void()>());
    return nullptr;
}

const FormLayout::Form* layoutOf(const QString& name) {
    for (const FormLayout::Form* form : FormLayout::kForms) {
        if (form->name == name)
            return form;
    }
    return nullptr;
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
    void layoutsLieOnWholePixels();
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

// So that no pixel of a window depends on how a twip is rounded, and the pixels checked below are
// the twips over fifteen exactly.
void tst_DialogLook::layoutsLieOnWholePixels() {
    for (const FormLayout::Form* form : FormLayout::kForms) {
        QList<int> twips{form->clientTwips.width(), form->clientTwips.height(),
                         form->title.widthTwips};
        for (const FormLayout::Control& control : form->controls)
            twips << control.twips.x() << control.twips.y() << control.twips.width()
                  << control.twips.height();
        for (int value : twips)
            QVERIFY2(value % 15 == 0, qPrintable(form->name.toString()));
    }
}

void tst_DialogLook::look_data() {
    QTest::addColumn<QString>("name");
    for (const FormLayout::Form* form : FormLayout::kForms)
        QTest::newRow(qPrintable(form->name.toString())) << form->name.toString();
}

void tst_DialogLook::look() {
    QFETCH(QString, name);
    const FormLayout::Form& expected = *layoutOf(name);
    std::unique_ptr<TavloDialog> dialog = make(expected.name);
    QVERIFY(dialog);
    QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()), name);

    QWidget* client = dialog->clientArea();
    QCOMPARE(client->size(), pixels(QRect(QPoint(), expected.clientTwips)).size());
    QCOMPARE(dialog->size(), client->size() + QSize(2, 2));
    QCOMPARE(windowColour(client), QColor("#E0E0E0"));
    QVERIFY(client->autoFillBackground());

    auto* title = dialog->findChild<QLabel*>(expected.title.name.toString());
    QVERIFY(title);
    QCOMPARE(title, dialog->titleBand());
    QCOMPARE(title->text(), expected.title.caption.toString());
    QVERIFY(title->text().startsWith(u' '));
    QCOMPARE(title->geometry(), QRect(0, 0, expected.title.widthTwips / 15, 21));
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
    const FormLayout::Form& expected = *layoutOf(name);
    std::unique_ptr<TavloDialog> dialog = make(expected.name);
    QVERIFY(dialog);
    for (const FormLayout::Control& control : expected.controls) {
        auto* widget = dialog->findChild<QWidget*>(control.name.toString());
        QVERIFY2(widget, qPrintable(control.name.toString()));
        QCOMPARE(widget->parentWidget(), dialog->clientArea());
        if (control.kind == FormLayout::Kind::AutoSizeLabel)
            QCOMPARE(widget->pos(), pixels(control.twips).topLeft());
        else
            QCOMPARE(widget->geometry(), pixels(control.twips));
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), control.caption.toString());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), control.caption.toString());
        if (auto* box = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(box->text(), QString());
        QCOMPARE(qobject_cast<QLineEdit*>(widget) != nullptr,
                 control.kind == FormLayout::Kind::TextBox);
        QCOMPARE(qobject_cast<QPushButton*>(widget) != nullptr,
                 control.kind == FormLayout::Kind::Button);
    }
    // Nothing stands in the client area that the layout does not name, the title band aside.
    const QList<QWidget*> made =
        dialog->clientArea()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(made.size(), qsizetype(expected.controls.size() + 1));
}

void tst_DialogLook::defaultAndCancelButtons() {
    struct Expect {
        QString form;
        QString defaultButton;
    };
    const QList<Expect> windows = {{"frmLogin", "cmdOpen"},
                                   {"frmMessage", "cmdOpen"},
                                   {"frmFavorite", "cmdOK"},
                                   {"frmRange", "cmdOK"},
                                   {"frmSettings", ""}};
    for (const Expect& expect : windows) {
        std::unique_ptr<TavloDialog> dialog = make(expect.form);
        QVERIFY(dialog);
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

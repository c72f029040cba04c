#include "dialogs/DialogLook.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include <cmath>

namespace DialogLook {

int Pixels(int twips) {
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

QRect PixelRect(int left, int top, int width, int height) {
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

QColor BackgroundColour() {
    return QColor(0xE0, 0xE0, 0xE0);
}
QColor TitleBandColour() {
    return QColor(0xC0, 0xC0, 0xC0);
}
QColor BorderColour() {
    return QColor(0x80, 0x80, 0x80);
}

QFont Font() {
    QFont font;
    font.setFamilies({QStringLiteral("メイリオ"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("IPAGothic")});
    font.setPointSize(12);
    return font;
}

}  // namespace DialogLook

namespace {
QRect pixels(QRect twips) {
    return DialogLook::PixelRect(twips.x(), twips.y(), twips.width(), twips.height());
}

void fillWith(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
}  // namespace

TavloDialog::TavloDialog(const FormLayout::Form& layout, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
    using namespace DialogLook;
    setFont(Font());
    setSizeGripEnabled(false);
    fillWith(this, BorderColour());

    const QSize client(Pixels(layout.clientTwips.width()), Pixels(layout.clientTwips.height()));
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setGeometry(QRect(QPoint(kBorderPixels, kBorderPixels), client));
    fillWith(m_client, BackgroundColour());
    setFixedSize(client + QSize(2 * kBorderPixels, 2 * kBorderPixels));

    const FormLayout::TitleBand& title = layout.title;
    m_title =
        addLabel(title.name, title.caption, QRect(0, 0, title.widthTwips, kTitleBandHeightTwips));
    fillWith(m_title, TitleBandColour());
    // The band is the window's only caption; a screen reader announces the window by it.
    setAccessibleName(title.caption.trimmed().toString());

    for (const FormLayout::Control& item : layout.controls) {
        switch (item.kind) {
            case FormLayout::Kind::Label:
                addLabel(item.name, item.caption, item.twips);
                break;
            case FormLayout::Kind::AutoSizeLabel:
                addAutoSizeLabel(item.name, item.caption, item.twips.topLeft());
                break;
            case FormLayout::Kind::TextBox:
                addTextBox(item.name, item.twips, control<QLabel>(item.label));
                break;
            case FormLayout::Kind::Button:
                addButton(item.name, item.caption, item.twips);
                break;
        }
    }

    if (layout.centred) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
}

QLabel* TavloDialog::addLabel(QStringView name, QStringView caption, QRect twips) {
    auto* label = new QLabel(caption.toString(), m_client);
    label->setObjectName(name.toString());
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(pixels(twips));
    return label;
}

QLabel* TavloDialog::addAutoSizeLabel(QStringView name, QStringView caption, QPoint twips) {
    QLabel* label = addLabel(name, caption, QRect(twips, QSize(0, 0)));
    label->adjustSize();
    return label;
}

QLineEdit* TavloDialog::addTextBox(QStringView name, QRect twips, QLabel* label) {
    auto* box = new QLineEdit(m_client);
    box->setObjectName(name.toString());
    box->setGeometry(pixels(twips));
    label->setBuddy(box);
    QString spoken = label->text().trimmed();
    while (spoken.endsWith(u':') || spoken.endsWith(u'：'))
        spoken.chop(1);
    box->setAccessibleName(spoken);
    return box;
}

QPushButton* TavloDialog::addButton(QStringView name, QStringView caption, QRect twips) {
    auto* button = new QPushButton(caption.toString(), m_client);
    button->setObjectName(name.toString());
    // Enter is handled in keyPressEvent, so Qt's own default-button guessing stays out of it.
    button->setAutoDefault(false);
    button->setGeometry(pixels(twips));
    return button;
}

void TavloDialog::setDefaultButton(QPushButton* button) {
    m_defaultButton = button;
    button->setDefault(true);
}

void TavloDialog::setCancelButton(QPushButton* button) {
    m_cancelButton = button;
}

void TavloDialog::reject() {
    if (m_cancelButton) {
        m_cancelButton->click();
        return;
    }
    QDialog::reject();
}

void TavloDialog::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
                    focused->click();
                } else if (m_defaultButton) {
                    m_defaultButton->click();
                }
                return;
            case Qt::Key_Escape:
                reject();
                return;
            default:
                break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TavloDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_firstFocus)
        m_firstFocus->setFocus(Qt::OtherFocusReason);
}

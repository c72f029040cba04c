#include "dialogs/frmMessage.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>

// The resource sits in a static library; naming it here keeps the linker from dropping it.
static void initDialogResources() {
    Q_INIT_RESOURCE(dialogs);
}

frmMessage::frmMessage(std::function<void()> openSite, QWidget* parent)
    : TavloDialog(FormLayout::kMessage, parent), m_openSite(std::move(openSite)) {
    initDialogResources();
    setWindowFlag(Qt::WindowStaysOnTopHint);

    control<QLabel>(u"Image1")->setPixmap(QPixmap(QStringLiteral(":/dialogs/tavlo_logo.png")));
    // What a screen reader reads out with the alert, after the window's name.
    setAccessibleDescription(control<QLabel>(u"lblMessage")->text());

    auto* cmdOpen = control<QPushButton>(u"cmdOpen");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
    setDefaultButton(cmdOpen);
    setCancelButton(cmdClose);
    connect(cmdOpen, &QPushButton::clicked, this, &frmMessage::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMessage::cmdClose_Click);
    setTabOrder(cmdOpen, cmdClose);
    setFirstFocus(cmdOpen);
}

frmMessage::frmMessage(std::function<void()> openSite, const QList<NewLine>& lines,
                       qsizetype newCount, std::function<void(QString)> openAddress,
                       QWidget* parent)
    : frmMessage(std::move(openSite), parent) {
    m_openAddress = std::move(openAddress);
    nameNewLines(lines, newCount);
}

namespace {

// Room around the named lines, and between them, in pixels.
constexpr int kSideMargin = 8;
constexpr int kBelowMessage = 6;
constexpr int kBetweenLines = 4;
constexpr int kAboveButtons = 8;

// The text as at most `most` lines of `width` pixels: broken where the language allows (anywhere
// in Japanese, between words elsewhere, inside a word too long for a line), the last line elided
// when more would follow.
QStringList wrapped(const QString& text, const QFont& font, int width, int most) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == most - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(),
                                                   Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// One named line as shown: plain text, or a link whose words are the page's, escaped.
void showLine(QLabel* label, const QStringList& lines, bool link) {
    if (!link) {
        label->setTextFormat(Qt::PlainText);
        label->setText(lines.join(u'\n'));
        return;
    }
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    label->setTextFormat(Qt::RichText);
    // The address stays with the notice: the page's words are all the label holds.
    label->setText(QStringLiteral("<a href=\"#open\">%1</a>").arg(escaped.join(u"<br>")));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
}

}  // namespace

void frmMessage::nameNewLines(const QList<NewLine>& lines, qsizetype newCount) {
    QList<NewLine> named;
    for (const NewLine& line : lines) {
        if (!line.text.trimmed().isEmpty() && named.size() < 2)
            named << line;
    }
    if (named.isEmpty())
        return;
    newCount = std::max<qsizetype>(newCount, named.size());

    auto* message = control<QLabel>(u"lblMessage");
    auto* cmdOpen = control<QPushButton>(u"cmdOpen");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
    const QFontMetrics metrics(font());
    const QSize original = clientArea()->size();
    const QSize largest =
        kLargest - QSize(2 * DialogLook::kBorderPixels, 2 * DialogLook::kBorderPixels);
    const auto more = [&](qsizetype shown) {
        return QStringLiteral("ほか %1 件").arg(newCount - shown);
    };

    // As wide as the longest line needs, within the largest notice; then as many of the lines,
    // on as many rows each, as fit its height.
    int width = original.width();
    for (const NewLine& line : named)
        width =
            std::max(width, metrics.horizontalAdvance(line.text.simplified()) + 2 * kSideMargin);
    width = std::min(width, largest.width());
    const int textWidth = width - 2 * kSideMargin;
    const int top = message->geometry().bottom() + 1 + kBelowMessage;
    const int buttonsHeight = original.height() - cmdOpen->geometry().top();
    struct Fit {
        qsizetype lines;
        int rows;
    };
    Fit fit{1, 1};
    for (const Fit candidate : {Fit{2, 2}, Fit{2, 1}, Fit{1, 2}, Fit{1, 1}}) {
        if (candidate.lines > named.size())
            continue;
        int height = top;
        for (qsizetype i = 0; i < candidate.lines; ++i) {
            QLabel measured;
            measured.setFont(font());
            showLine(&measured,
                     wrapped(named[i].text.simplified(), font(), textWidth, candidate.rows),
                     !named[i].address.isEmpty());
            height += measured.sizeHint().height() + kBetweenLines;
        }
        if (newCount > candidate.lines)
            height += metrics.lineSpacing();
        height += kAboveButtons + buttonsHeight;
        if (height <= largest.height()) {
            fit = candidate;
            break;
        }
    }

    QStringList spoken{message->text()};
    int y = top;
    for (qsizetype i = 0; i < fit.lines; ++i) {
        const QString text = named[i].text.simplified();
        auto* label = new QLabel(clientArea());
        label->setObjectName(QStringLiteral("lblNewLine%1").arg(i + 1));
        showLine(label, wrapped(text, font(), textWidth, fit.rows), !named[i].address.isEmpty());
        if (!named[i].address.isEmpty()) {
            const QString address = named[i].address;
            connect(label, &QLabel::linkActivated, this, [this, address] { openLine(address); });
        }
        label->setToolTip(text);
        label->setGeometry(kSideMargin, y, textWidth, label->sizeHint().height());
        y = label->geometry().bottom() + 1 + kBetweenLines;
        spoken << text;
    }
    if (newCount > fit.lines) {
        auto* label = new QLabel(more(fit.lines), clientArea());
        label->setObjectName(QStringLiteral("lblMore"));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(kSideMargin, y, textWidth, metrics.lineSpacing());
        y += metrics.lineSpacing();
        spoken << label->text();
    }

    // The buttons keep their size and their place beside each other, below the lines, in the
    // middle as they were; the title band runs across the top.
    const int shift = (width - original.width()) / 2;
    const int buttonsTop = std::max(y - kBetweenLines + kAboveButtons, cmdOpen->geometry().top());
    for (QPushButton* button : {cmdOpen, cmdClose})
        button->move(button->x() + shift, buttonsTop);
    const QSize client(width, buttonsTop + buttonsHeight);
    clientArea()->resize(client);
    titleBand()->resize(std::max(titleBand()->width(), width), titleBand()->height());
    setFixedSize(client + QSize(2 * DialogLook::kBorderPixels, 2 * DialogLook::kBorderPixels));
    // What a screen reader reads out with the alert: the message, then what is new.
    setAccessibleDescription(spoken.join(u'\n'));
}

void frmMessage::openLine(const QString& address) {
    if (m_openAddress)
        m_openAddress(address);
    accept();
}

void frmMessage::cmdOpen_Click() {
    if (m_openSite)
        m_openSite();
    accept();
}

void frmMessage::cmdClose_Click() {
    QDialog::reject();
}

void frmMessage::showEvent(QShowEvent* event) {
    TavloDialog::showEvent(event);
    // The notice comes up without the keyboard, so a screen reader would never move to it by
    // itself: the alert has it read out wherever the user is.
    QAccessibleEvent alert(this, QAccessible::Alert);
    if (alertObserver())
        alertObserver()(alert);
    QAccessible::updateAccessibility(&alert);
}

std::function<void(QAccessibleEvent&)>& frmMessage::alertObserver() {
    static std::function<void(QAccessibleEvent&)> observer;
    return observer;
}

void frmMessage::setAlertObserverForTesting(std::function<void(QAccessibleEvent&)> observer) {
    alertObserver() = std::move(observer);
}

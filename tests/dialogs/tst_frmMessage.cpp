/*
 * Builds frmMessage notices and checks their layout, wording, accessible description and closing
 * behaviour from outside, through child widgets looked up by object name. The layout cases compare
 * a notice that has lines with a plain one built beside it, so most sizes are relative and not
 * fixed. The cases about closing run the dialog through DialogDriver and log callbacks and the
 * finished signal into one list, so that the order of opening and closing is tested along with the
 * fact of it.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <QGuiApplication>
#include <QRegularExpression>
#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

// QFETCH reads the "lines" column out of a QVariant as a QList of this type, and Qt accepts the
// list once its element is a metatype. It has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(frmMessage::NewLine)

using DialogDriver::Finish;
using DialogDriver::press;

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row;
// slots without such a partner run once.
class tst_frmMessage : public QObject {
    Q_OBJECT

  private slots:
    void closing_data();
    void closing();
    void keptOnTopWithTheLogo();
    void namesTheNewLines_data();
    void namesTheNewLines();
    void aLinkedLineOpensItsPage();
    void withoutLinesAsItWas();
};

namespace {
using Line = frmMessage::NewLine;

const QString kShort = QStringLiteral("2027/01/02 新年会");
const QString kTitle = QStringLiteral("2027/01/04 年末年始の窓口営業時間について");
// The one text meant to overflow two rows. namesTheNewLines compares with it to decide where an
// ellipsis is due, so the other texts must stay short enough to fit.
const QString kLong = QStringLiteral(
    "2027/01/05 会員限定セミナー「はじめての資産運用」参加者募集のお知らせ、会場は本部ビル三階大会"
    "議室、定員は先着五十名、お申し込みは会員ページのフォームから一月二十日までにお願いします");

QLabel* labelOf(QWidget& window, const char* name) {
    // Gives null when there is no such child, which the tests use to prove that a label was not
    // made.
    return window.findChild<QLabel*>(QString::fromLatin1(name));
}

// What a label shows, its rows apart, as a reader sees it (a link's markup gone).
QStringList rowsOf(QLabel* label) {
    QString text = label->text();
    if (label->textFormat() == Qt::RichText) {
        // The breaks are turned into newlines before the tags are stripped; the other way round,
        // the pattern below would eat them and the rows would run together.
        text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        // The ampersand is decoded last. Were it first, a literal "&lt;" in the page's text,
        // stored as "&amp;lt;", would be decoded twice and come out as "<".
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }
    return text.split(u'\n');
}

QString descriptionHeard(frmMessage& notice) {
    QString heard;
    frmMessage::setAlertObserverForTesting([&](QAccessibleEvent& event) {
        if (event.type() == QAccessible::Alert && event.accessibleInterface())
            heard = event.accessibleInterface()->text(QAccessible::Description);
    });
    // The alert has to arrive during show() itself, since the observer is removed right after; it
    // writes to a local variable and must not outlive this call. With no alert the result is
    // empty.
    notice.show();
    frmMessage::setAlertObserverForTesting({});
    return heard;
}
}  // namespace

void tst_frmMessage::namesTheNewLines_data() {
    QTest::addColumn<QList<Line>>("lines");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("shown");  // each named line in full
    QTest::addColumn<QString>("more");
    const QString link = QStringLiteral("http://127.0.0.1/articles/1");
    QTest::newRow("one short line")
        << QList<Line>{{kShort, link}} << 1 << QStringList{kShort} << QString();
    QTest::newRow("one line on two rows")
        << QList<Line>{{kTitle + QStringLiteral("（ご案内）"), {}}} << 1
        << QStringList{kTitle + QStringLiteral("（ご案内）")} << QString();
    QTest::newRow("two lines") << QList<Line>{{kTitle, link}, {kShort, {}}} << 2
                               << QStringList{kTitle, kShort} << QString();
    // The count covers all new lines and the list holds those named: 5 - 2 leaves 3 for the last
    // row, and 12 - 2 leaves 10 in the case below.
    QTest::newRow("five new lines") << QList<Line>{{kTitle, link}, {kShort, link}} << 5
                                    << QStringList{kTitle, kShort} << QStringLiteral("ほか 3 件");
    QTest::newRow("a line longer than two rows")
        << QList<Line>{{kLong, link}, {kLong, {}}} << 12 << QStringList{kLong, kLong}
        << QStringLiteral("ほか 10 件");
    // The page's words are only ever text, in a link too.
    const QString markup = QStringLiteral("<b>太字</b> & <a href=\"http://evil.example\">x</a>");
    // The same text goes in once with an address and once without, so both the rich and the plain
    // label have to show it literally.
    QTest::newRow("markup in the page's text") << QList<Line>{{markup, link}, {markup, {}}} << 2
                                               << QStringList{markup, markup} << QString();
}

void tst_frmMessage::namesTheNewLines() {
    QFETCH(QList<Line>, lines);
    QFETCH(int, count);
    QFETCH(QStringList, shown);
    QFETCH(QString, more);
    // The yardstick for the sizes and button positions below.
    frmMessage plain({});
    frmMessage notice({}, lines, count, [](QString) {});

    // It grows to fit, within bounds, and keeps what it had.
    QVERIFY(notice.width() >= plain.width());
    // Strictly taller, as each data row names at least one line; the width may stay as it was.
    QVERIFY(notice.height() > plain.height());
    QVERIFY(notice.width() <= frmMessage::kLargest.width());
    QVERIFY(notice.height() <= frmMessage::kLargest.height());
    QCOMPARE(labelOf(notice, "lblMessage")->text(), QStringLiteral("新着記事があります"));
    auto* cmdOpen = notice.findChild<QPushButton*>(QStringLiteral("cmdOpen"));
    auto* cmdClose = notice.findChild<QPushButton*>(QStringLiteral("cmdClose"));
    QCOMPARE(cmdOpen->size(), plain.findChild<QPushButton*>(QStringLiteral("cmdOpen"))->size());
    QCOMPARE(cmdOpen->text(), QStringLiteral("開く"));
    QCOMPARE(cmdClose->text(), QStringLiteral("閉じる"));
    // The distance between the buttons is compared, not their places, because a wider or taller
    // notice may move them both.
    QCOMPARE(cmdClose->x() - cmdOpen->x(),
             plain.findChild<QPushButton*>(QStringLiteral("cmdClose"))->x() -
                 plain.findChild<QPushButton*>(QStringLiteral("cmdOpen"))->x());
    QCOMPARE(notice.titleBand()->width() >= notice.clientArea()->width(), true);

    // Every named line stands between the message and the buttons, inside the notice, on two
    // rows at most, each row within the line's width; what does not fit is elided at its end.
    const QRect client = notice.clientArea()->rect();
    // Holds the bottom of the last label checked. Each label must start below it, and so must the
    // buttons in the end, which proves the order from top to bottom without overlap.
    int below = labelOf(notice, "lblMessage")->geometry().bottom();
    for (int i = 0; i < shown.size(); ++i) {
        QLabel* label = labelOf(notice, QByteArray("lblNewLine" + QByteArray::number(i + 1)));
        QVERIFY2(label, "a line is not named");
        QVERIFY(client.contains(label->geometry()));
        QVERIFY(label->geometry().top() > below);
        below = label->geometry().bottom();
        const QStringList rows = rowsOf(label);
        QVERIFY(rows.size() <= 2);
        const QFontMetrics metrics(label->font());
        for (const QString& row : rows)
            QVERIFY2(metrics.horizontalAdvance(row) <= label->width(), qPrintable(row));
        const QString whole = rows.join(QString());
        // The rows are joined with nothing between them, so a space lost at a row break would look
        // like a difference. Both sides are compared without spaces.
        const QString expected = QString(shown[i]).remove(u' ');
        QCOMPARE(whole.endsWith(QChar(0x2026)), shown[i] == kLong);
        if (whole.endsWith(QChar(0x2026))) {
            // Without its ellipsis, the elided text must be a beginning of the full one, and it
            // must have used both rows before being cut.
            QVERIFY2(expected.startsWith(whole.chopped(1).remove(u' ')), qPrintable(whole));
            QCOMPARE(rows.size(), 2);
        } else {
            QCOMPARE(QString(whole).remove(u' '), expected);
        }
        QCOMPARE(label->textFormat() == Qt::RichText, !lines[i].address.isEmpty());
        // The page's address is never in the label, only the page's words.
        QVERIFY(!label->text().contains(QStringLiteral("evil.example")) ||
                label->textFormat() == Qt::PlainText || label->text().contains("&lt;a"));
    }
    QVERIFY(cmdOpen->geometry().top() > below);
    QLabel* moreLabel = labelOf(notice, "lblMore");
    // A missing label counts as an empty text, so rows without a remainder also prove that the
    // label was not made.
    QCOMPARE(moreLabel ? moreLabel->text() : QString(), more);
    if (moreLabel)
        QVERIFY(moreLabel->geometry().top() > below &&
                cmdOpen->geometry().top() > moreLabel->geometry().bottom());

    // The screen reader hears the message and the named lines, whole.
    QStringList spoken{QStringLiteral("新着記事があります")};
    spoken << shown;
    if (!more.isEmpty())
        spoken << more;
    // The notice is first shown here. All the geometry above was read before that, so the
    // constructor must have finished the layout.
    QCOMPARE(descriptionHeard(notice), spoken.join(u'\n'));

    // Placed as ever: its outer corner on the work area's.
    basWin32API::MoveToBottomRight(&notice);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(notice.frameGeometry().bottomRight(), area.bottomRight());
}

void tst_frmMessage::aLinkedLineOpensItsPage() {
    const QString address = QStringLiteral("http://127.0.0.1:18431/articles/2");
    QStringList events;
    frmMessage notice([&] { events << QStringLiteral("top page"); },
                      {{kTitle, address}, {kShort, {}}}, 2,
                      [&](QString opened) {
                          // Visibility is read inside the callback: the page has to be opened
                          // while the notice still stands, or "too late" is logged instead of the
                          // address.
                          events << (notice.isVisible() ? opened : QStringLiteral("too late"));
                      });
    connect(&notice, &QDialog::finished, this, [&] { events << QStringLiteral("closed"); });
    const int result = DialogDriver::execDriven(notice, [&] {
        // A click on the plain line does nothing; one on the linked line opens its page.
        QLabel* plainLine = labelOf(notice, "lblNewLine2");
        QTest::mouseClick(plainLine, Qt::LeftButton, {}, QPoint(10, 8));
        QVERIFY(notice.isVisible());
        QLabel* linked = labelOf(notice, "lblNewLine1");
        // The signal is sent directly with a link text that is not the address. The expected
        // address can then come only from the line given to the constructor.
        emit linked->linkActivated(QStringLiteral("#open"));
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(events, (QStringList{address, QStringLiteral("closed")}));

    // Enter is 開く, the top page, as ever.
    events.clear();
    frmMessage again([&] { events << QStringLiteral("top page"); }, {{kTitle, address}}, 1,
                     [&](QString opened) { events << opened; });
    DialogDriver::execDriven(again, [&] { press(&again, Qt::Key_Return); });
    // The top page opens even though a linked line is present, and the line's own callback stays
    // silent.
    QCOMPARE(events, QStringList{QStringLiteral("top page")});
}

void tst_frmMessage::withoutLinesAsItWas() {
    frmMessage plain({});
    // An empty list and a line of nothing but spaces must both count as no lines.
    for (const QList<Line>& none : {QList<Line>(), QList<Line>{{QStringLiteral("  "), {}}}}) {
        frmMessage notice({}, none, 0, [](QString) {});
        QCOMPARE(notice.size(), plain.size());
        QCOMPARE(notice.size(), QSize(202, 95));
        QVERIFY(!labelOf(notice, "lblNewLine1"));
        QVERIFY(!labelOf(notice, "lblMore"));
        QCOMPARE(descriptionHeard(notice), QStringLiteral("新着記事があります"));
    }
}

void tst_frmMessage::closing_data() {
    // True where the way of closing must run the open callback; in the other rows the notice only
    // closes.
    QTest::addColumn<Finish>("finish");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Enter") << Finish::Enter << true;
    QTest::newRow("開く") << Finish::ClickConfirm << true;
    QTest::newRow("Esc") << Finish::Escape << false;
    QTest::newRow("閉じる") << Finish::ClickClose << false;
    QTest::newRow("window closed") << Finish::CloseWindow << false;
}

void tst_frmMessage::closing() {
    QFETCH(Finish, finish);
    QFETCH(bool, opens);

    QStringList events;
    frmMessage notice([&] {
        // Logs whether the notice was still up when the site was opened, so hiding it first would
        // fail the comparison.
        events.append(notice.isVisible() ? QStringLiteral("open site, notice shown")
                                         : QStringLiteral("open site, notice gone"));
    });
    connect(&notice, &QDialog::finished, this, [&] { events.append(QStringLiteral("closed")); });
    const int result =
        DialogDriver::execDriven(notice, [&] { DialogDriver::finish(notice, finish, "cmdOpen"); });

    QVERIFY(result != DialogDriver::kLeftOpen);
    QStringList expected;
    if (opens)
        expected.append(QStringLiteral("open site, notice shown"));
    // Expected once and last, however the notice was closed.
    expected.append(QStringLiteral("closed"));
    QCOMPARE(events, expected);
}

void tst_frmMessage::keptOnTopWithTheLogo() {
    frmMessage notice({});
    QVERIFY(notice.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* image = notice.findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image);
    const QImage logo = image->pixmap().toImage();
    QCOMPARE(logo.size(), QSize(32, 32));
    QVERIFY(logo.pixel(16, 16) != logo.pixel(0, 0));  // a picture, not a blank square
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp and not in a
// header.
QTEST_MAIN(tst_frmMessage)
#include "tst_frmMessage.moc"

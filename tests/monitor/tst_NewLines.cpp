#include "monitor/monitor.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// A page text as the browser gives it: lines ended by CR LF, the last one without.
QString page(const QStringList& lines) {
    return lines.join(QStringLiteral("\r\n"));
}
// The same as the snapshot holds it: with the CR LF of its write.
QString snapshot(const QStringList& lines) {
    return page(lines) + QStringLiteral("\r\n");
}

const QStringList kHeader{QStringLiteral("Tavlo 会員ページ"), QStringLiteral("ログアウト"),
                          QStringLiteral("新着記事")};
const QStringList kFooter{QStringLiteral("過去の記事"), QStringLiteral("お問い合わせ")};

QStringList members(const QStringList& articles) {
    return kHeader + articles + kFooter;
}

const QString kA = QStringLiteral("2027/01/02 新年会のお知らせ");
const QString kB = QStringLiteral("2026/12/28 年末年始の休業日");
const QString kC = QStringLiteral("2026/12/20 会報 第12号");
const QString kD = QStringLiteral("2026/12/15 総会の議事録");
const QString kE = QStringLiteral("2026/12/10 会費のご案内");

}  // namespace

class tst_NewLines : public QObject {
    Q_OBJECT

  private slots:
    void find_data();
    void find();
    void keepsOnlyTheFirst();
    void aLargePageWithOneNewLine();
    void agreesWithACountOfEveryLine();
    void linkedLines_data();
    void linkedLines();
};

void tst_NewLines::find_data() {
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("startMarker");
    QTest::addColumn<QString>("endMarker");
    QTest::addColumn<QStringList>("expected");

    const QStringList old{kC, kD, kE};
    const QString stored = snapshot(members(old));
    const QString start = QStringLiteral("新着記事");
    const QString end = QStringLiteral("過去の記事");

    QTest::newRow("one article") << page(members({kB, kC, kD, kE})) << stored << QString()
                                 << QString() << QStringList{kB};
    QTest::newRow("two articles") << page(members({kA, kB, kC, kD, kE})) << stored << QString()
                                  << QString() << QStringList{kA, kB};
    const QStringList five{QStringLiteral("2027/01/06 五"), QStringLiteral("2027/01/05 四"),
                           QStringLiteral("2027/01/04 三"), QStringLiteral("2027/01/03 二"),
                           QStringLiteral("2027/01/02 一")};
    QTest::newRow("five articles")
        << page(members(five + old)) << stored << QString() << QString() << five;
    QTest::newRow("an article at the list's end")
        << page(members({kC, kD, kE, kA})) << stored << QString() << QString() << QStringList{kA};
    // A title corrected with more words is news, though every word of the old one is still there.
    const QString grown = kC + QStringLiteral("（正誤表あり）");
    QTest::newRow("a line that grew")
        << page(members({grown, kD, kE})) << stored << QString() << QString() << QStringList{grown};
    QTest::newRow("a reordered list with one new line")
        << page(members({kE, kC, kA, kD})) << stored << QString() << QString() << QStringList{kA};
    QTest::newRow("a line held twice, once before")
        << page(members({kC, kC, kD, kE})) << stored << QString() << QString() << QStringList{kC};
    QTest::newRow("a line held three times, twice before")
        << page(members({kC, kD, kC, kE, kC})) << snapshot(members({kC, kD, kE, kC})) << QString()
        << QString() << QStringList{kC};
    QTest::newRow("two new lines alike") << page(members({kA, kA, kC, kD, kE})) << stored
                                         << QString() << QString() << QStringList{kA, kA};

    // As the comparison sees them: spaces and their kind do not count, nor blank lines.
    QTest::newRow("only spaces changed")
        << page(members({QStringLiteral("2026/12/20　会報　第12号"), kD, kE})) << stored
        << QString() << QString() << QStringList();
    QTest::newRow("blank lines added")
        << page(members({QString(), kC, QStringLiteral("  "), kD, kE})) << stored << QString()
        << QString() << QStringList();
    QTest::newRow("the same page")
        << page(members(old)) << stored << QString() << QString() << QStringList();
    QTest::newRow("a line gone") << page(members({kC, kE})) << stored << QString() << QString()
                                 << QStringList();
    QTest::newRow("shown without its runs of spaces")
        << page(members({QStringLiteral("  2027/01/02   新年会　　のお知らせ "), kC, kD, kE}))
        << stored << QString() << QString()
        << QStringList{QStringLiteral("2027/01/02 新年会 のお知らせ")};
    QTest::newRow("no snapshot yet")
        << page({kA, QString(), kB}) << QString() << QString() << QString() << QStringList{kA, kB};

    // The read range: only what lies between the markers counts, cut where the comparison cuts.
    const QString clock = QStringLiteral("更新 10:01");
    const QStringList storedRange = QStringList{QStringLiteral("更新 10:00")} + members(old);
    QTest::newRow("read range: one article, the clock outside it changed")
        << page(QStringList{clock} + members({kB, kC, kD, kE})) << snapshot(storedRange) << start
        << end << QStringList{kB};
    QTest::newRow("read range: a new line after it")
        << page(QStringList{clock} + members(old) + QStringList{kA}) << snapshot(storedRange)
        << start << end << QStringList();
    QTest::newRow("read range: the marker's line changed before the marker")
        << page({QStringLiteral("10:01 新着記事"), kC, kD, QStringLiteral("過去の記事 10:01")})
        << snapshot({QStringLiteral("10:00 新着記事"), kC, QStringLiteral("過去の記事 10:00")})
        << start << end << QStringList{kD};
    QTest::newRow("read range: a marker across spaces and lines")
        << page({QStringLiteral("新着 記事"), kA, QStringLiteral("過去の"), QStringLiteral("記事")})
        << snapshot({QStringLiteral("新着記事"), QStringLiteral("過去の記事")}) << start << end
        << QStringList{kA};
    QTest::newRow("read range: both markers on one line")
        << page({QStringLiteral("新着記事 第2号 過去の記事")})
        << snapshot({QStringLiteral("新着記事 第1号 過去の記事")}) << start << end
        << QStringList{QStringLiteral("新着記事 第2号 過去の記事")};
    QTest::newRow("read range not found") << page(members({kA, kC, kD, kE})) << stored
                                          << QStringLiteral("見出しなし") << end << QStringList();
    QTest::newRow("read range: end before start")
        << page(members({kA, kC, kD, kE})) << stored << end << start << QStringList();
    QTest::newRow("one marker alone: the whole page")
        << page(members({kA, kC, kD, kE})) << stored << start << QString() << QStringList{kA};
}

void tst_NewLines::find() {
    QFETCH(QString, newText);
    QFETCH(QString, storedText);
    QFETCH(QString, startMarker);
    QFETCH(QString, endMarker);
    QFETCH(QStringList, expected);
    const NewLines::Found found = NewLines::Find(newText, storedText, startMarker, endMarker, 100);
    QCOMPARE(found.first, expected);
    QCOMPARE(found.count, expected.size());
}

void tst_NewLines::keepsOnlyTheFirst() {
    const QString stored = snapshot(members({kE}));
    const QString fresh = page(members({kA, kB, kC, kD, kE}));
    const NewLines::Found found = NewLines::Find(fresh, stored, {}, {}, 2);
    QCOMPARE(found.first, (QStringList{kA, kB}));
    QCOMPARE(found.count, 4);
    // What no notice could show is not kept.
    const QString long_ = QString(3 * NewLines::kKeptCharacters, u'長');
    QCOMPARE(NewLines::Find(page({long_}), QString(), {}, {}, 1).first.value(0).size(),
             NewLines::kKeptCharacters);
}

// Pieces of many lines: markers, shared lines and line breaks fall on their seams.
void tst_NewLines::aLargePageWithOneNewLine() {
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines << QStringLiteral("2026/%1 記事 第%2号").arg(i % 12 + 1).arg(i);
    const QStringList before = QStringList{QStringLiteral("新着記事")} + lines + kFooter;
    QStringList after = before;
    after.insert(12345, kA);
    after[15000] = after[15000] + QStringLiteral(" 追記");
    for (const bool range : {false, true}) {
        const NewLines::Found found = NewLines::Find(
            page(after), snapshot(before), range ? QStringLiteral("新着記事") : QString(),
            range ? QStringLiteral("過去の記事") : QString(), 10);
        QCOMPARE(found.first, (QStringList{kA, after[15000]}));
        QCOMPARE(found.count, 2);
    }
}

// Against the plainest count there is: every line of both, normalised by the comparison, in
// random pages that share and reorder lines.
void tst_NewLines::agreesWithACountOfEveryLine() {
    QRandomGenerator random(2027);
    const QStringList pool{kA,
                           kB,
                           kC,
                           kD,
                           kE,
                           QStringLiteral(" "),
                           QString(),
                           QStringLiteral("2026/12/20 会報　第12号"),
                           QStringLiteral("a\rb"),
                           QStringLiteral("x \r")};
    for (int round = 0; round < 300; ++round) {
        QStringList one;
        QStringList other;
        for (int i = random.bounded(12); i > 0; --i)
            one << pool[random.bounded(int(pool.size()))];
        other = one;
        for (int i = random.bounded(4); i > 0; --i) {
            if (!other.isEmpty() && random.bounded(2))
                other.removeAt(random.bounded(int(other.size())));
            else
                other.insert(random.bounded(int(other.size()) + 1),
                             pool[random.bounded(int(pool.size()))]);
        }
        QHash<QString, int> held;
        for (const QString& line : one)
            ++held[ContentComparison::normalised(line)];
        QStringList expected;
        for (const QString& line : other) {
            const QString key = ContentComparison::normalised(line);
            if (key.isEmpty())
                continue;
            if (held.value(key) > 0)
                --held[key];
            else
                expected << line.simplified();
        }
        const NewLines::Found found = NewLines::Find(page(other), snapshot(one), {}, {}, 100);
        QCOMPARE(found.count, expected.size());
        // Which of lines alike is the new one is the page's order's business, not the count's.
        QStringList sortedFound = found.first;
        sortedFound.sort();
        expected.sort();
        QCOMPARE(sortedFound, expected);
    }
}

Q_DECLARE_METATYPE(QList<PageLink>)

void tst_NewLines::linkedLines_data() {
    QTest::addColumn<QList<PageLink>>("links");
    QTest::addColumn<QStringList>("addresses");  // for kA's line and kB's
    const QString own = QStringLiteral("https://tavlo.example/articles/1");
    const QString other = QStringLiteral("https://tavlo.example/articles/2");
    const QString title = QStringLiteral("新年会のお知らせ");
    QTest::newRow("the title, of the service")
        << QList<PageLink>{{title, own}} << QStringList{own, QString()};
    QTest::newRow("its words spaced otherwise")
        << QList<PageLink>{{QStringLiteral(" 新年会の\nお知らせ "), own}}
        << QStringList{own, QString()};
    QTest::newRow("the longest text in the line wins")
        << QList<PageLink>{{QStringLiteral("新年会"), other}, {kA, own}}
        << QStringList{own, QString()};
    QTest::newRow("each line its own")
        << QList<PageLink>{{title, own}, {QStringLiteral("休業日"), other}}
        << QStringList{own, other};
    QTest::newRow("one text, one page, twice")
        << QList<PageLink>{{title, own}, {title, own}} << QStringList{own, QString()};
    // A text that leads to two pages says nothing of which is the line's.
    QTest::newRow("one text, two pages")
        << QList<PageLink>{{QStringLiteral("詳細"), own}, {QStringLiteral("詳細"), other}}
        << QStringList{QString(), QString()};
    QTest::newRow("a text not in the line")
        << QList<PageLink>{{QStringLiteral("総会"), own}} << QStringList{QString(), QString()};
    QTest::newRow("an empty text")
        << QList<PageLink>{{QStringLiteral(" \n"), own}} << QStringList{QString(), QString()};
    // Only the service's own origin, over http or https, ever opens.
    for (const QString& away :
         {QStringLiteral("https://elsewhere.example/articles/1"),
          QStringLiteral("http://tavlo.example/articles/1"),
          QStringLiteral("https://tavlo.example:8443/articles/1"),
          QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
          QStringLiteral("https://user:pw@tavlo.example/articles/1"), QStringLiteral("/articles/1"),
          QString()})
        QTest::addRow("from %s", qPrintable(away))
            << QList<PageLink>{{title, away}} << QStringList{QString(), QString()};
}

void tst_NewLines::linkedLines() {
    QFETCH(QList<PageLink>, links);
    QFETCH(QStringList, addresses);
    const ServiceAddress service{QStringLiteral("https://tavlo.example"), QStringLiteral("demo")};
    const QList<NewArticles::Line> linked = LinkedLines({kA, kB}, links, service);
    QCOMPARE(linked.size(), 2);
    QCOMPARE(linked[0].text, kA);
    QCOMPARE(linked[1].text, kB);
    QCOMPARE((QStringList{linked[0].address, linked[1].address}), addresses);
}

QTEST_GUILESS_MAIN(tst_NewLines)
#include "tst_NewLines.moc"

/*
 * Checks how a page's new text is compared with its stored snapshot: spaces and CR LF pairs are
 * taken out, the read range is cut, and the rest is compared. The fast functions are held to slow,
 * plain ones, first on chosen rows and then on random texts. One table of rows feeds both the
 * direct comparison and its awaited forms, so the two can't drift apart unnoticed. The last tests
 * follow a page through several readings, where each result depends on the one before, and decide
 * when a change counts as news.
 */
#include "monitor/monitor.h"
#include "settings/settings.h"
#include "support/Await.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The three removals exactly as worded: each pass once, left to right, over the result of the one
// before. Slow and plain on purpose, to hold the one-pass version to it.
QString normalisedByThreePasses(QString text) {
    // The spaces go before the pairs are looked for, so a CR and an LF with only spaces between
    // them become a pair and are removed too.
    text.remove(QChar(0x3000));
    text.remove(QChar(u' '));
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound lets a CR at the very end stay, as there is nothing after it to look at.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // Steps over the LF, and the loop's own step then leaves the pair behind. What was
            // copied is not looked at again, so a pair formed by a removal stays: in CR CR LF LF
            // the middle two go and the outer two remain as CR LF.
            ++i;
            continue;
        }
        result.append(text[i]);
    }
    return result;
}

// The current row of the comparison's table, with its read range, and what the comparison must
// answer for it. A range that cannot be cut is the check's to warn of (it shows the box).
struct Row {
    QString newText;
    QString storedText;
    SettingsFile::ReadRange range;
    ContentChange expected;
};
// Works only while a test runs whose table has these six columns. A warning outranks a change, so
// rows that expect the warning leave "changed" false.
Row currentRow() {
    QFETCH(QString, newText);
    QFETCH(QString, storedText);
    QFETCH(QString, startRange);
    QFETCH(QString, endRange);
    QFETCH(bool, changed);
    QFETCH(bool, warned);
    return {newText,
            storedText,
            {startRange, endRange},
            warned    ? ContentChange::RangeNotFound
            : changed ? ContentChange::Changed
                      : ContentChange::Same};
}

}  // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once for each row.
class tst_ContentComparison : public QObject {
    Q_OBJECT

  private slots:
    void normalised_data();
    void normalised();
    void normalisedMatchesThreePasses();
    void markerPositionMatchesIndexOf();
    void isContentChanged_data();
    void isContentChanged();
    void leavesCallersTextsAlone();
    void awaitedFormsAgree_data();
    void awaitedFormsAgree();
    void checkComparisonFollowsTheReadings();
    void isNews_data();
    void isNews();
};

void tst_ContentComparison::normalised_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("spaces of both kinds") << u"a b\u3000c  \u3000d"_qs << "abcd";
    QTest::newRow("CR LF") << "a\r\nb\r\n"
                           << "ab";
    // Without the space the CR and LF are neighbours, so the pair goes as well. An implementation
    // that looks only at directly adjacent characters fails here.
    QTest::newRow("space between CR and LF") << "a\r \nb"
                                             << "ab";
    QTest::newRow("ideographic space between CR and LF") << u"a\r\u3000\nb"_qs << "ab";
    QTest::newRow("CR CR LF LF keeps one pair") << "a\r\r\n\nb"
                                                << "a\r\nb";
    // With the space gone this is the case above, CR CR LF LF, and it too keeps one pair.
    QTest::newRow("CR space CR LF LF") << "\r \r\n\n"
                                       << "\r\n";
    QTest::newRow("lone CR and lone LF stay") << "a\rb\nc\n\r"
                                              << "a\rb\nc\n\r";
    QTest::newRow("LF CR stays") << "\n\r"
                                 << "\n\r";
    // Only the plain and the ideographic space are removed; other white space counts as text.
    QTest::newRow("tab and no-break space stay") << u"a\tb\u00a0c"_qs << u"a\tb\u00a0c"_qs;
    QTest::newRow("trailing CR") << "ab\r"
                                 << "ab\r";
}

// The slow reference is put through the same rows as the two real versions. That is what allows
// the random test to take its answers as the truth.
void tst_ContentComparison::normalised() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ContentComparison::normalised(text), expected);
    QCOMPARE(ContentComparison::normalisedOneByOne(text), expected);
    QCOMPARE(normalisedByThreePasses(text), expected);
}

// Random texts over the characters that matter find the orderings no hand-written row thinks of.
// Lengths of several blocks of sixteen reach the pairs that straddle two blocks; texts mostly of
// letters reach the blocks that take the quick way.
void tst_ContentComparison::normalisedMatchesThreePasses() {
    const char16_t alphabet[] = {u'\r', u'\n', u' ', u'\u3000', u'a'};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 50000; ++round) {
        // Even rounds draw the five characters equally often, which makes many pairs and near
        // pairs. In odd rounds picks of 4 to 39 all become the letter, so nine characters in ten
        // are letters.
        const bool mostlyLetters = round % 2 == 1;
        QString text;
        // The upper bound is excluded: lengths run from 0, the empty text, to 99, which is six
        // blocks of sixteen and three characters over.
        const int length = random.bounded(0, 100);
        for (int i = 0; i < length; ++i) {
            const int pick = random.bounded(mostlyLetters ? 40 : 5);
            text.append(QChar(alphabet[qMin(pick, 4)]));
        }
        const QString expected = normalisedByThreePasses(text);
        if (ContentComparison::normalised(text) != expected ||
            ContentComparison::normalisedOneByOne(text) != expected) {
            // Makes the invisible characters readable in the message. The capitals can't be
            // mistaken for text, whose only letter is a small a.
            QString shown = text;
            shown.replace(u'\r', u'R')
                .replace(u'\n', u'N')
                .replace(u' ', u'_')
                .replace(QChar(0x3000), u'W');
            QFAIL(qPrintable(QStringLiteral("differs for %1").arg(shown)));
        }
    }
}

// The quick search against Qt's own, on texts where near misses are common.
void tst_ContentComparison::markerPositionMatchesIndexOf() {
    // Three letters only, so a marker's beginning turns up often without the rest of it.
    QRandomGenerator random(4711);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = random.bounded(0, 120);
        for (int i = 0; i < length; ++i) {
            text.append(QChar(u'a' + random.bounded(3)));
        }
        QString marker;
        // One to five characters, so the marker is never empty here. The text may be shorter than
        // the marker, and then there is nothing to find.
        const int markerLength = random.bounded(1, 6);
        for (int i = 0; i < markerLength; ++i) {
            marker.append(QChar(u'a' + random.bounded(3)));
        }
        // Qt answers with the first position, or -1 when the marker isn't there; the quick search
        // must agree on both.
        const qsizetype expected = QStringView(text).indexOf(marker);
        if (ContentComparison::markerPosition(text, marker) != expected) {
            QFAIL(qPrintable(QStringLiteral("differs for %1 in %2").arg(marker, text)));
        }
    }
}

// Texts, read range and expected answer, shared with the test of the awaited forms. Where "warned"
// is true the range can't be cut.
void tst_ContentComparison::isContentChanged_data() {
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("startRange");
    QTest::addColumn<QString>("endRange");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("warned");

    QTest::newRow("equal") << "abc"
                           << "abc"
                           << ""
                           << "" << false << false;
    QTest::newRow("different") << "abc"
                               << "abd"
                               << ""
                               << "" << true << false;
    QTest::newRow("longer") << "abcd"
                            << "abc"
                            << ""
                            << "" << true << false;
    QTest::newRow("only spaces differ") << u"新着 記事\u3000あり"_qs << u"新着記事あり"_qs << ""
                                        << "" << false << false;
    QTest::newRow("only CR LF differ") << "a\r\nb\r\nc"
                                       << "abc"
                                       << ""
                                       << "" << false << false;
    // The snapshot gets a CR LF when it is written, and that alone must not look like a change.
    QTest::newRow("stored CR LF at the end") << "page\r\ntext"
                                             << "page\r\ntext\r\n"
                                             << ""
                                             << "" << false << false;
    // Only the pair is removed; a lone LF is text, so the two differ.
    QTest::newRow("lone LF differs") << "a\nb"
                                     << "ab"
                                     << ""
                                     << "" << true << false;
    QTest::newRow("case differs") << "News"
                                  << "news"
                                  << ""
                                  << "" << true << false;
    // Full-width and plain letters are different characters here; nothing folds one into the
    // other.
    QTest::newRow("width differs") << u"ＡＢＣ１"_qs << "ABC1"
                                   << ""
                                   << "" << true << false;
    // One marker alone makes no range. The whole texts are compared and differ in 00 and 11, and
    // there is no warning. The next row shows the same for the end marker.
    QTest::newRow("only start marker set") << "00ABC123XYZ99"
                                           << "11ABC123XYZ99"
                                           << "ABC"
                                           << "" << true << false;
    QTest::newRow("only end marker set") << "00ABC123XYZ99"
                                         << "11ABC123XYZ99"
                                         << ""
                                         << "XYZ" << true << false;
    // The cut begins with the start marker and stops before the end marker: ABC123 on both sides,
    // whatever stands around it.
    QTest::newRow("00ABC123XYZ99 compares ABC123") << "00ABC123XYZ99"
                                                   << "11ABC123XYZ88"
                                                   << "ABC"
                                                   << "XYZ" << false << false;
    QTest::newRow("range cut differs") << "ABC124XYZ"
                                       << "ABC123XYZ"
                                       << "ABC"
                                       << "XYZ" << true << false;
    // The new text becomes 0ABC123XYZ before the markers are searched for, so ABC is found
    // although spaces separated its letters. Both sides then give ABC123.
    QTest::newRow("range cut after normalising") << "0 A B C 1 2 3\r\nX Y Z"
                                                 << "ABC123XYZ\r\n"
                                                 << "ABC"
                                                 << "XYZ" << false << false;
    // A range with the same marker twice is no error, and what follows the marker doesn't count: 1
    // and 2 differ, yet the answer is "same".
    QTest::newRow("equal markers") << "00ABC1"
                                   << "99ABC2"
                                   << "ABC"
                                   << "ABC" << false << false;
    // The first XYZ stands before ABC. The second one, after it, doesn't rescue the range, so the
    // check warns.
    QTest::newRow("end marker before start") << "XYZ ABC 1 XYZ"
                                             << "XYZ ABC 1 XYZ"
                                             << "ABC"
                                             << "XYZ" << false << true;
    QTest::newRow("end marker missing") << "ABC1"
                                        << "ABC1"
                                        << "ABC"
                                        << "XYZ" << false << true;
    QTest::newRow("start marker missing") << "1XYZ"
                                          << "1XYZ"
                                          << "ABC"
                                          << "XYZ" << false << true;
    // The range has to be found in both texts; missing in one of them is enough for the warning,
    // as this row and the next show from either side.
    QTest::newRow("start marker only in new text") << "ABC1XYZ"
                                                   << "1XYZ"
                                                   << "ABC"
                                                   << "XYZ" << false << true;
    QTest::newRow("start marker only in stored text") << "1XYZ"
                                                      << "ABC1XYZ"
                                                      << "ABC"
                                                      << "XYZ" << false << true;
    // The texts lose their spaces but the marker keeps its own, so "A BC" is looked for in ABC1XYZ
    // and not found.
    QTest::newRow("marker with a space") << "A BC1XYZ"
                                         << "A BC2XYZ"
                                         << "A BC"
                                         << "XYZ" << false << true;
    QTest::newRow("marker ending in a space") << "ABC 1XYZ"
                                              << "ABC 2XYZ"
                                              << "ABC "
                                              << "XYZ" << false << true;
    QTest::newRow("marker with an ideographic space")
        << u"記事\u30001終"_qs << u"記事\u30002終"_qs << u"記事\u3000"_qs << u"終"_qs << false
        << true;
    QTest::newRow("marker case is exact") << "abc1xyz"
                                          << "abc2xyz"
                                          << "ABC"
                                          << "XYZ" << false << true;
}

void tst_ContentComparison::isContentChanged() {
    const Row row = currentRow();
    // Compared as numbers, so a failure shows which two answers met.
    QCOMPARE(int(CompareContent(row.newText, row.storedText, row.range)), int(row.expected));
}

// Both texts contain a space and a CR LF, so a comparison that normalised its arguments in place
// would be caught.
void tst_ContentComparison::leavesCallersTextsAlone() {
    const QString newText = QStringLiteral("a b\r\nc");
    const QString storedText = QStringLiteral("a b\r\nd\r\n");
    QString newCopy = newText;
    QString storedCopy = storedText;
    QCOMPARE(int(CompareContent(newCopy, storedCopy, {})), int(ContentChange::Changed));
    QCOMPARE(newCopy, newText);
    QCOMPARE(storedCopy, storedText);
}

// The forms a check awaits answer as CompareContent does, for short texts and for long ones (which
// go to a worker thread); a prefix without markers, the same in both, changes no answer.
void tst_ContentComparison::awaitedFormsAgree_data() {
    // Uses the whole table again, which also gives currentRow() the columns it needs.
    isContentChanged_data();
}

void tst_ContentComparison::awaitedFormsAgree() {
    const auto [newText, storedText, range, expected] = currentRow();
    // CheckComparison is given the settings and takes the read range from there, while the free
    // functions get it as an argument.
    basMain::CurrentSettingsRecord settings;
    settings.setStartRange(range.start);
    settings.setEndRange(range.end);
    // Seven characters beyond the limit, so even the shortest row becomes a long text. The letter
    // p occurs in no marker, so the prefix can't move a range.
    const QString prefix(ContentComparison::kAsideCharacters + 7, u'p');
    for (const QString& before : {QString(), prefix}) {
        const QString newer = before + newText;
        const QString stored = before + storedText;
        QCOMPARE(CompareContent(newer, stored, range), expected);
        QCOMPARE(finish(CompareContentAsync(newer, stored, range)), expected);
        QCOMPARE(finish(ContentComparison::normalisedAsync(newer)),
                 ContentComparison::normalised(newer));

        // Made anew for the short and the long form, so the first reading really has none before
        // it.
        CheckComparison comparison(settings);
        finish(comparison.setStored(stored));
        const CheckComparison::Reading first = finish(comparison.read(newer));
        QCOMPARE(first.againstStored, expected);
        // Where the range cannot be cut, the whole texts decide.
        const bool same =
            expected == ContentChange::Same ||
            (expected == ContentChange::RangeNotFound &&
             ContentComparison::normalised(newer) == ContentComparison::normalised(stored));
        // For example, 1XYZ on both sides lacks the start marker: the answer is that the range
        // wasn't found, yet the texts count as the same. ABC1XYZ against 1XYZ gives the same
        // answer and they don't.
        QCOMPARE(first.sameAsStored, same);
        // There is no earlier reading to be equal to, and that has to count as "not the same".
        QVERIFY(!first.sameAsLast);
        // The snapshot read as the page: the same as the snapshot, and as the reading before
        // when the two texts are the same for the check.
        const CheckComparison::Reading second = finish(comparison.read(stored));
        QVERIFY(second.sameAsStored);
        // The reading before was the new text and this one is the snapshot, so the answer must
        // match the one the new text got against the snapshot.
        QCOMPARE(second.sameAsLast, same);
    }
}

// A page that settles: each reading against the snapshot and the one before, through long and
// short texts in turn (the kept room grows, shrinks and is reused), with the read range changed
// between two readings.
void tst_ContentComparison::checkComparisonFollowsTheReadings() {
    // Twice the limit for long texts, so that the steps with it and those without it lie on
    // different sides.
    const QString large(ContentComparison::kAsideCharacters * 2, u'x');
    const QString stored = QStringLiteral("ABC1XYZ\r\n") + large;
    // One reading in the sequence: the page's text, the range in force for it, and the three
    // answers expected.
    struct Step {
        QString text;
        QString start, end;
        ContentChange againstStored;
        bool sameAsStored, sameAsLast;
    };
    // The order matters, as sameAsLast looks at the step before. The second step adds only a space
    // and so equals the first. The fifth differs from the snapshot as a whole but not in its cut,
    // ABC1. With QQQ as end marker no range is found and the whole texts decide: same for ABC1,
    // different for ABC9.
    const std::vector<Step> steps{
        {u"ABC2XYZ"_qs + large, u""_qs, u""_qs, ContentChange::Changed, false, false},
        {u"ABC2 XYZ"_qs + large, u""_qs, u""_qs, ContentChange::Changed, false, true},
        {u"ABC2XYZ"_qs, u""_qs, u""_qs, ContentChange::Changed, false, false},
        {u"ABC2XYZ"_qs, u"ABC"_qs, u"XYZ"_qs, ContentChange::Changed, false, true},
        {u"ABC1XYZ q"_qs, u"ABC"_qs, u"XYZ"_qs, ContentChange::Same, true, false},
        {u"ABC1XYZ"_qs + large, u"ABC"_qs, u"XYZ"_qs, ContentChange::Same, true, true},
        {u"ABC1XYZ"_qs + large, u"ABC"_qs, u"QQQ"_qs, ContentChange::RangeNotFound, true, true},
        {u"ABC9XYZ"_qs + large, u"ABC"_qs, u"QQQ"_qs, ContentChange::RangeNotFound, false, false},
        {u"AB C1XYZ\r\n"_qs + large, u""_qs, u""_qs, ContentChange::Same, true, false},
        {u"ABC1XYZ"_qs + large, u""_qs, u""_qs, ContentChange::Same, true, true},
    };
    basMain::CurrentSettingsRecord settings;
    // One object goes through all the steps. The settings are changed after it was made and it has
    // to follow them, so they are declared first and outlive it.
    CheckComparison comparison(settings);
    // The snapshot is set once, before the first reading, and serves all the steps.
    finish(comparison.setStored(stored));
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        settings.setStartRange(step.start);
        settings.setEndRange(step.end);
        const CheckComparison::Reading reading = finish(comparison.read(step.text));
        // The step's index, counted from 0, is the failure message, since the steps have no names.
        const QByteArray at = QByteArray::number(qulonglong(i));
        QVERIFY2(reading.againstStored == step.againstStored, at);
        QVERIFY2(reading.sameAsStored == step.sameAsStored, at);
        QVERIFY2(reading.sameAsLast == step.sameAsLast, at);
    }
}

// When the check announces new articles: a change within the read range, and growth of the whole
// texts as they are. The stored text is the snapshot as read back, with the CR LF of its write.
void tst_ContentComparison::isNews_data() {
    // Both conditions have to hold: the comparison says "changed", and the new text as it stands
    // is longer than the stored one.
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("startRange");
    QTest::addColumn<QString>("endRange");
    QTest::addColumn<bool>("news");

    // Six characters against five, as the stored CR LF counts towards the length.
    QTest::newRow("three characters more") << "abcdef"
                                           << "abc\r\n"
                                           << ""
                                           << "" << true;
    // Five against five: the text did grow, but by no more than the CR LF, so it isn't announced.
    QTest::newRow("two characters more, the length of the CR LF") << "abcde"
                                                                  << "abc\r\n"
                                                                  << ""
                                                                  << "" << false;
    QTest::newRow("changed and shorter") << "abc"
                                         << "abcdef\r\n"
                                         << ""
                                         << "" << false;
    QTest::newRow("changed, as long") << "abcxy"
                                      << "abc\r\n"
                                      << ""
                                      << "" << false;
    // Longer as it stands, seven characters against five, but the spaces are ignored in the
    // comparison, so there is no change to announce.
    QTest::newRow("longer by spaces only") << u"a  b\u3000\u3000c"_qs << "abc\r\n"
                                           << ""
                                           << "" << false;
    QTest::newRow("the snapshot just made of the page") << "abc"
                                                        << "abc\r\n"
                                                        << ""
                                                        << "" << false;
    // Against an empty snapshot each text with content has both changed and grown.
    QTest::newRow("nothing read back") << "abc"
                                       << ""
                                       << ""
                                       << "" << true;
    // The cut is "[a" on both sides. Growth alone, outside the range, isn't news.
    QTest::newRow("grown outside the read range") << "[a] and a long tail"
                                                  << "[a]\r\n"
                                                  << "["
                                                  << "]" << false;
    // The cut changes from "[a" to "[b", and the length goes from 5 to 19. The length is that of
    // the whole text, not of the cut.
    QTest::newRow("changed within the range, the whole text grown") << "[b] and a long tail"
                                                                    << "[a]\r\n"
                                                                    << "["
                                                                    << "]" << true;
    // The cut has changed, but 3 characters against 16 is no growth.
    QTest::newRow("changed within the range, the whole text shorter") << "[b]"
                                                                      << "[a] and a tail\r\n"
                                                                      << "["
                                                                      << "]" << false;
    // A range that can't be found is a warning and not a change, so even a much longer text isn't
    // news.
    QTest::newRow("range not found, grown") << "a and a long tail"
                                            << "a\r\n"
                                            << "["
                                            << "]" << false;
}

void tst_ContentComparison::isNews() {
    QFETCH(QString, newText);
    QFETCH(QString, storedText);
    QFETCH(QString, startRange);
    QFETCH(QString, endRange);
    QFETCH(bool, news);
    // IsNews() takes the finished answer of the comparison together with the texts as they came,
    // not normalised, because it measures their real lengths.
    const ContentChange change = CompareContent(newText, storedText, {startRange, endRange});
    QCOMPARE(IsNews(change, newText, storedText), news);
}

// Runs without a graphical application, so this test needs no display.
QTEST_GUILESS_MAIN(tst_ContentComparison)
#include "tst_ContentComparison.moc"

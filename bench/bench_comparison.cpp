// How long the comparison of two page texts takes, against a plain memcmp of the same bytes, and
// what naming the new lines of a page that grew costs beside the comparison of the same texts.
// Prints one line per text size and read-range setting; asserts nothing.
#include "monitor/monitor.h"
#include "settings/settings.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Neither marker can arise from the filler words, which are joined by spaces, so a text from
// pageText holds each marker once and the read range has one possible start and end.
const QString kStartMarker = QStringLiteral("新着記事一覧");
const QString kEndMarker = QStringLiteral("お問い合わせ");

// A page text of about `bytes` bytes of UTF-16: lines of Japanese and ASCII words with ordinary
// and ideographic spaces, ended by CR LF, between the two read-range markers.
QString pageText(qsizetype bytes) {
    static const QString words[] = {
        QStringLiteral("お知らせ"),   QStringLiteral("会員"),     QStringLiteral("更新しました"),
        QStringLiteral("2026/12/22"), QStringLiteral("News"),     QStringLiteral("記事"),
        QStringLiteral("第12回"),     QStringLiteral("イベント"), QStringLiteral("the"),
        QStringLiteral("（詳細）"),   QStringLiteral("tavlo"),    QStringLiteral("予定"),
    };
    // The fixed seed gives the same text for the same size in each run, so figures from two runs
    // are about the same input.
    QRandomGenerator random(4711);
    // Counts UTF-16 code units of two bytes each: 1,000,000 bytes give 500,000.
    const qsizetype length = bytes / 2;
    QString text;
    text.reserve(length + 64);
    text += QStringLiteral("ヘッダー ログアウト\r\n") + kStartMarker + QStringLiteral("\r\n");
    const QString tail = QStringLiteral("\r\n") + kEndMarker + QStringLiteral(" フッター");
    while (text.size() < length - tail.size()) {
        // The upper bound is exclusive, so a line has 3 to 11 words.
        const int wordsOnLine = random.bounded(3, 12);
        for (int w = 0; w < wordsOnLine; ++w) {
            text += words[random.bounded(int(std::size(words)))];
            text += random.bounded(4) == 0 ? QChar(0x3000) : QChar(u' ');
        }
        text += QStringLiteral("\r\n");
    }
    // The loop overshoots by up to one line. The cut, which may fall inside a word, makes room for
    // the tail, so the text ends up exactly `length` units long. A size too small for the header
    // and tail would cost it the start marker.
    text.truncate(length - tail.size());
    text += tail;
    return text;
}

template <typename F>
double bestSeconds(int rounds, F&& run) {
    // Starts above any real timing, so the first round replaces it; with no rounds this value
    // would be returned. Taking the minimum drops rounds slowed by other load on the machine.
    // `run` is called once per round, so it must be repeatable.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        const std::chrono::duration<double> took = Clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Takes the memcmp result. The volatile write keeps the optimizer from dropping a call whose
// result nothing reads.
volatile int g_sink;

// The page with `count` new article lines put in after the start marker's line.
QString withNewArticles(const QString& text, int count) {
    // The + 2 steps over the CR LF itself, so the new lines begin on a line of their own. The text
    // must hold the start marker with a CR LF after it.
    const qsizetype at = text.indexOf(QStringLiteral("\r\n"), text.indexOf(kStartMarker)) + 2;
    QString articles;
    // Day and number both rise with i, so no two added lines are equal: a count of 5 gives
    // 2027/01/2 第1号 to 2027/01/6 第5号. The filler has no 2027 date, so none of them is in the old
    // page either.
    for (int i = 0; i < count; ++i)
        articles += QStringLiteral("2027/01/%1 新しい記事 第%2号\r\n").arg(i + 2).arg(i + 1);
    return text.left(at) + articles + text.mid(at);
}

// The page's lines between the markers in another order, and one new line among them: the
// worst a page that grew can ask of the new lines, none shared at either end.
QString reordered(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"));
    QRandomGenerator random(1234);
    // Shuffles from the last line before the end marker down to index 3, swapping each with an
    // index from 2 to i. The header (0), the start marker (1) and the last line with the end
    // marker stay put. With 6 lines, i = 4 picks from 2 to 4 and i = 3 from 2 or 3.
    for (qsizetype i = lines.size() - 2; i > 2; --i)
        lines.swapItemsAt(i, 2 + random.bounded(int(i - 1)));
    lines.insert(lines.size() / 2, QStringLiteral("2027/01/02 新しい記事 第1号"));
    return lines.join(QStringLiteral("\r\n"));
}

// Prints one row for each size, page and range setting, 12 in all, and returns 1 at the first
// result that is not the expected one.
int newLinesTable() {
    std::printf(
        "\nThe new lines of a page that grew (what the notice names, worked out only for a check\n"
        "that announces) against the comparison of the same two texts; the stored one is the\n"
        "page before, with its CR LF; best of several runs.\n\n");
    std::printf("%8s  %-9s  %-22s  %12s  %12s  %9s  %6s\n", "text MB", "range", "page",
                "compare ms", "new lines ms", "x compare", "found");
    for (const int megabytes : {1, 10}) {
        const QString before = pageText(qsizetype(megabytes) * 1000 * 1000);
        const QString storedText = before + QStringLiteral("\r\n");
        const struct {
            const char* name;
            QString text;
            // How many new lines Find must report; lines that only moved do not count, so the
            // reordered page expects 1.
            qsizetype expected;
        } pages[] = {
            {"one article on top", withNewArticles(before, 1), 1},
            {"five articles on top", withNewArticles(before, 5), 5},
            {"reordered, one new line", reordered(before), 1},
        };
        const int rounds = 9;
        for (const auto& grown : pages) {
            for (const bool withRange : {false, true}) {
                const SettingsFile::ReadRange range =
                    withRange ? SettingsFile::ReadRange{kStartMarker, kEndMarker}
                              : SettingsFile::ReadRange{};
                // Starts as the value that fails the check below, so a pass has to come from
                // CompareContent.
                ContentChange change = ContentChange::Same;
                const double compareSeconds = bestSeconds(
                    rounds, [&] { change = CompareContent(grown.text, storedText, range); });
                NewLines::Found found;
                const double newLinesSeconds = bestSeconds(rounds, [&] {
                    // The count must not be capped by the 2 passed here: the page with five
                    // articles expects 5.
                    found = NewLines::Find(grown.text, storedText, range.start, range.end, 2);
                });
                // Checked after the timing, so that it adds nothing to the figures.
                if (change != ContentChange::Changed || found.count != grown.expected) {
                    std::printf("unexpected: %s gave %lld new lines\n", grown.name,
                                static_cast<long long>(found.count));
                    return 1;
                }
                std::printf("%8d  %-9s  %-22s  %12.2f  %12.2f  %9.2f  %6lld\n", megabytes,
                            withRange ? "set" : "unset", grown.name, compareSeconds * 1e3,
                            newLinesSeconds * 1e3, newLinesSeconds / compareSeconds,
                            static_cast<long long>(found.count));
            }
        }
    }
    return 0;
}

}  // namespace

int main() {
    std::printf(
        "CompareContent on two equal page texts (the stored one ends in CR LF) against\n"
        "memcmp of the same bytes; MB = 10^6 bytes of UTF-16 text, both texts counted;\n"
        "best of several runs.\n\n");
    std::printf("%8s  %-9s  %12s  %10s  %10s  %12s  %8s\n", "text MB", "range", "compare ms",
                "MB/s", "ns/byte", "memcmp MB/s", "x memcmp");
    for (const int megabytes : {1, 10, 50}) {
        const QString newText = pageText(qsizetype(megabytes) * 1000 * 1000);
        const QString storedText = newText + QStringLiteral("\r\n");  // a copy of its own
        // Two bytes per unit over both texts: for 1 MB, (500,000 + 500,002) * 2 = 2,000,004.
        const double bytes = double(newText.size() + storedText.size()) * 2;
        const int rounds = megabytes >= 50 ? 5 : 15;

        const double memcmpSeconds = bestSeconds(rounds, [&] {
            // Covers the new text's length, leaving out the stored one's final CR LF. The bytes
            // are equal, so memcmp has to go through all of them, as a full comparison must.
            g_sink = std::memcmp(newText.constData(), storedText.constData(),
                                 size_t(newText.size()) * 2);
        });
        for (const bool withRange : {false, true}) {
            const SettingsFile::ReadRange range =
                withRange ? SettingsFile::ReadRange{kStartMarker, kEndMarker}
                          : SettingsFile::ReadRange{};
            ContentChange change = ContentChange::Changed;
            const double seconds =
                bestSeconds(rounds, [&] { change = CompareContent(newText, storedText, range); });
            if (change != ContentChange::Same) {
                std::printf("unexpected: the texts compared as different\n");
                return 1;
            }
            std::printf("%8d  %-9s  %12.2f  %10.0f  %10.3f  %12.0f  %8.1f\n", megabytes,
                        withRange ? "set" : "unset", seconds * 1e3, bytes / seconds / 1e6,
                        seconds * 1e9 / bytes, bytes / memcmpSeconds / 1e6,
                        seconds / memcmpSeconds);
        }
    }
    // Reached once all comparisons gave Same; its result becomes the exit code.
    return newLinesTable();
}

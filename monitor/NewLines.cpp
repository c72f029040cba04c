#include "monitor/NewLines.h"

#include "monitor/ContentComparison.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using ContentComparison::normalised;

// A line ends where an LF follows a CR; a lone CR or LF stays in its line, as the comparison
// keeps them.
struct LineEnd {
    qsizetype end;   // where its text ends, before the CR LF
    qsizetype next;  // where the next line begins
};

LineEnd lineFrom(QStringView text, qsizetype from) {
    for (qsizetype at = from;;) {
        const qsizetype lf = text.indexOf(u'\n', at);
        if (lf < 0)
            return {text.size(), text.size()};
        if (lf > from && text[lf - 1] == u'\r')
            return {lf - 1, lf + 1};
        at = lf + 1;
    }
}

// The first place at or after `at` where a line begins, or the text's end.
qsizetype nextLineStart(QStringView text, qsizetype at) {
    if (at <= 0)
        return 0;
    if (at >= text.size())
        return text.size();
    if (text[at - 1] == u'\n' && at >= 2 && text[at - 2] == u'\r')
        return at;
    return lineFrom(text, at - 1).next;
}

// A line the read range cuts: what of it lies in the range, as the comparison sees it, and the
// line as the page shows it.
struct Cut {
    QString key;
    QStringView line;
};

// What of a text the new lines are looked for in: whole lines, and the lines the read range
// begins and ends in when one is set.
struct Portion {
    std::optional<Cut> head;
    QStringView whole;  // lines, each but perhaps the last ended by CR LF
    std::optional<Cut> tail;
};

// Normalising line by line is additive: a CR LF pair never reaches across a line's end, so the
// text is normalised in pieces of whole lines that stay in the processor's cache, and never as a
// copy of the whole page.
constexpr qsizetype kPieceCharacters = qsizetype{16} * 1024;

// The first occurrence of a marker in a text fed piece by piece, as markerPosition would find it
// in the whole.
struct FirstOccurrence {
    QStringView marker;
    QString seam;  // the end of what was fed, where an occurrence may begin
    qsizetype found = -1;

    void feed(const QString& piece, qsizetype pieceAt) {
        if (found >= 0)
            return;
        const qsizetype reach = marker.size() - 1;
        if (reach > 0 && !seam.isEmpty()) {
            const qsizetype at =
                ContentComparison::markerPosition(seam + piece.left(reach), marker);
            if (at >= 0) {
                found = pieceAt - seam.size() + at;
                return;
            }
        }
        const qsizetype at = ContentComparison::markerPosition(piece, marker);
        if (at >= 0) {
            found = pieceAt + at;
            return;
        }
        seam = piece.size() >= reach ? piece.right(reach) : (seam + piece).right(reach);
    }
};

struct Piece {
    qsizetype raw;         // where it begins in the text
    qsizetype normalised;  // and in the normalised text
};

// Where a place of the normalised text lies: its line, and how far into the line's normalised
// form.
struct Place {
    qsizetype lineStart;
    qsizetype lineEnd;
    qsizetype next;
    QString line;  // normalised
    qsizetype offset;
};

Place placeOf(QStringView text, const std::vector<Piece>& pieces, qsizetype position) {
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), position,
                                  [](qsizetype at, const Piece& p) { return at < p.normalised; });
    --piece;  // the first piece begins at 0, so there is one
    qsizetype raw = piece->raw;
    qsizetype at = piece->normalised;
    for (;;) {
        const LineEnd end = lineFrom(text, raw);
        QString line = normalised(text.sliced(raw, end.end - raw));
        if (position < at + line.size() || end.next >= text.size())
            return {raw, end.end, end.next, std::move(line), position - at};
        at += line.size();
        raw = end.next;
    }
}

// The text cut to the read range as the comparison cuts it; nothing when it cannot be.
std::optional<Portion> cutToRange(QStringView text, QStringView startMarker,
                                  QStringView endMarker) {
    FirstOccurrence start{startMarker, {}};
    FirstOccurrence end{endMarker, {}};
    std::vector<Piece> pieces;
    qsizetype raw = 0;
    qsizetype at = 0;
    while (raw < text.size() && (start.found < 0 || end.found < 0)) {
        const qsizetype until = nextLineStart(text, raw + kPieceCharacters);
        pieces.push_back({raw, at});
        const QString piece = normalised(text.sliced(raw, until - raw));
        start.feed(piece, at);
        end.feed(piece, at);
        at += piece.size();
        raw = until;
    }
    if (start.found < 0 || end.found < start.found)
        return std::nullopt;
    const Place from = placeOf(text, pieces, start.found);
    const QStringView fromLine = text.sliced(from.lineStart, from.lineEnd - from.lineStart);
    if (end.found == start.found)
        return Portion{};
    const Place to = placeOf(text, pieces, end.found);
    Portion portion;
    if (to.lineStart == from.lineStart) {
        portion.head = Cut{from.line.mid(from.offset, to.offset - from.offset), fromLine};
        return portion;
    }
    portion.head = Cut{from.line.mid(from.offset), fromLine};
    portion.whole = text.sliced(from.next, to.lineStart - from.next);
    if (to.offset > 0)
        portion.tail =
            Cut{to.line.left(to.offset), text.sliced(to.lineStart, to.lineEnd - to.lineStart)};
    return portion;
}

// How many characters the two texts share from their start; at the speed of memcmp.
qsizetype sharedStart(QStringView one, QStringView other) {
    const qsizetype length = std::min(one.size(), other.size());
    constexpr qsizetype kBlock = 2048;
    qsizetype at = 0;
    while (at + kBlock <= length &&
           std::memcmp(one.utf16() + at, other.utf16() + at, kBlock * sizeof(char16_t)) == 0)
        at += kBlock;
    while (at < length && one[at] == other[at])
        ++at;
    return at;
}

// The same from their end, at most `most` characters.
qsizetype sharedEnd(QStringView one, QStringView other, qsizetype most) {
    const qsizetype length = std::min({one.size(), other.size(), most});
    constexpr qsizetype kBlock = 2048;
    const char16_t* const a = one.utf16() + one.size();
    const char16_t* const b = other.utf16() + other.size();
    qsizetype at = 0;
    while (at + kBlock <= length &&
           std::memcmp(a - at - kBlock, b - at - kBlock, kBlock * sizeof(char16_t)) == 0)
        at += kBlock;
    while (at < length && a[-at - 1] == b[-at - 1])
        ++at;
    return at;
}

// The whole lines both texts begin and end with are held by both, so only those between are
// looked at line by line: `one` and `other` lose them.
void dropSharedLines(QStringView& one, QStringView& other) {
    // A last line's CR LF (the snapshot's write adds one) ends no more lines than the text's end.
    for (QStringView* text : {&one, &other}) {
        if (text->endsWith(u"\r\n"))
            text->chop(2);
    }
    const qsizetype start = sharedStart(one, other);
    if (start == one.size() && start == other.size()) {
        one = other = QStringView();
        return;
    }
    // Back to where the last shared line ended.
    const qsizetype lastBreak = start >= 2 ? one.left(start).lastIndexOf(u"\r\n") : -1;
    const qsizetype lines = lastBreak < 0 ? 0 : lastBreak + 2;
    one = one.sliced(lines);
    other = other.sliced(lines);
    const qsizetype end = sharedEnd(one, other, std::min(one.size(), other.size()));
    // On to where the first whole shared line begins.
    const qsizetype firstBreak = one.right(end).indexOf(u"\r\n");
    if (firstBreak < 0)
        return;
    const qsizetype kept = end - firstBreak - 2;
    one.chop(kept);
    other.chop(kept);
}

template <typename Each>
void forEachLine(QStringView text, Each&& each) {
    for (qsizetype at = 0; at < text.size();) {
        const LineEnd end = lineFrom(text, at);
        each(text.sliced(at, end.end - at));
        at = end.next;
    }
}

// What the notice is given of a line: as the page shows it, without its runs of spaces.
QString shown(QStringView line) {
    return line.left(2 * NewLines::kKeptCharacters)
        .toString()
        .simplified()
        .left(NewLines::kKeptCharacters);
}

}  // namespace

namespace NewLines {

Found Find(QStringView newText, QStringView storedText, QStringView startMarker,
           QStringView endMarker, qsizetype keep) {
    Portion fresh;
    Portion stored;
    if (!startMarker.isEmpty() && !endMarker.isEmpty()) {
        std::optional<Portion> freshCut = cutToRange(newText, startMarker, endMarker);
        std::optional<Portion> storedCut = cutToRange(storedText, startMarker, endMarker);
        if (!freshCut || !storedCut)
            return {};
        fresh = std::move(*freshCut);
        stored = std::move(*storedCut);
    } else {
        fresh.whole = newText;
        stored.whole = storedText;
    }
    dropSharedLines(fresh.whole, stored.whole);

    // Lines held alike are held alike once their spaces are gone: most pairs are found without
    // normalising anything.
    QHash<QStringView, qsizetype> storedAsShown;
    forEachLine(stored.whole, [&](QStringView line) { ++storedAsShown[line]; });
    struct Candidate {
        QStringView line;
        const QString* key;  // a cut line's; else the line's own, normalised
    };
    std::vector<Candidate> candidates;
    const auto candidate = [&](QStringView line, const QString* key) {
        candidates.push_back({line, key});
    };
    if (fresh.head)
        candidate(fresh.head->line, &fresh.head->key);
    forEachLine(fresh.whole, [&](QStringView line) {
        const auto held = storedAsShown.find(line);
        if (held != storedAsShown.end() && *held > 0)
            --*held;
        else
            candidate(line, nullptr);
    });
    if (fresh.tail)
        candidate(fresh.tail->line, &fresh.tail->key);

    QHash<QString, qsizetype> storedKeys;
    for (auto it = storedAsShown.cbegin(); it != storedAsShown.cend(); ++it) {
        if (it.value() > 0)
            storedKeys[normalised(it.key())] += it.value();
    }
    for (const std::optional<Cut>& cut : {stored.head, stored.tail}) {
        if (cut)
            ++storedKeys[cut->key];
    }

    Found found;
    for (const Candidate& each : candidates) {
        const QString key = each.key ? *each.key : normalised(each.line);
        if (key.isEmpty())
            continue;
        const auto held = storedKeys.find(key);
        if (held != storedKeys.end() && *held > 0) {
            --*held;
            continue;
        }
        ++found.count;
        if (found.first.size() < keep)
            found.first.append(shown(each.line));
    }
    return found;
}

}  // namespace NewLines

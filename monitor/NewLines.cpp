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
constexpr qsizetype kPieceCharacters = qsizetype{64} * 1024;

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

// The whole lines both texts begin with, and those they end with: how many characters they take
// of each text. A last line's CR LF (the snapshot's write adds one) ends no more lines than the
// text's end, so the lines at the end are found without it.
struct SharedLines {
    qsizetype start = 0;  // the same in both
    qsizetype endOfOne = 0;
    qsizetype endOfOther = 0;
};

SharedLines sharedLines(QStringView one, QStringView other) {
    const qsizetype oneBreak = one.endsWith(u"\r\n") ? 2 : 0;
    const qsizetype otherBreak = other.endsWith(u"\r\n") ? 2 : 0;
    one.chop(oneBreak);
    other.chop(otherBreak);
    SharedLines shared;
    const qsizetype start = sharedStart(one, other);
    if (start == one.size() && start == other.size()) {
        shared.start = start;
        return shared;
    }
    // Back to where the last shared line ended.
    const qsizetype lastBreak = start >= 2 ? one.left(start).lastIndexOf(u"\r\n") : -1;
    shared.start = lastBreak < 0 ? 0 : lastBreak + 2;
    one = one.sliced(shared.start);
    other = other.sliced(shared.start);
    const qsizetype end = sharedEnd(one, other, std::min(one.size(), other.size()));
    // On to where the first whole shared line begins.
    const qsizetype firstBreak = one.right(end).indexOf(u"\r\n");
    if (firstBreak >= 0) {
        const qsizetype lines = end - firstBreak - 2;
        shared.endOfOne = lines + oneBreak;
        shared.endOfOther = lines + otherBreak;
    }
    return shared;
}

// Only the lines between those both texts share need to be looked at line by line.
void dropSharedLines(QStringView& one, QStringView& other) {
    const SharedLines shared = sharedLines(one, other);
    one = one.sliced(shared.start, one.size() - shared.start - shared.endOfOne);
    other = other.sliced(shared.start, other.size() - shared.start - shared.endOfOther);
}

// The search of one text for the markers' first occurrences, fed piece by piece, and where it
// cuts the text.
struct RangeSearch {
    QStringView text;
    FirstOccurrence start;
    FirstOccurrence end;
    std::vector<Piece> pieces{};
    qsizetype at = 0;  // how much of the normalised text was fed

    bool done() const { return start.found >= 0 && end.found >= 0; }
    void feed(qsizetype raw, const QString& piece) {
        pieces.push_back({raw, at});
        start.feed(piece, at);
        end.feed(piece, at);
        at += piece.size();
    }
    // The text's own lines from `from` up to `until`, a line's start.
    void feedLines(qsizetype from, qsizetype until) {
        while (from < until && !done()) {
            const qsizetype next = std::min(until, nextLineStart(text, from + kPieceCharacters));
            feed(from, normalised(text.sliced(from, next - from)));
            from = next;
        }
    }
    // The text cut to the read range as the comparison cuts it; nothing when it cannot be.
    std::optional<Portion> portion() const;
};

std::optional<Portion> RangeSearch::portion() const {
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

// Both texts cut to the read range. The lines they share at their start and at their end (most
// of a page that grew) are normalised once for both.
std::pair<std::optional<Portion>, std::optional<Portion>> cutBoth(QStringView one,
                                                                  QStringView other,
                                                                  QStringView startMarker,
                                                                  QStringView endMarker) {
    const SharedLines shared = sharedLines(one, other);
    RangeSearch first{one, {startMarker, {}}, {endMarker, {}}};
    first.feedLines(0, shared.start);
    RangeSearch second = first;
    second.text = other;
    const qsizetype firstEnd = one.size() - shared.endOfOne;
    const qsizetype secondEnd = other.size() - shared.endOfOther;
    first.feedLines(shared.start, firstEnd);
    second.feedLines(shared.start, secondEnd);
    // What is left of both is the same text, but for a CR LF at the end of one of them, which
    // normalising takes away.
    for (qsizetype from = 0; from < shared.endOfOne && !(first.done() && second.done());) {
        const qsizetype next = nextLineStart(one, firstEnd + from + kPieceCharacters) - firstEnd;
        const QString piece = normalised(one.sliced(firstEnd + from, next - from));
        if (!first.done())
            first.feed(firstEnd + from, piece);
        if (!second.done())
            second.feed(secondEnd + from, piece);
        from = next;
    }
    return {first.portion(), second.portion()};
}

template <typename Each>
void forEachLine(QStringView text, Each&& each) {
    for (qsizetype at = 0; at < text.size();) {
        const LineEnd end = lineFrom(text, at);
        each(text.sliced(at, end.end - at));
        at = end.next;
    }
}

// How often each line stands in a text, by the line's text as it stands: a flat table probed in
// order, each slot with the line's hash, so that a long page's lines cost a few cache lines each
// and their texts are compared only where the hashes agree.
class LineCounts {
  public:
    // For the lines of `text`, about `expected` of them. A page is far shorter than the 4 G
    // characters a slot can reach.
    LineCounts(QStringView text, qsizetype expected) : m_text(text.utf16()) { grow(expected); }

    void add(QStringView line) {
        if (2 * (m_used + 1) > qsizetype(m_slots.size()))
            grow(qsizetype(m_slots.size()));
        const quint32 hash = hashOf(line);
        Slot& slot = find(line, hash);
        if (slot.size == 0) {
            slot = {hash, quint32(line.utf16() - m_text), quint32(line.size() + 1), 0};
            ++m_used;
        }
        ++slot.count;
    }
    // One of the line's counts, when it has one left.
    bool take(QStringView line) {
        Slot& slot = find(line, hashOf(line));
        if (slot.count == 0)
            return false;
        --slot.count;
        return true;
    }
    template <typename Each>
    void forEachLeft(Each&& each) const {
        for (const Slot& slot : m_slots) {
            if (slot.count > 0)
                each(lineOf(slot), qsizetype(slot.count));
        }
    }

  private:
    // Sixteen bytes: a long page's table stays small enough for the caches.
    struct Slot {
        quint32 hash;
        quint32 at;    // where the line begins in the text
        quint32 size;  // its length and one; 0 while the slot is free
        quint32 count;
    };

    quint32 hashOf(QStringView line) const { return quint32(qHash(line, m_seed)); }
    QStringView lineOf(const Slot& slot) const {
        return QStringView(m_text + slot.at, qsizetype(slot.size) - 1);
    }
    Slot& find(QStringView line, quint32 hash) {
        const size_t mask = m_slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.size == 0)
                return slot;
            if (slot.hash == hash && qsizetype(slot.size) - 1 == line.size() &&
                std::memcmp(m_text + slot.at, line.utf16(),
                            size_t(line.size()) * sizeof(char16_t)) == 0)
                return slot;
        }
    }
    void grow(qsizetype lines) {
        size_t size = 16;
        while (size < size_t(2 * lines))
            size *= 2;
        std::vector<Slot> old(size, Slot{0, 0, 0, 0});
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.size != 0)
                find(lineOf(slot), slot.hash) = slot;
        }
    }

    const char16_t* m_text;
    std::vector<Slot> m_slots;
    qsizetype m_used = 0;
    size_t m_seed = QHashSeed::globalSeed();
};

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
        auto [freshCut, storedCut] = cutBoth(newText, storedText, startMarker, endMarker);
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
    LineCounts storedAsShown(stored.whole, stored.whole.size() / 32);
    forEachLine(stored.whole, [&](QStringView line) { storedAsShown.add(line); });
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
        if (!storedAsShown.take(line))
            candidate(line, nullptr);
    });
    if (fresh.tail)
        candidate(fresh.tail->line, &fresh.tail->key);

    QHash<QString, qsizetype> storedKeys;
    storedAsShown.forEachLeft(
        [&](QStringView line, qsizetype count) { storedKeys[normalised(line)] += count; });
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

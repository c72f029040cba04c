#include "monitor/ContentComparison.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAVLO_HAVE_AVX2_PATH 1
#define TAVLO_AVX2 __attribute__((target("avx2,bmi,popcnt,lzcnt")))
#endif

namespace {

// Pages can be many megabytes, and the comparison runs every minute, so both the normalisation
// and the marker search walk the text once, 16 characters at a time where the processor allows,
// and one at a time elsewhere and for the last few characters.

#ifdef TAVLO_HAVE_AVX2_PATH
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("lzcnt");
    return have;
}

// For each 8-bit mask of lanes to keep, the byte shuffle that packs those 16-bit lanes to the
// front, in order.
constexpr std::array<std::array<std::uint8_t, 16>, 256> packTable() {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int to = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (mask & (1 << lane)) {
                table[mask][to++] = std::uint8_t(2 * lane);
                table[mask][to++] = std::uint8_t(2 * lane + 1);
            }
        }
        while (to < 16) {
            table[mask][to++] = 0x80;
        }
    }
    return table;
}
alignas(16) constexpr std::array<std::array<std::uint8_t, 16>, 256> kPack = packTable();

// One bit per 16-bit lane for two comparison results over 16 lanes: `low` in bits 0-15, `high`
// in bits 16-31.
TAVLO_AVX2 unsigned laneBits(__m256i low, __m256i high) {
    // packs works within each 128-bit half; the permutation puts the quarters back in order.
    return unsigned(
        _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8)));
}
#endif

// The three removals as one pass. The first two only drop single characters, so they fuse at
// once. A CR LF pair of the third pass is a CR followed directly by an LF in what the first two
// leave, so spaces between them do not count. `crPending` says that the last character kept from
// that intermediate text is a CR still in the output. Once a pair has gone, the CR before it is no
// longer next to anything in that text, so it must not pair with a later LF: "\r\r\n\n" keeps
// one CR LF.
struct Normaliser {
    char16_t* out;
    qsizetype n = 0;
    bool crPending = false;

    void scalar(const char16_t* in, const char16_t* end) {
        // Held in locals: the stores through `out` may alias the members.
        qsizetype written = n;
        bool pending = crPending;
        for (; in != end; ++in) {
            const char16_t c = *in;
            const bool removed = c == u' ' || c == u'\u3000';
            const bool pair = c == u'\n' && pending;
            // Written unconditionally and taken back by not advancing: no branch to mispredict
            // on the spaces of ordinary text.
            out[written] = c;
            written += removed ? 0 : (pair ? -1 : 1);
            pending = removed ? pending : c == u'\r';
        }
        n = written;
        crPending = pending;
    }

#ifdef TAVLO_HAVE_AVX2_PATH
    // Sixteen characters at a time. Within a block, a pair is a CR whose next lane is an LF, or an
    // LF in the first lane after a pending CR. An LF right after a space may pair with a CR before
    // the spaces: such rare blocks go one character at a time.
    TAVLO_AVX2 void blocks(const char16_t*& from, const char16_t* end) {
        const __m256i space = _mm256_set1_epi16(0x0020);
        const __m256i ideographicSpace = _mm256_set1_epi16(0x3000);
        const __m256i cr = _mm256_set1_epi16(0x000D);
        const __m256i lf = _mm256_set1_epi16(0x000A);
        char16_t* const to = out;
        qsizetype written = n;
        bool pending = crPending;
        const char16_t* in = from;
        for (; end - in >= 16; in += 16) {
            const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
            const unsigned spacesAndCrs =
                laneBits(_mm256_or_si256(_mm256_cmpeq_epi16(block, space),
                                         _mm256_cmpeq_epi16(block, ideographicSpace)),
                         _mm256_cmpeq_epi16(block, cr));
            const unsigned spaces = spacesAndCrs & 0xFFFFu;
            const unsigned crs = spacesAndCrs >> 16;
            const __m256i lfEqual = _mm256_cmpeq_epi16(block, lf);
            const unsigned lfs = laneBits(lfEqual, lfEqual) & 0xFFFFu;
            if ((lfs & (spaces << 1)) != 0) {
                n = written;
                crPending = pending;
                scalar(in, in + 16);
                written = n;
                pending = crPending;
                continue;
            }
            const unsigned pairStarts = crs & (lfs >> 1);
            const bool pairAcross = pending && (lfs & 1u);
            const unsigned keep =
                ~(spaces | pairStarts | (pairStarts << 1) | (pairAcross ? 1u : 0u)) & 0xFFFFu;
            // The CR that the first LF pairs with is already out.
            written -= pairAcross ? 1 : 0;
            const unsigned keepLow = keep & 0xFFu;
            const unsigned keepHigh = keep >> 8;
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(to + written),
                _mm_shuffle_epi8(
                    _mm256_castsi256_si128(block),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(kPack[keepLow].data()))));
            written += _mm_popcnt_u32(keepLow);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(to + written),
                _mm_shuffle_epi8(
                    _mm256_extracti128_si256(block, 1),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(kPack[keepHigh].data()))));
            written += _mm_popcnt_u32(keepHigh);
            // The block's last character that is not a space decides; a block of spaces leaves
            // things as they were.
            const unsigned others = ~spaces & 0xFFFFu;
            const unsigned last = 31 - _lzcnt_u32(others);
            pending = others != 0 ? ((crs >> last) & 1u) != 0 : pending;
        }
        from = in;
        n = written;
        crPending = pending;
    }
#endif
};

// The output needs this much room past the input's size: every half block is stored whole.
constexpr qsizetype kBlockSlack = 16;

// Normalises into `out`, which has room for text.size() + kBlockSlack characters; returns the
// length of the result.
qsizetype normaliseInto(QStringView text, char16_t* out, bool useBlocks) {
    const char16_t* in = text.utf16();
    if (in == nullptr) {
        return 0;
    }
    const char16_t* const end = in + text.size();
    Normaliser normaliser{out};
#ifdef TAVLO_HAVE_AVX2_PATH
    if (useBlocks && haveAvx2()) {
        normaliser.blocks(in, end);
    }
#else
    Q_UNUSED(useBlocks);
#endif
    normaliser.scalar(in, end);
    return normaliser.n;
}

QString normalise(QStringView text, bool useBlocks) {
    QString result(text.size() + kBlockSlack, Qt::Uninitialized);
    result.truncate(normaliseInto(text, reinterpret_cast<char16_t*>(result.data()), useBlocks));
    return result;
}

#ifdef TAVLO_HAVE_AVX2_PATH
// Looks at 16 positions at a time for the marker's first and last characters together, and
// compares the whole marker only where both are in place.
TAVLO_AVX2 qsizetype findInBlocks(QStringView text, QStringView marker, qsizetype& from) {
    const qsizetype lastOffset = marker.size() - 1;
    const __m256i first = _mm256_set1_epi16(short(marker.front().unicode()));
    const __m256i last = _mm256_set1_epi16(short(marker.back().unicode()));
    const char16_t* const data = text.utf16();
    const qsizetype positions = text.size() - lastOffset;  // where the marker could start
    for (; positions - from >= 16; from += 16) {
        const __m256i atFirst = _mm256_cmpeq_epi16(
            first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from)));
        const __m256i atLast = _mm256_cmpeq_epi16(
            last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + lastOffset)));
        const __m256i both = _mm256_and_si256(atFirst, atLast);
        if (_mm256_testz_si256(both, both)) {
            continue;  // the common case, without turning the lanes into bits
        }
        for (unsigned candidates = laneBits(both, both) & 0xFFFFu; candidates != 0;
             candidates = _blsr_u32(candidates)) {
            const qsizetype at = from + _tzcnt_u32(candidates);
            if (std::memcmp(data + at + 1, marker.utf16() + 1,
                            std::size_t(lastOffset - 1) * sizeof(char16_t)) == 0) {
                return at;
            }
        }
    }
    return -1;
}
#endif

// The position of the marker's first occurrence, searched from the first character; -1 when it
// does not occur.
qsizetype findMarker(QStringView text, QStringView marker, bool useBlocks) {
    qsizetype from = 0;
#ifdef TAVLO_HAVE_AVX2_PATH
    if (useBlocks && marker.size() >= 2 && haveAvx2()) {
        const qsizetype at = findInBlocks(text, marker, from);
        if (at >= 0) {
            return at;
        }
    }
#else
    Q_UNUSED(useBlocks);
#endif
    return text.indexOf(marker, from);
}

// Room for one normalised text, kept from one comparison to the next: an ordinary page would
// otherwise cost fresh memory, and the kernel's zeroing of it, at every check. The room for a
// page of many megabytes is given back once the comparison is done: holding it through the minute
// between checks would cost more than making it again.
class ScratchBuffer {
  public:
    QStringView normalised(QStringView text) {
        const qsizetype size = text.size() + kBlockSlack;
        if (size > m_capacity || size * 4 < m_capacity) {
            m_data.reset();
            m_data.reset(new char16_t[size]);
            m_capacity = size;
        }
        return QStringView(m_data.get(), normaliseInto(text, m_data.get(), true));
    }
    void releaseIfLarge() {
        if (m_capacity > kKeptCharacters) {
            m_data.reset();
            m_capacity = 0;
        }
    }

  private:
    // Well above an ordinary page's text.
    static constexpr qsizetype kKeptCharacters = qsizetype{512} * 1024;

    std::unique_ptr<char16_t[]> m_data;
    qsizetype m_capacity = 0;
};

// The scratch buffers of one comparison, which drop their large room when it ends, however it
// ends.
struct ComparisonScratch {
    ScratchBuffer& newBuffer;
    ScratchBuffer& storedBuffer;
    ~ComparisonScratch() {
        newBuffer.releaseIfLarge();
        storedBuffer.releaseIfLarge();
    }
};

// Cuts the text to the start marker and what follows it, up to the end marker; both are found
// from the first character. false when there is no such stretch.
bool cutToRange(QStringView& text, QStringView startMarker, QStringView endMarker) {
    const qsizetype s = findMarker(text, startMarker, true);
    const qsizetype e = findMarker(text, endMarker, true);
    if (s < 0 || e < s) {
        return false;
    }
    text = text.sliced(s, e - s);
    return true;
}

// A normalised text in room that is kept while its owner lives, with its cut to the read range
// (for the markers it was cut with).
struct Normalised {
    ScratchBuffer room;
    QStringView text;  // in room, once filled
    bool present = false;
    bool cutMade = false;
    QString cutStart, cutEnd;  // the markers of the cut below
    bool cutFound = false;
    qsizetype cutAt = 0, cutSize = 0;

    void fill(QStringView from) {
        text = room.normalised(from);
        present = true;
        cutMade = false;
    }
    QStringView whole() const { return present ? text : QStringView(); }
    // The text as the comparison sees it under these markers: cut when both are set.
    void cutTo(const QString& start, const QString& end) {
        if (cutMade && start == cutStart && end == cutEnd)
            return;
        cutMade = true;
        cutStart = start;
        cutEnd = end;
        QStringView text = whole();
        cutFound = cutToRange(text, start, end);
        cutAt = cutFound ? text.data() - whole().data() : 0;
        cutSize = cutFound ? text.size() : 0;
    }
    QStringView cut() const { return whole().sliced(cutAt, cutSize); }
};

bool rangeSet(const QString& start, const QString& end) {
    return !start.isEmpty() && !end.isEmpty();
}

// What CompareContent answers for the two, each normalised already.
ContentChange compareNormalised(Normalised& one, Normalised& other, const QString& start,
                                const QString& end) {
    if (!rangeSet(start, end))
        return one.whole() != other.whole() ? ContentChange::Changed : ContentChange::Same;
    one.cutTo(start, end);
    other.cutTo(start, end);
    if (!one.cutFound || !other.cutFound)
        return ContentChange::RangeNotFound;
    return one.cut() != other.cut() ? ContentChange::Changed : ContentChange::Same;
}

bool sameForTheCheck(ContentChange change, const Normalised& one, const Normalised& other) {
    switch (change) {
        case ContentChange::Same:
            return true;
        case ContentChange::Changed:
            return false;
        case ContentChange::RangeNotFound:
            break;
    }
    return one.whole() == other.whole();
}

}  // namespace

struct CheckComparison::Room {
    QString start, end;
    Normalised stored, last, spare;
    qsizetype largest = 0;  // the longest text it has held

    CheckComparison::Reading read(QStringView text) {
        largest = std::max(largest, text.size());
        spare.fill(text);
        CheckComparison::Reading reading;
        if (stored.present) {
            reading.againstStored = compareNormalised(spare, stored, start, end);
            reading.sameAsStored = sameForTheCheck(reading.againstStored, spare, stored);
        }
        if (last.present) {
            reading.sameAsLast =
                sameForTheCheck(compareNormalised(spare, last, start, end), spare, last);
            reading.longerThanLast = spare.whole().size() > last.whole().size();
        }
        std::swap(spare, last);
        return reading;
    }
};

CheckComparison::CheckComparison(const basMain::CurrentSettingsRecord& settings)
    : m_settings(settings), m_room(std::make_shared<Room>()) {}

CheckComparison::~CheckComparison() {
    // A page of many megabytes leaves tens of megabytes of room: unmapped on a worker.
    if (m_room->largest >= ContentComparison::kAsideCharacters)
        ReleaseAside(std::move(m_room));
}

Task<void> CheckComparison::setStored(QString storedText) {
    std::shared_ptr<Room> room = m_room;
    room->largest = std::max(room->largest, storedText.size());
    if (storedText.size() < ContentComparison::kAsideCharacters) {
        room->stored.fill(storedText);
        co_return;
    }
    Aside<bool> normalising([room, storedText] {
        room->stored.fill(storedText);
        return true;
    });
    co_await normalising;
}

Task<CheckComparison::Reading> CheckComparison::read(QString text) {
    std::shared_ptr<Room> room = m_room;
    room->start = m_settings.StartRange();
    room->end = m_settings.EndRange();
    if (text.size() < ContentComparison::kAsideCharacters &&
        room->largest < ContentComparison::kAsideCharacters)
        co_return room->read(text);
    Aside<Reading> reading([room, text] { return room->read(text); });
    co_return co_await reading;
}

namespace ContentComparison {

Task<QString> normalisedAsync(QString text) {
    if (text.size() < kAsideCharacters)
        co_return normalised(text);
    Aside<QString> normalising([text] { return normalise(text, true); });
    co_return co_await normalising;
}

QString normalised(QStringView text) {
    return normalise(text, true);
}

QString normalisedOneByOne(QStringView text) {
    return normalise(text, false);
}

qsizetype markerPosition(QStringView text, QStringView marker) {
    return findMarker(text, marker, true);
}

}  // namespace ContentComparison

ContentChange CompareContent(const QString& strNewText, const QString& strStoredText,
                             const SettingsFile::ReadRange& range) {
    // The program has one thread; the views below are dropped before anything else can run.
    static ScratchBuffer newBuffer;
    static ScratchBuffer storedBuffer;
    const ComparisonScratch scratch{newBuffer, storedBuffer};
    QStringView newText = newBuffer.normalised(strNewText);
    QStringView storedText = storedBuffer.normalised(strStoredText);

    if (rangeSet(range.start, range.end)) {
        // Both cuts are tried even when the first fails; the user hears of it once.
        const bool newCut = cutToRange(newText, range.start, range.end);
        const bool storedCut = cutToRange(storedText, range.start, range.end);
        if (!newCut || !storedCut)
            return ContentChange::RangeNotFound;
    }
    return newText != storedText ? ContentChange::Changed : ContentChange::Same;
}

bool IsNews(ContentChange change, QStringView strNewText, QStringView strStoredText) {
    return change == ContentChange::Changed && strStoredText.size() < strNewText.size();
}

Task<ContentChange> CompareContentAsync(QString strNewText, QString strStoredText,
                                        SettingsFile::ReadRange range) {
    if (strNewText.size() < ContentComparison::kAsideCharacters &&
        strStoredText.size() < ContentComparison::kAsideCharacters)
        co_return CompareContent(strNewText, strStoredText, range);
    // Room of its own, not CompareContent's: the worker may run beside a comparison here.
    Aside<ContentChange> comparing([strNewText, strStoredText, range] {
        Normalised newText, storedText;
        newText.fill(strNewText);
        storedText.fill(strStoredText);
        return compareNormalised(newText, storedText, range.start, range.end);
    });
    co_return co_await comparing;
}

#pragma once
#include <QString>
#include <QStringView>

#include <memory>

#include "async/async.h"
#include "settings/CurrentSettings.h"
#include "settings/SettingsFile.h"

// Whether the monitored page has changed since the snapshot: both texts lose their spaces and
// line breaks, are cut to the read range (from `range.start` up to `range.end`) when both markers
// are set, and are then compared code unit by code unit. A read range that cannot be cut in
// either text is RangeNotFound, which the caller says as kReadRangeWarning.
enum class ContentChange { Same, Changed, RangeNotFound };
ContentChange CompareContent(const QString& strNewText, const QString& strStoredText,
                             const SettingsFile::ReadRange& range);
inline const char16_t* const kReadRangeWarning = u"読み取り位置の指定を見直してください。";

// Whether the check announces new articles: the page has changed since the snapshot (`change`,
// as CompareContent answers it, within the read range) and it has grown, counted in UTF-16 code
// units on the texts as they are, neither normalised nor cut. The range decides whether the page
// has changed; the whole text decides whether the change is shown. `strStoredText` is the
// snapshot as read back, ending in the CR LF of its write, so a page shows as grown from three
// characters on.
bool IsNews(ContentChange change, QStringView strNewText, QStringView strStoredText);

namespace ContentComparison {
// The text without ideographic spaces (U+3000), then without spaces (U+0020), then without CR LF
// pairs, each pass made once from left to right over the result of the one before; done in one
// linear pass. "\r\r\n\n" keeps one CR LF; "\r \n" loses both.
QString normalised(QStringView text);
// The same, one character at a time: what `normalised` falls back to on processors without the
// vector instructions it uses.
QString normalisedOneByOne(QStringView text);
// Where the marker first occurs in the text, counted from 0; -1 when it does not occur. The same
// answer as QStringView::indexOf, found faster in long texts.
qsizetype markerPosition(QStringView text, QStringView marker);

// From this many characters on, a text is normalised and compared on a worker thread, so that a
// page of many megabytes does not hold the user-interface thread; a shorter one costs less there
// than the trip.
inline constexpr qsizetype kAsideCharacters = qsizetype{256} * 1024;

// `normalised`, worked on a worker thread for a long text.
Task<QString> normalisedAsync(QString text);
}  // namespace ContentComparison

// CompareContent, worked on a worker thread for long texts.
Task<ContentChange> CompareContentAsync(QString strNewText, QString strStoredText,
                                        SettingsFile::ReadRange range);

// The comparisons of one check, which reads the page again while it settles: the snapshot is
// normalised once, and each reading once, then set against the snapshot and against the reading
// before it, as CompareContent would. The room of the normalised texts is kept from one reading
// to the next and given back when the check's comparison goes (freed on a worker when large),
// so a page of many megabytes is neither mapped anew for every reading nor held between checks.
// Long texts are worked on a worker thread. The read range is read from `settings` at every
// reading, so a range the user sets while the page settles counts from the next reading on.
class CheckComparison {
  public:
    explicit CheckComparison(const basMain::CurrentSettingsRecord& settings);
    ~CheckComparison();
    CheckComparison(const CheckComparison&) = delete;
    CheckComparison& operator=(const CheckComparison&) = delete;

    struct Reading {
        ContentChange againstStored = ContentChange::Changed;  // Changed without a snapshot
        // Whether the check sees no change: the read range when it can be cut in both texts,
        // else the whole texts, either way without their spaces and line breaks.
        bool sameAsStored = false;
        bool sameAsLast = false;  // false for the first reading
        // Whether it is longer than the reading before, both without their spaces and line
        // breaks: a list still coming in; false for the first reading.
        bool longerThanLast = false;
    };
    // The snapshot's text, before the first reading; without it every reading is Changed.
    Task<void> setStored(QString storedText);
    Task<Reading> read(QString text);

    struct Room;

  private:
    const basMain::CurrentSettingsRecord& m_settings;
    std::shared_ptr<Room> m_room;
};

#pragma once
#include <QString>
#include <QStringView>

// Whether the monitored page has changed since the snapshot: both texts lose their spaces and
// line breaks, are cut to the read range (StartRange .. EndRange of the current settings) when
// both markers are set, and are then compared code unit by code unit. A read range that cannot be
// cut in either text is RangeNotFound, which the caller says as kReadRangeWarning.
enum class ContentChange { Same, Changed, RangeNotFound };
ContentChange CompareContent(const QString& strNewText, const QString& strStoredText);
inline const char16_t* const kReadRangeWarning = u"読み取り位置の指定を見直してください。";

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
}  // namespace ContentComparison

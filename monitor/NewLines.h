#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>

// The lines of a new page text that its snapshot did not hold: what the notice names. Lines are
// the text's stretches between CR LF pairs, each compared as the comparison compares texts
// (without its spaces), so a line that only moved is not new and one that only grew is. A line
// the new text holds more often than the snapshot is new as often as it is held more; a line with
// nothing left once its spaces are gone is never new. With both markers set, only what lies in
// the read range of each text counts, cut where the comparison cuts it. The work is the size of
// the part where the two texts differ: the lines both begin and end with cost a plain
// comparison, so a page of many megabytes with one new article costs little more than that.
namespace NewLines {

struct Found {
    QStringList first;    // the first new lines, in the page's order, as the page shows them
    qsizetype count = 0;  // every new line, also those not kept
};

// The new lines of `newText` against `storedText`; the text of the first `keep` of them is kept.
// Without a stretch from the start marker to the end marker in either text (the comparison's
// read-range warning) nothing is new.
Found Find(QStringView newText, QStringView storedText, QStringView startMarker,
           QStringView endMarker, qsizetype keep);

// How much of a line the notice is given at most: more could never be shown.
inline constexpr qsizetype kKeptCharacters = 400;

}  // namespace NewLines

#include "monitor/ContentComparison.h"

#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace ContentComparison {

QString normalised(QStringView text) {
    // The three removals as one pass. The first two only drop single characters, so they fuse at
    // once. A CR LF pair of the third pass is a CR followed directly by an LF in what the first two
    // leave, so spaces between them do not count; `crPending` says that the last character kept
    // from that intermediate text is a CR still in the output. Once a pair has gone, the CR before
    // it is no longer adjacent to anything in that text, so it must not pair with a later LF.
    QString result(text.size(), Qt::Uninitialized);
    char16_t* const out = reinterpret_cast<char16_t*>(result.data());
    const char16_t* in = text.utf16();
    const char16_t* const end = in + text.size();
    qsizetype n = 0;
    bool crPending = false;
    for (; in != end; ++in) {
        const char16_t c = *in;
        const bool removed = c == u' ' || c == u'\u3000';
        const bool pair = c == u'\n' && crPending;
        // Written unconditionally and taken back by not advancing: no branch to mispredict on the
        // spaces of ordinary text.
        out[n] = c;
        n += removed ? 0 : (pair ? -1 : 1);
        crPending = removed ? crPending : c == u'\r';
    }
    result.truncate(n);
    return result;
}

}  // namespace ContentComparison

namespace {

// Cuts the text to the start marker and what follows it, up to the end marker; both are found
// from the first character. false when there is no such stretch.
bool cutToRange(QStringView& text, QStringView startMarker, QStringView endMarker) {
    const qsizetype s = text.indexOf(startMarker);
    const qsizetype e = text.indexOf(endMarker);
    if (s < 0 || e < s) {
        return false;
    }
    text = text.sliced(s, e - s);
    return true;
}

}  // namespace

bool IsContentChanged(const QString& strNewText, const QString& strStoredText) {
    const QString newNormalised = ContentComparison::normalised(strNewText);
    const QString storedNormalised = ContentComparison::normalised(strStoredText);
    QStringView newText = newNormalised;
    QStringView storedText = storedNormalised;

    const QString startMarker = basMain::CurrentSettings.StartRange();
    const QString endMarker = basMain::CurrentSettings.EndRange();
    if (!startMarker.isEmpty() && !endMarker.isEmpty()) {
        // Both cuts are tried even when the first fails; the user hears of it once.
        const bool newCut = cutToRange(newText, startMarker, endMarker);
        const bool storedCut = cutToRange(storedText, startMarker, endMarker);
        if (!newCut || !storedCut) {
            MessageBoxes::Show(QStringLiteral("読み取り位置の指定を見直してください。"),
                               MessageBoxes::Icon::None);
            return false;
        }
    }
    return newText != storedText;
}

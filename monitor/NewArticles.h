#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include "async/Async.h"
#include "browser/Browser.h"
#include "settings/SettingsFile.h"
#include "site/ServiceAddress.h"

// What the notice says of the new articles: the first new lines of the page (NewLines), each
// with the address of the service's page that the members' page links it to, and how many lines
// are new in all. Nothing of it outlives the notice.
class NewArticles {
  public:
    struct Line {
        QString text;
        QString address;  // empty: the page links the line to no page of the service
    };
    NewArticles() = default;
    NewArticles(QList<Line> lines, qsizetype count) : m_lines(std::move(lines)), m_count(count) {}

    const QList<Line>& lines() const { return m_lines; }
    qsizetype count() const { return m_count; }

    // How many lines the notice names at most.
    static constexpr qsizetype kNamed = 2;

  private:
    QList<Line> m_lines;
    qsizetype m_count = 0;
};

// The address for each line: a link of the page whose text (as the comparison sees it) stands in
// the line, of the service's own origin over http or https. Where several do, the longest text
// wins; a text whose links lead to different pages says nothing of which is the line's, and is
// passed over. Anything else from the page is plain text.
QList<NewArticles::Line> LinkedLines(const QStringList& lines, const QList<PageLink>& links,
                                     const ServiceAddress& service);

// The new lines of `newText` against the snapshot's `storedText`, within the read range `range`,
// with the links the browser's page has for them. A page whose links cannot be read leaves the
// lines plain; nothing here fails but the program's end. For the check that announces only: the
// caller holds the browser.
Task<NewArticles> ReadNewArticles(Browser& browser, QString newText, QString storedText,
                                  SettingsFile::ReadRange range, QString serviceAddress);

#include "monitor/NewArticles.h"

#include "monitor/ContentComparison.h"
#include "monitor/NewLines.h"
#include "settings/settings.h"

QList<NewArticles::Line> LinkedLines(const QStringList& lines, const QList<PageLink>& links,
                                     const ServiceAddress& service) {
    // Each link's text as the comparison sees it, and where it leads; a text that leads to two
    // places leads nowhere.
    struct Target {
        QString text;
        QString address;
        bool ambiguous = false;
    };
    QList<Target> targets;
    for (const PageLink& link : links) {
        if (!service.isOwnLink(link.address))
            continue;
        const QString text = ContentComparison::normalised(link.text.simplified());
        if (text.isEmpty())
            continue;
        bool known = false;
        for (Target& target : targets) {
            if (target.text == text) {
                known = true;
                target.ambiguous = target.ambiguous || target.address != link.address;
            }
        }
        if (!known)
            targets.append({text, link.address, false});
    }
    QList<NewArticles::Line> linked;
    for (const QString& line : lines) {
        const QString key = ContentComparison::normalised(line);
        const Target* best = nullptr;
        for (const Target& target : targets) {
            if (!target.ambiguous && key.contains(target.text) &&
                (!best || target.text.size() > best->text.size()))
                best = &target;
        }
        linked.append({line, best ? best->address : QString()});
    }
    return linked;
}

Task<NewArticles> ReadNewArticles(Browser& browser, QString newText, QString storedText,
                                  SettingsFile::ReadRange range, QString serviceAddress) {
    const NewLines::Found found =
        NewLines::Find(newText, storedText, range.start, range.end, NewArticles::kNamed);
    QList<PageLink> links;
    if (!found.first.isEmpty()) {
        try {
            links = co_await browser.LinksWithin(found.first, serviceAddress);
        } catch (const BrowserError&) {
            // The notice names the lines all the same; a lost browser is the next step's to
            // find.
            EventLog::Write(QStringLiteral("notice: the page's links could not be read"));
        }
    }
    co_return NewArticles(LinkedLines(found.first, links, ServiceAddress{serviceAddress, {}}),
                          found.count);
}

/*
 * Searches a list of PATH folders for browser executables and makes browsers from what it finds.
 * The names and the path are fixed at construction, but create() searches the disk again on each
 * call, so a program installed meanwhile in one of those folders is found. The window cascade is
 * shared through a pointer by the installations handed out.
 */
#include "chromium/ChromiumBrowserFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

#include "chromium/ChromiumBrowser.h"

namespace {

// The order of names outranks the order of folders: with "/a:/b", chromium in /b wins over
// google-chrome in /a. Empty PATH entries are skipped, not read as the current folder.
QString executableOnPath(const QStringList& names, const QString& path) {
    for (const QString& name : names) {
        for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QFileInfo candidate(QDir(folder).filePath(name));
            if (candidate.isFile() && candidate.isExecutable()) {
                return candidate.absoluteFilePath();
            }
        }
    }
    return {};
}

}  // namespace

ChromiumBrowserFactory::ChromiumBrowserFactory()
    : ChromiumBrowserFactory(
          {QStringLiteral("chromium-headless-shell")},
          {QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
           QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable")},
          qEnvironmentVariable("PATH")) {}

ChromiumBrowserFactory::ChromiumBrowserFactory(QStringList headlessShellNames,
                                               QStringList browserNames, QString path)
    : m_shellNames(std::move(headlessShellNames)),
      m_browserNames(std::move(browserNames)),
      m_path(std::move(path)) {}

ChromiumInstallation ChromiumBrowserFactory::installation() const {
    return {executableOnPath(m_shellNames, m_path), executableOnPath(m_browserNames, m_path),
            keeperPath(), m_windows};
}

void ChromiumBrowserFactory::cascadeWindowsWithin(WindowCascade::WorkArea workArea) {
    // Installations handed out earlier keep the cascade they hold; only later ones share this one.
    m_windows = std::make_shared<WindowCascade>(std::move(workArea));
}

QString ChromiumBrowserFactory::keeperPath() {
    const QString name = QStringLiteral("tavlo-browser-keeper");
    // Without an application object applicationDirPath() is empty, which QDir would take for the
    // current folder.
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
        if (beside.isFile() && beside.isExecutable()) {
            return beside.absoluteFilePath();
        }
    }
    return QStringLiteral(TAVLO_BROWSER_KEEPER_PATH);
}

std::unique_ptr<Browser> ChromiumBrowserFactory::create() {
    ChromiumInstallation found = installation();
    // One of the two is enough here, so the browser may get an installation whose other path is
    // empty.
    if (found.headlessShell.isEmpty() && found.browser.isEmpty()) {
        throw BrowserError(kBrowserNotFound,
                           QStringLiteral("Chromium was not found: none of %1 is on the PATH")
                               .arg((m_shellNames + m_browserNames).join(QStringLiteral(", "))));
    }
    return std::make_unique<ChromiumBrowser>(std::move(found));
}

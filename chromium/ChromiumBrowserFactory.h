#pragma once
#include <QString>
#include <QStringList>

#include <memory>

#include "browser/Browser.h"
#include "chromium/WindowCascade.h"

// Where the browser programs are and how they are started.
struct ChromiumInstallation {
    QString headlessShell;  // the headless shell, for hidden browsers; may be empty
    QString browser;  // a full Chromium: every visible browser, and hidden ones without a shell
    QString keeper;   // the keeper program (see ChromiumProcess)
    // Where visible windows go, shared by every browser of a factory; none: Chromium decides.
    std::shared_ptr<WindowCascade> windows;
};

// Finds the browser programs on PATH.
class ChromiumBrowserFactory : public BrowserFactory {
  public:
    // chromium-headless-shell for hidden browsers; chromium, chromium-browser, google-chrome or
    // google-chrome-stable for visible ones, all looked for on the PATH of the environment.
    ChromiumBrowserFactory();
    // The same search over other names and another PATH.
    ChromiumBrowserFactory(QStringList headlessShellNames, QStringList browserNames, QString path);

    std::unique_ptr<Browser> create() override;
    // Every visible window it makes from now on is cascaded within that work area.
    void cascadeWindowsWithin(WindowCascade::WorkArea workArea);

    // What create() would use; the names are empty when nothing was found.
    ChromiumInstallation installation() const;
    // The keeper beside the running program, else where the build put it.
    static QString keeperPath();

  private:
    QStringList m_shellNames;
    QStringList m_browserNames;
    QString m_path;
    std::shared_ptr<WindowCascade> m_windows;
};

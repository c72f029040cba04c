#pragma once
#include <memory>

#include <QLocale>

#include "site/ServiceAddress.h"

class QTranslator;
class SingleInstance;

// The steps before the program proper, in main's order: the command line, the one instance per
// user and settings file, and the choice of Qt's platform (before the application exists: they
// need no display), then, with the application made, the refusal of a build without a real
// service address.
class Launch {
  public:
    // Reads the command line; for --help, --version, a mistake, --quit or a second start it has
    // said what it has to say, and ends() is true.
    Launch(int argc, char** argv, const ServiceAddress& service);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool ends() const { return m_ends; }
    int exitStatus() const { return m_exitStatus; }

    // With the application made: names it as its menu entry does, then false (and the exit
    // status set) when the program must not run; otherwise the settings folder is ready, the
    // password's key found (PasswordKey::prepare) and another start's --quit is heard.
    bool start();

    // Whether the address is one of the reserved example names (RFC 2606) a build gets when no
    // service was given, or no address at all.
    static bool isPlaceholder(const ServiceAddress& service);
    // Installs Qt's own translations for the locale (the context menu of a text field, the
    // buttons of standard boxes) when they are installed (Debian's qt6-translations-l10n).
    // False when there are none for it.
    static bool installQtTranslations(const QLocale& locale, QTranslator& translator);
    // The names panels and notification centres show the tray item and its messages by: the
    // menu entry's name, and the desktop file through which they find its icon and name.
    static void nameApplication();

  private:
    ServiceAddress m_service;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<QTranslator> m_qtTranslations;
    bool m_ends = false;
    bool m_chosePlatform = false;
    int m_exitStatus = 0;
};

#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

#ifndef TAVLO_VERSION
#error "TAVLO_VERSION comes from the project's version in CMake"
#endif

namespace CommandLine {

namespace {
// Qt's own options, which QApplication takes off the command line after this parser has seen
// it. A session manager restarts the program with -session, so they must not be mistakes.
const char* const kQtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                           "platformtheme",   "plugin",
                                           "qwindowgeometry", "qwindowicon",
                                           "qwindowtitle",    "display",
                                           "geometry",        "name",
                                           "title",           "style",
                                           "stylesheet",      "session",
                                           "qmljsdebugger",   "visual"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QString programName(const QStringList& arguments) {
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("tavlo-monitor") : name;
}

QString helpText(const QString& name, const Places& places) {
    const QString where =
        places.besideProgram
            ? QStringLiteral(
                  "                 both in %1, beside the program,\n"
                  "                 since you can write its folder (otherwise they go to\n"
                  "                 $XDG_CONFIG_HOME/TavloMonitor, else ~/.config/TavloMonitor)\n")
                  .arg(places.filesFolder)
            : QStringLiteral(
                  "                 both in %1 (mode 0700),\n"
                  "                 since you cannot write the program's folder %2\n"
                  "                 (a folder you can write keeps them beside the program)\n")
                  .arg(places.filesFolder, places.programFolder);
    return QStringLiteral(
               "Usage: %1 [--quit]\n"
               "\n"
               "TavloMonitor sits in the system tray, keeps a hidden Chromium logged in to the\n"
               "service at %2 and checks its page once a minute; when the\n"
               "page has grown, a notice says so. One TavloMonitor runs per user and settings\n"
               "file: a second start ends at once and leaves the running one alone.\n"
               "\n"
               "Options:\n"
               "  -h, --help     Show this help and end.\n"
               "  -v, --version  Show the version and end.\n"
               "  --quit         Ask the running TavloMonitor to end, as 終了 in its tray menu\n"
               "                 does, and wait until it has ended.\n"
               "\n"
               "Files:\n"
               "  settings.ini   the login, the favourite page and the read range (mode 0600)\n"
               "  tavlo_top.txt  the page text last recorded (mode 0600)\n"
               "%3"
               "  password.key   the key that protects the stored password: in your desktop's\n"
               "                 keyring when one answers at the start, as the item\n"
               "                 %4\n"
               "                 (a key file found then is moved into it); otherwise the file\n"
               "                 password.key (mode 0600) in\n"
               "                 %5\n"
               "                 ($XDG_DATA_HOME/TavloMonitor, else ~/.local/share/TavloMonitor)\n"
               "                 The log says at every start which of the two holds it.\n"
               "  the log        %6\n"
               "                 ($XDG_STATE_HOME/TavloMonitor, else in ~/.local/state)\n")
        .arg(name, places.serviceUrl, where, places.keyringItem, places.keyFolder, places.logFile);
}
}  // namespace

Outcome parse(const QStringList& arguments, const Places& places) {
    QCommandLineParser parser;
    // Qt's options are written with one dash (-platform xcb); so may ours be.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption quit(QStringLiteral("quit"));
    parser.addOptions({help, version, quit});
    for (const char* name : kQtOptionsWithValue)
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : kQtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    const QString name = programName(arguments);
    Outcome outcome;
    const QString tryHelp = QStringLiteral("Try '%1 --help' for more.\n").arg(name);
    if (!parser.parse(arguments)) {
        outcome.request = Request::Mistake;
        outcome.error = QStringLiteral("%1: %2\n").arg(name, parser.errorText()) + tryHelp;
        outcome.exitStatus = 2;
    } else if (!parser.positionalArguments().isEmpty()) {
        outcome.request = Request::Mistake;
        outcome.error = QStringLiteral("%1: unexpected argument '%2'.\n")
                            .arg(name, parser.positionalArguments().first()) +
                        tryHelp;
        outcome.exitStatus = 2;
    } else if (parser.isSet(help)) {
        outcome.request = Request::Help;
        outcome.output = helpText(name, places);
    } else if (parser.isSet(version)) {
        outcome.request = Request::Version;
        outcome.output = QStringLiteral("tavlo-monitor %1\nBuilt for the service at %2.\n")
                             .arg(QStringLiteral(TAVLO_VERSION), places.serviceUrl);
    } else if (parser.isSet(quit)) {
        outcome.request = Request::Quit;
    }
    return outcome;
}

QStringList fromArgv(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace CommandLine

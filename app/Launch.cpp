#include "app/Launch.h"

#include <QGuiApplication>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QUrl>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/DisplayPlatform.h"
#include "app/ShutdownRequests.h"
#include "app/SingleInstance.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"

namespace {
// Long enough for the hidden browser to be ended and the profile removed.
constexpr int kQuitTimeoutMs = 60000;

void print(std::FILE* stream, const QString& text) {
    if (text.isEmpty())
        return;
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void say(const QString& text) {
    print(stderr, QStringLiteral("tavlo-monitor: ") + text + u'\n');
}
}  // namespace

Launch::Launch(int argc, char** argv, const ServiceAddress& service) : m_service(service) {
    CommandLine::Places places;
    places.besideProgram = ProgramFolder::filesBesideProgram();
    places.filesFolder = ProgramFolder::filesFolder();
    places.programFolder = ProgramFolder::path();
    places.keyFolder = PasswordKey::defaultFolder();
    places.keyringItem = PasswordKey::keyringItemName();
    places.logFile = EventLog::FilePath();
    places.serviceUrl = service.baseUrl;
    const CommandLine::Outcome command =
        CommandLine::parse(CommandLine::fromArgv(argc, argv), places);
    if (command.ends()) {
        print(stdout, command.output);
        print(stderr, command.error);
        m_ends = true;
        m_exitStatus = command.exitStatus;
        return;
    }

    m_instance = std::make_unique<SingleInstance>(basMain::SettingsFilePath(),
                                                  SingleInstance::defaultRuntimeFolder());
    if (command.request == CommandLine::Request::Quit) {
        m_ends = true;
        switch (m_instance->askToQuit(kQuitTimeoutMs)) {
            case SingleInstance::QuitOutcome::Ended:
                say(QStringLiteral("the running TavloMonitor has ended."));
                break;
            case SingleInstance::QuitOutcome::NotRunning:
                say(QStringLiteral("TavloMonitor is not running."));
                break;
            case SingleInstance::QuitOutcome::Refused:
                say(QStringLiteral("the running TavloMonitor did not take the request."));
                m_exitStatus = 1;
                break;
            case SingleInstance::QuitOutcome::NoEnd:
                say(QStringLiteral("the running TavloMonitor has not ended within %1 s.")
                        .arg(kQuitTimeoutMs / 1000));
                m_exitStatus = 1;
                break;
            case SingleInstance::QuitOutcome::Unreachable:
                say(QStringLiteral("the running TavloMonitor cannot be reached%1.")
                        .arg(m_instance->problem().isEmpty()
                                 ? QString()
                                 : QStringLiteral(": ") + m_instance->problem()));
                m_exitStatus = 1;
                break;
        }
        m_instance.reset();
        return;
    }
    switch (m_instance->role()) {
        case SingleInstance::Role::First:
            break;
        case SingleInstance::Role::Second:
            // A second start (autostart and the menu, say) must not make a second icon, browser
            // and login; the running one goes on alone.
            say(QStringLiteral("TavloMonitor is already running%1 for %2; this start ends. "
                               "'tavlo-monitor --quit' ends it.")
                    .arg(m_instance->runningProcess()
                             ? QStringLiteral(" (process %1)").arg(m_instance->runningProcess())
                             : QString(),
                         basMain::SettingsFilePath()));
            m_ends = true;
            m_instance.reset();
            return;
        case SingleInstance::Role::Unguarded:
            EventLog::Write(QStringLiteral("a second start cannot be told apart: %1.")
                                .arg(m_instance->problem()));
            break;
    }

    const DisplayPlatform::Choice platform = DisplayPlatform::choose(DisplayPlatform::current());
    if (!platform.warning.isEmpty())
        EventLog::Write(platform.warning);
    if (!platform.platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform.platform);
        m_chosePlatform = true;
    }
}

Launch::~Launch() = default;

bool Launch::isPlaceholder(const ServiceAddress& service) {
    const QUrl url(service.baseUrl);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty())
        return true;
    static const QStringList reserved = {QStringLiteral("example"), QStringLiteral("example.com"),
                                         QStringLiteral("example.net"),
                                         QStringLiteral("example.org")};
    for (const QString& name : reserved) {
        if (host == name || host.endsWith(u'.' + name))
            return true;
    }
    return false;
}

bool Launch::installQtTranslations(const QLocale& locale, QTranslator& translator) {
    return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
           QCoreApplication::installTranslator(&translator);
}

void Launch::nameApplication() {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("TavloMonitor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavlo-monitor"));
}

bool Launch::start() {
    // The choice was for this program's application alone; the browsers it starts get the
    // environment the user gave it.
    if (m_chosePlatform)
        qunsetenv("QT_QPA_PLATFORM");
    nameApplication();
    m_qtTranslations = std::make_unique<QTranslator>();
    installQtTranslations(QLocale(), *m_qtTranslations);
    // Which display the program runs on, for the user and for tests: its memory map, where this
    // shows too, is closed to everyone once the program keeps its memory out of core files.
    EventLog::Write(QStringLiteral("display: %1").arg(QGuiApplication::platformName()));
    if (isPlaceholder(m_service)) {
        // Such a build could only ever fail to log in; it says why instead of pretending to work.
        EventLog::Write(
            QStringLiteral("this build has no service address (%1 is a placeholder); build it "
                           "with -DTAVLO_SERVICE_URL=... -DTAVLO_ORGANISATION_CODE=...")
                .arg(m_service.baseUrl));
        MessageBoxes::ShowAndWait(
            QStringLiteral("このプログラムは監視するサービスのアドレスを指定せずに作られているため"
                           "（%1 は仮のアドレスです）、使えません。終了します。\n"
                           "サービスのアドレスと組織コードを指定して作り直してください。")
                .arg(m_service.baseUrl),
            MessageBoxes::Icon::Exclamation);
        m_exitStatus = 1;
        return false;
    }
    if (!ProgramFolder::prepareFilesFolder())
        EventLog::Write(QStringLiteral("the folder %1 for the settings cannot be made private.")
                            .arg(ProgramFolder::filesFolder()));
    // The password's key is found once, before the settings are read and before another start's
    // --quit can be heard: its wait for the keyring turns the event loop, and nothing but the
    // keyring's answer may run inside it.
    PasswordKey::prepare();
    if (m_instance) {
        m_instance->listen();
        QObject::connect(m_instance.get(), &SingleInstance::quitRequested, [] {
            // The same way out as logout or SIGTERM, whatever is open at the moment.
            if (!ShutdownRequests::request())
                QCoreApplication::quit();
        });
    }
    return true;
}

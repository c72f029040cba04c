#include <QApplication>
#include <QScreen>

#include "app/Launch.h"
#include "app/app.h"
#include "chromium/chromium.h"

int main(int argc, char** argv) {
    KeepMemoryOutOfCoreFiles();
    KeepLargeBlocksOutOfTheHeaps();
    const ServiceAddress service{QStringLiteral(TAVLO_SERVICE_URL),
                                 QStringLiteral(TAVLO_ORGANISATION_CODE)};
    // Before anything else, and with no display yet: the command line and the one instance.
    Launch launch(argc, argv, service);
    if (launch.ends())
        return launch.exitStatus();
    QApplication application(argc, argv);
    if (!launch.start())
        return launch.exitStatus();
    ChromiumBrowserFactory browsers;
    // The windows opened for the user cascade over the primary screen's work area.
    browsers.cascadeWindowsWithin([] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    });
    const std::unique_ptr<frmMain> host = basMain::Main(service, browsers);
    if (!host)
        return 0;
    // Queued, so that an unload from inside a check or a dialog ends the process only once that
    // handler has run to its end.
    QObject::connect(host.get(), &frmMain::unloaded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return application.exec();
}

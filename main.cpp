#include <QApplication>

#include "app/app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ChromiumBrowserFactory browsers;
    const std::unique_ptr<frmMain> host = basMain::Main(
        ServiceAddress{QStringLiteral(TAVLO_SERVICE_URL), QStringLiteral(TAVLO_ORGANISATION_CODE)},
        browsers);
    if (!host)
        return 0;
    // Queued, so that an unload from inside a check or a dialog ends the process only once that
    // handler has run to its end.
    QObject::connect(host.get(), &frmMain::unloaded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return application.exec();
}

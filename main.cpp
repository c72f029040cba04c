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
    return application.exec();
}

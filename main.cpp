#include <QApplication>

#include "app/app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (!basMain::Main(ServiceAddress{QStringLiteral(TAVLO_SERVICE_URL),
                                      QStringLiteral(TAVLO_ORGANISATION_CODE)}))
        return 0;
    return application.exec();
}

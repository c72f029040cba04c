#pragma once
#include <QString>

// Where the monitored service lives. The real program compiles its address in; tests and the
// demo point it at the sample service on loopback.
struct ServiceAddress {
    QString baseUrl;           // scheme and host, no trailing slash
    QString organisationCode;  // selects the organisation's login page

    QString loginPage() const {
        return baseUrl + QStringLiteral("/login?code=") + organisationCode;
    }
    QString logoutPage() const { return baseUrl + QStringLiteral("/account/logout"); }
};

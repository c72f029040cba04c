#pragma once
#include <QString>
#include <QUrl>

// Where the monitored service lives. The real program compiles its address in; tests and the
// demo point it at the sample service on loopback.
struct ServiceAddress {
    QString baseUrl;           // scheme and host, no trailing slash
    QString organisationCode;  // selects the organisation's login page

    QString loginPage() const {
        return baseUrl + QStringLiteral("/login?code=") + organisationCode;
    }
    QString logoutPage() const { return baseUrl + QStringLiteral("/account/logout"); }

    // Whether a page at that address belongs to the service: the same scheme, host and port as
    // the base address. The one place that decides where the credentials may go and whose text
    // the snapshot may hold.
    bool isOwnPage(const QString& address) const {
        const QUrl page(address);
        const QUrl base(baseUrl);
        return page.isValid() && base.isValid() && !page.host().isEmpty() &&
               page.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
               page.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
               page.port(defaultPort(page.scheme())) == base.port(defaultPort(base.scheme()));
    }

    // Whether a window may be sent to that address a page gave (a link's): a page of the service
    // over http or https, with no user name or password in it. Anything else would be the page's
    // word alone.
    bool isOwnLink(const QString& address) const {
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == u"http" || scheme == u"https") &&
               url.userInfo().isEmpty() && isOwnPage(address);
    }

  private:
    static int defaultPort(const QString& scheme) {
        return scheme.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    }
};

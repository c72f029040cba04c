#pragma once
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "site/ServiceAddress.h"

// How a SampleService starts the service. Declared outside the class so that it is complete
// where the constructor's default argument needs it.
struct SampleServiceOptions {
    QString email = "demo@example.com";
    QString password = "demo";
    QString code = "demo";
    int articles = 3;
    int port = 0;  // 0 = a free port
};

// The sample service for one test or benchmark: starts tavlo-sample-service on free loopback
// ports, drives its control interface, and ends it when it goes out of scope. Tests that use it
// add SampleService.cpp to their SOURCES, link PkgConfig::HTTPLIB and depend on the target
// tavlo-sample-service.
class SampleService {
  public:
    using Options = SampleServiceOptions;

    explicit SampleService(Options options = {});  // starts the binary, waits for its line
    // The same, with more of the service's options (such as --demo-new-article-after).
    SampleService(Options options, const QStringList& extraArguments);
    ~SampleService();  // ends it by pid, waits
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;

    bool isRunning() const;
    int port() const { return port_; }
    int controlPort() const { return controlPort_; }
    QString baseUrl() const;         // "http://127.0.0.1:<port>"
    ServiceAddress address() const;  // baseUrl + code

    // Control calls; each returns true when the service answered 2xx.
    bool addArticle(const QString& title = {});
    bool removeArticle();
    bool editArticle(const QString& title);
    bool setArticles(int count, int bytes = 0);
    // With retryAfter, the error answers carry a Retry-After of that many seconds.
    bool setStatus(int code, int retryAfter = 0);
    // The next `count` logins posted to /session (the session-form login page) are answered with
    // `answer`: an error status ("503"), or "lapsed" (the form's token lapsed: the form again).
    bool setNextSubmits(const QString& answer, int count);
    bool refuseFor(int seconds);
    // Moves the service's clock on, as if that many seconds had passed (the demo article).
    bool advanceClock(int seconds);
    // Holds site answers back ms; with a path (such as "/search") only the answers for it.
    bool setDelay(int ms, const QString& path = {});
    // The login page ("login") or the top page ("top") redirects to that address; empty: none.
    bool setRedirect(const QString& page, const QString& target);
    bool expireSessions();
    bool setLoginPage(const QString& variant);
    // How the top page is served (README: /control/top-page); lets every stalled request go.
    bool setTopPage(const QString& variant);
    bool setCredentials(const QString& email, const QString& password);
    QJsonObject stats();  // empty when the service did not answer
    bool resetStats();

    static QString binaryPath();  // $TAVLO_TEST_BINARY_DIR/sample-service/tavlo-sample-service

  private:
    bool post(const QString& pathAndQuery, const std::string& body = {});

    Options options_;
    QProcess process_;
    int port_ = 0;
    int controlPort_ = 0;
};

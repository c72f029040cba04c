#include "SampleService.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QtDebug>

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kEndTimeoutMs = 5000;

std::string Encoded(const QString& value) {
    return QUrl::toPercentEncoding(value).toStdString();
}

httplib::Client ControlClient(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    // Long enough for a refusal, which waits for the site's answers in progress.
    client.set_read_timeout(10, 0);
    client.set_write_timeout(2, 0);
    return client;
}

bool Succeeded(const httplib::Result& result) {
    return result && result->status >= 200 && result->status < 300;
}

}  // namespace

SampleService::SampleService(Options options) : SampleService(std::move(options), {}) {}

SampleService::SampleService(Options options, const QStringList& extraArguments)
    : options_(std::move(options)) {
    const QString program = binaryPath();
    if (program.isEmpty()) {
        qWarning("SampleService: TAVLO_TEST_BINARY_DIR is not set");
        return;
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should the test die without its destructor, the service goes with it.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(
        program, QStringList{"--port", QString::number(options_.port), "--control-port", "0",
                             "--code", options_.code, "--email", options_.email, "--password",
                             options_.password, "--articles", QString::number(options_.articles)} +
                     extraArguments);
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        qWarning() << "SampleService: cannot start" << program << process_.errorString();
        return;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process_.canReadLine() && process_.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    static const QRegularExpression pattern(
        QStringLiteral("^listening site=127\\.0\\.0\\.1:(\\d+) control=127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = pattern.match(line);
    if (!match.hasMatch()) {
        qWarning() << "SampleService: no listening line from the service, got" << line;
        return;
    }
    port_ = match.captured(1).toInt();
    controlPort_ = match.captured(2).toInt();
}

SampleService::~SampleService() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();  // SIGTERM to its pid; the service ends cleanly on it
    if (!process_.waitForFinished(kEndTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(kEndTimeoutMs);
    }
}

bool SampleService::isRunning() const {
    return port_ != 0 && process_.state() == QProcess::Running;
}

QString SampleService::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

ServiceAddress SampleService::address() const {
    return {baseUrl(), options_.code};
}

bool SampleService::post(const QString& pathAndQuery, const std::string& body) {
    if (!isRunning()) {
        return false;
    }
    auto client = ControlClient(controlPort_);
    return Succeeded(
        client.Post(pathAndQuery.toStdString(), body, "application/x-www-form-urlencoded"));
}

bool SampleService::addArticle(const QString& title) {
    if (title.isEmpty()) {
        return post("/control/articles/add");
    }
    return post(QString::fromStdString("/control/articles/add?title=" + Encoded(title)));
}

bool SampleService::removeArticle() {
    return post("/control/articles/remove");
}

bool SampleService::editArticle(const QString& title) {
    return post(QString::fromStdString("/control/articles/edit?title=" + Encoded(title)));
}

bool SampleService::setArticles(int count, int bytes) {
    QString path = QStringLiteral("/control/articles/set?count=%1").arg(count);
    if (bytes > 0) {
        path += QStringLiteral("&bytes=%1").arg(bytes);
    }
    return post(path);
}

bool SampleService::setStatus(int code, int retryAfter) {
    return post(QStringLiteral("/control/status?code=%1&retry-after=%2").arg(code).arg(retryAfter));
}

bool SampleService::setNextSubmits(const QString& answer, int count) {
    return post(QString::fromStdString("/control/next-submits?answer=" + Encoded(answer) +
                                       "&count=" + std::to_string(count)));
}

bool SampleService::refuseFor(int seconds) {
    return post(QStringLiteral("/control/refuse?seconds=%1").arg(seconds));
}

bool SampleService::advanceClock(int seconds) {
    return post(QStringLiteral("/control/clock?advance=%1").arg(seconds));
}

bool SampleService::setDelay(int ms, const QString& path) {
    if (!path.isEmpty()) {
        return post(QStringLiteral("/control/delay?ms=%1&path=%2")
                        .arg(ms)
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(path))));
    }
    return post(QStringLiteral("/control/delay?ms=%1").arg(ms));
}

bool SampleService::setRedirect(const QString& page, const QString& target) {
    return post(QString::fromStdString("/control/redirect?page=" + Encoded(page) +
                                       "&to=" + Encoded(target)));
}

bool SampleService::expireSessions() {
    return post("/control/expire-sessions");
}

bool SampleService::setLoginPage(const QString& variant) {
    return post(QString::fromStdString("/control/login-page?variant=" + Encoded(variant)));
}

bool SampleService::setTopPage(const QString& variant) {
    return post(QString::fromStdString("/control/top-page?variant=" + Encoded(variant)));
}

bool SampleService::setCredentials(const QString& email, const QString& password) {
    return post("/control/credentials",
                "email=" + Encoded(email) + "&password=" + Encoded(password));
}

QJsonObject SampleService::stats() {
    if (!isRunning()) {
        return {};
    }
    auto client = ControlClient(controlPort_);
    const auto result = client.Get("/control/stats");
    if (!Succeeded(result)) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
}

bool SampleService::resetStats() {
    return post("/control/reset-stats");
}

QString SampleService::binaryPath() {
    const QString dir = qEnvironmentVariable("TAVLO_TEST_BINARY_DIR");
    if (dir.isEmpty()) {
        return {};
    }
    return dir + QStringLiteral("/sample-service/tavlo-sample-service");
}

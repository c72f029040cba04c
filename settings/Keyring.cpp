#include "settings/Keyring.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

namespace Keyring {

namespace {

// The one wait of its kind in the program: a local event loop, bounded by the limit. It runs at
// the start, before the first window, the tray or another start's --quit is there to be heard,
// so the only events it can deliver are the keyring's answer and its own timer. A job that has
// not answered in time is left to end by itself (QtKeychain deletes it then); deleting it while
// the keyring still holds a call of it would have that call's answer land in freed memory.
Reply finish(QKeychain::Job* job, std::chrono::milliseconds limit) {
    Reply reply;
    reply.problem = QStringLiteral("no answer within %1 s").arg(double(limit.count()) / 1000);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        switch (done->error()) {
            case QKeychain::NoError:
                reply.answer = Answer::Done;
                reply.problem.clear();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                    reply.data = read->binaryData();
                break;
            case QKeychain::EntryNotFound:
                reply.answer = Answer::NotFound;
                reply.problem.clear();
                break;
            default:
                reply.answer = Answer::Failed;
                reply.problem = done->errorString();
                if (reply.problem.isEmpty())
                    reply.problem = QStringLiteral("error %1").arg(int(done->error()));
                break;
        }
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return reply;
}

template <class Job>
Job* makeJob() {
    auto* job = new Job(QLatin1String(kService));
    job->setKey(QLatin1String(kItem));
    // The key is never written where the keyring is missing: the program has its own file for
    // that, closed to everyone else, while QtKeychain's fallback would be a plain settings file.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    return job;
}

}  // namespace

QString absence(std::chrono::milliseconds limit) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no session bus (%1)").arg(bus.lastError().message());
    // The names QtKeychain speaks to on Linux.
    for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd5"}) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QString::fromLatin1(name);
        const QDBusMessage reply = bus.call(ask, QDBus::Block, int(limit.count()));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("the session bus does not answer (%1)").arg(reply.errorMessage());
        if (reply.arguments().value(0).toBool())
            return QString();
    }
    return QStringLiteral("none runs on the session bus");
}

Reply read(std::chrono::milliseconds limit) {
    return finish(makeJob<QKeychain::ReadPasswordJob>(), limit);
}

Reply write(const QByteArray& data, std::chrono::milliseconds limit) {
    auto* job = makeJob<QKeychain::WritePasswordJob>();
    job->setBinaryData(data);
    return finish(job, limit);
}

Reply remove(std::chrono::milliseconds limit) {
    return finish(makeJob<QKeychain::DeletePasswordJob>(), limit);
}

}  // namespace Keyring

/*
 * Starts a Chromium as a child process and speaks the DevTools protocol with it over two pipes,
 * blocking for each answer. The constructor spawns the browser, attaches to its page and keeps the
 * session id that later page calls carry. Requests go out through post, which numbers them;
 * messages come in through readOne, which hands back the awaited answer or notes the load event in
 * m_loaded. That flag has to be cleared before the request that starts a load.
 */
#include "BareFloor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "chromium/ChromiumBrowser.h"
#include "chromium/ChromiumProcess.h"
#include "chromium/DevToolsTransport.h"

extern char** environ;

QString hiddenBrowserProgram() {
    const ChromiumInstallation installation = ChromiumBrowserFactory().installation();
    return installation.headlessShell.isEmpty() ? installation.browser : installation.headlessShell;
}

BareFloor::BareFloor(const QString& program, const QStringList& extraFlags) {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable buffer.
    QByteArray folder = QDir(QDir::tempPath()).filePath("tavlo-browser-XXXXXX").toLocal8Bit();
    if (!mkdtemp(folder.data())) {
        throw std::runtime_error("no profile folder");
    }
    m_profile = QString::fromLocal8Bit(folder);
    QStringList arguments = chromiumArguments(m_profile, true, program.contains("headless-shell"));
    arguments.removeLast();  // about:blank goes last, after the extra flags
    for (const QString& flag : extraFlags) {
        // A second --disable-features would replace the first: features join its list.
        const QString features = QStringLiteral("--disable-features=");
        // The list is searched for an exact match, so the pattern has to cover the whole argument.
        // With "--disable-features=A,B" in the list, the flag "--disable-features=C" makes it
        // "--disable-features=A,B,C".
        const qsizetype shipped = arguments.indexOf(QRegularExpression("^" + features + ".*"));
        if (flag.startsWith(features) && shipped >= 0) {
            arguments[shipped] += "," + flag.mid(features.size());
        } else {
            arguments << flag;
        }
    }
    arguments << "about:blank";

    QElapsedTimer timer;
    timer.start();
    int command[2];
    int answer[2];
    // Close-on-exec keeps these four descriptors out of the child; the copies that dup2 makes at 3
    // and 4 lose the mark and stay open there.
    if (pipe2(command, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    // As the program starts it: the browser itself, not a launcher script waiting beside it.
    std::vector<std::string> args{ChromiumProcess::programBehindLauncher(program).toStdString()};
    for (const QString& argument : arguments) {
        args.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    // By reference: argv points into the strings of args, which must neither change nor move until
    // the spawn.
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, command[0], 3);
    posix_spawn_file_actions_adddup2(&actions, answer[1], 4);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group numbered like its pid, which lets the
    // destructor signal the whole group through -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
        throw std::runtime_error("Chromium could not be started");
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(command[0]);
    ::close(answer[1]);
    m_pipe = std::make_unique<PipeTransport>(command[1], answer[0]);
    // The first answer shows that the browser is up, so the start time is taken right after it. An
    // empty session id addresses the browser, not a page.
    const QJsonArray targets = call("Target.getTargets", {}, {}).value("targetInfos").toArray();
    m_startMs = timer.nsecsElapsed() / 1e6;
    QString target;
    for (const auto& each : targets) {
        if (each.toObject().value("type").toString() == "page") {
            target = each.toObject().value("targetId").toString();
        }
    }
    // With flatten, the page's messages share the pipe and are told apart by a sessionId field,
    // which post writes and readOne compares.
    m_sessionId = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {})
                      .value("sessionId")
                      .toString();
    // Without this the page sends no load events, and waitForLoad would not end.
    call("Page.enable", {}, m_sessionId);
}

int BareFloor::post(const QString& method, const QJsonObject& params, const QString& sessionId) {
    const int id = m_nextId++;
    QJsonObject message{{"id", id}, {"method", method}};
    if (!params.isEmpty()) {
        message.insert("params", params);
    }
    if (!sessionId.isEmpty()) {
        message.insert("sessionId", sessionId);
    }
    m_pipe->send(QJsonDocument(message).toJson(QJsonDocument::Compact),
                 DevToolsTransport::Clock::now() + std::chrono::seconds(30));
    return id;
}

// True only for the awaited answer. False also follows an event or another request's answer, which
// is then dropped, so callers loop.
bool BareFloor::readOne(int milliseconds, int id, QJsonObject* answer) {
    const std::optional<QByteArray> text =
        m_pipe->receive(DevToolsTransport::Clock::now() + std::chrono::milliseconds(milliseconds));
    if (!text) {
        return false;
    }
    const QJsonObject message = QJsonDocument::fromJson(*text).object();
    // Events carry no id and read as 0, which matches no request because ids start at 1.
    if (answer && message.value("id").toInt() == id) {
        if (message.contains("error")) {
            throw std::runtime_error("the bare loop's call failed");
        }
        *answer = message.value("result").toObject();
        return true;
    }
    if (message.value("sessionId").toString() == m_sessionId &&
        message.value("method").toString() == "Page.loadEventFired") {
        m_loaded = true;
    }
    return false;
}

// Reads in slices of up to a second, so the 30 s deadline is looked at even when the browser is
// silent. Load events that arrive meanwhile are still noted.
QJsonObject BareFloor::wait(int id) {
    const auto deadline = DevToolsTransport::Clock::now() + std::chrono::seconds(30);
    QJsonObject answer;
    while (!readOne(1000, id, &answer)) {
        if (DevToolsTransport::Clock::now() >= deadline) {
            throw std::runtime_error("the bare loop's call was not answered");
        }
    }
    return answer;
}

QJsonObject BareFloor::call(const QString& method, const QJsonObject& params,
                            const QString& sessionId) {
    return wait(post(method, params, sessionId));
}

// Gives the browser up to 100 x 50 ms = 5 s to close by itself, then kills what is left of its
// group. The profile goes last, once the browser no longer writes to it. A failed send is
// swallowed, since an exception must not leave a destructor.
BareFloor::~BareFloor() {
    try {
        post("Browser.close", {}, {});
    } catch (...) {
    }
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
        usleep(50000);
    }
    ::kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pipe.reset();
    QDir(m_profile).removeRecursively();
}

// The load event may come before or after the answer; if wait has already noted it, the loop does
// not run.
void BareFloor::waitForLoad(int id) {
    wait(id);
    while (!m_loaded) {
        readOne(1, 0, nullptr);
    }
}

void BareFloor::navigate(const QString& url) {
    m_loaded = false;
    waitForLoad(post("Page.navigate", {{"url", url}}, m_sessionId));
}

QString BareFloor::reloadAndReadText() {
    m_loaded = false;
    waitForLoad(post("Page.reload", {}, m_sessionId));
    return call("Runtime.evaluate",
                {{"expression", "document.body.innerText"}, {"returnByValue", true}}, m_sessionId)
        .value("result")
        .toObject()
        .value("value")
        .toString();
}

void BareFloor::login(const QString& loginPage, const QString& mailAddress,
                      const QString& password) {
    navigate(loginPage);
    // Without returnByValue the answer holds a handle to the document, which the next call uses as
    // its "this".
    const QString document = call("Runtime.evaluate", {{"expression", "document"}}, m_sessionId)
                                 .value("result")
                                 .toObject()
                                 .value("objectId")
                                 .toString();
    // Cleared before the call, because the load that the submit starts may be noted while its
    // answer is still awaited.
    m_loaded = false;
    // Address and password travel as arguments, so quotes in them cannot break the script. Taking
    // submit from the prototype works even if a form field named "submit" hides the form's own
    // method.
    call("Runtime.callFunctionOn",
         {{"objectId", document},
          {"functionDeclaration",
           "function (mail, password) { this.getElementById('user_email').value = mail;"
           " this.getElementById('user_password').value = password;"
           " HTMLFormElement.prototype.submit.call(this.forms[1]); }"},
          {"arguments",
           QJsonArray{QJsonObject{{"value", mailAddress}}, QJsonObject{{"value", password}}}}},
         m_sessionId);
    while (!m_loaded) {
        readOne(1, 0, nullptr);
    }
}

#include "chromium/ChromiumProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A shell script's one command, `[exec] /absolute/path "$@"`, and nothing around it but the
// interpreter line, comments and blank lines: the path, or empty when the script is anything else
// (it sets variables, adds flags, cleans up afterwards, or words it otherwise).
QString onlyCommandOf(const QByteArray& script) {
    const QList<QByteArray> lines = script.split('\n');
    static const QList<QByteArray> shells{"#!/bin/sh",     "#!/bin/bash",     "#!/bin/dash",
                                          "#!/usr/bin/sh", "#!/usr/bin/bash", "#!/usr/bin/dash"};
    const QList<QByteArray> interpreter = lines.value(0).simplified().split(' ');
    // Only the shell's -e may follow: it changes nothing for a script of one command.
    if (!shells.contains(interpreter.value(0)) || interpreter.size() > 2 ||
        (interpreter.size() == 2 && interpreter.value(1) != "-e")) {
        return {};
    }
    QByteArray command;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).simplified();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (!command.isEmpty()) {
            return {};
        }
        command = line;
    }
    QList<QByteArray> words = command.split(' ');
    if (words.value(0) == "exec") {
        words.removeFirst();
    }
    if (words.size() != 2 || words.at(1) != "\"$@\"" || !words.at(0).startsWith('/')) {
        return {};
    }
    for (const char c : words.at(0)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                           c == '+';
        if (!plain) {
            return {};  // a variable, a quote, a glob: the shell would make something else of it
        }
    }
    return QString::fromLocal8Bit(words.at(0));
}

}  // namespace

QString ChromiumProcess::programBehindLauncher(const QString& program) {
    QFile file(program);
    // A launcher script is a few lines; a browser executable is a hundred megabytes.
    constexpr qint64 kLongestLauncher = 4096;
    if (file.size() > kLongestLauncher || !file.open(QIODevice::ReadOnly)) {
        return program;
    }
    const QString behind = onlyCommandOf(file.read(kLongestLauncher));
    const QFileInfo target(behind);
    if (behind.isEmpty() || !target.isFile() || !target.isExecutable()) {
        return program;
    }
    return behind;
}

namespace {

// How long the keeper may take to say that Chromium runs, from its start.
constexpr int kReportMilliseconds = 10000;

// The keeper's command line: it runs the browser itself, not a launcher script beside it.
std::vector<std::string> keeperCommand(const ChromiumProcess::Options& options) {
    std::vector<std::string> args{options.keeperPath.toStdString(), "--profile",
                                  options.profileFolder.toStdString()};
    if (options.keepAfterRelease) {
        args.push_back("--keep");
    }
    args.push_back("--");
    args.push_back(ChromiumProcess::programBehindLauncher(options.program).toStdString());
    for (const QString& argument : options.arguments) {
        args.push_back(argument.toStdString());
    }
    return args;
}

// The protocol pipe's two directions and the keeper's control socket, each pair [ours, its] or
// [its, ours] as pipe(2) makes them.
struct Channels {
    int command[2] = {-1, -1};
    int answer[2] = {-1, -1};
    int control[2] = {-1, -1};

    void make() {
        if (pipe2(command, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
            for (int* fd :
                 {&command[0], &command[1], &answer[0], &answer[1], &control[0], &control[1]}) {
                closeFd(*fd);
            }
            throw std::runtime_error("no pipe for the browser could be made");
        }
    }
};

// Runs the keeper detached twice over (nobody's child here and no terminal's) with the sources
// at descriptors 3, 4, ...; returns once the first child, which only forks the keeper, has gone.
// False when it could not fork.
bool startDetached(std::vector<std::string>& args, const int* sources, int placed) {
    // Everything the children need is made before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const char* keeper = argv[0];
    const pid_t first = fork();
    if (first == 0) {
        setsid();
        const pid_t second = fork();
        if (second != 0) {
            _exit(second < 0 ? 1 : 0);
        }
        int moved[5];
        for (int i = 0; i < placed; ++i) {
            moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 20);
        }
        for (int i = 0; i < placed; ++i) {
            dup2(moved[i], 3 + i);
        }
        execve(keeper, argv.data(), environ);
        _exit(127);
    }
    if (first < 0) {
        return false;
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

// Read by whoever waits for it: the flow that starts the browser, on the event loop, or the
// worker that ends it. Each reads only what has come, under the lock, and waits outside it.
struct ChromiumProcess::Report {
    using Clock = std::chrono::steady_clock;

    explicit Report(int controlFd)
        : fd(fcntl(controlFd, F_DUPFD_CLOEXEC, 0)),
          deadline(Clock::now() + std::chrono::milliseconds(kReportMilliseconds)) {}
    ~Report() { closeFd(fd); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // A descriptor of the control socket of its own, open as long as anyone may wait on it.
    int fd;
    const Clock::time_point deadline;

    // Takes what has come of the line without waiting; true once it is decided, the failure
    // included (the socket closed first, or the time is up).
    bool take() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_decided) {
            char c;
            const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (Clock::now() >= deadline) {
                    decide(-1, "the browser keeper did not report back");
                }
                break;
            }
            if (got <= 0) {
                decide(-1, "the browser keeper could not be started");
            } else if (c != '\n') {
                m_line.push_back(c);
            } else if (m_line.rfind("pid ", 0) == 0) {
                decide(pid_t(std::atol(m_line.c_str() + 4)), {});
            } else {
                decide(-1, m_line.rfind("error ", 0) == 0 ? m_line.substr(6) : m_line);
            }
        }
        return m_decided;
    }
    int millisecondsLeft() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::clamp<long long>(left, 0, kReportMilliseconds));
    }
    pid_t pid() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_pid;
    }
    // Why Chromium could not start; empty once it runs. Only once take() has said it is decided.
    std::string failure() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

  private:
    void decide(pid_t pid, std::string failure) {
        m_decided = true;
        m_pid = pid > 0 ? pid : -1;
        m_failure = m_pid > 0 ? std::string() : std::move(failure);
        if (m_pid < 0 && m_failure.empty()) {
            m_failure = "the browser keeper could not be started";
        }
    }

    mutable std::mutex m_mutex;
    std::string m_line;
    bool m_decided = false;
    pid_t m_pid = -1;
    std::string m_failure;
};

ChromiumProcess::ChromiumProcess(const Options& options) {
    std::vector<std::string> args = keeperCommand(options);
    Channels channels;
    channels.make();
    // The keeper finds them at 3 (Chromium's command end), 4 (Chromium's answer end), 5 (the
    // control socket) and, for a kept browser, 6 and 7 (copies of the program's ends).
    const int sources[5] = {channels.command[0], channels.answer[1], channels.control[1],
                            channels.command[1], channels.answer[0]};
    const bool started = startDetached(args, sources, options.keepAfterRelease ? 5 : 3);
    closeFd(channels.command[0]);
    closeFd(channels.answer[1]);
    closeFd(channels.control[1]);
    m_commandFd = channels.command[1];
    m_answerFd = channels.answer[0];
    m_controlFd = channels.control[0];
    if (started) {
        m_report = std::make_shared<Report>(m_controlFd);
    }
    if (!started || m_report->fd < 0) {
        m_ended = true;
        closeFd(m_commandFd);
        closeFd(m_answerFd);
        closeFd(m_controlFd);
        throw std::runtime_error("the browser keeper could not be started");
    }
}

ChromiumProcess::~ChromiumProcess() {
    if (m_controlFd >= 0 && !m_ended) {
        // Nobody let it go or quit it: a hidden browser never outlives its owner.
        m_report->take();
        kill();
        waitForEnd(3000);
    }
    closeFd(m_commandFd);
    closeFd(m_answerFd);
    closeFd(m_controlFd);
}

Task<void> ChromiumProcess::whenRunning() {
    return awaitReport(m_report);
}

Task<void> ChromiumProcess::awaitReport(std::shared_ptr<Report> report) {
    while (!report->take()) {
        co_await Readable(report->fd, report->millisecondsLeft());
    }
    const std::string failure = report->failure();
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

pid_t ChromiumProcess::pid() const {
    return m_report->pid();
}

int ChromiumProcess::takeCommandFd() {
    const int fd = m_commandFd;
    m_commandFd = -1;
    return fd;
}

int ChromiumProcess::takeAnswerFd() {
    const int fd = m_answerFd;
    m_answerFd = -1;
    return fd;
}

bool ChromiumProcess::waitForEnd(int milliseconds) {
    if (m_ended) {
        return true;
    }
    if (m_controlFd < 0) {
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const auto millisecondsLeft = [deadline] {
        return int(std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count(),
                                       0));
    };
    // The report first, which names the process that kill() ends.
    while (!m_report->take()) {
        const int left = std::min(millisecondsLeft(), m_report->millisecondsLeft());
        if (millisecondsLeft() == 0) {
            return false;
        }
        pollfd pfd{m_report->fd, POLLIN, 0};
        ::poll(&pfd, 1, left);
    }
    for (;;) {
        pollfd pfd{m_controlFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, millisecondsLeft());
        if (ready == 0) {
            return false;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        char chunk[256];
        const ssize_t got = ::read(m_controlFd, chunk, sizeof chunk);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            m_ended = true;
            return true;
        }
    }
}

void ChromiumProcess::kill() noexcept {
    const pid_t pid = m_report ? m_report->pid() : -1;
    if (pid > 0 && !m_ended) {
        ::kill(-pid, SIGKILL);
    }
}

void ChromiumProcess::release() noexcept {
    closeFd(m_commandFd);
    closeFd(m_answerFd);
    closeFd(m_controlFd);
}

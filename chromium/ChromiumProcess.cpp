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

#include <chrono>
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

// The keeper's first line: "pid N" once Chromium runs, "error TEXT" when it could not start.
std::string readKeeperLine(int fd, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            throw std::runtime_error("the browser keeper did not report back");
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) {
            continue;
        }
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw std::runtime_error("the browser keeper could not be started");
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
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

ChromiumProcess::ChromiumProcess(const Options& options) {
    // Everything the children need is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> args{options.keeperPath.toStdString(), "--profile",
                                  options.profileFolder.toStdString()};
    if (options.keepAfterRelease) {
        args.push_back("--keep");
    }
    args.push_back("--");
    args.push_back(programBehindLauncher(options.program).toStdString());
    for (const QString& argument : options.arguments) {
        args.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int command[2] = {-1, -1};
    int answer[2] = {-1, -1};
    int control[2] = {-1, -1};
    if (pipe2(command, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        for (int* fd :
             {&command[0], &command[1], &answer[0], &answer[1], &control[0], &control[1]}) {
            closeFd(*fd);
        }
        throw std::runtime_error("no pipe for the browser could be made");
    }
    // The keeper finds them at 3 (Chromium's command end), 4 (Chromium's answer end), 5 (the
    // control socket) and, for a kept browser, 6 and 7 (copies of the program's ends).
    const int sources[5] = {command[0], answer[1], control[1], command[1], answer[0]};
    const int placed = options.keepAfterRelease ? 5 : 3;
    const char* keeper = argv[0];

    const pid_t first = fork();
    if (first == 0) {
        // Detached twice over: the keeper is nobody's child here and no terminal's.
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
    closeFd(command[0]);
    closeFd(answer[1]);
    closeFd(control[1]);
    m_commandFd = command[1];
    m_answerFd = answer[0];
    m_controlFd = control[0];
    if (first < 0) {
        closeFd(m_commandFd);
        closeFd(m_answerFd);
        closeFd(m_controlFd);
        throw std::runtime_error("the browser keeper could not be started");
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    try {
        const std::string line = readKeeperLine(m_controlFd, 10000);
        if (line.rfind("pid ", 0) != 0) {
            throw std::runtime_error(line.rfind("error ", 0) == 0 ? line.substr(6) : line);
        }
        m_pid = pid_t(std::stol(line.substr(4)));
    } catch (...) {
        m_ended = true;
        closeFd(m_commandFd);
        closeFd(m_answerFd);
        closeFd(m_controlFd);
        throw;
    }
}

ChromiumProcess::~ChromiumProcess() {
    if (m_controlFd >= 0 && !m_ended) {
        // Nobody let it go or quit it: a hidden browser never outlives its owner.
        kill();
        waitForEnd(3000);
    }
    closeFd(m_commandFd);
    closeFd(m_answerFd);
    closeFd(m_controlFd);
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
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{m_controlFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(std::max<long long>(left, 0)));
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
    if (m_pid > 0 && !m_ended) {
        ::kill(-m_pid, SIGKILL);
    }
}

void ChromiumProcess::release() noexcept {
    closeFd(m_commandFd);
    closeFd(m_answerFd);
    closeFd(m_controlFd);
}

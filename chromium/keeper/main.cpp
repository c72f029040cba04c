// tavlo-browser-keeper: starts one Chromium with its protocol pipe, stays with it until it has
// gone, then reaps what it left and removes its profile folder.
//
//   tavlo-browser-keeper --profile DIR [--keep] -- PROGRAM ARGS...
//
// Descriptors on entry: 3 and 4 are Chromium's ends of the pipe, 5 a socket to the program
// (the first line written there is "pid N" or "error TEXT"; it closes when the keeper is done).
// With --keep, 6 and 7 are copies of the program's ends of the pipe: once the program closes
// its socket, the keeper holds the command end open and drains the answers, so Chromium lives
// on. Without --keep, Chromium is given a few seconds to follow its closed pipe, then killed.
//
// Plain POSIX on purpose: it starts for every browser and must start fast.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kChromiumCommandFd = 3;
constexpr int kChromiumAnswerFd = 4;
constexpr int kControlFd = 5;
constexpr int kProgramCommandFd = 6;
constexpr int kProgramAnswerFd = 7;
constexpr int kGraceMilliseconds = 5000;

using Clock = std::chrono::steady_clock;

void removeProfile(const std::string& folder) {
    // Only ever a folder this program made: the name is its own.
    const std::filesystem::path path(folder);
    if (path.filename().string().rfind("tavlo-browser-", 0) != 0) {
        return;
    }
    // The program may be clearing the same folder at this moment (for a keeper that could not);
    // a remove_all that meets entries going under it can stop early, so go again while any is left.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error || !std::filesystem::exists(path, error)) {
            return;
        }
    }
}

// Children of this process: Chromium's leftovers come here once their parent has gone, since
// the keeper is their subreaper.
std::vector<pid_t> ownChildren() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) {
        return children;
    }
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string statPath = std::string("/proc/") + entry->d_name + "/stat";
        FILE* file = fopen(statPath.c_str(), "r");
        if (!file) {
            continue;
        }
        char line[1024] = {};
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        const char* close = read ? strrchr(line, ')') : nullptr;
        int parent = 0;
        char state = 0;
        if (close && sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == self) {
            children.push_back(pid);
        }
    }
    closedir(proc);
    return children;
}

void reapEverything(pid_t group) {
    kill(-group, SIGKILL);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> children = ownChildren();
        if (children.empty()) {
            return;
        }
        for (pid_t child : children) {
            kill(child, SIGKILL);
        }
        usleep(20000);
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

struct Arguments {
    std::string profile;
    bool keep = false;
    int first = -1;  // argv's index of the program to run
};

// False when the command line lacks the profile or the program.
bool readArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--profile" && i + 1 < argc) {
            arguments.profile = argv[++i];
        } else if (arg == "--keep") {
            arguments.keep = true;
        } else if (arg == "--") {
            arguments.first = i + 1;
            break;
        }
    }
    return arguments.first >= 0 && arguments.first < argc && !arguments.profile.empty();
}

// The keeper reaps what Chromium leaves, hears no SIGPIPE, and holds no descriptor but its own.
void becomeKeeper(bool keep) {
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    syscall(SYS_close_range, keep ? 8u : 6u, ~0u, 0u);
    for (int fd : {kControlFd, kProgramCommandFd, kProgramAnswerFd}) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// Starts Chromium in a process group of its own with the pipe's ends, and says on the control
// socket which process it is, or why it could not start (then -1).
pid_t startChromium(char** argv, int first, const std::string& profile) {
    // Learns whether exec worked: the pipe closes unread on success, carries errno on failure.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        dprintf(kControlFd, "error no pipe\n");
        return -1;
    }
    const pid_t chromium = fork();
    if (chromium == 0) {
        setpgid(0, 0);
        // Chromium's own log lines are no business of the program's terminal.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        // Chromium's own temporary folders (its singleton socket among them) go inside the
        // profile folder, so they go with it even when Chromium is killed; so does what it
        // would keep in the user's Chromium configuration folder (its crash report settings).
        setenv("TMPDIR", profile.c_str(), 1);
        setenv("CHROME_CONFIG_HOME", (profile + "/config").c_str(), 1);
        execvp(argv[first], argv + first);
        const int error = errno;
        (void)!write(status[1], &error, sizeof error);
        _exit(127);
    }
    if (chromium > 0) {
        setpgid(chromium, chromium);
    }
    close(status[1]);
    close(kChromiumCommandFd);
    close(kChromiumAnswerFd);
    int execError = 0;
    const bool failed =
        chromium < 0 || read(status[0], &execError, sizeof execError) == sizeof execError;
    close(status[0]);
    if (failed) {
        dprintf(kControlFd, "error cannot run %s: %s\n", argv[first],
                strerror(chromium < 0 ? errno : execError));
        if (chromium > 0) {
            waitpid(chromium, nullptr, 0);
        }
        return -1;
    }
    dprintf(kControlFd, "pid %d\n", int(chromium));
    return chromium;
}

volatile sig_atomic_t endAsked = 0;

// The keeper is in a session of its own, so a signal to end comes only from a kill aimed at it
// (a shutdown, the user's kill): it is heard while the keeper sleeps, and then passed on to
// Chromium, so that the keeper still reaps it and removes the profile, which holds the session's
// cookies. Left to its default, the keeper would die at once, the folder left behind. Blocked
// outside the wait, so one that comes while the keeper is awake is not lost; Chromium was started
// before, with the signals as they were.
sigset_t hearEndRequests() {
    constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
    sigset_t ending;
    sigemptyset(&ending);
    for (int number : kEndSignals) {
        sigaddset(&ending, number);
    }
    sigset_t whileAsleep;
    sigprocmask(SIG_BLOCK, &ending, &whileAsleep);
    struct sigaction on {};
    on.sa_handler = [](int) { endAsked = 1; };
    sigemptyset(&on.sa_mask);
    for (int number : kEndSignals) {
        sigaction(number, &on, nullptr);
        sigdelset(&whileAsleep, number);
    }
    return whileAsleep;
}

// Stays with Chromium until it has gone. Once the program has gone, a kept Chromium's answers
// are drained; any other is given its grace to follow its closed pipe, then killed. Told to end,
// the keeper asks Chromium to end, and kills it after the same grace.
void stayWith(pid_t chromium, bool keep) {
    const sigset_t whileAsleep = hearEndRequests();
    const int pidfd = int(syscall(SYS_pidfd_open, chromium, 0));
    bool programThere = true;
    bool draining = false;
    bool ending = false;
    Clock::time_point killAt = Clock::time_point::max();
    for (;;) {
        pollfd fds[3];
        int count = 0;
        fds[count++] = {pidfd, POLLIN, 0};
        const int controlIndex = programThere ? count : -1;
        if (programThere) {
            fds[count++] = {kControlFd, POLLIN, 0};
        }
        const int drainIndex = draining ? count : -1;
        if (draining) {
            fds[count++] = {kProgramAnswerFd, POLLIN, 0};
        }
        // Asleep until something happens: Chromium's end (its pidfd), the program's, an answer
        // to drain, or the grace before a kill running out.
        int timeout = -1;
        if (killAt != Clock::time_point::max()) {
            timeout = millisecondsUntil(killAt);
        }
        if (pidfd < 0) {
            timeout = 200;  // no pidfd: look now and then instead
        }
        timespec wait{};
        if (timeout >= 0) {
            wait.tv_sec = timeout / 1000;
            wait.tv_nsec = long(timeout % 1000) * 1000000L;
        }
        const int ready = ppoll(fds, nfds_t(count), timeout >= 0 ? &wait : nullptr, &whileAsleep);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (endAsked && !ending) {
            ending = true;
            kill(-chromium, SIGTERM);
            const Clock::time_point grace =
                Clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
            killAt = std::min(killAt, grace);
        }
        int exited = 0;
        if (waitpid(chromium, &exited, WNOHANG) == chromium) {
            break;
        }
        if (Clock::now() >= killAt) {
            kill(-chromium, SIGKILL);
            killAt = Clock::time_point::max();
        }
        if (controlIndex >= 0 && fds[controlIndex].revents) {
            char chunk[256];
            const ssize_t got = read(kControlFd, chunk, sizeof chunk);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                programThere = false;
                if (keep) {
                    draining = true;
                } else {
                    killAt = Clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
                }
            }
        }
        if (drainIndex >= 0 && fds[drainIndex].revents) {
            char chunk[65536];
            const ssize_t got = read(kProgramAnswerFd, chunk, sizeof chunk);
            if (got == 0) {
                draining = false;  // Chromium closed its end; its exit follows
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!readArguments(argc, argv, arguments)) {
        dprintf(kControlFd,
                "error usage: tavlo-browser-keeper --profile DIR [--keep] -- PROGRAM\n");
        return 2;
    }
    becomeKeeper(arguments.keep);
    const pid_t chromium = startChromium(argv, arguments.first, arguments.profile);
    if (chromium < 0) {
        removeProfile(arguments.profile);
        return 1;
    }
    stayWith(chromium, arguments.keep);
    reapEverything(chromium);
    close(kProgramCommandFd);
    close(kProgramAnswerFd);
    removeProfile(arguments.profile);
    return 0;
}

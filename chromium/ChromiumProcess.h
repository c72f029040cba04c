#pragma once
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>

#include "async/Async.h"

// One Chromium process started with its protocol pipe, under a keeper process.
//
// The keeper is started detached (it outlives the program when it must), starts Chromium as
// its own child with the pipe on fds 3 and 4, reaps it and its leftovers, and removes the
// profile folder once Chromium has gone, whether the program quit it, let it go or died. The
// program talks to Chromium straight over the pipe; the keeper never sits in between.
//
// A kept browser (a visible window) must outlive the program: Chromium quits as soon as its
// command pipe closes, so the keeper holds a copy of the program's pipe ends and, once the
// program lets go, keeps the command end open and drains the answers. A hidden browser's keeper
// holds no copy: when the program ends, so does the pipe, and with it Chromium.
class ChromiumProcess {
  public:
    // The executable that a launcher script runs, when the script does nothing but run it with
    // the arguments it was given; else the program itself. Debian's chromium-headless-shell is
    // such a script, without exec, so a shell would wait beside the browser for all its life.
    static QString programBehindLauncher(const QString& program);

    struct Options {
        QString program;        // the Chromium executable to run, or a launcher of it
        QStringList arguments;  // its arguments, the pipe and profile flags included
        QString profileFolder;  // removed by the keeper once Chromium has gone
        QString keeperPath;     // the keeper executable
        bool keepAfterRelease = false;
    };

    // Starts the keeper, which starts Chromium, and returns without waiting for either. Throws
    // std::runtime_error with a readable reason when not even the keeper could be started.
    explicit ChromiumProcess(const Options& options);
    // Ends Chromium unless it is kept; see release().
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // The program's ends of the pipe; the caller takes them over (once).
    int takeCommandFd();
    int takeAnswerFd();
    // Waits on the event loop for the keeper's word that Chromium runs, at most 10 s from the
    // start. Throws std::runtime_error with the reason when it could not start, or when the keeper
    // said nothing in time. The wait holds nothing of this object: it may go (to a worker that
    // ends it, say) while the wait lasts.
    Task<void> whenRunning();
    // The process the keeper started (it leads its own process group); -1 until the keeper has
    // said which it is.
    pid_t pid() const;

    // Waits up to that long for the keeper to finish: Chromium and its helpers reaped, the
    // profile folder removed. True when it has.
    bool waitForEnd(int milliseconds);
    // Kills Chromium's whole process group at once. Never fails.
    void kill() noexcept;
    // Lets a kept browser go on alone: the keeper takes over the pipe.
    void release() noexcept;

    // The keeper's first line: "pid N" once Chromium runs, "error TEXT" when it could not start.
    struct Report;

  private:
    static Task<void> awaitReport(std::shared_ptr<Report> report);

    std::shared_ptr<Report> m_report;
    int m_commandFd = -1;
    int m_answerFd = -1;
    int m_controlFd = -1;  // socket to the keeper; its end closes when the keeper is done
    bool m_ended = false;
};

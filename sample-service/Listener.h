#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

// One HTTP listener on 127.0.0.1 that serves on a thread of its own, and that can be closed for a
// while and opened again on the same port: a closed listener refuses connections, as a server
// that is down does. Each opening is a fresh httplib::Server set up by `configure`.
class Listener {
  public:
    using Configure = std::function<void(httplib::Server&)>;

    explicit Listener(Configure configure);
    ~Listener();  // Stop()
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds to `port` (0 = a free one); connections are queued from here on. False when the port
    // cannot be had.
    bool Bind(int port);
    int Port() const { return port_; }
    // Starts serving what Bind queued.
    void Start();
    // Closes the listener for `duration` (or longer, when a refusal is running already); returns
    // once connections are refused.
    void RefuseFor(std::chrono::milliseconds duration);
    // Closes it for good and waits for the serving thread.
    void Stop();

  private:
    bool BindLocked();
    void Serve();
    void StopServerLocked(std::unique_lock<std::mutex>& lock);

    Configure configure_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<httplib::Server> server_;
    bool serving_ = false;    // server_ is bound, or listening
    bool stopAsked_ = false;  // server_ has been told to stop; httplib must not be told twice
    bool stopping_ = false;
    std::chrono::steady_clock::time_point refuseUntil_{};
    std::thread thread_;
};

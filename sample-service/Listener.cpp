#include "Listener.h"

#include <iostream>

#include <sys/socket.h>

Listener::Listener(Configure configure) : configure_(std::move(configure)) {}

Listener::~Listener() {
    Stop();
}

bool Listener::Bind(int port) {
    std::lock_guard lock(mutex_);
    port_ = port;
    return BindLocked();
}

bool Listener::BindLocked() {
    auto server = std::make_unique<httplib::Server>();
    // httplib's default adds SO_REUSEPORT, which lets a second service bind a port in use and
    // share its connections. SO_REUSEADDR alone still lets a refused listener reopen at once.
    server->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    configure_(*server);
    if (port_ == 0) {
        const int bound = server->bind_to_any_port(host_);
        if (bound <= 0) {
            return false;
        }
        port_ = bound;
    } else if (!server->bind_to_port(host_, port_)) {
        return false;
    }
    server_ = std::move(server);
    serving_ = true;
    stopAsked_ = false;
    return true;
}

void Listener::Start() {
    thread_ = std::thread([this] { Serve(); });
}

void Listener::Serve() {
    std::unique_lock lock(mutex_);
    bool warned = false;
    while (!stopping_) {
        if (!serving_) {
            // Closed: wait out the refusal, then open again on the same port.
            changed_.wait_until(lock, refuseUntil_, [this] {
                return stopping_ || std::chrono::steady_clock::now() >= refuseUntil_;
            });
            if (stopping_) {
                break;
            }
            if (std::chrono::steady_clock::now() < refuseUntil_) {
                continue;  // the refusal was made longer meanwhile
            }
            if (!BindLocked()) {
                if (!warned) {
                    std::cerr << "tavlo-sample-service: cannot listen on port " << port_
                              << " again; retrying\n";
                    warned = true;
                }
                changed_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return stopping_; });
                continue;
            }
            warned = false;
        }
        httplib::Server* server = server_.get();
        lock.unlock();
        server->listen_after_bind();
        lock.lock();
        serving_ = false;
        server_.reset();
        changed_.notify_all();
    }
    server_.reset();
    serving_ = false;
    changed_.notify_all();
}

void Listener::StopServerLocked(std::unique_lock<std::mutex>& lock) {
    // httplib's stop() does nothing until listen_after_bind() has begun, so a listener that was
    // bound a moment ago is asked again until it has let go of its socket.
    while (serving_ && server_ && !stopAsked_) {
        if (server_->is_running()) {
            server_->stop();
            stopAsked_ = true;
            return;  // the listening socket is closed from here on
        }
        if (!thread_.joinable()) {
            // Bound but never started: nobody else will release the socket.
            server_.reset();
            serving_ = false;
            return;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void Listener::RefuseFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + duration;
    if (until > refuseUntil_) {
        refuseUntil_ = until;
    }
    StopServerLocked(lock);
    changed_.notify_all();
}

void Listener::Stop() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        StopServerLocked(lock);
        changed_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

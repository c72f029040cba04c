#pragma once
#include <QByteArray>

#include <chrono>
#include <optional>
#include <stdexcept>

// The far end of the message stream has gone (closed pipe, dead process) or was closed by us.
class TransportClosed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One stream of whole protocol messages to and from a browser. It knows framing and nothing of
// what the messages mean, so the connection above it can be tested against a fake.
class DevToolsTransport {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~DevToolsTransport() = default;

    // Sends one whole message, after what queue() has kept; gives up at the deadline. Throws
    // TransportClosed.
    virtual void send(const QByteArray& message, Clock::time_point deadline) = 0;
    // Sends what the stream takes of one whole message now and keeps the rest, in order, for
    // flush(); never waits. Throws TransportClosed. By default the message goes through send()
    // with no time to wait.
    virtual void queue(const QByteArray& message) { send(message, Clock::now()); }
    // Writes what queue() has kept, without waiting; true when nothing is left. Throws
    // TransportClosed.
    virtual bool flush() { return true; }
    // The next whole message, or nothing when the deadline passed first. Throws TransportClosed
    // once the other end has gone and every message it sent has been taken.
    virtual std::optional<QByteArray> receive(Clock::time_point deadline) = 0;
    // Closes the stream; later calls throw TransportClosed. Calling it again does nothing.
    virtual void close() = 0;
    // A descriptor that turns readable when a message may be waiting, or -1 when there is none;
    // it lets the event loop serve the stream while no one waits on it.
    virtual int readDescriptor() const { return -1; }
    // A descriptor that turns writable when flush() can go on, or -1 when there is none.
    virtual int writeDescriptor() const { return -1; }
};

// Chromium's --remote-debugging-pipe framing: every JSON message ends with a NUL byte. Reads
// and writes are non-blocking and waited for with poll(2), so every wait is bounded.
class PipeTransport : public DevToolsTransport {
  public:
    // Takes ownership of both descriptors.
    PipeTransport(int writeFd, int readFd);
    ~PipeTransport() override;
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    void send(const QByteArray& message, Clock::time_point deadline) override;
    void queue(const QByteArray& message) override;
    bool flush() override;
    std::optional<QByteArray> receive(Clock::time_point deadline) override;
    void close() override;
    int readDescriptor() const override { return m_readFd; }
    int writeDescriptor() const override { return m_writeFd; }

  private:
    std::optional<QByteArray> takeMessage();

    int m_writeFd;
    int m_readFd;
    bool m_ended = false;  // the other end closed; what is buffered may still be taken
    QByteArray m_buffer;
    qsizetype m_scanned = 0;  // how much of m_buffer is known to hold no NUL
    QByteArray m_unsent;      // whole frames the pipe has not taken yet, from m_unsentAt on
    qsizetype m_unsentAt = 0;
};

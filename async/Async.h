#pragma once
// Waits that never block the user-interface thread: a flow is a coroutine (Task) that suspends at
// each wait and is resumed from the event loop when the wait is over. No wait runs an event loop of
// its own, so no other handler can run inside a flow's wait and pull an object from under it.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

// What a wait throws once the program has begun to end, where the flow must not go on: the flow
// unwinds through its destructors, and the runner of flows ends it quietly. Not a std::exception,
// so that no handler of a failure takes it for one.
struct ProgramEnding {};

namespace async_detail {

// Resumes the coroutine. While a flow runs this way, the flows that a runner was told to end wait
// until it has suspended or ended (FlowRunner::end).
void resume(std::coroutine_handle<> handle);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            if (self.promise().continuation)
                return self.promise().continuation;
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    // Lazy: a task runs when it is awaited or started, so its caller decides where it lives.
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace async_detail

template <typename T>
class Task;

namespace async_detail {

template <typename T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <typename U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

struct VoidPromise : PromiseBase {
    Task<void> get_return_object();
    void return_void() {}
};

// What every task shares: it owns its coroutine, runs it when awaited or started, and hands its
// exception on.
template <typename Promise>
class TaskHandle {
  public:
    TaskHandle(TaskHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~TaskHandle() { reset(); }

    bool await_ready() const noexcept { return !m_handle; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    // For a flow that nothing awaits: runs it up to its first wait.
    void start() {
        if (m_handle && !m_handle.done())
            resume(m_handle);
    }
    bool done() const { return !m_handle || m_handle.done(); }

  protected:
    TaskHandle() = default;
    explicit TaskHandle(std::coroutine_handle<Promise> handle) : m_handle(handle) {}
    void rethrowIfFailed() const {
        if (m_handle && m_handle.promise().error)
            std::rethrow_exception(m_handle.promise().error);
    }
    std::coroutine_handle<Promise> m_handle;

  private:
    void reset() {
        if (m_handle)
            std::exchange(m_handle, {}).destroy();
    }
};

}  // namespace async_detail

// A flow, or a step of one, that may wait. Awaiting it runs it; its result or its exception comes
// back to the awaiting flow. Destroying a suspended task ends it where it waits: its locals are
// destroyed and the wait it was in is withdrawn, nothing else of it runs.
template <typename T = void>
class [[nodiscard]] Task : public async_detail::TaskHandle<async_detail::ValuePromise<T>> {
    using Base = async_detail::TaskHandle<async_detail::ValuePromise<T>>;

  public:
    using promise_type = async_detail::ValuePromise<T>;
    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) : Base(handle) {}

    T await_resume() { return take(); }
    // The result of a task that is done; rethrows its exception.
    T take() {
        this->rethrowIfFailed();
        return std::move(*this->m_handle.promise().value);
    }
};

template <>
class [[nodiscard]] Task<void> : public async_detail::TaskHandle<async_detail::VoidPromise> {
  public:
    using promise_type = async_detail::VoidPromise;
    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) : TaskHandle(handle) {}

    void await_resume() { take(); }
    void take() { rethrowIfFailed(); }
};

namespace async_detail {

template <typename T>
Task<T> ValuePromise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<ValuePromise<T>>::from_promise(*this));
}

inline Task<void> VoidPromise::get_return_object() {
    return Task<void>(std::coroutine_handle<VoidPromise>::from_promise(*this));
}

}  // namespace async_detail

namespace async_detail {

// Resumes a suspended coroutine once from the event loop, unless it is withdrawn first. The
// resume is never made from inside the signal that asked for it, so the flow may destroy the
// object that sent the signal.
class Wakeup {
  public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup() { withdraw(); }

    // After that many milliseconds.
    void arm(std::coroutine_handle<> handle, int milliseconds);
    void withdraw();

  private:
    QTimer* m_timer = nullptr;
};

}  // namespace async_detail

// Waits that long on the event loop's timers.
class Sleep {
  public:
    explicit Sleep(int milliseconds) : m_milliseconds(milliseconds) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_wakeup.arm(handle, m_milliseconds); }
    void await_resume() const noexcept {}

  private:
    int m_milliseconds;
    async_detail::Wakeup m_wakeup;
};

// Waits on the event loop until the descriptor has something to read (or its other end has
// closed), no longer than that many milliseconds; the wait comes to true when it has. The
// descriptor must stay open while the wait lasts. Without an event loop (no application) it waits
// with poll(2) where it is awaited.
class Readable {
  public:
    Readable(int descriptor, int milliseconds)
        : m_descriptor(descriptor), m_milliseconds(milliseconds) {}
    Readable(const Readable&) = delete;
    Readable& operator=(const Readable&) = delete;
    ~Readable();
    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept { return m_ready; }

  private:
    int m_descriptor;
    int m_milliseconds;
    bool m_ready = false;
    QSocketNotifier* m_notifier = nullptr;
    async_detail::Wakeup m_wakeup;
};

namespace async_detail {

// Hands the work's end back to the thread of the event loop: `done` runs there, from the loop,
// unless the program is already past its loop.
void whenBack(std::function<void()> done);

}  // namespace async_detail

// Runs the work on a worker thread of the process's pool while the flow waits; the flow is
// resumed from the event loop with the work's result or its exception. The work must touch only
// what it was given (moved into it, or shared and left alone meanwhile); what it holds is freed
// on the worker, so a large text handed over is not unmapped on the user-interface thread. When
// the flow is ended where it waits, the work still runs to its end, and its result is dropped.
// Without an event loop (no application) the work runs where it is awaited.
template <typename T>
class Aside {
  public:
    template <typename Work>
    explicit Aside(Work work) : m_state(std::make_shared<State>()), m_work(std::move(work)) {}
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    ~Aside() { m_state->withdrawn = true; }

    bool await_ready() {
        if (QCoreApplication::instance())
            return false;
        run(*m_state, m_work);
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        QThreadPool::globalInstance()->start([state = m_state, work = std::move(m_work)]() mutable {
            run(*state, work);
            work = nullptr;  // what it was given goes here, not on the waiting thread
            async_detail::whenBack([state] {
                if (!state->withdrawn)
                    async_detail::resume(state->handle);
            });
        });
    }
    T await_resume() {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return std::move(*m_state->result);
    }

  private:
    struct State {
        std::optional<T> result;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
        bool withdrawn = false;  // read and written on the waiting thread only
    };
    static void run(State& state, std::function<T()>& work) {
        try {
            state.result.emplace(work());
        } catch (...) {
            state.error = std::current_exception();
        }
    }

    std::shared_ptr<State> m_state;
    std::function<T()> m_work;
};

// Lets the value go on a worker thread: a text of many megabytes freed there costs the
// user-interface thread nothing.
template <typename T>
void ReleaseAside(T value) {
    if (!QCoreApplication::instance())
        return;
    QThreadPool::globalInstance()->start(
        [held = std::make_shared<T>(std::move(value))]() mutable { held.reset(); });
}

// A gate that flows wait at until it is opened; opening resumes them in the order they came, each
// from the event loop. For a turn at something that one flow holds at a time.
class Gate {
  public:
    class Waiter;
    Waiter wait();
    // Lets the first flow in line go on; false when no one waits.
    bool openOne();
    bool hasWaiters() const { return !m_waiters.empty(); }

    class Waiter {
      public:
        explicit Waiter(Gate& gate) : m_gate(gate) {}
        Waiter(Waiter&&) = delete;
        ~Waiter();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

      private:
        friend class Gate;
        Gate& m_gate;
        std::coroutine_handle<> m_handle;
        async_detail::Wakeup m_wakeup;
        bool m_queued = false;
    };

  private:
    std::list<Waiter*> m_waiters;
};

// Resumes a flow from outside any other, as the event loop's waits do: for an awaitable of one's
// own (a test's fake wait).
inline void ResumeFlow(std::coroutine_handle<> handle) {
    async_detail::resume(handle);
}

// The flows that nothing awaits (a check from the timer, a command from the menu). They are held
// here until they end; whatever is still waiting when this object goes is ended where it waits.
class FlowRunner {
  public:
    // What a flow that failed is told to besides stderr (the program's log); the ground knows no
    // log of its own.
    using FailureReport = std::function<void(const QString& failure)>;
    explicit FlowRunner(FailureReport report = {}) : m_report(std::move(report)) {}
    FlowRunner(const FlowRunner&) = delete;
    FlowRunner& operator=(const FlowRunner&) = delete;
    ~FlowRunner();

    // Runs the flow up to its first wait; once the runner has ended, drops it unstarted. An
    // exception that leaves a flow is reported (stderr, and the report given) and otherwise
    // dropped: every flow handles its own failures. A flow that ends with ProgramEnding has ended
    // as it should.
    void run(Task<void> flow);
    // How many flows are still waiting.
    int waiting();
    // Ends every waiting flow where it waits, so that each unwinds through its destructors, and
    // starts no flow given to it afterwards: one place where the program's end reaches every
    // flow. Asked from inside a flow (one that ends the program), that flow goes on to its next
    // wait or its end, and then the flows end, before anything else runs.
    void end();

  private:
    void sweep();
    void reportFailure(const QString& failure);
    FailureReport m_report;
    std::list<Task<void>> m_flows;
    bool m_ended = false;
};

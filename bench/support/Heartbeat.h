#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// How long the thread it lives on was kept from its events. A timer on that thread fires every
// few milliseconds while the thread serves its event loop; a gap between two firings longer than
// the interval is time in which nothing else (a click, a repaint, the tray) would have been
// served either. Gaps are also counted from the window's start and up to its end, so that work
// done right inside the call that opens the window, or after the last firing, is not missed.
class Heartbeat {
  public:
    // A gap shorter than this is scheduling noise, not a stall the user could feel.
    static constexpr double kStallMilliseconds = 10;

    struct Window {
        double wallMs = 0;
        // The longest stretch the thread was busy: the longest gap less the interval.
        double longestMs = 0;
        // When that stretch began, from the window's start: which step of a flow it was.
        double longestAtMs = 0;
        // Every gap of kStallMilliseconds or more, less the interval, added up.
        double blockedMs = 0;
        int stalls = 0;
        int beats = 0;
    };

    explicit Heartbeat(int intervalMilliseconds = 2) : m_intervalMs(intervalMilliseconds) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMilliseconds);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++m_window.beats;
            gap();
        });
        m_clock.start();
    }

    int intervalMs() const { return m_intervalMs; }

    // Opens a window and starts beating; call it right before what is measured.
    void begin() {
        m_window = {};
        m_startNs = m_lastNs = m_clock.nsecsElapsed();
        m_timer.start();
    }
    // Closes the window; the stretch since the last firing counts as a gap.
    Window end() {
        gap();
        m_timer.stop();
        m_window.wallMs = (m_lastNs - m_startNs) / 1e6;
        return m_window;
    }

  private:
    void gap() {
        const qint64 now = m_clock.nsecsElapsed();
        const double gapMs = (now - m_lastNs) / 1e6;
        m_lastNs = now;
        const double busyMs = std::max(0.0, gapMs - m_intervalMs);
        if (busyMs > m_window.longestMs) {
            m_window.longestMs = busyMs;
            m_window.longestAtMs = (m_lastNs - m_startNs) / 1e6 - gapMs;
        }
        if (gapMs >= kStallMilliseconds) {
            m_window.blockedMs += busyMs;
            ++m_window.stalls;
        }
    }

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_startNs = 0;
    qint64 m_lastNs = 0;
    Window m_window;
};

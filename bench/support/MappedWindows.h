#pragma once
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>

struct xcb_connection_t;

// The top-level windows of an X display, as its server reports them to a client that listens on
// the root window. A window is seen the moment the report of its map is read: no poll interval
// lies in between, and no process is started per look (xdotool search and xwininfo take some
// milliseconds each, which a measurement of milliseconds cannot afford).
class MappedWindows {
  public:
    using Clock = std::chrono::steady_clock;
    struct Window {
        uint32_t id = 0;
        QString instance;  // the two parts of WM_CLASS
        QString windowClass;
        QString name;
        // Set on popups (menus and tool tips), which no window manager may frame.
        bool overrideRedirect = false;
        bool toolTip = false;
        bool hasClass(const QString& name) const;
    };
    struct Mapping {
        Clock::time_point at;
        Window window;
    };

    // display: as DISPLAY gives it (":1").
    explicit MappedWindows(const QString& display);
    ~MappedWindows();
    MappedWindows(const MappedWindows&) = delete;
    MappedWindows& operator=(const MappedWindows&) = delete;

    // Empty when connected and listening, else why not.
    QString problem() const { return m_problem; }
    // Takes in what the server has reported, waiting up to waitMs for a report when none has
    // come yet. Returns the windows mapped meanwhile, each with the moment its report was read.
    QList<Mapping> update(int waitMs);
    QList<Window> mapped() const { return m_mapped.values(); }

  private:
    Window describe(uint32_t window, bool overrideRedirect);
    uint32_t atom(const char* name);

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_windowType = 0;
    uint32_t m_toolTipType = 0;
    uint32_t m_netName = 0;
    uint32_t m_utf8 = 0;
    QMap<uint32_t, Window> m_mapped;
    QString m_problem;
};

#pragma once
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// A desktop for end-to-end tests: the X display the test run provides, a real tray host
// (trayer) on it, and the few X tools a person's hands and eyes stand in for.
class Desktop {
  public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Empty when the desktop is usable, else why not.
    QString problem() const { return m_problem; }

    // Windows with that class embedded in the tray host, found from the host's window tree.
    QStringList trayIcons(const QString& windowClass) const;
    // Mapped windows with that class.
    QStringList visibleWindowsOfClass(const QString& windowClass) const;

    // A window as the X server and the window's own properties describe it.
    struct Window {
        QString id;           // decimal, as xdotool names windows
        QString name;         // _NET_WM_NAME, else WM_NAME
        QString windowClass;  // the class part of WM_CLASS
        QString type;         // _NET_WM_WINDOW_TYPE without its prefix: DIALOG, UTILITY, ...
        QStringList states;   // _NET_WM_STATE without its prefix: ABOVE, ...
        QRect geometry;
        // A pop-up (a menu, a tip): a window of the screen's own that no window manager handles.
        bool popup = false;
        QString hexId() const { return QStringLiteral("0x%1").arg(id.toULongLong(), 0, 16); }
    };
    static Window describe(const QString& window);
    // The mapped windows that process made (by their _NET_WM_PID).
    static QList<Window> windowsOf(qint64 pid);
    // The window that has the keyboard focus (decimal), empty when none or the root does.
    static QString focusedWindow();
    static QRect screenGeometry();
    // The work area a window manager would announce for docked panels (_NET_WORKAREA, with
    // _NET_SUPPORTED naming it, on the root window): programs on the display read their
    // available geometry from it. The desktop's end takes it away again.
    void setWorkArea(const QRect& area);
    // What a failed test shows: the process's windows and the one with the focus.
    static QString windowReport(qint64 pid);

    // On a tray icon: the tray comes above every window first, as a dock stays.
    void pressRightButtonOn(const QString& window) const;
    void releaseRightButton() const;
    void keys(const QStringList& keys) const;
    // The keys, once that window has the keyboard focus; false, and nothing typed, when it
    // did not get it within timeoutMs.
    bool keysTo(const QString& window, const QStringList& keys, int timeoutMs = 5000) const;
    // The text typed as keystrokes, on the same condition.
    bool typeTo(const QString& window, const QString& text, int timeoutMs = 5000) const;
    // Opens that process's menu of the icon with the right button and leaves it open: true once
    // it is mapped, within 10 s. A press that comes while a menu just chosen from is still letting
    // go of the pointer is taken by that menu, as a click outside it; as a user who sees no menu
    // would, it presses again.
    bool openTrayMenuOf(qint64 pid, const QString& icon) const;
    // Opens the icon's menu with the right button and chooses the item that many steps down
    // (separators are skipped, as a keyboard user sees them). The menu is that process's pop-up
    // window; true once the menu has taken the keys and closed.
    bool chooseFromTrayMenuOf(qint64 pid, const QString& icon, int stepsDown) const;
    // The whole screen, or only the part given.
    bool screenshot(const QString& path, const QRect& part = QRect()) const;
    // A screenshot for the README, taken only when the run asks for them (TAVLO_UPDATE_DOCS),
    // so that an ordinary test run changes nothing in the tree and leaves nothing behind.
    void keepForDocs(const QString& name, const QRect& part = QRect()) const;
    // Whether the window shows a picture rather than an empty slot (more than two colours).
    bool showsPicture(const QString& window) const;
    // Outer geometry (x, y, width, height) of a window, from xwininfo.
    QRect geometry(const QString& window) const;

    static QString run(const QString& program, const QStringList& arguments, int timeoutMs = 10000);
    // Polls until the check holds or the time is up; never longer than timeoutMs.
    static bool waitFor(const std::function<bool()>& check, int timeoutMs);

  private:
    void raiseTray() const;

    QProcess m_trayer;
    QString m_problem;
    bool m_workAreaSet = false;
};

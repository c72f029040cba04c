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
    // Mapped windows whose name matches the regular expression.
    QStringList visibleWindowsNamed(const QString& pattern) const;
    // Mapped windows with that class.
    QStringList visibleWindowsOfClass(const QString& windowClass) const;

    void pressRightButtonOn(const QString& window) const;
    void releaseRightButton() const;
    void doubleClickOn(const QString& window) const;
    void keys(const QStringList& keys) const;
    // Opens the icon's menu with the right button and chooses the item that many steps down
    // (separators are skipped, as a keyboard user sees them). False when no menu opened.
    bool chooseFromTrayMenu(const QString& icon, const QString& windowClass, int stepsDown) const;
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
    QProcess m_trayer;
    QString m_problem;
};

/*
 * Looks at and operates the windows of an X display by running command-line tools (xwininfo,
 * xprop, xdotool, import) as child processes and reading the text they print. The calls to these
 * tools go through run(), which blocks, and waiting goes through waitFor(), which polls with a
 * sleep and serves no event loop. The constructor starts the tray host and leaves any trouble in
 * m_problem, to be read before the other methods are used; the destructor undoes what the object
 * set up. Window ids travel as text in two forms: hexadecimal from the xwininfo tree, decimal from
 * xdotool.
 */
#include "Desktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <functional>

namespace {
// One window of the xwininfo tree. The indent is the number of leading blanks, and a child has
// more of them than its parent; that is the only trace of nesting kept here.
struct TreeLine {
    int indent;
    QString id;
    QString windowClass;
};

QList<TreeLine> windowTree() {
    // Captures the leading blanks, the hexadecimal id and the text in the parentheses after the
    // name. Heading lines such as the count of children do not begin with an id, so they fail to
    // match and are passed over.
    static const QRegularExpression line(
        QStringLiteral(R"(^(\s*)(0x[0-9a-f]+) (?:"[^"]*"|\(has no name\)): \(([^)]*)\))"));
    QList<TreeLine> result;
    const QStringList lines =
        Desktop::run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(u'\n');
    for (const QString& text : lines) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        // Cutting "panel" "trayer" at the quotes gives panel, a blank and trayer; the blank is
        // ignored and trayer stays. Empty parentheses leave the class empty.
        const QStringList classes = m.captured(3).split(u'"', Qt::SkipEmptyParts);
        QString windowClass;
        for (const QString& c : classes)
            if (!c.trimmed().isEmpty())
                windowClass = c;  // the last one is the class, the first the instance name
        result.append({int(m.captured(1).size()), m.captured(2), windowClass});
    }
    return result;
}
// A label that is not found reads as 0, so a window that has gone gives an empty rectangle at 0,0
// and not an error.
QRect outerGeometry(const QString& window) {
    const QString info = Desktop::run(QStringLiteral("xwininfo"), {"-id", window});
    // The match minds upper and lower case, so "Width" does not stop at the "Border width" line.
    // The sign is allowed because a window may begin left of or above the screen.
    auto number = [&info](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}
}  // namespace

// Trouble is recorded and not thrown. Without a display trayer is never started, and the
// destructor then finds nothing to stop.
Desktop::Desktop() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_problem = QStringLiteral("no DISPLAY: run the tests through scripts/test.sh");
        return;
    }
    m_trayer.setProgram(QStringLiteral("trayer"));
    m_trayer.setArguments({"--edge", "bottom", "--align", "right", "--widthtype", "request",
                           "--height", "32", "--SetDockType", "true", "--transparent", "false"});
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto panelShows = [] {
        for (const TreeLine& l : windowTree())
            if (l.windowClass == QLatin1String("trayer"))
                return true;
        return false;
    };
    // An X server that has just seen its last client go resets itself, and a client that comes
    // in that moment is turned away: trayer then ends at once, and is started again.
    const bool up = waitFor(
        [&] {
            if (m_trayer.state() == QProcess::NotRunning) {
                m_trayer.start();
                if (!m_trayer.waitForStarted(5000))
                    return false;
            }
            // No event loop runs here, so state() would go on saying Running after trayer has
            // ended. This wait of no length lets QProcess notice the end, and the next round can
            // start it again.
            m_trayer.waitForFinished(0);
            return m_trayer.state() == QProcess::Running && panelShows();
        },
        15000);
    if (!up)
        m_problem = QStringLiteral("trayer did not show its panel");
    // Give the tray host a moment to take the tray selection before a program looks for it.
    QThread::msleep(300);
}

void Desktop::setWorkArea(const QRect& area) {
    run(QStringLiteral("xprop"),
        {"-root", "-f", "_NET_SUPPORTED", "32a", "-set", "_NET_SUPPORTED", "_NET_WORKAREA"});
    // Four cardinals in the order x, y, width, height: an area 1280 by 768 at the origin is
    // written as "0, 0, 1280, 768".
    run(QStringLiteral("xprop"), {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                  QStringLiteral("%1, %2, %3, %4")
                                      .arg(area.x())
                                      .arg(area.y())
                                      .arg(area.width())
                                      .arg(area.height())});
    // Properties of the root window outlive the xprop that wrote them, so the destructor has to
    // know that it must remove them.
    m_workAreaSet = true;
}

Desktop::~Desktop() {
    if (m_workAreaSet) {
        run(QStringLiteral("xprop"), {"-root", "-remove", "_NET_WORKAREA"});
        run(QStringLiteral("xprop"), {"-root", "-remove", "_NET_SUPPORTED"});
    }
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        if (!m_trayer.waitForFinished(3000)) {
            m_trayer.kill();
            m_trayer.waitForFinished(3000);
        }
    }
}

// The tree lists each window directly before its descendants, so those of line i are the lines
// after it with a larger indent, up to the first without. With a host at indent 5 followed by
// lines at 8, 11 and 5, the first two are looked at. The ids returned are hexadecimal.
QStringList Desktop::trayIcons(const QString& windowClass) const {
    QStringList icons;
    const QList<TreeLine> tree = windowTree();
    for (int i = 0; i < tree.size(); ++i) {
        if (tree[i].windowClass != QLatin1String("trayer") || tree[i].indent == 0)
            continue;
        for (int j = i + 1; j < tree.size() && tree[j].indent > tree[i].indent; ++j)
            if (tree[j].windowClass == windowClass)
                icons.append(tree[j].id);
    }
    return icons;
}

QStringList Desktop::visibleWindowsOfClass(const QString& windowClass) const {
    // xdotool takes the class as a regular expression. The anchors keep "trayer" from matching a
    // longer name, but special characters within windowClass still act as a pattern.
    return run(QStringLiteral("xdotool"),
               {"search", "--onlyvisible", "--class", QStringLiteral("^%1$").arg(windowClass)})
        .split(u'\n', Qt::SkipEmptyParts);
}

void Desktop::raiseTray() const {
    // A window manager keeps a dock above ordinary windows; on this bare display a window the
    // program opened (a browser as big as the screen) would otherwise cover the tray and take
    // the click meant for the icon.
    for (const QString& panel : visibleWindowsOfClass(QStringLiteral("trayer")))
        run(QStringLiteral("xdotool"), {"windowraise", panel});
}

// Leaves the button down, so a call of releaseRightButton() has to follow. The point 6,6 counts
// from the window's own top left corner.
void Desktop::pressRightButtonOn(const QString& window) const {
    raiseTray();
    run(QStringLiteral("xdotool"), {"mousemove", "--window", window, "6", "6", "mousedown", "3"});
}

void Desktop::releaseRightButton() const {
    run(QStringLiteral("xdotool"), {"mouseup", "3"});
}

void Desktop::keys(const QStringList& keys) const {
    QStringList arguments{"key", "--delay", "60"};
    arguments += keys;
    run(QStringLiteral("xdotool"), arguments);
}

// Ids are compared as text, so the window must be given in decimal, as focusedWindow() returns it;
// a hexadecimal id would only run into the timeout. An empty id is refused first, since it would
// equal the empty answer for no focus.
bool Desktop::keysTo(const QString& window, const QStringList& keys, int timeoutMs) const {
    // Keys typed at another window would be another window's input: type only where they go.
    if (window.isEmpty() || !waitFor([&] { return focusedWindow() == window; }, timeoutMs))
        return false;
    // The parameter hides the method of the same name, hence the explicit this.
    this->keys(keys);
    return true;
}

bool Desktop::typeTo(const QString& window, const QString& text, int timeoutMs) const {
    if (window.isEmpty() || !waitFor([&] { return focusedWindow() == window; }, timeoutMs))
        return false;
    // The text is one argument and no shell reads it, so blanks and quotes reach xdotool
    // unchanged.
    run(QStringLiteral("xdotool"), {"type", "--delay", "60", text});
    return true;
}

// With -notype a property prints as NAME = value, which the prefix search below relies on. A
// property that is missing prints no such line and leaves its field empty.
Desktop::Window Desktop::describe(const QString& window) {
    Window result;
    result.id = window;
    const QStringList lines =
        run(QStringLiteral("xprop"), {"-id", window, "-notype", "_NET_WM_NAME", "WM_NAME",
                                      "WM_CLASS", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"})
            .split(u'\n');
    // Steps over escaped quotes, so a name containing \" is not cut short there; the backslashes
    // stay in the captured text.
    static const QRegularExpression quoted(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    auto values = [&](const char* property) {
        const QString prefix = QLatin1String(property) + QStringLiteral(" = ");
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QString();
    };
    QString name = values("_NET_WM_NAME");
    if (name.isEmpty())
        name = values("WM_NAME");
    result.name = quoted.match(name).captured(1);
    QRegularExpressionMatchIterator classes = quoted.globalMatch(values("WM_CLASS"));
    while (classes.hasNext())
        result.windowClass = classes.next().captured(1);  // the last one is the class
    // The first of the standard types is the one meant; a toolkit may put its own before it.
    const QLatin1String typePrefix("_NET_WM_WINDOW_TYPE_");
    for (const QString& type : values("_NET_WM_WINDOW_TYPE").split(QStringLiteral(", "))) {
        if (type.startsWith(typePrefix)) {
            result.type = type.mid(typePrefix.size());
            break;
        }
    }
    const QLatin1String statePrefix("_NET_WM_STATE_");
    // Skipping empty parts gives a window without states an empty list and not a list with one
    // empty string.
    const QStringList states =
        values("_NET_WM_STATE").split(QStringLiteral(", "), Qt::SkipEmptyParts);
    for (const QString& state : states)
        result.states.append(state.mid(statePrefix.size()));
    result.geometry = outerGeometry(window);
    // An embedded tray icon is override-redirect too, but it lies inside the tray host.
    if (run(QStringLiteral("xwininfo"), {"-id", window}).contains("Override Redirect State: yes"))
        result.popup = run(QStringLiteral("xwininfo"), {"-id", window, "-tree"})
                           .contains(QRegularExpression(
                               QStringLiteral(R"(Parent window id: \S+ \(the root window\))")));
    return result;
}

// A window that closes between the search and its description stays in the list, with its id but
// otherwise empty fields.
QList<Desktop::Window> Desktop::windowsOf(qint64 pid) {
    QList<Window> windows;
    const QStringList ids =
        run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)})
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids)
        windows.append(describe(id.trimmed()));
    return windows;
}

QString Desktop::focusedWindow() {
    // Trimmed because callers compare the id as text, and the line end would spoil that.
    return run(QStringLiteral("xdotool"), {"getwindowfocus"}).trimmed();
}

QRect Desktop::screenGeometry() {
    const QString info = run(QStringLiteral("xwininfo"), {"-root"});
    auto number = [&info](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(0, 0, number("Width"), number("Height"));
}

QString Desktop::windowReport(qint64 pid) {
    QString report = QStringLiteral("mapped windows of process %1:\n").arg(pid);
    for (const Window& w : windowsOf(pid)) {
        const QRect g = w.geometry;
        // All texts go in through a single arg() call, which fills the places in one pass. With
        // chained calls, a window name containing something like %3 would itself be filled in.
        report += QStringLiteral("  %1 class \"%2\" name \"%3\" type %4 states [%5]")
                      .arg(w.hexId(), w.windowClass, w.name, w.type.isEmpty() ? "-" : w.type,
                           w.states.join(u' '));
        report += QStringLiteral(" at %1,%2 %3x%4%5\n")
                      .arg(g.x())
                      .arg(g.y())
                      .arg(g.width())
                      .arg(g.height())
                      .arg(w.popup ? QStringLiteral(" pop-up") : QString());
    }
    const QString focus = focusedWindow();
    if (focus.isEmpty()) {
        report += QStringLiteral("focus: none\n");
    } else {
        // Described separately because the focus may lie with another process, whose windows are
        // not in the list above.
        const Window w = describe(focus);
        report += QStringLiteral("focus: %1 class \"%2\" name \"%3\"\n")
                      .arg(w.hexId(), w.windowClass, w.name);
    }
    return report;
}

namespace {
// The icon's tip can be a pop-up of the same process too, so tips are left out by their type.
QString trayMenuWindowOf(qint64 pid) {
    for (const Desktop::Window& w : Desktop::windowsOf(pid))
        if (w.popup && w.type != QLatin1String("TOOLTIP"))
            return w.id;
    return QString();
}
}  // namespace

// Up to five presses, each watched for about 2 s. A menu that is already open counts as opened, so
// a caller who needs a fresh one must check beforehand, as chooseFromTrayMenuOf() does.
bool Desktop::openTrayMenuOf(qint64 pid, const QString& icon) const {
    for (int press = 0; press < 5; ++press) {
        pressRightButtonOn(icon);
        const bool opened = waitFor([&] { return !trayMenuWindowOf(pid).isEmpty(); }, 2000);
        // Released whether or not the menu came, so that the next press does not find the button
        // still down.
        releaseRightButton();
        if (opened)
            return true;
    }
    return false;
}

bool Desktop::chooseFromTrayMenuOf(qint64 pid, const QString& icon, int stepsDown) const {
    const auto menu = [pid] { return trayMenuWindowOf(pid); };
    if (!menu().isEmpty())
        return false;  // a menu of earlier keys still open: these would go to it
    if (!openTrayMenuOf(pid, icon))
        return false;
    // The open menu holds the keyboard (a grab, not the focus), so the keys reach it.
    QStringList steps(stepsDown, QStringLiteral("Down"));
    // Two steps down send Down, Down, Return; none sends Return alone.
    steps << QStringLiteral("Return");
    keys(steps);
    // The closed menu shows that the keys were taken, not that the chosen action has finished.
    return waitFor([&] { return menu().isEmpty(); }, 10000);
}

bool Desktop::screenshot(const QString& path, const QRect& part) const {
    // A part of 300 by 200 at 10,20 becomes 300x200+10+20, and +repage drops the offset from the
    // saved picture. The default rectangle is not valid and so means the whole screen.
    QStringList arguments{"-window", "root"};
    if (part.isValid())
        arguments << "-crop"
                  << QStringLiteral("%1x%2+%3+%4")
                         .arg(part.width())
                         .arg(part.height())
                         .arg(part.x())
                         .arg(part.y())
                  << "+repage";
    // The path goes last, where import expects its output file.
    run(QStringLiteral("import"), arguments << path, 20000);
    return QFile::exists(path);
}

void Desktop::keepForDocs(const QString& name, const QRect& part) const {
    const QString folder = qEnvironmentVariable("TAVLO_DOCS_DIR");
    // Both variables are needed; TAVLO_UPDATE_DOCS counts as set even when its value is empty.
    if (qEnvironmentVariableIsSet("TAVLO_UPDATE_DOCS") && !folder.isEmpty())
        screenshot(folder + u'/' + name, part);
}

bool Desktop::showsPicture(const QString& window) const {
    // The format %k prints the number of different colours: 2 gives false, 3 gives true. If import
    // fails, its empty output reads as 0 and also gives false.
    return run(QStringLiteral("import"), {"-window", window, "-format", "%k", "info:"}).toInt() > 2;
}

QRect Desktop::geometry(const QString& window) const {
    return outerGeometry(window);
}

// Only standard output comes back. The exit code is not looked at, so a tool that fails or cannot
// start looks the same as one that found nothing; after a timeout the caller gets whatever was
// printed until then.
QString Desktop::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to end, so that the QProcess is not destroyed while it still
        // runs.
        process.waitForFinished(2000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The check comes before the look at the clock, so it runs at least once even with a timeout of 0.
// The time is read only between checks; one that is under way is not cut short.
bool Desktop::waitFor(const std::function<bool()>& check, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (check())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        // This blocks the calling thread, so a check that depends on events of this thread has to
        // process them itself.
        QThread::msleep(100);
    }
}

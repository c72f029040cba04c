#include "Desktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <functional>

namespace {
struct TreeLine {
    int indent;
    QString id;
    QString windowClass;
};

QList<TreeLine> windowTree() {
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
        const QStringList classes = m.captured(3).split(u'"', Qt::SkipEmptyParts);
        QString windowClass;
        for (const QString& c : classes)
            if (!c.trimmed().isEmpty())
                windowClass = c;  // the last one is the class, the first the instance name
        result.append({int(m.captured(1).size()), m.captured(2), windowClass});
    }
    return result;
}
}  // namespace

Desktop::Desktop() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_problem = QStringLiteral("no DISPLAY: run the tests through scripts/test.sh");
        return;
    }
    m_trayer.setProgram(QStringLiteral("trayer"));
    m_trayer.setArguments({"--edge", "bottom", "--align", "right", "--widthtype", "request",
                           "--height", "32", "--SetDockType", "true", "--transparent", "false"});
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_trayer.start();
    if (!m_trayer.waitForStarted(5000)) {
        m_problem = QStringLiteral("trayer could not be started");
        return;
    }
    const bool up = waitFor(
        [] {
            for (const TreeLine& l : windowTree())
                if (l.windowClass == QLatin1String("trayer"))
                    return true;
            return false;
        },
        10000);
    if (!up)
        m_problem = QStringLiteral("trayer did not show its panel");
    // Give the tray host a moment to take the tray selection before a program looks for it.
    QThread::msleep(300);
}

Desktop::~Desktop() {
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        if (!m_trayer.waitForFinished(3000)) {
            m_trayer.kill();
            m_trayer.waitForFinished(3000);
        }
    }
}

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

QStringList Desktop::visibleWindowsNamed(const QString& pattern) const {
    return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern})
        .split(u'\n', Qt::SkipEmptyParts);
}

QStringList Desktop::visibleWindowsOfClass(const QString& windowClass) const {
    return run(QStringLiteral("xdotool"),
               {"search", "--onlyvisible", "--class", QStringLiteral("^%1$").arg(windowClass)})
        .split(u'\n', Qt::SkipEmptyParts);
}

void Desktop::pressRightButtonOn(const QString& window) const {
    run(QStringLiteral("xdotool"), {"mousemove", "--window", window, "6", "6", "mousedown", "3"});
}

void Desktop::releaseRightButton() const {
    run(QStringLiteral("xdotool"), {"mouseup", "3"});
}

void Desktop::doubleClickOn(const QString& window) const {
    run(QStringLiteral("xdotool"), {"mousemove", "--window", window, "6", "6", "click", "--repeat",
                                    "2", "--delay", "80", "1"});
}

void Desktop::keys(const QStringList& keys) const {
    QStringList arguments{"key", "--delay", "60"};
    arguments += keys;
    run(QStringLiteral("xdotool"), arguments);
}

bool Desktop::chooseFromTrayMenu(const QString& icon, const QString& windowClass,
                                 int stepsDown) const {
    const int windowsBefore = visibleWindowsOfClass(windowClass).size();
    pressRightButtonOn(icon);
    const bool opened =
        waitFor([&] { return visibleWindowsOfClass(windowClass).size() > windowsBefore; }, 5000);
    releaseRightButton();
    if (!opened)
        return false;
    QStringList steps(stepsDown, QStringLiteral("Down"));
    steps << QStringLiteral("Return");
    keys(steps);
    return true;
}

bool Desktop::screenshot(const QString& path, const QRect& part) const {
    QStringList arguments{"-window", "root"};
    if (part.isValid())
        arguments << "-crop"
                  << QStringLiteral("%1x%2+%3+%4")
                         .arg(part.width())
                         .arg(part.height())
                         .arg(part.x())
                         .arg(part.y())
                  << "+repage";
    run(QStringLiteral("import"), arguments << path, 20000);
    return QFile::exists(path);
}

void Desktop::keepForDocs(const QString& name, const QRect& part) const {
    const QString folder = qEnvironmentVariable("TAVLO_DOCS_DIR");
    if (qEnvironmentVariableIsSet("TAVLO_UPDATE_DOCS") && !folder.isEmpty())
        screenshot(folder + u'/' + name, part);
}

bool Desktop::showsPicture(const QString& window) const {
    return run(QStringLiteral("import"), {"-window", window, "-format", "%k", "info:"}).toInt() > 2;
}

QRect Desktop::geometry(const QString& window) const {
    const QString info = run(QStringLiteral("xwininfo"), {"-id", window});
    auto number = [&info](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

QString Desktop::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool Desktop::waitFor(const std::function<bool()>& check, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (check())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
}

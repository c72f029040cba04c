// The browser's costs against the sample service, beside the least the same Chromium with the
// same flags costs when driven by a bare protocol loop. Prints figures; asserts nothing.
//   tavlo-bench-browser [reloads [noflags [page-KB]]]
//   tavlo-bench-browser --flags RUNS RELOADS FLAGS...   (each argument one trial; see below)
//
// PSS divides shared pages among every process that maps them, other Chromium instances on the
// machine included, so a figure taken at another moment is not comparable. Each comparison
// therefore runs its two subjects side by side, reload for reload, and reads both trees at the
// same moments; USS (private pages) is printed beside it as the steadier figure.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "BareFloor.h"
#include "chromium/ChromiumBrowser.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/ProcessTree.h"
#include "support/SampleService.h"

namespace {

QTextStream out(stdout);

struct TreeFigures {
    double pssMb = 0;
    double ussMb = 0;
    double cpuSeconds = 0;
    int processes = 0;
};

double kilobytesField(const QByteArray& line, const char* name) {
    return line.startsWith(name) ? line.mid(qstrlen(name)).trimmed().split(' ').value(0).toDouble()
                                 : 0;
}

TreeFigures measureTree(qint64 root) {
    TreeFigures figures;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (qint64 pid : ProcessTree::withDescendants(root)) {
        ++figures.processes;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : rollup.readAll().split('\n')) {
                figures.pssMb += kilobytesField(line, "Pss:") / 1024;
                figures.ussMb += (kilobytesField(line, "Private_Clean:") +
                                  kilobytesField(line, "Private_Dirty:")) /
                                 1024;
            }
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
            figures.cpuSeconds +=
                (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick;
        }
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One browser under measurement: its process tree and one reload to page text.
struct Subject {
    explicit Subject(QString label) : name(std::move(label)) {}
    QString name;
    double startMs = 0;
    qint64 root = -1;
    std::function<QString()> reload;

    std::vector<double> times;
    double cpu = 0;
    std::vector<double> pssEarly, pssLate, ussEarly, ussLate;
    int processes = 0;
    qsizetype textBytes = 0;

    double reloadMs() const { return median(times); }
    double cpuMs() const { return cpu * 1000 / double(times.size()); }
};

// Reloads both subjects in turn. The memory figures are medians of ten readings each:
// reloads 6 to 15, and the last ten.
void runSideBySide(std::vector<Subject*> subjects, int reloads) {
    for (int i = 0; i < 3; ++i) {
        for (Subject* s : subjects) {
            s->reload();  // warm up
        }
    }
    for (int i = 1; i <= reloads; ++i) {
        for (Subject* s : subjects) {
            const double cpuBefore = measureTree(s->root).cpuSeconds;
            QElapsedTimer timer;
            timer.start();
            s->textBytes = s->reload().toUtf8().size();
            s->times.push_back(timer.nsecsElapsed() / 1e6);
            s->cpu += measureTree(s->root).cpuSeconds - cpuBefore;
        }
        for (Subject* s : subjects) {
            const TreeFigures now = measureTree(s->root);
            s->processes = now.processes;
            if (i > 5 && i <= 15) {
                s->pssEarly.push_back(now.pssMb);
                s->ussEarly.push_back(now.ussMb);
            }
            if (i > reloads - 10) {
                s->pssLate.push_back(now.pssMb);
                s->ussLate.push_back(now.ussMb);
            }
        }
    }
}

double growth(const std::vector<double>& early, const std::vector<double>& late) {
    return median(early) > 0 ? (median(late) / median(early) - 1) * 100 : 0;
}

void print(const Subject& s) {
    out << QString(
               "%1 %2 ms start | %3 ms reload | %4 ms CPU/reload | PSS %5 -> %6 MB (%7 %) | "
               "USS %8 -> %9 MB (%10 %) | %11 processes | text %12 KB")
               .arg(s.name, -32)
               .arg(s.startMs, 4, 'f', 0)
               .arg(s.reloadMs(), 6, 'f', 1)
               .arg(s.cpuMs(), 6, 'f', 1)
               .arg(median(s.pssEarly), 0, 'f', 1)
               .arg(median(s.pssLate), 0, 'f', 1)
               .arg(growth(s.pssEarly, s.pssLate), 0, 'f', 1)
               .arg(median(s.ussEarly), 0, 'f', 1)
               .arg(median(s.ussLate), 0, 'f', 1)
               .arg(growth(s.ussEarly, s.ussLate), 0, 'f', 1)
               .arg(s.processes)
               .arg(s.textBytes / 1024.0, 0, 'f', 0)
        << Qt::endl;
}

void ratios(const QString& label, const Subject& a, const Subject& b) {
    out << QString("%1 x%2 reload wall | x%3 CPU | x%4 PSS | x%5 USS")
               .arg(label, -32)
               .arg(a.reloadMs() / b.reloadMs(), 0, 'f', 2)
               .arg(a.cpuMs() / b.cpuMs(), 0, 'f', 2)
               .arg(median(a.pssLate) / median(b.pssLate), 0, 'f', 2)
               .arg(median(a.ussLate) / median(b.ussLate), 0, 'f', 2)
        << Qt::endl;
}

std::unique_ptr<BareFloor> startFloor(const SampleService& service, const QString& program,
                                      const QStringList& flags, Subject& subject) {
    auto bare = std::make_unique<BareFloor>(program, flags);
    subject.startMs = bare->startMilliseconds();
    subject.root = bare->pid();
    bare->login(service.address().loginPage(), "demo@example.com", "demo");
    BareFloor* raw = bare.get();
    subject.reload = [raw] { return raw->reloadAndReadText(); };
    return bare;
}

// What /proc says of one process tree at one moment.
struct TreeMemory {
    int processes = 0;
    double pssMb = 0;
    double dirtyMb = 0;
    QStringList kinds;  // each process's --type (the browser process has none)
};

TreeMemory treeMemory(qint64 root) {
    TreeMemory memory;
    for (qint64 pid : ProcessTree::withDescendants(root)) {
        ++memory.processes;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : rollup.readAll().split('\n')) {
                memory.pssMb += kilobytesField(line, "Pss:") / 1024;
                memory.dirtyMb += kilobytesField(line, "Private_Dirty:") / 1024;
            }
        }
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QString kind = "browser";
        if (commandLine.open(QIODevice::ReadOnly)) {
            // Chromium rewrites its helpers' command lines into one string with spaces.
            QByteArray all = commandLine.readAll();
            all.replace('\0', ' ');
            for (const QByteArray& argument : all.split(' ')) {
                if (argument.startsWith("--type=")) {
                    kind = QString::fromUtf8(argument.mid(7));
                }
                if (argument.startsWith("--utility-sub-type=")) {
                    kind += ":" + QString::fromUtf8(argument.mid(19)).section('.', 0, 0);
                }
            }
        }
        memory.kinds << kind;
    }
    memory.kinds.sort();
    return memory;
}

QString spreadOf(const std::vector<double>& values) {
    if (values.empty()) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1 [%2..%3]")
        .arg(median(values), 0, 'f', 1)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 1);
}

// One arm of a flag trial: the flags as shipped, or with more.
struct Arm {
    Arm(QString label, QStringList extra) : name(std::move(label)), flags(std::move(extra)) {}
    QString name;
    QStringList flags;
    std::vector<double> processes, pssMb, dirtyMb, cpuMs, reloadMs;
    int sameText = 0;
    int failed = 0;
    QString kinds;
};

// One browser of that arm, from start to end: login, warm-up, the reloads measured, the tree
// read, the text kept for the comparison with the shipped arm's.
QString runArm(const SampleService& service, const QString& program, Arm& arm, int reloads) {
    BareFloor floor(program, arm.flags);
    floor.login(service.address().loginPage(), "demo@example.com", "demo");
    for (int i = 0; i < 3; ++i) {
        floor.reloadAndReadText();
    }
    const QList<qint64> tree = ProcessTree::withDescendants(floor.pid());
    QString text;
    double cpu = 0;
    std::vector<double> times;
    for (int i = 0; i < reloads; ++i) {
        const double before = measureTree(floor.pid()).cpuSeconds;
        QElapsedTimer timer;
        timer.start();
        text = floor.reloadAndReadText();
        times.push_back(timer.nsecsElapsed() / 1e6);
        cpu += measureTree(floor.pid()).cpuSeconds - before;
    }
    const TreeMemory memory = treeMemory(floor.pid());
    arm.processes.push_back(memory.processes);
    arm.pssMb.push_back(memory.pssMb);
    arm.dirtyMb.push_back(memory.dirtyMb);
    arm.cpuMs.push_back(cpu * 1000 / reloads);
    arm.reloadMs.push_back(median(times));
    arm.kinds = memory.kinds.join(' ');
    return text;
}

// Each flag (or set of flags, given as one argument) beside the flags as shipped: a browser of
// each at a time, in turns (shipped, flag, flag, shipped, ...), so that whatever else runs on the
// machine falls on both alike. Page text must come out the same as with the flags as shipped.
int runFlagTrials(const SampleService& service, const QString& program, int runs, int reloads,
                  const QStringList& trials) {
    out << "flag trials on the bare loop, 50 KB page: " << runs << " runs of each, " << reloads
        << " reloads per run; tree memory read after the last reload; medians [min..max]"
        << Qt::endl;
    for (const QString& trial : trials) {
        Arm shipped("as shipped", {});
        Arm with(trial, trial.split(' ', Qt::SkipEmptyParts));
        for (int run = 0; run < runs; ++run) {
            const bool shippedFirst = run % 2 == 0;
            QString shippedText, withText;
            for (int turn = 0; turn < 2; ++turn) {
                Arm& arm = (turn == 0) == shippedFirst ? shipped : with;
                try {
                    (&arm == &shipped ? shippedText : withText) =
                        runArm(service, program, arm, reloads);
                } catch (const std::exception& error) {
                    ++arm.failed;
                    out << "  " << arm.name << " failed: " << error.what() << Qt::endl;
                }
            }
            if (!withText.isEmpty() && withText == shippedText) {
                ++with.sameText;
            }
        }
        out << "\n-- " << trial << Qt::endl;
        for (const Arm* arm : {&shipped, &with}) {
            out << QString(
                       "  %1 processes %2 | PSS %3 MB | Private_Dirty %4 MB | CPU/reload %5 ms "
                       "| reload %6 ms | failed %7")
                       .arg(arm->name, -12)
                       .arg(spreadOf(arm->processes))
                       .arg(spreadOf(arm->pssMb))
                       .arg(spreadOf(arm->dirtyMb))
                       .arg(spreadOf(arm->cpuMs))
                       .arg(spreadOf(arm->reloadMs))
                       .arg(arm->failed)
                << Qt::endl;
            out << "      " << arm->kinds << Qt::endl;
        }
        out << QString(
                   "  with / as shipped: PSS %1 MB, Private_Dirty %2 MB, CPU/reload %3 ms "
                   "(differences of the medians); page text the same in %4 of %5 runs")
                   .arg(median(with.pssMb) - median(shipped.pssMb), 0, 'f', 1)
                   .arg(median(with.dirtyMb) - median(shipped.dirtyMb), 0, 'f', 1)
                   .arg(median(with.cpuMs) - median(shipped.cpuMs), 0, 'f', 1)
                   .arg(with.sameText)
                   .arg(runs)
            << Qt::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("TAVLO_TEST_BINARY_DIR")) {
        qputenv("TAVLO_TEST_BINARY_DIR", TAVLO_BINARY_DIR);
    }
    const int reloads = argc > 1 ? std::max(25, atoi(argv[1])) : 50;
    const bool flagsToo = argc <= 2 || QByteArray(argv[2]) != "noflags";
    QList<int> sizes{50 * 1024, 2 * 1024 * 1024};
    if (argc > 3) {
        sizes = {atoi(argv[3]) * 1024};
    }
    const QString program = hiddenBrowserProgram();
    if (program.isEmpty()) {
        out << "no Chromium on PATH" << Qt::endl;
        return 1;
    }
    SampleService service;
    if (!service.isRunning()) {
        out << "the sample service did not start" << Qt::endl;
        return 1;
    }
    basMain::CurrentSettings.setMailAddress("demo@example.com");
    basMain::CurrentSettings.setPassword("demo");
    if (argc > 1 && QByteArray(argv[1]) == "--flags") {
        service.setArticles(40, 50 * 1024);
        const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
        const int reloads = argc > 3 ? std::max(1, atoi(argv[3])) : 10;
        QStringList trials;
        for (int i = 4; i < argc; ++i) {
            trials << QString::fromLocal8Bit(argv[i]);
        }
        return runFlagTrials(service, program, runs, reloads, trials);
    }
    out << "hidden browser: " << program << ", " << reloads
        << " reloads per run; start = to the first protocol answer (bare) / to the attached page"
           " (ours); memory medians at reloads 6-15 -> last ten"
        << Qt::endl;

    for (int bytes : sizes) {
        service.setArticles(40, bytes);
        const int runs = bytes > 100 * 1024 ? 25 : reloads;
        out << "\n-- top page of about " << bytes / 1024 << " KB" << Qt::endl;

        Subject floor("bare protocol loop");
        auto bare = startFloor(service, program, {}, floor);

        Subject ours("ChromiumBrowser");
        ChromiumBrowserFactory factory;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<Browser> browser = factory.create();
        browser->setVisible(false);
        ours.startMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        finish(basMain::LoginSite(*browser, service.address(), CredentialsInMemory()));
        const double loginMs = timer.nsecsElapsed() / 1e6;
        ours.root = dynamic_cast<ChromiumBrowser&>(*browser).processId();
        ours.reload = [&] {
            finish(browser->Refresh());
            return finish(browser->InnerText());
        };

        runSideBySide({&floor, &ours}, runs);
        print(floor);
        print(ours);
        out << QString("%1 %2 ms").arg("  LoginSite", -32).arg(loginMs, 0, 'f', 0) << Qt::endl;
        ratios("  ours / floor", ours, floor);
        // The keeper stands outside the tree, as Chromium's parent.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(ours.root));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const qint64 keeper =
                text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
            QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(keeper));
            double pss = 0;
            if (rollup.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : rollup.readAll().split('\n')) {
                    pss += kilobytesField(line, "Pss:") / 1024;
                }
            }
            out << QString("%1 %2 MB PSS").arg("  the keeper besides", -32).arg(pss, 0, 'f', 1)
                << Qt::endl;
        }
    }
    if (!flagsToo) {
        return 0;
    }

    // What further flags would save, each beside the flags as shipped, on a 50 KB page.
    service.setArticles(40, 50 * 1024);
    out << "\n-- flags tried on the bare loop (50 KB page), each beside the flags as shipped"
        << Qt::endl;
    for (const QString& flag :
         {QStringLiteral("--renderer-process-limit=1"), QStringLiteral("--disable-extensions"),
          QStringLiteral("--disable-site-isolation-trials"), QStringLiteral("--disable-gpu"),
          QStringLiteral("--in-process-gpu"), QStringLiteral("--disable-dev-shm-usage")}) {
        Subject base("as shipped");
        auto baseFloor = startFloor(service, program, {}, base);
        Subject with(flag);
        auto withFloor = startFloor(service, program, {flag}, with);
        runSideBySide({&base, &with}, std::min(reloads, 25));
        print(with);
        ratios("  with / as shipped", with, base);
    }
    return 0;
}

// The browser's costs against the sample service, beside the least the same Chromium with the
// same flags costs when driven by a bare protocol loop. Prints figures; asserts nothing.
//   tavlo-bench-browser [reloads [noflags [page-KB]]]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "BareFloor.h"
#include "ProcessTree.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/SampleService.h"

namespace {

QTextStream out(stdout);

struct TreeFigures {
    double pssMb = 0;
    double cpuSeconds = 0;
    int processes = 0;
};

TreeFigures measureTree(qint64 root) {
    TreeFigures figures;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (qint64 pid : ProcessTree::withDescendants(root)) {
        ++figures.processes;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : rollup.readAll().split('\n')) {
                if (line.startsWith("Pss:")) {
                    figures.pssMb += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024;
                }
            }
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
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

struct RunFigures {
    double startMs = 0;
    double loginMs = 0;
    double reloadMs = 0;        // median wall time, reload to page text
    double cpuMsPerReload = 0;  // the whole tree
    double pssAt10 = 0;
    double pssAtEnd = 0;
    int processes = 0;
    qsizetype textBytes = 0;
};

// Runs the reload loop; reload() returns the page text.
template <typename Reload>
void reloadLoop(RunFigures& figures, qint64 root, int reloads, Reload reload) {
    for (int i = 0; i < 3; ++i) {
        reload();  // warm up
    }
    // PSS swings with the renderer's garbage collections (by hundreds of MB on a 2 MB page),
    // so each figure is the median of five readings: reloads 6 to 10, and the last five.
    std::vector<double> times;
    std::vector<double> early;
    std::vector<double> late;
    double cpu = 0;
    for (int i = 1; i <= reloads; ++i) {
        const double cpuBefore = measureTree(root).cpuSeconds;
        QElapsedTimer timer;
        timer.start();
        figures.textBytes = reload().toUtf8().size();
        times.push_back(timer.nsecsElapsed() / 1e6);
        const TreeFigures after = measureTree(root);
        cpu += after.cpuSeconds - cpuBefore;
        figures.processes = after.processes;
        if (i > 5 && i <= 10) {
            early.push_back(after.pssMb);
        }
        if (i > reloads - 5) {
            late.push_back(after.pssMb);
        }
    }
    figures.cpuMsPerReload = cpu * 1000 / reloads;
    figures.pssAt10 = median(early);
    figures.pssAtEnd = median(late);
    figures.reloadMs = median(times);
}

RunFigures ours(const SampleService& service, int reloads) {
    RunFigures figures;
    ChromiumBrowserFactory factory;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Browser> browser = factory.create();
    browser->setVisible(false);
    figures.startMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    basMain::LoginSite(*browser, service.address());
    figures.loginMs = timer.nsecsElapsed() / 1e6;
    const qint64 root = dynamic_cast<ChromiumBrowser&>(*browser).processId();
    reloadLoop(figures, root, reloads, [&] {
        browser->Refresh();
        while (browser->Busy()) {
            browser->pause(1);  // the program waits in 1000 ms steps; this measures the work
        }
        return browser->InnerText();
    });
    return figures;
}

RunFigures floor(const SampleService& service, const QString& program, const QStringList& flags,
                 int reloads) {
    RunFigures figures;
    BareFloor bare(program, flags);
    figures.startMs = bare.startMilliseconds();
    bare.login(service.address().loginPage(), "demo@example.com", "demo");
    reloadLoop(figures, bare.pid(), reloads, [&] { return bare.reloadAndReadText(); });
    return figures;
}

void print(const QString& name, const RunFigures& f) {
    out << QString(
               "%1 %2 ms start | %3 ms reload | %4 ms CPU/reload | PSS %5 MB at 10, %6 MB "
               "at end (%7 %) | %8 processes | text %9 KB")
               .arg(name, -28)
               .arg(f.startMs, 6, 'f', 0)
               .arg(f.reloadMs, 6, 'f', 1)
               .arg(f.cpuMsPerReload, 6, 'f', 1)
               .arg(f.pssAt10, 6, 'f', 1)
               .arg(f.pssAtEnd, 6, 'f', 1)
               .arg(f.pssAt10 > 0 ? (f.pssAtEnd / f.pssAt10 - 1) * 100 : 0, 0, 'f', 1)
               .arg(f.processes)
               .arg(f.textBytes / 1024.0, 0, 'f', 0)
        << Qt::endl;
}

void ratios(const RunFigures& ours, const RunFigures& floor) {
    out << QString("%1 x%2 reload wall | x%3 CPU | x%4 PSS")
               .arg("  ours / floor", -28)
               .arg(ours.reloadMs / floor.reloadMs, 0, 'f', 2)
               .arg(ours.cpuMsPerReload / floor.cpuMsPerReload, 0, 'f', 2)
               .arg(ours.pssAtEnd / floor.pssAtEnd, 0, 'f', 2)
        << Qt::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("TAVLO_TEST_BINARY_DIR")) {
        qputenv("TAVLO_TEST_BINARY_DIR", TAVLO_BINARY_DIR);
    }
    const int reloads = argc > 1 ? std::max(11, atoi(argv[1])) : 50;
    const ChromiumInstallation installation = ChromiumBrowserFactory().installation();
    const QString program =
        installation.headlessShell.isEmpty() ? installation.browser : installation.headlessShell;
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
    out << "hidden browser: " << program << ", " << reloads << " reloads per run" << Qt::endl;

    const bool flagsToo = argc <= 2 || QByteArray(argv[2]) != "noflags";
    QList<int> sizes{50 * 1024, 2 * 1024 * 1024};
    if (argc > 3) {
        sizes = {atoi(argv[3]) * 1024};
    }
    for (int bytes : sizes) {
        service.setArticles(40, bytes);
        const int runs = bytes > 100 * 1024 ? std::min(reloads, 15) : reloads;
        out << "\n-- top page of about " << bytes / 1024 << " KB" << Qt::endl;
        const RunFigures floorFigures = floor(service, program, {}, runs);
        const RunFigures ourFigures = ours(service, runs);
        print("bare protocol loop", floorFigures);
        print("ChromiumBrowser", ourFigures);
        out << QString("%1 %2 ms")
                   .arg("  LoginSite (two 1 s busy polls)", -28)
                   .arg(ourFigures.loginMs, 0, 'f', 0)
            << Qt::endl;
        ratios(ourFigures, floorFigures);
    }

    if (!flagsToo) {
        return 0;
    }
    // What further flags would save, each on its own, on the bare loop with a 50 KB page.
    service.setArticles(40, 50 * 1024);
    out << "\n-- flags tried on the bare loop (50 KB page)" << Qt::endl;
    const RunFigures base = floor(service, program, {}, reloads);
    print("as shipped", base);
    for (const QString& flag :
         {QStringLiteral("--renderer-process-limit=1"), QStringLiteral("--disable-extensions"),
          QStringLiteral("--disable-site-isolation-trials"), QStringLiteral("--disable-gpu"),
          QStringLiteral("--in-process-gpu"), QStringLiteral("--disable-dev-shm-usage")}) {
        const RunFigures with = floor(service, program, {flag}, reloads);
        print(flag, with);
        out << QString("%1 PSS %2 % | CPU %3 % | wall %4 %")
                   .arg("  saved", -28)
                   .arg((1 - with.pssAtEnd / base.pssAtEnd) * 100, 0, 'f', 1)
                   .arg((1 - with.cpuMsPerReload / base.cpuMsPerReload) * 100, 0, 'f', 1)
                   .arg((1 - with.reloadMs / base.reloadMs) * 100, 0, 'f', 1)
            << Qt::endl;
    }
    return 0;
}

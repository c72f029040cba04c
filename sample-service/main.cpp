// tavlo-sample-service: a stand-in for the monitored members-only site, on loopback only.
// See README.md beside this file for the command line and the control interface.
#include <csignal>
#include <iostream>

#include <pthread.h>

#include "CommandLine.h"
#include "ControlHandlers.h"
#include "Listener.h"
#include "SiteHandlers.h"
#include "SiteState.h"

int main(int argc, char** argv) {
    const CommandLineResult parsed = ParseCommandLine(argc, argv);
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
        return parsed.exitCode;
    }
    const ServiceOptions& options = *parsed.options;

    // The signals that end the service are taken by this thread alone (sigwait below); every
    // thread started from here on inherits the mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a browser that hangs up mid-answer must not end us

    std::optional<std::chrono::seconds> demoAfter;
    if (options.demoNewArticleAfterSeconds) {
        demoAfter = std::chrono::seconds(*options.demoNewArticleAfterSeconds);
    }
    SiteState state({options.email, options.password}, options.articles, demoAfter);

    Listener site([&](httplib::Server& server) {
        InstallSiteHandlers(server, state, options.code, options.membersPath);
    });
    Listener control([&](httplib::Server& server) {
        InstallControlHandlers(server, state,
                               [&site](std::chrono::milliseconds d) { site.RefuseFor(d); });
    });
    if (!site.Bind(options.sitePort)) {
        std::cerr << "tavlo-sample-service: cannot listen on 127.0.0.1:" << options.sitePort
                  << "\n";
        return 1;
    }
    if (!control.Bind(options.controlPort)) {
        std::cerr << "tavlo-sample-service: cannot listen on 127.0.0.1:" << options.controlPort
                  << " for the control interface\n";
        return 1;
    }
    site.Start();
    control.Start();
    std::cout << "listening site=127.0.0.1:" << site.Port()
              << " control=127.0.0.1:" << control.Port() << std::endl;

    int signal = 0;
    sigwait(&endSignals, &signal);

    state.Shutdown();  // delayed answers return at once
    control.Stop();
    site.Stop();
    return 0;
}

// A short-lived program that holds a browser, for tests of what outlives whom.
//   tavlo-browser-holder hidden URL
//       a hidden browser on URL; prints "pid N" and "profile P", then waits to be killed
//   tavlo-browser-holder visible BASEURL CODE EMAIL PASSWORD
//       OpenSiteWindow with those credentials; prints the same lines and exits
#include <QCoreApplication>
#include <QTextStream>

#include "chromium/ChromiumBrowser.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    ChromiumBrowserFactory factory;
    try {
        std::unique_ptr<Browser> browser;
        if (args.size() == 3 && args[1] == "hidden") {
            browser = factory.create();
            browser->setVisible(false);
            finish(browser->whenStarted());
            finish(browser->Navigate(args[2]));
        } else if (args.size() == 6 && args[1] == "visible") {
            basMain::CurrentSettings.setMailAddress(args[4]);
            basMain::CurrentSettings.setPassword(args[5]);
            browser =
                finish(basMain::OpenSiteWindow(factory, {args[2], args[3]}, CredentialsInMemory()));
        } else {
            return 2;
        }
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        out << "pid " << chromium.processId() << "\nprofile " << chromium.profileFolder() << "\n";
        out.flush();
        if (args[1] == "hidden") {
            for (int i = 0; i < 120; ++i) {
                finish(browser->pause(
                    1000));  // until the test kills it; never longer than two minutes
            }
        }
        return 0;
    } catch (const BrowserError& error) {
        out << "error " << error.number() << " " << error.what() << "\n";
        return 1;
    }
}

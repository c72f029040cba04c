#include "site/Browser.h"

Task<void> WaitWhileBusy(Browser& browser) {
    for (int polls = 0; browser.Busy(); ++polls) {
        if (polls == kBusyPollLimit) {
            browser.terminate();
            throw BrowserError(kBrowserGone, QStringLiteral("the browser stayed busy too long"),
                               true);
        }
        co_await browser.pause(kBusyPollMilliseconds);
    }
}

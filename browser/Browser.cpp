#include "browser/Browser.h"

Task<void> WaitWhileBusy(Browser& browser) {
    for (int polls = 0; browser.Busy(); ++polls) {
        if (polls == kBusyPollLimit) {
            // A slow service is no lost browser: the load is stopped, and the browser kept.
            co_await browser.Stop();
            throw BrowserError(kLoadTimedOut, QStringLiteral("the page did not load in time"),
                               true);
        }
        co_await browser.pause(kBusyPollMilliseconds);
    }
}

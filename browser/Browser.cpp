#include "browser/Browser.h"

Task<void> Browser::whenLoaded() {
    for (int polls = 0; Busy(); ++polls) {
        if (polls == kBusyPollLimit) {
            // A slow service is no lost browser: the load is stopped, and the browser kept.
            co_await Stop();
            throw BrowserError(kLoadTimedOut, QStringLiteral("the page did not load in time"),
                               true);
        }
        co_await pause(kBusyPollMilliseconds);
    }
}

Task<void> WaitWhileBusy(Browser& browser) {
    co_await browser.whenLoaded();
}

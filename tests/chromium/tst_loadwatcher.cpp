// How a load is followed through the browser's events, without a browser: each row is a story of
// events and moments, and what the load has come to at its end.
#include <QJsonObject>
#include <QTest>

#include "chromium/LoadWatcher.h"

namespace {

// The id every test hands to setMainFrame(). The builders below use it unless told otherwise, so
// an event made without a frame id concerns the page itself.
const QString kMain = QStringLiteral("MAIN");
const QString kDoc = QStringLiteral("DOC");

// One step of a story: an event at a moment, or only the moment (the watcher looks at its bounds).
struct Step {
    // Milliseconds on the same clock as the moment given to begin(), which is 0 in stories().
    qint64 at;
    QString method;  // empty: only the time passes
    QJsonObject params = {};
};

QJsonObject frame(const QString& id = kMain) {
    return {{u"frameId"_qs, id}};
}
// A Document request carries its own id as loaderId, as Chromium does for a navigation; other
// types get a fixed "L", so they can't be taken for the page's document by that id.
QJsonObject request(const QString& id, const QString& type = u"Document"_qs,
                    const QString& frameId = kMain) {
    return {{u"requestId"_qs, id},
            {u"loaderId"_qs, type == u"Document"_qs ? id : u"L"_qs},
            {u"type"_qs, type},
            {u"frameId"_qs, frameId}};
}
// Carries neither type nor frame, so the watcher can only tie an answer to its request by the id
// it saw in requestWillBeSent.
QJsonObject response(const QString& id, int status = 200) {
    return {{u"requestId"_qs, id}, {u"response"_qs, QJsonObject{{u"status"_qs, status}}}};
}
// The presence of unreachableUrl is what marks the commit as Chromium's own error page; an
// ordinary commit leaves the key out. The loaderId tells which load the commit belongs to.
QJsonObject committed(bool errorPage = false, const QString& loaderId = kDoc) {
    QJsonObject info{{u"id"_qs, kMain}, {u"loaderId"_qs, loaderId}};
    if (errorPage)
        info.insert(u"unreachableUrl"_qs, u"http://x/"_qs);
    return {{u"frame"_qs, info}};
}
QJsonObject id(const QString& requestId) {
    return {{u"requestId"_qs, requestId}};
}

// The start of a document's load, up to its first data.
QList<Step> answered(qint64 at) {
    // Leaves the load open: there is no DOM content event and no stop, so each story adds its own
    // end. The answer and the commit come 10 ms after the start, so answered(306) has them at 316.
    return {{at, u"Page.frameStartedLoading"_qs, frame()},
            {at, u"Network.requestWillBeSent"_qs, request(kDoc)},
            {at + 10, u"Network.responseReceived"_qs, response(kDoc)},
            {at + 10, u"Page.frameNavigated"_qs, committed()}};
}

}  // namespace

// QTest keeps column values in QVariant, so addColumn and QFETCH compile for these types only once
// they are declared, outside any namespace and before their first use.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(LoadWatcher::Outcome)

class tst_LoadWatcher : public QObject {
    Q_OBJECT

    using Outcome = LoadWatcher::Outcome;
    using Kind = LoadWatcher::Kind;

  private slots:
    void stories_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<qint64>("endsAt");  // the moment the last step found it ended
        QTest::addColumn<bool>("stopped");   // whether the browser had to stop the load

        const int navigation = int(Kind::Navigation);
        const int action = int(Kind::Action);
        QList<Step> steps = answered(0);
        steps << Step{40, u"Page.domContentEventFired"_qs}
              << Step{50, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("ends when the frame stops, not a poll later")
            << navigation << steps << Outcome::Loaded << qint64(50) << false;

        // A stop arrives at 0 before this load has started anything. Taking it for the end would
        // give 0 instead of 60.
        steps = {{0, u"Page.frameStoppedLoading"_qs, frame()}};
        steps << answered(5) << Step{60, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("the stop of the load before it is not its end")
            << navigation << steps << Outcome::Loaded << qint64(60) << false;

        // DOM content at 20 leaves the rest 5 s, so the bound falls at 5020 and the look at 5019
        // must still find the load running. The outcome is Loaded even though the browser has to
        // stop it.
        steps = answered(0);
        steps << Step{20, u"Page.domContentEventFired"_qs} << Step{5019, {}} << Step{5020, {}};
        QTest::newRow("what lingers after DOM content loaded is stopped")
            << navigation << steps << Outcome::Loaded << qint64(5020) << true;

        // Data every 3 s keeps each silence far below 15 s, and the extra moment 1 ms after each
        // piece lets the watcher act on a bound if it wrongly had one there.
        steps = answered(0);
        for (qint64 at = 3000; at <= 45000; at += 3000)
            steps << Step{at, u"Network.dataReceived"_qs, id(kDoc)} << Step{at + 1, {}};
        steps << Step{45100, u"Page.domContentEventFired"_qs}
              << Step{45200, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("a document that keeps arriving for 45 s is waited for")
            << navigation << steps << Outcome::Loaded << qint64(45200) << false;

        // The silence counts from the last data, 3000 + 15000 = 18000. Counted from the answer at
        // 10 it would run out at 15010, and the look at 17999 would already find the load ended.
        steps = answered(0);
        steps << Step{3000, u"Network.dataReceived"_qs, id(kDoc)} << Step{17999, {}}
              << Step{18000, {}};
        QTest::newRow("a document silent for 15 s is stopped unfinished")
            << navigation << steps << Outcome::DocumentIncomplete << qint64(18000) << true;

        // Gaps of 10 s never reach the silence bound, so only the total of 180000 can end this.
        // The steps after that moment are not run, because stories() leaves its loop at the end.
        steps = answered(0);
        for (qint64 at = 10000; at <= 190000; at += 10000)
            steps << Step{at, u"Network.dataReceived"_qs, id(kDoc)} << Step{at + 1, {}};
        QTest::newRow("however steadily it comes, 3 minutes is the most")
            << navigation << steps << Outcome::DocumentIncomplete << qint64(180000) << true;

        steps = {{0, u"Page.frameStartedLoading"_qs, frame()},
                 {0, u"Network.requestWillBeSent"_qs, request(kDoc)},
                 {59999, {}},
                 {60000, {}}};
        QTest::newRow("a service that does not answer in 60 s")
            << navigation << steps << Outcome::NoAnswer << qint64(60000) << true;

        // The failure of the document's request ends the load by itself at 5, without a stop of
        // the frame, and leaves the browser nothing to stop.
        steps = {{0, u"Page.frameStartedLoading"_qs, frame()},
                 {0, u"Network.requestWillBeSent"_qs, request(kDoc)},
                 {5, u"Network.loadingFailed"_qs, id(kDoc)}};
        QTest::newRow("no connection")
            << navigation << steps << Outcome::Failed << qint64(5) << false;

        // Differs from the row above only by the canceled flag, which must keep the load running
        // until the request that replaces it has been answered and the frame stops at 12.
        QJsonObject canceled = id(kDoc);
        canceled.insert(u"canceled"_qs, true);
        steps = {{0, u"Page.frameStartedLoading"_qs, frame()},
                 {0, u"Network.requestWillBeSent"_qs, request(kDoc)},
                 {5, u"Network.loadingFailed"_qs, canceled},
                 {6, u"Network.requestWillBeSent"_qs, request(u"NEXT"_qs)},
                 {9, u"Network.responseReceived"_qs, response(u"NEXT"_qs)},
                 {10, u"Page.frameNavigated"_qs, committed()},
                 {12, u"Page.frameStoppedLoading"_qs, frame()}};
        QTest::newRow("a request given up for a newer navigation is no failure")
            << navigation << steps << Outcome::Loaded << qint64(12) << false;

        // No loadingFailed comes here, so the error page's commit is the only sign of failure. It
        // settles the outcome, but the load ends only with the frame's stop at 8.
        steps = {{0, u"Page.frameStartedLoading"_qs, frame()},
                 {0, u"Network.requestWillBeSent"_qs, request(kDoc)},
                 {5, u"Page.frameNavigated"_qs, committed(true)},
                 {8, u"Page.frameStoppedLoading"_qs, frame()}};
        QTest::newRow("Chromium's error page")
            << navigation << steps << Outcome::Failed << qint64(8) << false;

        // The child's request is also of type Document, so type alone doesn't make a request the
        // page's. The child's stop at 7 must not end the load, and the image, which never
        // finishes, must not hold it past 40.
        steps = answered(0);
        steps << Step{5, u"Network.requestWillBeSent"_qs, request(u"IMG"_qs, u"Image"_qs)}
              << Step{6, u"Network.requestWillBeSent"_qs,
                      request(u"SUB"_qs, u"Document"_qs, u"CHILD"_qs)}
              << Step{7, u"Page.frameStoppedLoading"_qs, frame(u"CHILD"_qs)}
              << Step{30, u"Page.domContentEventFired"_qs}
              << Step{40, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("a frame's and an image's requests are not the page's")
            << navigation << steps << Outcome::Loaded << qint64(40) << false;

        // A user's action: the click's script may navigate, or post by fetch and stay.
        steps = {{0, u"Network.requestWillBeSent"_qs, request(u"API"_qs, u"Fetch"_qs)},
                 {1, {}},
                 {300, u"Network.responseReceived"_qs, response(u"API"_qs)},
                 {301, u"Network.loadingFinished"_qs, id(u"API"_qs)},
                 {305, u"Page.frameRequestedNavigation"_qs, frame()}};
        // The post was over at 301, so 500 ms of quiet would have ended the action at 801 with
        // NoNavigation. The navigation requested at 305 makes it a page load instead, ended by the
        // frame's stop at 410.
        steps << answered(306) << Step{400, u"Page.domContentEventFired"_qs}
              << Step{410, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("a click whose script posts, then goes to the members' page")
            << action << steps << Outcome::Loaded << qint64(410) << false;

        // The quiet time can't begin while the post is open, so the look at 400 changes nothing.
        // It runs from the finish: 450 + 500 = 950, with 949 still too early.
        steps = {{0, u"Network.requestWillBeSent"_qs, request(u"API"_qs, u"Fetch"_qs)},
                 {400, {}},
                 {450, u"Network.loadingFinished"_qs, id(u"API"_qs)},
                 {949, {}},
                 {950, {}}};
        QTest::newRow("a click whose script posts and stays: done once its requests are quiet")
            << action << steps << Outcome::NoNavigation << qint64(950) << false;

        steps = {{0, u"Network.requestWillBeSent"_qs, request(u"API"_qs, u"Fetch"_qs)},
                 {59999, {}},
                 {60000, {}}};
        QTest::newRow("a click whose post is never answered")
            << action << steps << Outcome::NoAnswer << qint64(60000) << true;

        // There is no DOM content event in this story: the frame's stop is enough to end a load as
        // Loaded.
        steps = {{0, u"Page.frameRequestedNavigation"_qs, frame()}};
        steps << answered(1) << Step{20, u"Page.frameStoppedLoading"_qs, frame()};
        QTest::newRow("a click on a form's button")
            << action << steps << Outcome::Loaded << qint64(20) << false;
    }

    // Plays one row as the browser would: each step's event first, then a look at the bounds for
    // the same moment. A load that ends too early leaves the loop with that step's moment, so it
    // shows as a wrong endsAt.
    void stories() {
        QFETCH(int, kind);
        QFETCH(QList<Step>, steps);
        QFETCH(Outcome, outcome);
        QFETCH(qint64, endsAt);
        QFETCH(bool, stopped);
        LoadWatcher watcher;
        watcher.setMainFrame(kMain);
        watcher.begin(Kind(kind), 0);
        if (Kind(kind) == Kind::Action)
            watcher.actionDone(0);
        bool mustStop = false;
        // Stays -1 when no step ends the load, which matches no row's endsAt.
        qint64 ended = -1;
        for (const Step& step : steps) {
            QVERIFY2(watcher.busy(), qPrintable(u"ended before %1"_qs.arg(step.at)));
            if (!step.method.isEmpty())
                watcher.event(step.method, step.params, step.at);
            // Asked after the event, which may have moved the bound. A new row must therefore have
            // a step at each bound as it falls due: jumping from 59999 to 60001 would fail here.
            if (const auto next = watcher.nextDeadline())
                QVERIFY2(*next >= step.at || !watcher.busy(), "a bound in the past");
            // reachTime() stands on the left of || so that it runs at every step, even once
            // mustStop is true.
            mustStop = watcher.reachTime(step.at) || mustStop;
            if (!watcher.busy()) {
                ended = step.at;
                break;
            }
        }
        QCOMPARE(watcher.outcome(), outcome);
        QCOMPARE(ended, endsAt);
        QCOMPARE(mustStop, stopped);
    }

    // A visible window is the user's: it is not stopped for silence or for what lingers, and the
    // wait for it still ends.
    void visibleWindowIsNotStopped() {
        LoadWatcher watcher;
        LoadWatcher::Bounds bounds;
        bounds.stopsLingering = false;
        watcher.setBounds(bounds);
        watcher.setMainFrame(kMain);
        watcher.begin(Kind::Navigation, 0);
        for (const Step& step : answered(0))
            watcher.event(step.method, step.params, step.at);
        // The last sign of life was at 10, so with the default bounds the silence would have run
        // out at 15010.
        QVERIFY(!watcher.reachTime(30000));  // silent, but not stopped
        QVERIFY(watcher.busy());
        watcher.event(u"Page.domContentEventFired"_qs, {}, 30001);
        // 30001 + 5000 = 35001: what lingers ends the wait at the same distance as for a hidden
        // window, but reachTime() asks for no stop.
        QVERIFY(!watcher.reachTime(35001));
        QCOMPARE(watcher.outcome(), Outcome::Loaded);
        QVERIFY(!watcher.restStopped());
    }

    // A load that failed at its request ends there; Chromium commits its error page a moment
    // later. When the next load has begun by then, that page and its stop are not the next load's.
    void aFailedLoadsErrorPageIsNotTheNextLoads_data() {
        QTest::addColumn<QList<Step>>("steps");
        const QString next = u"NEXT"_qs;
        // The commit and the finished request carry the failed load's id, but the DOM content
        // event and the stop name no load, so the watcher has to tell from what came before whose
        // they are.
        const QList<Step> errorPage = {{10, u"Page.frameNavigated"_qs, committed(true)},
                                       {11, u"Network.loadingFinished"_qs, id(kDoc)},
                                       {11, u"Page.domContentEventFired"_qs},
                                       {11, u"Page.frameStoppedLoading"_qs, frame()}};
        const QList<Step> nextStarts = {{12, u"Page.frameStartedLoading"_qs, frame()},
                                        {12, u"Network.requestWillBeSent"_qs, request(next)}};
        const QList<Step> nextLoads = {{20, u"Network.responseReceived"_qs, response(next)},
                                       {21, u"Page.frameNavigated"_qs, committed(false, next)},
                                       {30, u"Page.domContentEventFired"_qs},
                                       {40, u"Page.frameStoppedLoading"_qs, frame()}};
        // Events are sent in list order, whatever their moments; the two rows differ only in
        // whether the next load's start comes before or after the error page.
        QTest::newRow("before the next load starts") << (errorPage + nextStarts + nextLoads);
        QTest::newRow("after it has started") << (nextStarts + errorPage + nextLoads);
    }
    void aFailedLoadsErrorPageIsNotTheNextLoads() {
        QFETCH(QList<Step>, steps);
        LoadWatcher watcher;
        watcher.setMainFrame(kMain);
        watcher.begin(Kind::Navigation, 0);
        watcher.event(u"Page.frameStartedLoading"_qs, frame(), 0);
        watcher.event(u"Network.requestWillBeSent"_qs, request(kDoc), 0);
        watcher.event(u"Network.loadingFailed"_qs, id(kDoc), 5);
        QCOMPARE(watcher.outcome(), Outcome::Failed);

        // The same watcher goes on to the second load, since it must remember the first one's ids
        // to recognise its late events.
        watcher.begin(Kind::Navigation, 6);
        for (const Step& step : steps) {
            // This loop has no break, so a load ended by any step but the last fails here when the
            // following step comes up.
            QVERIFY2(watcher.busy(),
                     qPrintable(u"ended at %1, by %2"_qs.arg(step.at).arg(step.method)));
            watcher.event(step.method, step.params, step.at);
        }
        QCOMPARE(watcher.outcome(), Outcome::Loaded);
        QVERIFY(watcher.earlier(kDoc));
        QVERIFY(!watcher.earlier(u"NEXT"_qs));
    }

    // A Retry-After is seconds or an HTTP date; anything else asks for no time.
    void retryAfterSeconds_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("seconds") << "120" << 120;
        QTest::newRow("none") << "" << 0;
        QTest::newRow("a date") << "Mon, 04 Jan 2027 09:01:30 GMT" << 90;
        QTest::newRow("a date past") << "Mon, 04 Jan 2027 08:59:00 GMT" << 0;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("words") << "later" << 0;
    }
    void retryAfterSeconds() {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        // A fixed now keeps the date rows independent of the clock: 09:01:30 is 90 s ahead, and
        // 08:59:00 lies 60 s back, which counts as 0.
        const QDateTime now(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC);
        QCOMPARE(RetryAfterSeconds(value, now), seconds);
    }

    // The main document's status comes with its answer.
    void errorStatusFromTheAnswer() {
        LoadWatcher watcher;
        watcher.setMainFrame(kMain);
        watcher.begin(Kind::Navigation, 0);
        watcher.event(u"Network.requestWillBeSent"_qs, request(kDoc), 0);
        QJsonObject answer = response(kDoc, 503);
        // toObject() gives a copy, so the header reaches the answer only when the changed object
        // is inserted again below.
        QJsonObject status = answer.value(u"response"_qs).toObject();
        status.insert(u"headers"_qs, QJsonObject{{u"retry-after"_qs, u"300"_qs}});
        answer.insert(u"response"_qs, status);
        watcher.event(u"Network.responseReceived"_qs, answer, 5);
        watcher.event(u"Page.frameStoppedLoading"_qs, frame(), 6);
        // A 503 is still a page that loaded; the error is told by errorStatus() alone.
        // retryAfter() keeps the header's text as it came, and RetryAfterSeconds() is what turns
        // such text into seconds.
        QCOMPARE(watcher.outcome(), Outcome::Loaded);
        QCOMPARE(watcher.errorStatus(), 503);
        QCOMPARE(watcher.retryAfter(), u"300"_qs);
    }
};

// No display is needed, because the watcher gets its events and moments from the tests.
QTEST_GUILESS_MAIN(tst_LoadWatcher)
#include "tst_loadwatcher.moc"

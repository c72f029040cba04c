// A password the service refuses is sent once, not at every minute: the real program and its
// real minute timer against the sample service, until the user types the right one.
#include <QtTest>

#include "EndToEnd.h"

using namespace EndToEnd;

class TestEndToEndRefused : public QObject {
    Q_OBJECT

    static int stat(SampleService& service, const char* name) {
        return service.stats().value(QLatin1String(name)).toInt();
    }

  private slots:
    void initTestCase() { TAVLO_REQUIRE_PROGRAM(); }

    void refusedPasswordIsSentOnceUntilTheUserTypesIt() {
        Desktop desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const SampleService::Options options = serviceOptions();
        SampleService service(options);
        QVERIFY(service.isRunning());

        ProgramUnderTest program(programBinary());
        QVERIFY(startWithAccount(program, desktop, options.email, QStringLiteral("changed")));
        const auto box = [&] { return !desktop.visibleWindowsNamed("^TavloMonitor$").isEmpty(); };
        QVERIFY2(Desktop::waitFor(box, 30000), "the login warning never appeared");
        desktop.keys({"Return"});
        QVERIFY(Desktop::waitFor([&] { return !box(); }, 5000));
        QCOMPARE(stat(service, "failedLogins"), 1);
        const QString icon = desktop.trayIcons(kClass).first();
        const int windowsAtRest = int(desktop.visibleWindowsOfClass(kClass).size());

        // Three minute ticks go by; none may send the password again or say anything.
        QVERIFY2(!Desktop::waitFor([&] { return stat(service, "submissions") > 1 || box(); },
                                   3 * 60000 + 10000),
                 "the refused password was sent again, or a box came");
        QCOMPARE(stat(service, "submissions"), 1);
        QCOMPARE(stat(service, "topViews"), 0);

        // The user asks for a check, is told, and types the right password.
        QVERIFY(desktop.chooseFromTrayMenu(icon, kClass, kStepsToCheckNow));
        QVERIFY2(Desktop::waitFor(box, 30000), "すぐに確認 said nothing");
        desktop.keys({"Return"});
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         return !box() &&
                                int(desktop.visibleWindowsOfClass(kClass).size()) > windowsAtRest;
                     },
                     10000),
                 "the credentials dialog did not open");
        desktop.keys({"Tab", "ctrl+a"});
        Desktop::run(QStringLiteral("xdotool"), {"type", "--delay", "60", options.password});
        desktop.keys({"Return"});
        QVERIFY2(Desktop::waitFor([&] { return stat(service, "logins") == 1; }, 30000),
                 "the typed password was not used");
        QCOMPARE(stat(service, "failedLogins"), 1);

        // Monitoring works again: the next minute's check reloads the members' page.
        const int viewsAfterLogin = stat(service, "topViews");
        QVERIFY2(
            Desktop::waitFor([&] { return stat(service, "topViews") > viewsAfterLogin; }, 75000),
            "no check after the login");
        program.terminate();
        QVERIFY(program.waitForExit(30000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(whatOutlived(program, desktop), QString());
    }
};

QTEST_GUILESS_MAIN(TestEndToEndRefused)
#include "tst_e2e_refused.moc"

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
        StartedProgram run;
        const QString problem = run.start(QStringLiteral("changed"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        auto& [desktop, options, service, program, icon] = run;
        const auto box = [&] { return !messageBoxOf(program).isEmpty(); };
        const QString warned = answerMessageBox(program, desktop, 30000);
        QVERIFY2(warned.isEmpty(), qPrintable("the login warning: " + warned));
        QCOMPARE(stat(service, "failedLogins"), 1);
        const QList<Desktop::Window> atRest = Desktop::windowsOf(program.pid());

        // Three minute ticks go by; none may send the password again or say anything.
        QVERIFY2(!Desktop::waitFor([&] { return stat(service, "submissions") > 1 || box(); },
                                   3 * 60000 + 10000),
                 "the refused password was sent again, or a box came");
        QCOMPARE(stat(service, "submissions"), 1);
        QCOMPARE(stat(service, "topViews"), 0);

        // The user asks for a check, is told, and types the right password.
        QVERIFY(desktop.chooseFromTrayMenuOf(program.pid(), icon, kStepsToCheckNow));
        const QString told = answerMessageBox(program, desktop, 30000);
        QVERIFY2(told.isEmpty(), qPrintable("すぐに確認: " + told));
        // The credentials dialog: the program's one window that was not there at rest.
        QString dialog;
        QVERIFY2(Desktop::waitFor(
                     [&] {
                         dialog.clear();
                         for (const Desktop::Window& window : Desktop::windowsOf(program.pid())) {
                             bool known = false;
                             for (const Desktop::Window& before : atRest)
                                 known = known || before.id == window.id;
                             if (!known)
                                 dialog = window.id;
                         }
                         return !box() && !dialog.isEmpty();
                     },
                     10000),
                 "the credentials dialog did not open");
        QVERIFY2(desktop.keysTo(dialog, {"Tab", "ctrl+a"}),
                 "the credentials dialog never had the keyboard");
        QVERIFY(desktop.typeTo(dialog, options.password));
        QVERIFY(desktop.keysTo(dialog, {"Return"}));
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

TAVLO_E2E_MAIN(TestEndToEndRefused)
#include "tst_e2e_refused.moc"

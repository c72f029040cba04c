// The wait for a dialog: it ends however the dialog is done, at once for one already done, and a
// flow ended while it waits leaves nothing behind that the dialog could reach later.
#include <QDialog>
#include <QTest>

#include <memory>
#include <optional>

#include "dialogs/DialogFinished.h"
#include "support/Await.h"

class tst_DialogFinished : public QObject {
    Q_OBJECT

  private slots:
    void endsHoweverTheDialogIsDone_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("accepted") << "accept";
        QTest::newRow("rejected") << "reject";
        QTest::newRow("destroyed") << "destroy";
        QTest::newRow("hidden before the wait") << "already";
    }
    void endsHoweverTheDialogIsDone() {
        QFETCH(QString, how);
        auto dialog = std::make_unique<QDialog>();
        if (how != "already")
            dialog->show();
        bool ended = false;
        FlowRunner flows;
        flows.run([](QDialog* watched, bool& done) -> Task<void> {
            co_await DialogFinished(watched);
            done = true;
        }(dialog.get(), ended));
        if (how == "already") {
            QVERIFY(serveUntil([&] { return ended; }));
            return;
        }
        QCoreApplication::processEvents();
        QVERIFY(!ended);
        if (how == "accept")
            dialog->accept();
        else if (how == "reject")
            dialog->reject();
        else
            dialog.reset();
        QVERIFY(serveUntil([&] { return ended; }));
    }

    // The program ends while a dialog is open: the flow that waited for it goes first; the
    // dialog's end afterwards reaches nothing of it.
    void flowEndedBeforeTheDialog() {
        QDialog dialog;
        dialog.show();
        bool ended = false;
        {
            FlowRunner flows;
            flows.run([](QDialog* watched, bool& done) -> Task<void> {
                co_await DialogFinished(watched);
                done = true;
            }(&dialog, ended));
            QCOMPARE(flows.waiting(), 1);
        }
        dialog.accept();
        QCoreApplication::processEvents();
        QVERIFY(!ended);
    }
};

QTEST_MAIN(tst_DialogFinished)
#include "tst_DialogFinished.moc"

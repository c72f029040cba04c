/*
 * Exercises the settings menu, which closes after one choice and leads to the login callback, the
 * favourite dialog or the range dialog. The choice test collects events from the callback, from
 * watches on the two dialogs and from the finished signal in a single list, so one comparison
 * proves which flow ran, that the menu was hidden by then and that it finished last. The other
 * tests follow one choice through to the settings file and check the focus order on repeated
 * openings.
 */
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "MessageLog.h"
#include "SettingsFolder.h"
#include "dialogs/dialogs.h"
#include "support/DialogDriver.h"

using DialogDriver::press;

namespace {
enum class Choice {
    Escape,
    ClickClose,
    CloseWindow,
    EnterAtOpening,
    TabTabEnter,
    ClickLogin,
    ClickFavorite,
    ClickRange
};

void clickButton(QWidget* window, const char* name) {
    // The name must be the object name of an existing QPushButton, as the result of findChild is
    // used unchecked.
    QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// A flow that takes a while and lets events through, as the login's waits do.
void busyFor(int ms) {
    // The local loop keeps delivering events until the timer quits it, which a plain sleep would
    // not do.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace
Q_DECLARE_METATYPE(Choice)

class tst_frmSettings : public QObject {
    Q_OBJECT

  private slots:
    void choice_data();
    void choice();
    void favouriteChosenAndSet();
    void everyOpeningStartsAtLoginSettings();
};

void tst_frmSettings::choice_data() {
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("flow");  // the flow that ran, if any
    QTest::newRow("Esc") << Choice::Escape << "";
    QTest::newRow("閉じる") << Choice::ClickClose << "";
    QTest::newRow("window closed") << Choice::CloseWindow << "";
    QTest::newRow("Enter right after opening") << Choice::EnterAtOpening << "login";
    // From the login button, which has the focus at opening, the first Tab reaches cmdFavorite and
    // the second cmdRange.
    QTest::newRow("Tab, Tab, Enter") << Choice::TabTabEnter << "range";
    QTest::newRow("ログイン設定") << Choice::ClickLogin << "login";
    QTest::newRow("お気に入り設定, cancelled") << Choice::ClickFavorite << "favorite";
    QTest::newRow("読み取り範囲設定, cancelled") << Choice::ClickRange << "range";
}

void tst_frmSettings::choice() {
    QFETCH(Choice, choice);
    QFETCH(QString, flow);

    SettingsFolder folder;
    MessageLog messages;
    basMain::CurrentSettings.setFavoriteURL(QStringLiteral("https://fav.example/"));
    basMain::CurrentSettings.setStartRange(QStringLiteral("s"));
    basMain::CurrentSettings.setEndRange(QStringLiteral("e"));

    QStringList events;
    frmSettings* menu = nullptr;
    // The suffix makes the comparison fail if the menu is still visible when a flow starts,
    // because no expected entry contains it.
    auto note = [&](const QString& what) {
        events.append(what + (menu->isVisible() ? QStringLiteral(" (menu shown)") : QString()));
    };
    frmSettings dialog([&] {
        note(QStringLiteral("login"));
        // Gives the menu time to report its end too early: "menu closed" would then land between
        // "login" and "login done" and break the expected order.
        busyFor(50);
        events.append(QStringLiteral("login done"));
    });
    // Must be set before the dialog runs, since note reads the menu through this pointer.
    menu = &dialog;
    connect(&dialog, &QDialog::finished, this,
            [&] { events.append(QStringLiteral("menu closed")); });
    // The chosen setting's own dialog is cancelled with Esc.
    const DialogDriver::WhenOpens<frmFavorite> favoriteWatch(
        [&](frmFavorite& favorite) {
            note(QStringLiteral("favorite"));
            press(&favorite, Qt::Key_Escape);
        },
        DialogDriver::Expect::MayOpen);
    // Both watches use MayOpen because a row opens at most one of the two dialogs; the event list
    // shows which one it was.
    const DialogDriver::WhenOpens<frmRange> rangeWatch(
        [&](frmRange& range) {
            note(QStringLiteral("range"));
            press(&range, Qt::Key_Escape);
        },
        DialogDriver::Expect::MayOpen);

    const int result = DialogDriver::execDriven(dialog, [&] {
        switch (choice) {
            case Choice::Escape:
                press(&dialog, Qt::Key_Escape);
                break;
            case Choice::ClickClose:
                clickButton(&dialog, "cmdClose");
                break;
            case Choice::CloseWindow:
                dialog.close();
                break;
            case Choice::EnterAtOpening:
                press(&dialog, Qt::Key_Return);
                break;
            case Choice::TabTabEnter:
                press(&dialog, Qt::Key_Tab);
                press(&dialog, Qt::Key_Tab);
                press(&dialog, Qt::Key_Enter);
                break;
            case Choice::ClickLogin:
                clickButton(&dialog, "cmdLogin");
                break;
            case Choice::ClickFavorite:
                clickButton(&dialog, "cmdFavorite");
                break;
            case Choice::ClickRange:
                clickButton(&dialog, "cmdRange");
                break;
        }
    });

    QVERIFY(result != DialogDriver::kLeftOpen);
    QStringList expected;
    if (flow == QLatin1String("login"))
        expected = QStringList{"login", "login done"};
    else if (!flow.isEmpty())
        expected = QStringList{flow};
    // The menu finishes after the chosen flow. A login row therefore expects "login", "login
    // done", "menu closed", and a cancelled menu just the last.
    expected.append(QStringLiteral("menu closed"));
    QCOMPARE(events, expected);
    QCOMPARE(messages.texts(), QStringList{});
    // Nothing chosen, or the chosen dialog cancelled: the settings are as they were.
    QCOMPARE(basMain::CurrentSettings.FavoriteURL(), QStringLiteral("https://fav.example/"));
    // Esc in the range dialog stores what its boxes show, as the rows of tst_frmRange have it, so
    // the range flow is left out of the check that no file exists.
    if (flow != QLatin1String("range")) {
        QCOMPARE(basMain::CurrentSettings.StartRange(), QStringLiteral("s"));
        QVERIFY(!folder.fileExists());
    }
}

void tst_frmSettings::favouriteChosenAndSet() {
    SettingsFolder folder;
    const QString url = QStringLiteral("https://example.jp/fav");
    const DialogDriver::WhenOpens<frmFavorite> watch([&](frmFavorite& favorite) {
        DialogDriver::type(&favorite, url);
        press(&favorite, Qt::Key_Return);
    });
    frmSettings dialog([] {});
    DialogDriver::execDriven(dialog, [&] {
        // One Tab moves from the login button to cmdFavorite, and Return then chooses it.
        press(&dialog, Qt::Key_Tab);
        press(&dialog, Qt::Key_Return);
    });
    QVERIFY(watch.ran());
    QCOMPARE(basMain::CurrentSettings.FavoriteURL(), url);
    // Reads the value back from the file, so the address must have been saved and not merely set
    // in memory.
    QCOMPARE(folder.rawValue("favorite"), url);
}

void tst_frmSettings::everyOpeningStartsAtLoginSettings() {
    // After five Tabs the first menu closes with the focus on cmdFavorite. The second round shows
    // that a new menu starts at cmdLogin again and does not take over that position.
    for (int opening = 0; opening < 2; ++opening) {
        frmSettings dialog([] {});
        QStringList seen;
        DialogDriver::execDriven(dialog, [&] {
            for (int i = 0; i < 5; ++i) {
                seen.append(DialogDriver::focused(&dialog)->objectName());
                press(&dialog, Qt::Key_Tab);
            }
            press(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(seen,
                 (QStringList{"cmdLogin", "cmdFavorite", "cmdRange", "cmdClose", "cmdLogin"}));
    }
}

QTEST_MAIN(tst_frmSettings)
#include "tst_frmSettings.moc"

// What a screen reader is told: every window by its title band, every text field by its label,
// read back through Qt's accessibility interfaces.
#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "dialogs/dialogs.h"

namespace {
QString spokenName(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}
}  // namespace

class tst_Accessibility : public QObject {
    Q_OBJECT

  private slots:
    void namesFromTheLabels_data() {
        QTest::addColumn<int>("dialog");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("fields");  // objectName=spoken name
        QTest::newRow("frmLogin") << 0 << "Tavlo+ログイン"
                                  << QStringList{"txtMailAddr=メールアドレス",
                                                 "txtPassword=パスワード"};
        QTest::newRow("frmFavorite")
            << 1 << "お気に入り設定" << QStringList{"txtURL=お気に入りのＵＲＬを設定します"};
        QTest::newRow("frmRange") << 2 << "読み取り範囲設定"
                                  << QStringList{"txtStartRange=読み取り開始位置",
                                                 "txtEndRange=読み取り終了位置"};
        QTest::newRow("frmSettings") << 3 << QString() << QStringList();
        QTest::newRow("frmMessage") << 4 << "Tavlo+Monitor" << QStringList();
    }
    void namesFromTheLabels() {
        QFETCH(int, dialog);
        QFETCH(QString, window);
        QFETCH(QStringList, fields);
        std::unique_ptr<QWidget> shown;
        switch (dialog) {
            case 0:
                shown = std::make_unique<frmLogin>();
                break;
            case 1:
                shown = std::make_unique<frmFavorite>();
                break;
            case 2:
                shown = std::make_unique<frmRange>();
                break;
            case 3:
                shown = std::make_unique<frmSettings>([] {});
                break;
            default:
                shown = std::make_unique<frmMessage>([] {});
                break;
        }
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        QVERIFY2(!spokenName(shown.get()).isEmpty(), "the window has no accessible name");
        if (!window.isEmpty())
            QCOMPARE(spokenName(shown.get()), window);

        const QList<QLineEdit*> boxes = shown->findChildren<QLineEdit*>();
        QCOMPARE(boxes.size(), fields.size());
        for (const QString& field : fields) {
            const QString name = field.section(u'=', 0, 0);
            auto* box = shown->findChild<QLineEdit*>(name);
            QVERIFY2(box, qPrintable(name));
            QCOMPARE(box->accessibleName(), field.section(u'=', 1));
            QCOMPARE(spokenName(box), field.section(u'=', 1));
        }
    }
};

QTEST_MAIN(tst_Accessibility)
#include "tst_Accessibility.moc"

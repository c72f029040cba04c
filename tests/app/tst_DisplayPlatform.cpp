// The choice of Qt's platform from the session's variables, set and not.
#include <QTest>

#include "app/DisplayPlatform.h"

class tst_DisplayPlatform : public QObject {
    Q_OBJECT

  private slots:
    void choose_data() {
        QTest::addColumn<QByteArray>("qpa");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QString>("warning");  // a part of it; empty: none
        const QString noX = QStringLiteral("offers no X server");
        QTest::newRow("X session") << QByteArray() << QByteArray() << QByteArray("x11")
                                   << QByteArray(":0") << QByteArray() << QString();
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                     << QByteArray() << QString();
        QTest::newRow("Wayland with XWayland")
            << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0")
            << QByteArray("xcb") << QString();
        QTest::newRow("WAYLAND_DISPLAY alone, with X")
            << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray(":1")
            << QByteArray("xcb") << QString();
        QTest::newRow("session type alone, with X")
            << QByteArray() << QByteArray() << QByteArray("Wayland") << QByteArray(":1")
            << QByteArray("xcb") << QString();
        QTest::newRow("Wayland without X")
            << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray()
            << QByteArray() << noX;
        QTest::newRow("the user chose xcb")
            << QByteArray("xcb") << QByteArray("wayland-0") << QByteArray("wayland")
            << QByteArray(":0") << QByteArray() << QString();
        QTest::newRow("the user chose Wayland")
            << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray("wayland")
            << QByteArray(":0") << QByteArray() << QStringLiteral("QT_QPA_PLATFORM=wayland");
        QTest::newRow("the user chose offscreen")
            << QByteArray("offscreen") << QByteArray("wayland-0") << QByteArray("wayland")
            << QByteArray() << QByteArray() << QString();
        QTest::newRow("X session, Xvfb of the tests")
            << QByteArray() << QByteArray() << QByteArray("tty") << QByteArray(":99")
            << QByteArray() << QString();
    }
    void choose() {
        QFETCH(QByteArray, qpa);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, platform);
        QFETCH(QString, warning);
        const DisplayPlatform::Choice choice =
            DisplayPlatform::choose({qpa, wayland, session, display});
        QCOMPARE(choice.platform, platform);
        if (warning.isEmpty())
            QCOMPARE(choice.warning, QString());
        else
            QVERIFY2(choice.warning.contains(warning) &&
                         choice.warning.contains(QLatin1String("notice cannot be placed")),
                     qPrintable(choice.warning));
    }
};

QTEST_GUILESS_MAIN(tst_DisplayPlatform)
#include "tst_DisplayPlatform.moc"

// Qt's own texts follow the locale when its translations are installed: a text field's context
// menu in Japanese under a Japanese locale.
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "app/Launch.h"

class tst_QtTranslations : public QObject {
    Q_OBJECT

    static QStringList contextMenuTexts() {
        QLineEdit box;
        const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        return texts;
    }

  private slots:
    void japaneseLocale() {
        const QStringList english = contextMenuTexts();
        QVERIFY(english.join(u' ').contains(QLatin1String("Copy")));
        QTranslator translator;
        QVERIFY2(
            Launch::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan), translator),
            "no qtbase_ja (qt6-translations-l10n, scripts/setup.sh installs it)");
        const QStringList japanese = contextMenuTexts();
        QVERIFY2(japanese.join(u' ').contains(QStringLiteral("コピー")),
                 qPrintable(japanese.join(u' ')));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(contextMenuTexts(), english);
    }

    // English has no translation file, and needs none.
    void englishLocale() {
        QTranslator translator;
        QVERIFY(!Launch::installQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates),
                                               translator));
    }
};

QTEST_MAIN(tst_QtTranslations)
#include "tst_QtTranslations.moc"

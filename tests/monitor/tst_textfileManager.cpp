#include "monitor/monitor.h"
#include "support/Await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {

// Stand-ins for "no file at all" and "a folder where the file should be" in the content column.
const QByteArray kMissing = "<missing>";
const QByteArray kFolder = "<folder>";

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contentAt(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return kFolder;
    }
    QFile file(path);
    if (!file.exists()) {
        return kMissing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

}  // namespace

class tst_textfileManager : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void operation_data();
    void operation();
    void largeSnapshotAwaited();
    void createdFileIsPrivate();
    void fileExistsAt_data();
    void fileExistsAt();

  private:
    QString path(const QString& name = QStringLiteral("tavlo_top.txt")) const {
        return m_dir->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// One operation on one state of the file: what it returns and what the file holds afterwards.
void tst_textfileManager::operation_data() {
    QTest::addColumn<QString>("state");  // missing, folder, locked, or the bytes of the file
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readResult");
    QTest::addColumn<bool>("boolResult");
    QTest::addColumn<QByteArray>("after");

    const QByteArray multiline = "line 1\r\nline 2\r\n\r\n";
    const QString japanese = QStringLiteral("新着記事　あり");

    // TryReadTextAsync: the result says whether the text could be had (readResult: what it read)
    QTest::newRow("try read") << "file" << multiline << "tryread"
                              << "" << QString::fromUtf8(multiline) << true << multiline;
    QTest::newRow("try read 0 bytes") << "file" << QByteArray() << "tryread"
                                      << ""
                                      << "" << true << QByteArray();
    QTest::newRow("try read local 8-bit") << "file" << japanese.toLocal8Bit() << "tryread"
                                          << "" << japanese << true << japanese.toLocal8Bit();
    QTest::newRow("try read missing") << "missing" << QByteArray() << "tryread"
                                      << ""
                                      << "<untouched>" << false << kMissing;
    QTest::newRow("try read folder") << "folder" << QByteArray() << "tryread"
                                     << ""
                                     << "<untouched>" << false << kFolder;
    QTest::newRow("try read no permission") << "locked" << QByteArray("x") << "tryread"
                                            << ""
                                            << "<untouched>" << false << QByteArray("x");

    // ReplaceTextAsync
    QTest::newRow("replace") << "file" << multiline << "replace"
                             << "abc"
                             << "" << true << QByteArray("abc\r\n");
    QTest::newRow("replace keeps line breaks") << "file" << QByteArray() << "replace"
                                               << "a\r\nb\nc\r"
                                               << "" << true << QByteArray("a\r\nb\nc\r\r\n");
    QTest::newRow("replace missing creates it")
        << "missing" << QByteArray() << "replace" << japanese << "" << true
        << japanese.toLocal8Bit() + "\r\n";
    QTest::newRow("replace with empty") << "file" << QByteArray("old") << "replace"
                                        << ""
                                        << "" << true << QByteArray("\r\n");
    QTest::newRow("replace folder") << "folder" << QByteArray() << "replace"
                                    << "abc"
                                    << "" << false << kFolder;
}

void tst_textfileManager::operation() {
    QFETCH(QString, state);
    QFETCH(QByteArray, before);
    QFETCH(QString, op);
    QFETCH(QString, value);
    QFETCH(QString, readResult);
    QFETCH(bool, boolResult);
    QFETCH(QByteArray, after);

    const QString file = path();
    if (state == "locked" && geteuid() == 0) {
        QSKIP("file permissions do not hold for root");
    }
    if (state == "folder") {
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("tavlo_top.txt")));
    } else if (state != "missing") {
        writeBytes(file, before);
    }
    if (state == "locked") {
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
    }

    textfileManager manager;
    if (op == "tryread") {
        const std::optional<QString> text = finish(manager.TryReadTextAsync(file));
        QCOMPARE(text.has_value(), boolResult);
        QCOMPARE(text.value_or(QStringLiteral("<untouched>")), readResult);
    } else {
        QCOMPARE(finish(manager.ReplaceTextAsync(file, value)), boolResult);
    }
    if (state == "locked") {
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    QCOMPARE(contentAt(file), after);
}

// A snapshot of many megabytes is written and read on a worker thread: what comes back is what
// went in, line breaks, Japanese text and all, and a place that cannot take it still fails.
void tst_textfileManager::largeSnapshotAwaited() {
    QString text;
    for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
        text += QStringLiteral("記事 %1 の見出し\u3000and some latin text\r\n").arg(line);
    }
    textfileManager manager;
    const QString file = path();
    QVERIFY(finish(manager.ReplaceTextAsync(file, text)));
    QCOMPARE(contentAt(file), (text + QStringLiteral("\r\n")).toUtf8());
    const std::optional<QString> back = finish(manager.TryReadTextAsync(file));
    QVERIFY(back.has_value());
    QCOMPARE(*back, text + QStringLiteral("\r\n"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(!finish(manager.ReplaceTextAsync(path(QStringLiteral("folder")), text)));
    QVERIFY(!finish(manager.ReplaceTextAsync(
        m_dir->filePath(QStringLiteral("no such folder/tavlo_top.txt")), text)));
}

// The snapshot holds members-only page text: nobody but its owner may read the file it makes.
void tst_textfileManager::createdFileIsPrivate() {
    textfileManager manager;
    QVERIFY(finish(manager.ReplaceTextAsync(path(), QStringLiteral("abc"))));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void tst_textfileManager::fileExistsAt_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("file") << "present.txt" << true;
    QTest::newRow("missing") << "absent.txt" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("empty path") << "" << false;
}

void tst_textfileManager::fileExistsAt() {
    QFETCH(QString, name);
    QFETCH(bool, exists);
    writeBytes(path(QStringLiteral("present.txt")), "x");
    QDir(m_dir->path()).mkdir(QStringLiteral("folder"));
    QCOMPARE(fileModule::FileExistsAt(name.isEmpty() ? QString() : path(name)), exists);
}

QTEST_GUILESS_MAIN(tst_textfileManager)
#include "tst_textfileManager.moc"

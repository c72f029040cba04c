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

const QString kNotFound = QStringLiteral("ファイルが見つかりません。");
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
    void appendsAccumulate();
    void messageIsNeverReset();
    void createdFileIsPrivate();
    void createInMissingFolder();
    void fileExistsAt_data();
    void fileExistsAt();

  private:
    QString path(const QString& name = QStringLiteral("tavlo_top.txt")) const {
        return m_dir->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// One operation on one state of the file: what it returns, what the file holds afterwards, and
// whether it set Message.
void tst_textfileManager::operation_data() {
    QTest::addColumn<QString>("state");  // missing, folder, locked, or the bytes of the file
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readResult");
    QTest::addColumn<bool>("boolResult");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("messageSet");

    const QByteArray multiline = "line 1\r\nline 2\r\n\r\n";
    const QString japanese = QStringLiteral("新着記事　あり");

    // ReadText
    QTest::newRow("read 0 bytes") << "file" << QByteArray() << "read"
                                  << ""
                                  << "" << false << QByteArray() << false;
    QTest::newRow("read keeps line breaks")
        << "file" << multiline << "read"
        << "" << QString::fromUtf8(multiline) << false << multiline << false;
    QTest::newRow("read local 8-bit") << "file" << japanese.toLocal8Bit() << "read"
                                      << "" << japanese << false << japanese.toLocal8Bit() << false;
    QTest::newRow("read missing") << "missing" << QByteArray() << "read"
                                  << ""
                                  << "" << false << kMissing << true;
    QTest::newRow("read folder") << "folder" << QByteArray() << "read"
                                 << ""
                                 << "" << false << kFolder << true;
    QTest::newRow("read no permission") << "locked" << QByteArray("x") << "read"
                                        << ""
                                        << "" << false << QByteArray("x") << false;

    // WriteText
    QTest::newRow("write abc") << "file" << QByteArray() << "write"
                               << "abc"
                               << "" << true << QByteArray("abc\r\n") << false;
    QTest::newRow("write appends") << "file" << QByteArray("old\r\n") << "write"
                                   << "new"
                                   << "" << true << QByteArray("old\r\nnew\r\n") << false;
    QTest::newRow("write keeps line breaks")
        << "file" << QByteArray() << "write"
        << "a\r\nb\nc\r"
        << "" << true << QByteArray("a\r\nb\nc\r\r\n") << false;
    QTest::newRow("write local 8-bit") << "file" << QByteArray() << "write" << japanese << ""
                                       << true << japanese.toLocal8Bit() + "\r\n"
                                       << false;
    QTest::newRow("write empty value") << "file" << QByteArray("keep") << "write"
                                       << ""
                                       << "" << true << QByteArray("keep") << false;
    QTest::newRow("write empty value, missing") << "missing" << QByteArray() << "write"
                                                << ""
                                                << "" << false << kMissing << true;
    QTest::newRow("write missing") << "missing" << QByteArray() << "write"
                                   << "abc"
                                   << "" << false << kMissing << true;
    QTest::newRow("write folder") << "folder" << QByteArray() << "write"
                                  << "abc"
                                  << "" << false << kFolder << true;
    QTest::newRow("write no permission") << "locked" << QByteArray("x") << "write"
                                         << "abc"
                                         << "" << false << QByteArray("x") << false;

    // ClearText
    QTest::newRow("clear") << "file" << multiline << "clear"
                           << ""
                           << "" << true << QByteArray() << false;
    QTest::newRow("clear missing") << "missing" << QByteArray() << "clear"
                                   << ""
                                   << "" << false << kMissing << true;
    QTest::newRow("clear folder") << "folder" << QByteArray() << "clear"
                                  << ""
                                  << "" << false << kFolder << true;
    QTest::newRow("clear no permission") << "locked" << QByteArray("x") << "clear"
                                         << ""
                                         << "" << false << QByteArray("x") << false;

    // CreateText
    QTest::newRow("create missing") << "missing" << QByteArray() << "create"
                                    << ""
                                    << "" << true << QByteArray() << false;
    QTest::newRow("create keeps content") << "file" << QByteArray("abc\r\n") << "create"
                                          << ""
                                          << "" << true << QByteArray("abc\r\n") << false;
    QTest::newRow("create folder") << "folder" << QByteArray() << "create"
                                   << ""
                                   << "" << false << kFolder << false;

    // TryReadText: the result says whether the text could be had (readResult: what it read)
    QTest::newRow("try read") << "file" << multiline << "tryread"
                              << "" << QString::fromUtf8(multiline) << true << multiline << false;
    QTest::newRow("try read 0 bytes") << "file" << QByteArray() << "tryread"
                                      << ""
                                      << "" << true << QByteArray() << false;
    QTest::newRow("try read missing") << "missing" << QByteArray() << "tryread"
                                      << ""
                                      << "<untouched>" << false << kMissing << true;
    QTest::newRow("try read folder") << "folder" << QByteArray() << "tryread"
                                     << ""
                                     << "<untouched>" << false << kFolder << true;
    QTest::newRow("try read no permission") << "locked" << QByteArray("x") << "tryread"
                                            << ""
                                            << "<untouched>" << false << QByteArray("x") << false;

    // ReplaceText
    QTest::newRow("replace") << "file" << multiline << "replace"
                             << "abc"
                             << "" << true << QByteArray("abc\r\n") << false;
    QTest::newRow("replace missing creates it")
        << "missing" << QByteArray() << "replace" << japanese << "" << true
        << japanese.toLocal8Bit() + "\r\n"
        << false;
    QTest::newRow("replace with empty") << "file" << QByteArray("old") << "replace"
                                        << ""
                                        << "" << true << QByteArray("\r\n") << false;
    QTest::newRow("replace folder") << "folder" << QByteArray() << "replace"
                                    << "abc"
                                    << "" << false << kFolder << false;
}

void tst_textfileManager::operation() {
    QFETCH(QString, state);
    QFETCH(QByteArray, before);
    QFETCH(QString, op);
    QFETCH(QString, value);
    QFETCH(QString, readResult);
    QFETCH(bool, boolResult);
    QFETCH(QByteArray, after);
    QFETCH(bool, messageSet);

    const QString file = path();
    auto prepare = [&] {
        if (state == "folder") {
            QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("tavlo_top.txt")));
        } else if (state != "missing") {
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            writeBytes(file, before);
        } else {
            QFile::remove(file);
        }
        if (state == "locked") {
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        }
    };
    auto checkAfter = [&](const textfileManager& manager) {
        QCOMPARE(manager.Message(), messageSet ? kNotFound : QString());
        if (state == "locked") {
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QCOMPARE(contentAt(file), after);
    };
    if (state == "locked" && geteuid() == 0) {
        QSKIP("file permissions do not hold for root");
    }
    prepare();

    textfileManager manager;
    if (op == "read") {
        QCOMPARE(manager.ReadText(file), readResult);
    } else if (op == "write") {
        QCOMPARE(manager.WriteText(file, value), boolResult);
    } else if (op == "clear") {
        QCOMPARE(manager.ClearText(file), boolResult);
    } else if (op == "tryread") {
        QString text = QStringLiteral("<untouched>");
        QCOMPARE(manager.TryReadText(file, text), boolResult);
        QCOMPARE(text, readResult);
    } else if (op == "replace") {
        QCOMPARE(manager.ReplaceText(file, value), boolResult);
    } else {
        QCOMPARE(manager.CreateText(file), boolResult);
    }
    checkAfter(manager);

    // The forms a check awaits come to the same, on the same file as it was.
    if (op == "tryread" || op == "replace") {
        prepare();
        textfileManager awaited;
        if (op == "tryread") {
            const std::optional<QString> text = finish(awaited.TryReadTextAsync(file));
            QCOMPARE(text.has_value(), boolResult);
            QCOMPARE(text.value_or(QStringLiteral("<untouched>")), readResult);
        } else {
            QCOMPARE(finish(awaited.ReplaceTextAsync(file, value)), boolResult);
        }
        checkAfter(awaited);
    }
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
    QCOMPARE(manager.Message(), QString());
}

void tst_textfileManager::appendsAccumulate() {
    textfileManager manager;
    const QString file = path();
    QVERIFY(manager.CreateText(file));
    QVERIFY(manager.WriteText(file, QStringLiteral("first")));
    QVERIFY(manager.WriteText(file, QStringLiteral("second")));
    QCOMPARE(manager.ReadText(file), QStringLiteral("first\r\nsecond\r\n"));
    QVERIFY(manager.ClearText(file));
    QCOMPARE(manager.ReadText(file), QString());
    QCOMPARE(manager.Message(), QString());
}

void tst_textfileManager::messageIsNeverReset() {
    textfileManager manager;
    QCOMPARE(manager.ReadText(path()), QString());
    QCOMPARE(manager.Message(), kNotFound);
    QVERIFY(manager.CreateText(path()));
    QVERIFY(manager.WriteText(path(), QStringLiteral("abc")));
    QCOMPARE(manager.ReadText(path()), QStringLiteral("abc\r\n"));
    QVERIFY(manager.ClearText(path()));
    QCOMPARE(manager.Message(), kNotFound);
}

void tst_textfileManager::createdFileIsPrivate() {
    textfileManager manager;
    QVERIFY(manager.CreateText(path()));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void tst_textfileManager::createInMissingFolder() {
    textfileManager manager;
    const QString file = m_dir->filePath(QStringLiteral("no such folder/tavlo_top.txt"));
    QVERIFY(!manager.CreateText(file));
    QCOMPARE(manager.Message(), QString());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("no such folder"))));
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

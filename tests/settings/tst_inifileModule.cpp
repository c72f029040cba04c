/*
 * Checks how entries of a settings file are read and written, against real files in a temporary
 * folder. The table rows pair a file's bytes with a value to be read, or with the exact bytes
 * expected after a write, so a change to a neighbouring line fails the test too. Reading falls
 * back to the caller's default for whatever cannot be found or read. Writing must keep links,
 * modes and foreign content, and a write that fails must leave the file and its folder as they
 * were. Tests that change process-wide state or permissions restore them before checking results.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "settings/IniStore.h"
#include "settings/inifileModule.h"
#include "settings/settings.h"

using inifileModule::GetIniString;
using inifileModule::WriteIniString;

#include "support/TestFiles.h"

namespace {
using namespace TestFiles;

// Makes a byte array from a literal with NUL bytes in it, where the usual constructor would stop
// at the first one. N counts the literal's closing NUL, hence N - 1: "\xff\xfe" has N = 3 and
// gives 2 bytes.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

// Hidden and system entries are included so that a leftover temporary file with a leading dot, or
// a broken link, does not go unseen.
QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Permission bits do not hold root back, so tests that rely on them must be skipped for it. The
// effective user is asked because that is the one file access is judged by.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

}  // namespace

// Has no fields and no init: each test makes its own QTemporaryDir, which is removed on leaving
// the function, also when a failed check returns early.
class tst_inifileModule : public QObject {
    Q_OBJECT

  private slots:
    void read_data();
    void read();
    void unreadableFileReadsAsDefault_data();
    void unreadableFileReadsAsDefault();
    void write_data();
    void write();
    void roundTrip_data();
    void roundTrip();
    void symbolicLinkStaysALink();
    void newFileIsPrivate();
    void existingFileKeepsItsMode_data();
    void existingFileKeepsItsMode();
    void failedWriteChangesNothing_data();
    void failedWriteChangesNothing();
};

void tst_inifileModule::read_data() {
    // QByteArray() is null and means no file; QByteArray("") is not null and means a file of zero
    // bytes. read tells the two apart with isNull.
    QTest::addColumn<QByteArray>("content");  // null: no file at all
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    const QByteArray mail("[mail]\naddress=a@example.jp\n");
    QTest::newRow("plain entry") << mail << "mail"
                                 << "address"
                                 << ""
                                 << "a@example.jp";
    // Case is ignored in both directions: this row has the caller in capitals, the next one the
    // file.
    QTest::newRow("names in other case")
        << QByteArray("[url]\nfavorite=https://x.example/\n") << "URL"
        << "FAVORITE"
        << ""
        << "https://x.example/";
    QTest::newRow("file in other case") << QByteArray("[Mail]\nADDRESS=a\n") << "mail"
                                        << "address"
                                        << ""
                                        << "a";
    QTest::newRow("missing file") << QByteArray() << "mail"
                                  << "address"
                                  << "d"
                                  << "d";
    QTest::newRow("empty file") << QByteArray("") << "mail"
                                << "address"
                                << "d"
                                << "d";
    QTest::newRow("missing section") << mail << "url"
                                     << "favorite"
                                     << "d"
                                     << "d";
    QTest::newRow("missing key") << mail << "mail"
                                 << "pwd"
                                 << ""
                                 << "";
    // An empty value and a missing entry look the same to the caller: both give the default.
    QTest::newRow("empty value gives the default") << QByteArray("[range]\nstart=\n") << "range"
                                                   << "start"
                                                   << "d"
                                                   << "d";
    // The CR belongs to the line end; left on, the value would be "a\r".
    QTest::newRow("CR LF line ends") << QByteArray("[mail]\r\naddress=a\r\npwd=p\r\n") << "mail"
                                     << "address"
                                     << ""
                                     << "a";
    QTest::newRow("last line without line end") << QByteArray("[mail]\naddress=a") << "mail"
                                                << "address"
                                                << ""
                                                << "a";
    // The mark stands before the bracket on the first line. If it were not skipped, that line
    // would not be taken as a section and address would not be found.
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBF[mail]\naddress=a\n") << "mail"
        << "address"
        << ""
        << "a";
    // The line "address" matches the key but has no =, so it is no entry. Taken as an empty one,
    // it would end the search and give the default instead of a.
    QTest::newRow("lines without =")
        << QByteArray("[mail]\nnot an entry\naddress\naddress=a\n") << "mail"
        << "address"
        << ""
        << "a";
    // Spaces and tabs are dropped around the section name, the key and the value, but the space
    // inside "a b" stays.
    QTest::newRow("spaces around names and =")
        << QByteArray("  [ mail ]  \n \t address \t= \t a b \t\n") << "mail"
        << "address"
        << ""
        << "a b";
    // The caller's names are trimmed like those in the file.
    QTest::newRow("caller's names with spaces") << mail << " mail "
                                                << " address "
                                                << ""
                                                << "a@example.jp";
    // The line is split at its first =, so later ones belong to the value.
    QTest::newRow("= inside the value")
        << QByteArray("[url]\nfavorite=https://x/?a=1&b=2\n") << "url"
        << "favorite"
        << ""
        << "https://x/?a=1&b=2";
    QTest::newRow("section twice: the first wins")
        << QByteArray("[mail]\naddress=first\n[mail]\naddress=second\n") << "mail"
        << "address"
        << ""
        << "first";
    // The search ends with the first [mail], although the second one has the key. Writing follows
    // the same rule, or a written value would not be read back.
    QTest::newRow("section twice: the second is not searched")
        << QByteArray("[mail]\npwd=x\n[mail]\naddress=second\n") << "mail"
        << "address"
        << "d"
        << "d";
    QTest::newRow("key twice: the first wins")
        << QByteArray("[mail]\naddress=first\naddress=second\n") << "mail"
        << "address"
        << ""
        << "first";
    // An entry above the first header belongs to no section and must not be found under the next
    // one.
    QTest::newRow("key before any section") << QByteArray("address=stray\n[mail]\n") << "mail"
                                            << "address"
                                            << "d"
                                            << "d";
    // A key of the same name in [url] must not answer for [mail].
    QTest::newRow("key of another section")
        << QByteArray("[url]\naddress=x\n[mail]\npwd=\n") << "mail"
        << "address"
        << "d"
        << "d";
    QTest::newRow("commented-out entry")
        << QByteArray("[mail]\n;address=old\n# address=older\n") << "mail"
        << "address"
        << "d"
        << "d";
    QTest::newRow("Japanese value") << QByteArray("[range]\nstart=新着記事\n") << "range"
                                    << "start"
                                    << ""
                                    << "新着記事";
    QTest::newRow("300 characters, read whole")
        << QByteArray("[url]\nfavorite=" + QByteArray(300, 'x') + "\n") << "url"
        << "favorite"
        << "" << QString(300, u'x');
    // The file also ends without a line end, so the value runs to its last byte.
    QTest::newRow("very long line")
        << QByteArray("[url]\nfavorite=" + QByteArray(200000, 'y')) << "url"
        << "favorite"
        << "" << QString(200000, u'y');
    // A NUL must not end the parsing, a lone [ without its ] must not open a section, and C3 28 is
    // not valid UTF-8; the entry after them is still found. The bytes helper is needed because of
    // the NULs.
    QTest::newRow("bytes that are not text around the entry")
        << bytes("\x01\xff\xfe\x00\x80[\n[mail]\n\xc3\x28=\x00\x9f\naddress=a\n\x00\x00\n")
        << "mail"
        << "address"
        << ""
        << "a";
    // The expected text comes from fromLocal8Bit on the same two bytes instead of being spelled
    // out, because the result depends on the encoding in use.
    QTest::newRow("bytes that are not text in the value")
        << bytes("[mail]\naddress=\xff\xfe\n") << "mail"
        << "address"
        << "" << QString::fromLocal8Bit(bytes("\xff\xfe"));
}

void tst_inifileModule::read() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    if (!content.isNull())
        writeFile(path, content);
    QCOMPARE(GetIniString(key, section, defaultValue, path), expected);
}

void tst_inifileModule::unreadableFileReadsAsDefault_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("path is a folder") << "folder";
    // The path treats settings.ini, a plain file, as a folder, so opening it fails even for root.
    QTest::newRow("path below a file") << "below file";
    QTest::newRow("file without read permission") << "no permission";
    QTest::newRow("file larger than any settings file") << "too large";
}

void tst_inifileModule::unreadableFileReadsAsDefault() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("settings.ini");
    if (how == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("settings.ini"));
    } else if (how == "below file") {
        writeFile(path, "[mail]\naddress=a\n");
        path += "/settings.ini";
    } else if (how == "no permission") {
        if (runningAsRoot())
            QSKIP("root reads files whatever their mode");
        writeFile(path, "[mail]\naddress=a\n");
        // Owner may write but not read, so the file exists and opening it for reading fails.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
    } else {
        // The entry takes 17 bytes, so the file is 17 bytes over the limit. It stands at the very
        // start, so getting the default shows that the file is refused whole, not read up to the
        // limit.
        writeFile(path, "[mail]\naddress=a\n" + QByteArray(IniStore::kMaxFileSize, '\n'));
    }
    QCOMPARE(GetIniString("address", "mail", "d", path), QString("d"));
}

void tst_inifileModule::write_data() {
    QTest::addColumn<QByteArray>("before");  // null: no file at all
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // Holds what a rewrite could lose: a comment, blank lines, an entry with spaces around its =,
    // an empty value and a section the caller does not ask for.
    const QByteArray mixed(
        "; kept as it is\n\n[mail]\naddress=old@example.jp\nunknown = 1\npwd=\n\n"
        "[url]\nfavorite=https://x.example/\n\n[other]\nkey=value\n");
    QTest::newRow("replace keeps every other line")
        << mixed << "mail"
        << "address"
        << "new@example.jp"
        << QByteArray(
               "; kept as it is\n\n[mail]\naddress=new@example.jp\nunknown = 1\npwd=\n\n"
               "[url]\nfavorite=https://x.example/\n\n[other]\nkey=value\n");
    // The entry keeps the file's spelling, favorite, although the caller says FAVORITE; no second
    // entry is added.
    QTest::newRow("names in other case replace the entry")
        << mixed << "URL"
        << "FAVORITE"
        << "https://y.example/"
        << QByteArray(
               "; kept as it is\n\n[mail]\naddress=old@example.jp\nunknown = 1\npwd=\n\n"
               "[url]\nfavorite=https://y.example/\n\n[other]\nkey=value\n");
    QTest::newRow("missing file") << QByteArray() << "url"
                                  << "favorite"
                                  << "https://x/" << QByteArray("[url]\nfavorite=https://x/\n");
    QTest::newRow("empty file") << QByteArray("") << "url"
                                << "favorite"
                                << "https://x/" << QByteArray("[url]\nfavorite=https://x/\n");
    // The line stays with nothing after its =. A later read then gives the default, as for a
    // missing entry.
    QTest::newRow("empty value") << QByteArray("[range]\nstart=abc\nend=xyz\n") << "range"
                                 << "start"
                                 << "" << QByteArray("[range]\nstart=\nend=xyz\n");
    QTest::newRow("empty value into missing file") << QByteArray() << "mail"
                                                   << "pwd"
                                                   << "" << QByteArray("[mail]\npwd=\n");
    // The new line goes straight after address=a and not at the end of the section's range;
    // otherwise it would land below the blank line and the comment that lead in [url].
    QTest::newRow("new key goes after the section's last entry")
        << QByteArray("[mail]\naddress=a\n\n; about url\n[url]\nfavorite=x\n") << "mail"
        << "pwd"
        << "p" << QByteArray("[mail]\naddress=a\npwd=p\n\n; about url\n[url]\nfavorite=x\n");
    // With no entry to follow, the new line goes directly under the header, before the blank line.
    QTest::newRow("new key into a section without entries")
        << QByteArray("[range]\n\n[url]\n") << "range"
        << "end"
        << "e" << QByteArray("[range]\nend=e\n\n[url]\n");
    // A blank line is put between the old content and the new section.
    QTest::newRow("new section at the end")
        << QByteArray("[mail]\naddress=a\n") << "range"
        << "start"
        << "s" << QByteArray("[mail]\naddress=a\n\n[range]\nstart=s\n");
    // The last line must be ended first, or the added text would run on from address=a. The result
    // is the same as for the file in the row above.
    QTest::newRow("new section after a last line without line end")
        << QByteArray("[mail]\naddress=a") << "range"
        << "start"
        << "s" << QByteArray("[mail]\naddress=a\n\n[range]\nstart=s\n");
    // The added line takes the line end the file uses, so the file does not become a mix of both
    // kinds.
    QTest::newRow("CR LF file keeps CR LF")
        << QByteArray("[mail]\r\naddress=a\r\n\r\n[url]\r\nfavorite=x\r\n") << "mail"
        << "pwd"
        << "p" << QByteArray("[mail]\r\naddress=a\r\npwd=p\r\n\r\n[url]\r\nfavorite=x\r\n");
    // The one line end in the file is CR LF, and it decides for everything added: the end of
    // address=a, the blank line and the new section.
    QTest::newRow("CR LF file, new section")
        << QByteArray("[mail]\r\naddress=a") << "url"
        << "favorite"
        << "f" << QByteArray("[mail]\r\naddress=a\r\n\r\n[url]\r\nfavorite=f\r\n");
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[mail]\naddress=a\n") << "mail"
                                          << "address"
                                          << "b" << QByteArray("\xEF\xBB\xBF[mail]\naddress=b\n");
    // Reading takes the first of two equal keys. Were the second replaced, the old value a would
    // still be read.
    QTest::newRow("key twice: the first is replaced")
        << QByteArray("[mail]\naddress=a\naddress=b\n") << "mail"
        << "address"
        << "c" << QByteArray("[mail]\naddress=c\naddress=b\n");
    // The pwd in the second [mail] is not the one to replace, because reading does not look there.
    // The key is added to the first, where a read finds y.
    QTest::newRow("section twice: the first gets the new key")
        << QByteArray("[mail]\naddress=a\n[mail]\npwd=x\n") << "mail"
        << "pwd"
        << "y" << QByteArray("[mail]\naddress=a\npwd=y\n[mail]\npwd=x\n");
    // The replaced line is written anew: its outer spaces and those around the = go, while the
    // file's spelling Address stays. The header keeps its spaces because it is not rewritten.
    QTest::newRow("spaces around names and =")
        << QByteArray("[ mail ]\n  Address = a \nnext=1\n") << "mail"
        << "address"
        << "b" << QByteArray("[ mail ]\nAddress=b\nnext=1\n");
    // The stray line stays, and the section gets an entry of its own below its header.
    QTest::newRow("key before any section is not the entry")
        << QByteArray("address=stray\n[mail]\n") << "mail"
        << "address"
        << "a" << QByteArray("address=stray\n[mail]\naddress=a\n");
    // Untouched lines must be carried over as bytes. Decoding them to text and encoding them again
    // would change those that are not valid UTF-8.
    QTest::newRow("bytes that are not text kept byte for byte")
        << bytes("\x01\xff\x00\n[mail]\n\xc3\x28=\x00\x9f\naddress=a\n\x80\x00\n") << "mail"
        << "address"
        << "b" << bytes("\x01\xff\x00\n[mail]\n\xc3\x28=\x00\x9f\naddress=b\n\x80\x00\n");
    // Quotes are part of the value: none are added on writing.
    QTest::newRow("Japanese, quotes and =")
        << QByteArray("[range]\nstart=\n") << "range"
        << "start"
        << "「新着」 \"a\" b=c" << QByteArray("[range]\nstart=「新着」 \"a\" b=c\n");
}

void tst_inifileModule::write() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    if (!before.isNull())
        writeFile(path, before);
    QVERIFY(WriteIniString(value, key, section, path));
    QCOMPARE(readFile(path), after);
    // Nothing else may be in the folder, such as a temporary file used for the write.
    QCOMPARE(listing(dir.path()), QStringList{"settings.ini"});
}

void tst_inifileModule::roundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("mail address") << "user+tag@example.co.jp";
    QTest::newRow("Japanese") << "新着記事があります";
    QTest::newRow("quotes and =") << "\"quoted\" 'single' a=b==c";
    // Inside a value, brackets, ; and # have no meaning, so nothing after them is cut off.
    QTest::newRow("INI punctuation") << "[mail] ;not a comment #nor this";
    QTest::newRow("backslashes and percent") << "C:\\path\\%TEMP%\\x";
    QTest::newRow("300 characters") << QString(300, u'a');
    QTest::newRow("300 Japanese characters") << QString(300, u'あ');
    QTest::newRow("long address") << "https://x.example/" + QString(1000, u'p') + "?q=あ";
}

void tst_inifileModule::roundTrip() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    QVERIFY(WriteIniString("a@example.jp", "address", "mail", path));
    QVERIFY(WriteIniString(value, "start", "range", path));
    // Written after the value under test, so that a value spilling into the following line would
    // be noticed when end is read back.
    QVERIFY(WriteIniString("end marker", "end", "range", path));
    QCOMPARE(GetIniString("start", "range", "", path), value);
    QCOMPARE(GetIniString("end", "range", "", path), QString("end marker"));
    QCOMPARE(GetIniString("address", "mail", "", path), QString("a@example.jp"));
    // A second write replaces rather than adds.
    QVERIFY(WriteIniString(value + "2", "start", "range", path));
    QCOMPARE(GetIniString("start", "range", "", path), value + "2");
    // None of the test values contains "start=", so a count of 1 means one entry.
    QCOMPARE(readFile(path).count("start="), 1);
}

// Putting a new file in the link's place would turn the link into a plain file and leave the real
// settings unchanged. The write must therefore go to the link's target, and leave no extra file
// beside it.
void tst_inifileModule::symbolicLinkStaysALink() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/settings.ini");
    const QString link = dir.filePath("settings.ini");
    writeFile(target, "[mail]\naddress=a\n");
    QVERIFY(QFile::link(target, link));
    QVERIFY(WriteIniString("b", "address", "mail", link));
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(readFile(target), QByteArray("[mail]\naddress=b\n"));
    QCOMPARE(listing(dir.filePath("real")), QStringList{"settings.ini"});
}

void tst_inifileModule::newFileIsPrivate() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    // With the mask at 0, mode 0600 can only come from the writer itself. The mask is put back
    // before the check, since a failing QVERIFY returns at once.
    const mode_t oldMask = ::umask(0);
    const bool written = WriteIniString("a@example.jp", "address", "mail", path);
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(modeOf(path), mode_t(0600));
}

void tst_inifileModule::existingFileKeepsItsMode_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0644") << 0644;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0600") << 0600;
}

void tst_inifileModule::existingFileKeepsItsMode() {
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    writeFile(path, "[mail]\naddress=a\n");
    // chmod sets the bits exactly as given, whatever the process's mask.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    QVERIFY(WriteIniString("b", "address", "mail", path));
    QCOMPARE(GetIniString("address", "mail", "", path), QString("b"));
    // If the writer puts a new file in place of the old one, it has to carry the mode over; 0644
    // would otherwise become the 0600 of a new file.
    QCOMPARE(modeOf(path), mode_t(mode));
}

void tst_inifileModule::failedWriteChangesNothing_data() {
    // Names the obstacle to set up. Empty means an ordinary writable file, where the section, key
    // or value is the reason for refusal.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("path is a folder") << "folder"
                                      << "mail"
                                      << "address"
                                      << "a";
    QTest::newRow("folder missing") << "missing folder"
                                    << "mail"
                                    << "address"
                                    << "a";
    // 4096 characters, well past the limit of 1024 bytes the test sets for this row.
    QTest::newRow("disk full") << "disk full"
                               << "mail"
                               << "address" << QString(4096, u'a');
    QTest::newRow("file too large to be ours") << "too large"
                                               << "mail"
                                               << "address"
                                               << "a";
    QTest::newRow("read-only folder") << "read-only folder"
                                      << "mail"
                                      << "address"
                                      << "a";
    QTest::newRow("read-only file") << "read-only file"
                                    << "mail"
                                    << "address"
                                    << "a";
    QTest::newRow("unreadable file") << "unreadable file"
                                     << "mail"
                                     << "address"
                                     << "a";
    // Written as it is, this value would become three lines and bring in a section and a pwd entry
    // of its own.
    QTest::newRow("line break in the value") << ""
                                             << "mail"
                                             << "address"
                                             << "a\n[mail]\npwd=injected";
    // A CR alone is refused as well, without a line feed after it.
    QTest::newRow("CR in the value") << ""
                                     << "mail"
                                     << "address"
                                     << "a\rb";
    // The line would be "pwd=x=a", which reads back as the key pwd with the value "x=a".
    QTest::newRow("= in the key") << ""
                                  << "mail"
                                  << "pwd=x"
                                  << "a";
    QTest::newRow("] in the section") << ""
                                      << "mail]x"
                                      << "address"
                                      << "a";
    QTest::newRow("line break in the key") << ""
                                           << "mail"
                                           << "a\nb"
                                           << "a";
    // Names are trimmed, so a single space is an empty key.
    QTest::newRow("empty key") << ""
                               << "mail"
                               << " "
                               << "a";
    QTest::newRow("empty section") << ""
                                   << ""
                                   << "address"
                                   << "a";
}

void tst_inifileModule::failedWriteChangesNothing() {
    QFETCH(QString, how);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("settings.ini");
    const QByteArray original("; mine\n[mail]\naddress=old\n");
    if (how == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("settings.ini"));
    } else if (how == "missing folder") {
        // The parent folder is not made by the test, and the writer must not make it either: the
        // listing has to stay empty.
        path = dir.filePath("gone/settings.ini");
    } else if (how == "too large") {
        // The limit plus the 26 bytes of the original, so reading refuses the file. A write that
        // went ahead as if it were empty would lose its content.
        writeFile(path, original + QByteArray(IniStore::kMaxFileSize, '\n'));
    } else {
        writeFile(path, original);
    }
    // Taken before the permissions change, because the unreadable file could not be read
    // afterwards.
    const QByteArray before = readFile(path);
    const QStringList entries = listing(dir.path());

    // Starts as true so that a branch which never set it would fail the check below.
    bool written = true;
    if (how == "disk full") {
        // A file size limit makes every write past it fail, as a full disk would; it binds root
        // too.
        struct rlimit old {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        struct rlimit tight = old;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again without being root.
        tight.rlim_cur = 1024;
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error the writer can report, so this must come before the limit
        // is set.
        const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &tight) == 0);
        // The result is checked after the limit and the handler are restored, since a failed
        // QVERIFY would return and leave both in force for later tests.
        written = WriteIniString(value, key, section, path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    } else if (how == "read-only folder" || how == "read-only file" || how == "unreadable file") {
        if (runningAsRoot())
            QSKIP("root writes whatever the mode says");
        const QString target = how == "read-only folder" ? dir.path() : path;
        // 0500 lets the folder be entered and listed, but nothing be made or renamed in it. 0400
        // forbids writing the file; replacing it by a rename would still work, as that needs
        // rights on the folder alone, so the writer has to refuse by itself. 0200 allows writing
        // but hides the other lines, which a rewrite would lose.
        const mode_t mode = how == "read-only folder" ? 0500
                            : how == "read-only file" ? 0400
                                                      : 0200;
        // The old mode is put back straight after the write: the comparison below must read the
        // file, and a folder without write permission could not be cleared.
        const mode_t oldMode = modeOf(target);
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode) == 0);
        written = WriteIniString(value, key, section, path);
        ::chmod(QFile::encodeName(target).constData(), oldMode);
    } else {
        written = WriteIniString(value, key, section, path);
    }

    QVERIFY(!written);
    QCOMPARE(readFile(path), before);
    // A failed write must also take away whatever it made on the way.
    QCOMPARE(listing(dir.path()), entries);
    // In the other rows the file may be absent, a folder or too large, so reading address back
    // makes sense here alone.
    if (how.isEmpty())
        QCOMPARE(GetIniString("address", "mail", "", path), QString("old"));
}

QTEST_GUILESS_MAIN(tst_inifileModule)
#include "tst_inifileModule.moc"

/*
 * Checks that a password written to a settings file is stored there as Base64 text that does not
 * show it, and comes back unchanged while its key is at hand. init makes two temporary folders,
 * one for the key and one for the settings file, and points the environment at the first, so a
 * test starts without a key. The tests write and read through the ini functions and call
 * PasswordProtection directly to make a key or a sealed text. With an unusable key or text,
 * reading must give the default; with an unusable key, writing must fail and change nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "settings/PasswordProtection.h"
#include "settings/inifileModule.h"
#include "settings/settings.h"

using inifileModule::GetIniPassword;
using inifileModule::GetIniString;
using inifileModule::WriteIniPassword;
using inifileModule::WriteIniString;

#include "support/TestFiles.h"

namespace {
using namespace TestFiles;

// Gives the bytes a QString holds in memory on a little-endian machine, so that roundTrip can
// search the file for a password stored unconverted. The low byte of each code unit comes first:
// U+3042 gives 42 30. A surrogate pair goes through as two units.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xff);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

}  // namespace

class tst_PasswordProtection : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void keyIsCreatedPrivate();
    void keyFolderFromTheEnvironment_data();
    void keyFolderFromTheEnvironment();
    void plainPasswordReadsAsItself_data();
    void plainPasswordReadsAsItself();
    void protectedFormThatDoesNotOpenIsNoPassword_data();
    void protectedFormThatDoesNotOpenIsNoPassword();
    void otherKeyIsNoPassword();
    void emptyPassword();
    void refusedKeyFile_data();
    void refusedKeyFile();
    void unusableKeyFolder();

  private:
    // Built from m_dataHome, not from the environment: after a test points XDG_DATA_HOME
    // elsewhere, this still names the folder init set up.
    QString keyFolder() const { return m_dataHome->filePath("TavloMonitor"); }
    QString keyFile() const { return keyFolder() + "/" + PasswordProtection::kKeyFileName; }

    // Held by pointer so that init can make fresh folders for each data row and cleanup can delete
    // them at a chosen moment, after the permissions are restored.
    std::unique_ptr<QTemporaryDir> m_dataHome;
    std::unique_ptr<QTemporaryDir> m_settings;
    QString m_file;
};

void tst_PasswordProtection::init() {
    m_dataHome = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataHome->isValid() && m_settings->isValid());
    // The key would otherwise go into the data folder of whoever runs the tests. Tests may change
    // this variable freely, since init sets it again before the next row.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->path()));
    // Used when XDG_DATA_HOME gives no usable folder. The folder "home" is not made here, so a
    // write that falls back to it has to make the whole path.
    qputenv("HOME", QFile::encodeName(m_dataHome->filePath("home")));
    m_file = m_settings->filePath("settings.ini");
    // The entry already present lets the tests see that a password write leaves the rest of the
    // file alone.
    writeFile(m_file, "[mail]\naddress=a@example.jp\n");
}

// The result of chmod is ignored because a test may have made no key folder at this path.
void tst_PasswordProtection::cleanup() {
    // Folders a test closed are opened again so that they can be removed.
    if (m_dataHome)
        ::chmod(QFile::encodeName(keyFolder()).constData(), 0700);
    m_dataHome.reset();
    m_settings.reset();
}

void tst_PasswordProtection::roundTrip_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("ASCII") << "correct horse";
    QTest::newRow("Japanese") << "秘密のパスワード";
    QTest::newRow("quotes and =") << "p\"a'ss=wo==rd";
    QTest::newRow("backslashes and markup") << "\\x</script>%s;#[mail]";
    // A plain ini value loses its outer spaces when read. The stored Base64 text has none to lose,
    // so the password keeps them.
    QTest::newRow("spaces around it") << "  spaced  ";
    // The four bytes are U+1F511, which a QString holds as two code units, D83D and DD11; both
    // must come back. The hex escape ends at the w, which is no hex digit.
    QTest::newRow("outside the BMP") << QString::fromUtf8("pass\xF0\x9F\x94\x91word");
    QTest::newRow("300 characters") << QString(300, u'z');
}

void tst_PasswordProtection::roundTrip() {
    QFETCH(QString, password);
    QVERIFY(WriteIniPassword(password, "pwd", "mail", m_file));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), password);

    const QByteArray content = readFile(m_file);
    // Trimmed first, so that the password is also found if it was stored without its outer spaces.
    QVERIFY(!content.contains(password.trimmed().toUtf8()));
    QVERIFY(!content.contains(utf16le(password.trimmed())));
    const QString stored = GetIniString("pwd", "mail", "", m_file);
    QVERIFY(stored != password);
    // Without the abort option the decoder skips characters outside the alphabet and accepts
    // almost anything.
    QVERIFY(
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    // Comparing the whole file shows that the password takes one new line after the section's last
    // entry and that nothing else moved.
    QCOMPARE(content, "[mail]\naddress=a@example.jp\npwd=" + stored.toLatin1() + "\n");
}

void tst_PasswordProtection::keyIsCreatedPrivate() {
    QVERIFY(!QFile::exists(keyFile()));
    // With no mask, a file or folder made with default permissions would be open to others, so the
    // private modes checked below must be asked for by the code itself.
    const mode_t oldMask = ::umask(0);
    // Kept in a variable and checked after the mask is restored: QVERIFY returns on failure, and
    // the mask, which belongs to the whole process, would stay at 0 for later tests.
    const bool written = WriteIniPassword("first", "pwd", "mail", m_file);
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(modeOf(keyFolder()), mode_t(0700));
    QCOMPARE(modeOf(keyFile()), mode_t(0600));
    const QByteArray key = readFile(keyFile());
    QCOMPARE(key.size(), 32);
    // The key file alone may be in the folder; a temporary file left from making it would show
    // here.
    QCOMPARE(QDir(keyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{PasswordProtection::kKeyFileName});

    // The key stays; every protection draws a fresh nonce.
    const QString firstText = GetIniString("pwd", "mail", "", m_file);
    QVERIFY(WriteIniPassword("first", "pwd", "mail", m_file));
    QCOMPARE(readFile(keyFile()), key);
    QVERIFY(GetIniString("pwd", "mail", "", m_file) != firstText);
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString("first"));
}

void tst_PasswordProtection::keyFolderFromTheEnvironment_data() {
    QTest::addColumn<QString>("dataHome");  // "-": unset
    QTest::addColumn<QString>("expected");  // below the temporary folder
    // The @ stands for the temporary folder, whose path is not known yet: Qt Test calls the data
    // function before init.
    QTest::newRow("data home set") << "@/data"
                                   << "/data/TavloMonitor";
    QTest::newRow("data home unset") << "-"
                                     << "/home/.local/share/TavloMonitor";
    QTest::newRow("data home empty") << ""
                                     << "/home/.local/share/TavloMonitor";
    QTest::newRow("data home relative") << "relative/data"
                                        << "/home/.local/share/TavloMonitor";
}

void tst_PasswordProtection::keyFolderFromTheEnvironment() {
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);
    // Unset and empty are separate cases: qputenv with an empty value leaves the variable present.
    if (dataHome == "-")
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.replace("@", m_dataHome->path())));
    // For the first row, with temporary folder T, the variable is T/data and the key folder must
    // be T/data/TavloMonitor.
    const QString folder = m_dataHome->path() + expected;
    QCOMPARE(PasswordKey::defaultFolder(), folder);

    QVERIFY(WriteIniPassword("secret", "pwd", "mail", m_file));
    // The path alone proves little; finding the key here shows that writing a password uses the
    // folder defaultFolder names.
    QCOMPARE(readFile(folder + "/" + PasswordProtection::kKeyFileName).size(), 32);
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString("secret"));
}

void tst_PasswordProtection::plainPasswordReadsAsItself_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("keyExists");

    // 61 bytes that are valid Base64 once encoded, but start with 02 instead of 01, the first byte
    // of the protected form. Such a text counts as a plain password.
    const QString otherVersion =
        QString::fromLatin1(QByteArray(1, '\x02').append(QByteArray(60, 'k')).toBase64());
    const QList<std::pair<const char*, QString>> rows{
        {"plain text", "hunter2"},
        {"Japanese", "日本語のパスワード"},
        {"valid Base64, short", "abcd"},
        {"valid Base64 with padding", "QUJDRA=="},
        {"valid Base64, long", "dGhpcyBpcyBub3QgYSBwcm90ZWN0ZWQgcGFzc3dvcmQgYXQgYWxs"},
        {"unknown version", otherVersion},
    };
    // Without a key, reading must not make one; with a key, its presence must not turn plain text
    // into a failed protected form.
    for (const auto& [name, text] : rows) {
        QTest::addRow("%s, no key", name) << text << false;
        QTest::addRow("%s, key exists", name) << text << true;
    }
}

void tst_PasswordProtection::protectedFormThatDoesNotOpenIsNoPassword_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("keyExists");
    // The replacement always differs from the character it replaces and is itself a Base64 letter,
    // so the text still decodes. Character 10 falls in decoded bytes 7 and 8, which leaves the
    // version byte at 0 as it was. The 40-character fallback keeps index 10 in range if protect
    // gives nothing.
    const QString tampered = [] {
        QTemporaryDir other;
        QString text =
            PasswordProtection(other.path()).protect("tampered").value_or(QString(40, u'A'));
        text[10] = text[10] == u'A' ? u'B' : u'A';
        return text;
    }();
    // The same shape as the unknown version in the plain rows, but starting with 01: that one byte
    // makes it a protected form, so it must not be returned as a password.
    const QString versionOnly =
        QString::fromLatin1(QByteArray(1, '\x01').append(QByteArray(60, 'k')).toBase64());
    const QList<std::pair<const char*, QString>> rows{
        {"does not authenticate", versionOnly},
        {"tampered", tampered},
    };
    for (const auto& [name, text] : rows) {
        QTest::addRow("%s, no key", name) << text << false;
        QTest::addRow("%s, key exists", name) << text << true;
    }
}

// Its text is never the password: the password counts as not stored.
void tst_PasswordProtection::protectedFormThatDoesNotOpenIsNoPassword() {
    QFETCH(QString, stored);
    QFETCH(bool, keyExists);
    // protect is called for its side effect, making the key file.
    if (keyExists)
        QVERIFY(PasswordProtection(keyFolder()).protect("make the key"));
    // WriteIniString stores the text as it is, where WriteIniPassword would protect it.
    QVERIFY(WriteIniString(stored, "pwd", "mail", m_file));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString());
    QCOMPARE(GetIniPassword("pwd", "mail", "default", m_file), QString("default"));
    QCOMPARE(GetIniString("pwd", "mail", "", m_file), stored);  // kept for a key that comes back
}

void tst_PasswordProtection::plainPasswordReadsAsItself() {
    QFETCH(QString, stored);
    QFETCH(bool, keyExists);
    if (keyExists)
        QVERIFY(PasswordProtection(keyFolder()).protect("make the key"));
    QVERIFY(WriteIniString(stored, "pwd", "mail", m_file));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), stored);
    // Reading a plain password neither makes a key nor removes one.
    QCOMPARE(QFile::exists(keyFile()), keyExists);

    // The next write stores it protected.
    QVERIFY(WriteIniPassword(stored, "pwd", "mail", m_file));
    QVERIFY(GetIniString("pwd", "mail", "", m_file) != stored);
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), stored);
}

void tst_PasswordProtection::otherKeyIsNoPassword() {
    QVERIFY(WriteIniPassword("made elsewhere", "pwd", "mail", m_file));

    QTemporaryDir otherHome;
    // From here the program looks for its key in another, still empty data home, as if the
    // settings file had been copied to another user.
    qputenv("XDG_DATA_HOME", QFile::encodeName(otherHome.path()));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString());
    // A failed read must not leave a key folder behind.
    QVERIFY(!QFile::exists(otherHome.filePath("TavloMonitor")));
    // Now a key exists but is a different one, so the failure comes from the key not fitting
    // rather than from its absence.
    QVERIFY(PasswordProtection(otherHome.filePath("TavloMonitor")).protect("own key"));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString());
}

void tst_PasswordProtection::emptyPassword() {
    QVERIFY(WriteIniPassword("not empty", "pwd", "mail", m_file));
    QVERIFY(WriteIniPassword("", "pwd", "mail", m_file));
    // An empty password is stored as an empty value, not as a protected form, and the old
    // protected text is gone. An empty value reads as the default.
    QCOMPARE(readFile(m_file), QByteArray("[mail]\naddress=a@example.jp\npwd=\n"));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString());
    QCOMPARE(GetIniPassword("pwd", "mail", "default", m_file), QString("default"));
    QCOMPARE(GetIniPassword("missing", "mail", "", m_file), QString());
}

void tst_PasswordProtection::refusedKeyFile_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("readable by the group") << "0640";
    QTest::newRow("readable by others") << "0604";
    QTest::newRow("writable by others") << "0602";
    QTest::newRow("too short") << "short";
    QTest::newRow("too long") << "long";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("owned by another user") << "owner";
}

void tst_PasswordProtection::refusedKeyFile() {
    QFETCH(QString, damage);
    QVERIFY(WriteIniPassword("secret-1", "pwd", "mail", m_file));
    const QByteArray path = QFile::encodeName(keyFile());
    const QByteArray key = readFile(keyFile());

    // Rows starting with 0 are octal modes: "0640" read in base 8 is 0640. The other rows name a
    // branch below.
    if (damage.startsWith("0")) {
        QVERIFY(::chmod(path.constData(), mode_t(damage.toInt(nullptr, 8))) == 0);
    } else if (damage == "short") {
        // One byte less than the 32 a key has; the next branch makes it one byte more.
        writeFile(keyFile(), key.left(31));
    } else if (damage == "long") {
        writeFile(keyFile(), key + 'x');
    } else if (damage == "link") {
        // The link leads to the intact key with its private mode, so the link itself must be the
        // reason for refusal. The key is moved out of the key folder so that the listing at the
        // end still finds one entry.
        const QString elsewhere = m_dataHome->filePath("elsewhere.key");
        QVERIFY(QFile::rename(keyFile(), elsewhere));
        QVERIFY(QFile::link(elsewhere, keyFile()));
    } else if (damage == "folder") {
        QVERIFY(QFile::remove(keyFile()));
        QVERIFY(QDir(keyFolder()).mkdir(PasswordProtection::kKeyFileName));
    } else {
        // Root can read the file whoever owns it, so in this row the refusal has to come from a
        // check of the owner, not from a failed open.
        if (::geteuid() != 0)
            QSKIP("only root can give a file away");
        QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
    }
    // Taken after the damage, so that the comparison below shows the refused file was not repaired
    // or replaced.
    const QByteArray damaged = readFile(keyFile());
    const QByteArray settingsBefore = readFile(m_file);
    const QString stored = GetIniString("pwd", "mail", "", m_file);

    // Unprotecting fails: no password is stored, as far as the program can tell.
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString());
    QCOMPARE(GetIniString("pwd", "mail", "", m_file), stored);
    // Protecting fails: nothing is written, and the refused key is neither used nor replaced.
    QVERIFY(!WriteIniPassword("secret-2", "pwd", "mail", m_file));
    QCOMPARE(readFile(m_file), settingsBefore);
    QVERIFY(!PasswordProtection(keyFolder()).protect("secret-3"));
    QCOMPARE(readFile(keyFile()), damaged);
    QCOMPARE(QDir(keyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{PasswordProtection::kKeyFileName});
}

void tst_PasswordProtection::unusableKeyFolder() {
    const QByteArray settingsBefore = readFile(m_file);

    // The data home is a file, so no key folder can be made.
    writeFile(m_dataHome->filePath("file"), "not a folder");
    // Nothing can be made below a plain file, not even by root, so this part needs no skip.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->filePath("file")));
    QVERIFY(!WriteIniPassword("secret", "pwd", "mail", m_file));
    QCOMPARE(readFile(m_file), settingsBefore);

    // A key folder that others may enter is closed before a key goes into it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->path()));
    QVERIFY(QDir(m_dataHome->path()).mkdir("TavloMonitor"));
    // Set by chmod because the mode given by mkdir is cut by the process's mask.
    QVERIFY(::chmod(QFile::encodeName(keyFolder()).constData(), 0777) == 0);
    QVERIFY(WriteIniPassword("secret", "pwd", "mail", m_file));
    QCOMPARE(modeOf(keyFolder()), mode_t(0700));
    QCOMPARE(GetIniPassword("pwd", "mail", "", m_file), QString("secret"));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included after the class
// because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(tst_PasswordProtection)
#include "tst_PasswordProtection.moc"

#include "settings/PasswordProtection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <utility>

#include "settings/PosixFile.h"
#include "settings/PrivateFolder.h"

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kHeaderSize = 1 + crypto_secretbox_NONCEBYTES;
// The protected form of the empty password: the header and the cipher's tag.
constexpr std::size_t kShortestForm = kHeaderSize + crypto_secretbox_MACBYTES;

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Key material that is wiped however the scope is left.
struct Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Plain bytes of a password, wiped when they go.
struct Secret {
    QByteArray bytes;
    explicit Secret(qsizetype size) : bytes(size, '\0') {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { sodium_memzero(bytes.data(), std::size_t(bytes.size())); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
};

enum class KeyState { Loaded, Missing, Refused };

KeyState loadKey(const QByteArray& path, Key& key) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? KeyState::Missing : KeyState::Refused;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == off_t(sizeof key.bytes) &&
              PosixFile::readExactly(fd, key.bytes, sizeof key.bytes);
    ::close(fd);
    return ok ? KeyState::Loaded : KeyState::Refused;
}

// The new key is written whole under a temporary name and then linked to its own name, which
// fails rather than replaces when another process has made a key meanwhile; that key is then used.
KeyState createKey(const QString& folder, const QByteArray& path, Key& key) {
    if (!PrivateFolder::ensure(folder))
        return KeyState::Refused;
    const QByteArray nativeFolder = QFile::encodeName(folder);
    QByteArray temp = nativeFolder + "/." + PasswordProtection::kKeyFileName + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return KeyState::Refused;
    randombytes_buf(key.bytes, sizeof key.bytes);
    bool ok = PosixFile::writeAll(fd, key.bytes, sizeof key.bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    const bool linked = ok && ::link(temp.constData(), path.constData()) == 0;
    const bool raced = ok && !linked && errno == EEXIST;
    ::unlink(temp.constData());
    if (linked) {
        PosixFile::syncFolder(nativeFolder);
        return KeyState::Loaded;
    }
    return raced ? loadKey(path, key) : KeyState::Refused;
}

QByteArray keyPath(const QString& folder) {
    return QFile::encodeName(folder + u'/' + QLatin1String(PasswordProtection::kKeyFileName));
}

}  // namespace

PasswordProtection::PasswordProtection(QString keyFolder) : m_keyFolder(std::move(keyFolder)) {}

std::optional<QString> PasswordProtection::protect(const QString& password) const {
    if (!sodiumReady() || m_keyFolder.isEmpty())
        return std::nullopt;
    const QByteArray path = keyPath(m_keyFolder);
    Key key;
    KeyState state = loadKey(path, key);
    if (state == KeyState::Missing)
        state = createKey(m_keyFolder, path, key);
    if (state != KeyState::Loaded)
        return std::nullopt;

    Secret plain(password.size() * 2);
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t unit = password.at(i).unicode();
        plain.bytes[2 * i] = char(unit & 0xff);
        plain.bytes[2 * i + 1] = char(unit >> 8);
    }
    QByteArray blob(qsizetype(kShortestForm) + plain.bytes.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kVersion;
    randombytes_buf(out + 1, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(out + kHeaderSize, plain.data(), std::size_t(plain.bytes.size()),
                              out + 1, key.bytes) != 0)
        return std::nullopt;
    return QString::fromLatin1(blob.toBase64());
}

bool PasswordProtection::looksProtected(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < qsizetype(kShortestForm))
        return false;
    const std::size_t cipherSize = std::size_t(decoded.decoded.size()) - kHeaderSize;
    return uchar(decoded.decoded[0]) == kVersion &&
           (cipherSize - crypto_secretbox_MACBYTES) % 2 == 0;
}

std::optional<QString> PasswordProtection::unprotect(const QString& text) const {
    if (!sodiumReady() || m_keyFolder.isEmpty())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < qsizetype(kShortestForm))
        return std::nullopt;
    const QByteArray& blob = decoded.decoded;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    if (in[0] != kVersion)
        return std::nullopt;
    const std::size_t cipherSize = std::size_t(blob.size()) - kHeaderSize;
    if ((cipherSize - crypto_secretbox_MACBYTES) % 2 != 0)
        return std::nullopt;

    Key key;
    if (loadKey(keyPath(m_keyFolder), key) != KeyState::Loaded)
        return std::nullopt;
    Secret plain(qsizetype(cipherSize - crypto_secretbox_MACBYTES));
    if (crypto_secretbox_open_easy(plain.data(), in + kHeaderSize, cipherSize, in + 1, key.bytes) !=
        0)
        return std::nullopt;
    QString password(plain.bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < password.size(); ++i)
        password[i] =
            QChar(char16_t(uchar(plain.bytes[2 * i]) | uchar(plain.bytes[2 * i + 1]) << 8));
    return password;
}

/*
 * Seals a password into one line of text and opens it again with libsodium. The key comes from the
 * list given at construction or, when that is empty, from the key file, which is loaded anew at
 * each call. protect() lays out version, nonce, then tag and ciphertext; unprotect() checks that
 * layout before it tries a key, and looksProtected() checks it without one.
 */
#include "settings/PasswordProtection.h"

#include <sodium.h>

#include <QByteArray>
#include <utility>

#include "settings/KeyFile.h"

namespace {

constexpr unsigned char kVersion = 1;
// With a 24-byte nonce the header is 25 bytes, and with the 16-byte tag the shortest form is 41. A
// password of three UTF-16 units adds 6 bytes: 47 in all, or 64 Base64 characters.
constexpr std::size_t kHeaderSize = 1 + crypto_secretbox_NONCEBYTES;
// The protected form of the empty password: the header and the cipher's tag.
constexpr std::size_t kShortestForm = kHeaderSize + crypto_secretbox_MACBYTES;

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Plain bytes of a password, wiped when they go.
struct Secret {
    QByteArray bytes;
    // Sized once, so that the bytes are not moved to a larger buffer and left behind unwiped.
    explicit Secret(qsizetype size) : bytes(size, '\0') {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { sodium_memzero(bytes.data(), std::size_t(bytes.size())); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
};

}  // namespace

PasswordProtection::PasswordProtection(QString keyFolder) : m_keyFolder(std::move(keyFolder)) {}

PasswordProtection::PasswordProtection(HeldKeys keys) : m_keys(std::move(keys)) {}

std::optional<QString> PasswordProtection::protect(const QString& password) const {
    if (!sodiumReady())
        return std::nullopt;
    SecretKey fileKey;
    const SecretKey* key = nullptr;
    if (!m_keys.empty()) {
        key = m_keys.front().get();
    } else if (!m_keyFolder.isEmpty()) {
        KeyFile::State state = KeyFile::load(m_keyFolder, fileKey);
        // Only Missing makes a key; Refused leaves key null, and protecting fails.
        if (state == KeyFile::State::Missing)
            state = KeyFile::create(m_keyFolder, fileKey);
        if (state == KeyFile::State::Loaded)
            key = &fileKey;
    }
    if (!key)
        return std::nullopt;

    Secret plain(password.size() * 2);
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t unit = password.at(i).unicode();
        // Low byte first whatever the machine's byte order: U+20AC becomes AC 20.
        plain.bytes[2 * i] = char(unit & 0xff);
        plain.bytes[2 * i + 1] = char(unit >> 8);
    }
    QByteArray blob(qsizetype(kShortestForm) + plain.bytes.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kVersion;
    // A new nonce each time, since reusing one under the same key would break the cipher's
    // secrecy; the same password therefore gives a different text at each call.
    randombytes_buf(out + 1, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(out + kHeaderSize, plain.data(), std::size_t(plain.bytes.size()),
                              out + 1, key->bytes) != 0)
        return std::nullopt;
    return QString::fromLatin1(blob.toBase64());
}

bool PasswordProtection::looksProtected(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The length test comes first: it keeps the unsigned subtraction below from wrapping and byte
    // 0 in range.
    if (!decoded || decoded.decoded.size() < qsizetype(kShortestForm))
        return false;
    const std::size_t cipherSize = std::size_t(decoded.decoded.size()) - kHeaderSize;
    return uchar(decoded.decoded[0]) == kVersion &&
           (cipherSize - crypto_secretbox_MACBYTES) % 2 == 0;
}

std::optional<QString> PasswordProtection::unprotect(const QString& text) const {
    if (!sodiumReady() || (m_keys.empty() && m_keyFolder.isEmpty()))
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

    Secret plain(qsizetype(cipherSize - crypto_secretbox_MACBYTES));
    auto opens = [&](const SecretKey& key) {
        // The tag is checked before anything is decrypted, so a wrong key simply fails and the
        // next can use the same buffer.
        return crypto_secretbox_open_easy(plain.data(), in + kHeaderSize, cipherSize, in + 1,
                                          key.bytes) == 0;
    };
    bool opened = false;
    if (m_keys.empty()) {
        SecretKey fileKey;
        opened = KeyFile::load(m_keyFolder, fileKey) == KeyFile::State::Loaded && opens(fileKey);
    } else {
        for (const auto& key : m_keys) {
            if (opens(*key)) {
                opened = true;
                break;
            }
        }
    }
    if (!opened)
        return std::nullopt;
    QString password(plain.bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < password.size(); ++i)
        password[i] =
            QChar(char16_t(uchar(plain.bytes[2 * i]) | uchar(plain.bytes[2 * i + 1]) << 8));
    return password;
}

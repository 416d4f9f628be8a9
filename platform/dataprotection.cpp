/*
 * Encrypts bytes with AES-256-GCM into Base64 text and reverses it. Both directions use the same
 * key file in the user's home; encrypting may create it, decrypting only reads it. Both must also
 * feed in the same label, which is authenticated but not stored, and a change to nonce, ciphertext
 * or tag makes decryption fail. The key and cipher steps report failure by an empty result or
 * false, and the caller's output is written only after the tag has been verified.
 */
#include "dataprotection.h"

#include "briskopaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// These values and the label fix the stored format: changing one makes values protected earlier
// unreadable.
const char Version = 0x01;
const int KeySize = 32;
const int NonceSize = 12;
const int TagSize = 16;
// Binds the ciphertext to its purpose, so a value cannot be taken for another kind of secret.
const QByteArray Label = QByteArrayLiteral("briskohq-protected-v1");

QByteArray readKey(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a key path whose last part is a symbolic link.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QByteArray();
    // One byte more than a key is asked for, so a file that is too long shows: 33 bytes are
    // refused just like 31.
    QByteArray key(KeySize + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != KeySize)
        return QByteArray();
    key.resize(KeySize);
    return key;
}

// The user's key, made on first use: written whole to a temporary file, then linked into
// place, so a reader never sees a short key and a crash leaves none behind. A second process
// that loses the race reads the winner's key.
QByteArray userKey(bool create)
{
    const QString path = DataProtection::keyFile();
    QByteArray key = readKey(path);
    if (!key.isEmpty() || !create)
        return key;
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return QByteArray();
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    unsigned char raw[KeySize];
    if (RAND_bytes(raw, KeySize) != 1)
        return QByteArray();
    const QByteArray name = QFile::encodeName(path);
    // The temporary file sits beside the key because link() works only within one file system.
    // mkstemp() fills in the X characters in place.
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return readKey(path);
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, raw, KeySize) == KeySize && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the name exists, whereas rename() would replace a key another process may
    // already have used. The data was synced before, so the name never appears ahead of its
    // contents.
    const bool linked = written && ::link(temporary.constData(), name.constData()) == 0;
    ::unlink(temporary.constData());
    if (!linked)
        return readKey(path); // another process made it first, or nothing could be written
    return QByteArray(reinterpret_cast<const char *>(raw), KeySize);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char *bytes(QByteArray &a) { return reinterpret_cast<unsigned char *>(a.data()); }
const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

} // namespace

QString DataProtection::keyFile()
{
    return BriskoPaths::home() + QStringLiteral("/.briskohq/protection.key");
}

QString DataProtection::protect(const QByteArray &plain)
{
    const QByteArray key = userKey(true);
    if (key.isEmpty()) {
        qWarning() << "data protection: no key";
        return QString();
    }
    // GCM needs a new nonce for each value under the same key. It also makes equal inputs give
    // different texts.
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(bytes(nonce), NonceSize) != 1)
        return QString();
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size() + 16, '\0');
    QByteArray tag(TagSize, '\0');
    int len = 0;
    int total = 0;
    // The order is fixed: cipher, nonce length, then key and nonce. The label goes in with no
    // output buffer, which marks it as authenticated only; the length from that call is
    // overwritten by the next.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(Label), Label.size()) != 1
        || EVP_EncryptUpdate(ctx.get(), bytes(cipher), &len, bytes(plain), plain.size()) != 1)
        return QString();
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + total, &len) != 1)
        return QString();
    total += len;
    cipher.resize(total);
    // The tag exists only after the final step.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) != 1)
        return QString();
    // Five plain bytes give 1 + 12 + 5 + 16 = 34 bytes, or 48 Base64 characters.
    const QByteArray blob = QByteArray(1, Version) + nonce + cipher + tag;
    return QString::fromLatin1(blob.toBase64());
}

bool DataProtection::unprotect(const QString &text, QByteArray *plain)
{
    // Text with invalid characters decodes to nothing and so fails the size check. The smallest
    // accepted blob is 29 bytes, an empty value.
    const QByteArray blob = QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (blob.size() < 1 + NonceSize + TagSize || blob.at(0) != Version)
        return false;
    const QByteArray key = userKey(false);
    if (key.isEmpty())
        return false;
    const QByteArray nonce = blob.mid(1, NonceSize);
    // The ciphertext is what remains between nonce and tag: 34 - 1 - 12 - 16 = 5 bytes.
    const QByteArray cipher = blob.mid(1 + NonceSize, blob.size() - 1 - NonceSize - TagSize);
    QByteArray tag = blob.right(TagSize);
    QByteArray out(cipher.size() + 16, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(Label), Label.size()) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(cipher), cipher.size()) != 1)
        return false;
    total = len;
    // The final call compares the tag, so it must be set before. Until that succeeds the bytes in
    // out are unverified and must not reach the caller.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + total, &len) != 1)
        return false;
    total += len;
    out.resize(total);
    *plain = out;
    return true;
}

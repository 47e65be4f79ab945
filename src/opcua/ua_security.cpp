/*
 * Produces random nonces and runs RSA over PEM keys through OpenSSL's EVP interface. Encryption
 * and decryption both parse the key afresh, then hand it to one block loop, where the direction
 * decides the block size and the EVP call. A failure on the way surfaces as an empty result with
 * no reason given, and a parsed key is freed when its call returns. The certificate and signature
 * functions return empty bytes whatever they are given.
 */
#include "opcua/ua_security.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace norva {
namespace {

// One deleter covers three OpenSSL handle types by overload, so an early return releases whatever
// was already made.
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TBio = std::unique_ptr<BIO, TKeyFree>;
using TCtx = std::unique_ptr<EVP_PKEY_CTX, TKeyFree>;

bool IsRsa15(const QString& policy) { return policy.contains(QStringLiteral("Rsa15")); }
// Bytes of each block taken by padding: 11 for PKCS#1 v1.5, 42 for OAEP with SHA-1 (two 20-byte
// hashes plus 2). A 256-byte key thus carries 245 or 214 bytes of plain text per block.
int Overhead(const QString& policy) { return IsRsa15(policy) ? 11 : 42; }

int PassPhraseCallback(char* buf, int size, int, void* user)
{
    const auto* phrase = static_cast<const QByteArray*>(user);
    // OpenSSL takes the returned length as the phrase's, so no terminator is written; a phrase
    // longer than the buffer is cut to fit.
    const int n = int(std::min<qsizetype>(phrase->size(), size));
    memcpy(buf, phrase->constData(), size_t(n));
    return n;
}

TKey ReadKey(const QByteArray& pem, bool isPrivate, const QByteArray& passPhrase)
{
    // The BIO reads pem in place without copying it, so pem must outlive the BIO.
    TBio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    if (isPrivate)
        return TKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassPhraseCallback, const_cast<QByteArray*>(&passPhrase)));
    return TKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray RunBlocks(EVP_PKEY* key, bool encrypt, const QByteArray& data, const QString& policy)
{
    const int keySize = EVP_PKEY_get_size(key);
    const int block = encrypt ? keySize - Overhead(policy) : keySize;
    // A key no larger than the padding makes block zero or negative; testing that first keeps the
    // modulo from dividing by zero. With a 256-byte key and OAEP, 428 bytes pass as two blocks and
    // encrypt to 512.
    if (block <= 0 || data.isEmpty() || data.size() % block != 0)
        return {};
    TCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0)
        return {};
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), IsRsa15(policy) ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING) <= 0)
        return {};
    QByteArray out;
    QByteArray chunk(keySize, '\0');
    for (qsizetype at = 0; at < data.size(); at += block) {
        // The EVP call reads n as the room in chunk and overwrites it with the bytes written, so
        // it is set again for each block.
        size_t n = size_t(chunk.size());
        const auto* in = reinterpret_cast<const unsigned char*>(data.constData() + at);
        auto* dst = reinterpret_cast<unsigned char*>(chunk.data());
        const int rc = encrypt ? EVP_PKEY_encrypt(ctx.get(), dst, &n, in, size_t(block))
                               : EVP_PKEY_decrypt(ctx.get(), dst, &n, in, size_t(block));
        if (rc <= 0)
            return {};
        out.append(chunk.constData(), qsizetype(n));
    }
    return out;
}

}  // namespace

QByteArray RandomNonce(int count)
{
    QByteArray nonce(qMax(count, 0), '\0');
    for (char& c : nonce)
        c = char(QRandomGenerator::system()->bounded(255));
    return nonce;
}

QByteArray ServerCertificate() { return {}; }
QByteArray ConvertCertificate(const QByteArray&) { return {}; }
QByteArray CertificateThumbprint(const QByteArray&) { return {}; }
QByteArray SignData(const QByteArray&, const QByteArray&) { return {}; }

QByteArray RsaEncrypt(const QByteArray& publicKeyPem, const QByteArray& data, const QString& policyName)
{
    TKey key = ReadKey(publicKeyPem, false, {});
    return key ? RunBlocks(key.get(), true, data, policyName) : QByteArray();
}

QByteArray RsaDecrypt(const QByteArray& privateKeyPem, const QByteArray& data, const QString& policyName,
                      const QByteArray& passPhrase)
{
    TKey key = ReadKey(privateKeyPem, true, passPhrase);
    return key ? RunBlocks(key.get(), false, data, policyName) : QByteArray();
}

}  // namespace norva

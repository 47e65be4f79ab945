/*
 * Checks nonces, the empty results of the certificate and signing helpers, and RSA encryption with
 * keys made on the spot. MakeKeyPair supplies PEM text, which the round trip encrypts and decrypts
 * under two policies, then feeds with a wrong pass phrase and a wrong length. Failures show as
 * empty arrays.
 */
#include "opcua/ua_security.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace norva {
namespace {

TEST(UaSecurity, NonceBytesNeverReach255)
{
    // Many draws, so a generator that yields 255 would show it.
    for (int round = 0; round < 64; ++round) {
        // 64 rounds of 32 make 2048 bytes; a uniform generator would miss 255 in all of them about
        // once in 3000 runs.
        const QByteArray nonce = RandomNonce(32);
        ASSERT_EQ(nonce.size(), 32);
        EXPECT_FALSE(nonce.contains(char(0xFF)));
    }
    EXPECT_NE(RandomNonce(32), RandomNonce(32));
    EXPECT_TRUE(RandomNonce(0).isEmpty());
}

TEST(UaSecurity, PolicyNoneCarriesEmptyValues)
{
    EXPECT_TRUE(ServerCertificate().isEmpty());
    EXPECT_TRUE(ConvertCertificate("cert").isEmpty());
    EXPECT_TRUE(CertificateThumbprint("cert").isEmpty());
    EXPECT_TRUE(SignData("data", "key").isEmpty());
}

struct TPemPair {
    QByteArray publicKey;
    QByteArray privateKey;
};

// The data pointer belongs to the BIO; QByteArray copies the bytes, so the text outlives BIO_free.
QByteArray BioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, n);
}

// A fresh 2048-bit key; the private half encrypted under the pass phrase.
TPemPair MakeKeyPair(const QByteArray& passPhrase)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* pub = BIO_new(BIO_s_mem());
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    PEM_write_bio_PrivateKey(priv, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(passPhrase.constData()),
                             int(passPhrase.size()), nullptr, nullptr);
    TPemPair pair{BioText(pub), BioText(priv)};
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return pair;
}

TEST(UaSecurity, RsaRoundTripInWholeBlocks)
{
    const QByteArray phrase = "phrase7";
    const TPemPair keys = MakeKeyPair(phrase);
    for (const char* policy : {"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
                               "http://opcfoundation.org/UA/SecurityPolicy#Basic256"}) {
        // A 2048-bit key works on 256-byte blocks, and padding takes 11 or 42 of them, leaving 245
        // or 214 for data. Two full blocks therefore encrypt to 512 bytes.
        const int block = 256 - (QString::fromUtf8(policy).contains("Rsa15") ? 11 : 42);
        QByteArray plain(2 * block, '\0');
        for (qsizetype i = 0; i < plain.size(); ++i)
            plain[i] = char(i * 7);
        const QByteArray cipher = RsaEncrypt(keys.publicKey, plain, QString::fromUtf8(policy));
        ASSERT_EQ(cipher.size(), 512) << policy;
        EXPECT_EQ(RsaDecrypt(keys.privateKey, cipher, QString::fromUtf8(policy), phrase), plain);
        EXPECT_TRUE(RsaDecrypt(keys.privateKey, cipher, QString::fromUtf8(policy), "wrong!!").isEmpty());
        // One byte over a block is not a whole number of blocks and is refused.
        EXPECT_TRUE(RsaEncrypt(keys.publicKey, plain.left(block + 1), QString::fromUtf8(policy)).isEmpty());
    }
    // 214 bytes fit one block, so the key is at fault here, not the length.
    EXPECT_TRUE(RsaEncrypt("not a key", QByteArray(214, 'a'), QStringLiteral("Basic256")).isEmpty());
}

}  // namespace
}  // namespace norva

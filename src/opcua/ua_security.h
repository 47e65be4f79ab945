#pragma once

// The few security values the server carries under the policy None, and RSA
// for the policies it does not offer yet.

#include <QByteArray>
#include <QString>

namespace norva {

// `count` bytes from the system's secure generator, each 0 to 254.
QByteArray RandomNonce(int count);

// Under the policy None there is no certificate, thumbprint or signature.
QByteArray ServerCertificate();
QByteArray ConvertCertificate(const QByteArray& received);
QByteArray CertificateThumbprint(const QByteArray& certificate);
QByteArray SignData(const QByteArray& data, const QByteArray& privateKey);

// RSA over PEM keys, PKCS#1 v1.5 padding when the policy name holds "Rsa15",
// else OAEP. The plain text goes in blocks of the key size less the padding,
// the cipher text in blocks of the key size; a length that is not a whole
// number of blocks, a bad key or a failed block gives the empty result.
QByteArray RsaEncrypt(const QByteArray& publicKeyPem, const QByteArray& data, const QString& policyName);
QByteArray RsaDecrypt(const QByteArray& privateKeyPem, const QByteArray& data, const QString& policyName,
                      const QByteArray& passPhrase);

}  // namespace norva

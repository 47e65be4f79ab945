// The request bodies the codec reads whole, straight from any bytes (the first
// byte chooses CreateSession, ActivateSession or CreateSubscription). Nothing
// may crash or allocate beyond the message; no trace line holds the password;
// an ActivateSession read into a used record ends as one read into a fresh record.

#include "fuzz_check.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_node_id.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// A password that no other field and no hexadecimal byte text could show by chance.
bool Distinctive(const norva::UA_ClientAlgSignature& r)
{
    const QByteArray& p = r.userPassword;
    if (p.size() < 4)
        return false;
    bool unlikeHex = false;
    for (char c : p) {
        if (c < 0x21 || c > 0x7E)
            return false;  // plain text only, so the trace's decoding cannot make it up
        unlikeHex = unlikeHex || !QByteArrayView("0123456789ABCDEF").contains(c);
    }
    const QByteArray others = (r.clientAlgorithm + r.userPolicyId + r.userName + r.userEncryptionAlgorithm
                               + r.localeIds.join(QString()) + r.userTokenAlgorithm).toLatin1()
                              + r.clientSignature + r.userCertificateData + r.userTokenSignature
                              + (r.userIdentTokenTypeId ? NodeIdToText(*r.userIdentTokenTypeId).toLatin1() : QByteArray());
    return unlikeHex && !others.contains(p);
}

norva::UA_ClientAlgSignature EarlierRequest()
{
    norva::UA_ClientAlgSignature r;
    r.clientAlgorithm = QStringLiteral("earlier-alg");
    r.clientSignature = "earlier-signature";
    r.clientSoftwareCertificates = 7;
    r.localeIds = QStringList{QStringLiteral("earlier-locale")};
    r.userIdentTokenTypeId = norva::TUA_NodeId{};
    r.userIdentTokenEncoding = 1;
    r.userIdentTokenLength = 9;
    r.userPolicyId = QStringLiteral("earlier-policy");
    r.userName = QStringLiteral("earlier");
    r.userPassword = "earlier-secret";
    r.userEncryptionAlgorithm = QStringLiteral("earlier-encryption");
    r.userCertificateData = "earlier-certificate";
    r.userTokenAlgorithm = QStringLiteral("earlier-token-alg");
    r.userTokenSignature = "earlier-token-signature";
    return r;
}

bool SameRecord(const norva::UA_ClientAlgSignature& a, const norva::UA_ClientAlgSignature& b)
{
    return a.clientAlgorithm == b.clientAlgorithm && a.clientSignature == b.clientSignature &&
           a.clientSoftwareCertificates == b.clientSoftwareCertificates && a.localeIds == b.localeIds &&
           a.userIdentTokenTypeId == b.userIdentTokenTypeId && a.userIdentTokenEncoding == b.userIdentTokenEncoding &&
           a.userIdentTokenLength == b.userIdentTokenLength && a.userPolicyId == b.userPolicyId &&
           a.userName == b.userName && a.userPassword == b.userPassword &&
           a.userEncryptionAlgorithm == b.userEncryptionAlgorithm && a.userCertificateData == b.userCertificateData &&
           a.userTokenAlgorithm == b.userTokenAlgorithm && a.userTokenSignature == b.userTokenSignature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    if (size == 0)
        return 0;
    const QByteArray buf(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = true;
    qint64 pos = 0;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    switch (data[0] % 3) {
    case 0: {
        UA_ClientDescription d;
        status = ReadCreateSessionRequest(ctx, buf, d, pos);
        break;
    }
    case 1: {
        // A record left from an earlier request reads the body as a fresh one
        // does: the body may itself hold any of the earlier values.
        UA_ClientAlgSignature r = EarlierRequest();
        status = ReadActivateSessionRequest(ctx, buf, r, pos);
        TUA_CodecContext freshCtx;
        UA_ClientAlgSignature fresh;
        qint64 freshPos = 0;
        NORVA_FUZZ_CHECK(ReadActivateSessionRequest(freshCtx, buf, fresh, freshPos) == status);
        NORVA_FUZZ_CHECK(SameRecord(r, fresh));
        NORVA_FUZZ_CHECK(r.localeIds.size() <= UA_MaxLocaleIds);
        if (Distinctive(r)) {
            // The value part of each line: the labels are fixed texts of our own.
            for (const QString& line : ctx.ReadTraceLines) {
                const QString value = line.mid(line.indexOf(QStringLiteral(" = ")) + 3);
                if (!value.startsWith(QStringLiteral("Error reading")))
                    NORVA_FUZZ_CHECK(!value.contains(QString::fromLatin1(r.userPassword)));
            }
        }
        break;
    }
    default: {
        UA_CreateSubscribeParameters p;
        status = ReadCreateSubscriptionParameters(ctx, buf, p, pos);
        break;
    }
    }
    NORVA_FUZZ_CHECK(ctx.Depth == 0);
    if (status == UA_STATUSCODE_GOOD)
        NORVA_FUZZ_CHECK(pos <= buf.size());
    return 0;
}

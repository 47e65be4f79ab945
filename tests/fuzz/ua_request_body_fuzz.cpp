// The request bodies the codec reads whole, straight from any bytes (the first
// byte chooses CreateSession, ActivateSession or CreateSubscription). Nothing
// may crash or allocate beyond the message; no trace line holds the password;
// nothing of one ActivateSession survives into the next.

#include "fuzz_check.h"
#include "integration/ua_request_bodies.h"
#include "integration/ua_node_id.h"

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
        // A record left from an earlier request with a user name.
        UA_ClientAlgSignature r;
        r.userName = QStringLiteral("earlier");
        r.userPassword = "earlier-secret";
        status = ReadActivateSessionRequest(ctx, buf, r, pos);
        NORVA_FUZZ_CHECK(r.userName != QStringLiteral("earlier"));
        NORVA_FUZZ_CHECK(r.userPassword != "earlier-secret");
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

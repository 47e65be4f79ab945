// The discovery services on a connection: the endpoints and servers a client
// is told of carry the address it connected to.

#include "support/qt_print.h"
#include "ua_session_fixture.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace ua_wire;

class UaDiscoveryTest : public ua_test::TSessionFixture {};

TEST_F(UaDiscoveryTest, EndpointsCarryTheAddressTheClientConnectedTo)
{
    auto c = Connect(QStringLiteral("127.0.0.2"));
    OpenChannel(*c);
    const TFrame f = Request(*c, 428, 0);
    EXPECT_EQ(f.typeId, 431u);
    TUA_CodecContext ctx;
    qint64 pos = 0;
    EXPECT_EQ(ReadInteger(ctx, f.body, pos, 4).value, 1);
    EXPECT_EQ(ReadString(ctx, f.body, pos).value, QByteArray("opc.tcp://127.0.0.2:4840"));
    EXPECT_TRUE(f.body.contains("Anonymous"));
    EXPECT_TRUE(f.body.contains("Username"));
    EXPECT_TRUE(f.body.contains("http://opcfoundation.org/UA/SecurityPolicy#None"));
    const TFrame servers = Request(*c, 422, 0);
    EXPECT_EQ(servers.typeId, 425u);
    EXPECT_TRUE(servers.body.contains("opc.tcp://127.0.0.2:4840"));
}

}  // namespace
}  // namespace norva

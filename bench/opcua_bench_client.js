// Load for the OPC UA benchmark: one node-opcua client.
//   read <port> <requests>      Read requests of 10 Variables each, one after another
//   watch <port> <seconds> <first node id> <items>   monitored items, notifications counted
// Prints one line "RESULT <count> <milliseconds>".
"use strict";
const { OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, TimestampsToReturn,
  ClientSubscription, ClientMonitoredItem } = require("node-opcua-client");

const [mode, port, a, b, c] = process.argv.slice(2);

async function main() {
  const client = OPCUAClient.create({ endpointMustExist: false, securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None, connectionStrategy: { maxRetry: 0 }, keepSessionAlive: false });
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  const session = await client.createSession();
  if (mode === "read") {
    const nodes = [];
    for (let i = 0; i < 10; i++) nodes.push({ nodeId: `i=${[5566, 5567, 5568][i % 3]}`, attributeId: AttributeIds.Value });
    const n = Number(a);
    const start = Date.now();
    for (let i = 0; i < n; i++) {
      const r = await session.read(nodes);
      if (!r[0].statusCode.isGood()) throw new Error(r[0].statusCode.toString());
    }
    console.log(`RESULT ${n} ${Date.now() - start}`);
  } else {
    const seconds = Number(a), first = Number(b), items = Number(c);
    const sub = ClientSubscription.create(session, { requestedPublishingInterval: 1000, requestedLifetimeCount: 100,
      requestedMaxKeepAliveCount: 10, maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1 });
    let count = 0;
    let counting = false;
    for (let i = 0; i < items; i++) {
      const item = ClientMonitoredItem.create(sub, { nodeId: `i=${first + i}`, attributeId: AttributeIds.Value },
        { samplingInterval: 1000, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
      item.on("changed", () => { if (counting) count++; });
    }
    await new Promise((r) => setTimeout(r, 3000));  // initial values pass
    counting = true;
    const start = Date.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    counting = false;
    console.log(`RESULT ${count} ${Date.now() - start}`);
    await sub.terminate();
  }
  await session.close();
  await client.disconnect();
}
main().then(() => process.exit(0), (e) => { console.log(`FAIL ${e.message}`); process.exit(1); });

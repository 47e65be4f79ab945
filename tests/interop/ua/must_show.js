// A standard OPC UA client through the whole conversation a supervisory
// system has with the panel. Prints one "STEP <name> <detail>" line per step
// that passed and "FAIL <name> <reason>" for the first that did not; exits 0
// only when every step passed. Usage: node must_show.js <port> <user> <password>

"use strict";
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, UserTokenType,
  TimestampsToReturn, ClientSubscription, ClientMonitoredItem, makeBrowsePath, StatusCodes, MonitoringMode, NodeClass,
} = require("node-opcua-client");

const [port, user, password] = process.argv.slice(2);
const url = `opc.tcp://127.0.0.1:${port}`;

function step(name, detail = "") { console.log(`STEP ${name} ${detail}`.trim()); }
function within(ms, what, promise) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms))]);
}
function check(cond, what) { if (!cond) throw new Error(what); }

async function browseChild(session, nodeId, name) {
  const result = await session.browse(nodeId);
  check(result.statusCode.isGood(), `browse ${nodeId}: ${result.statusCode.toString()}`);
  const ref = result.references.find((r) => r.browseName.name === name);
  check(ref, `no "${name}" under ${nodeId}: ${result.references.map((r) => r.browseName.name).join(", ")}`);
  return ref.nodeId.toString();
}

async function main() {
  const client = OPCUAClient.create({
    applicationName: "norva interop",
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    requestedSessionTimeout: 60000,
    keepSessionAlive: false,
  });
  // Any loss of the connection on the way fails the run at its end.
  const lost = [];
  client.on("connection_lost", () => lost.push("connection_lost"));
  client.on("start_reconnection", () => lost.push("start_reconnection"));
  await within(10000, "connect", client.connect(url));
  step("connect", url);

  const endpoints = await within(10000, "GetEndpoints", client.getEndpoints());
  check(endpoints.length === 1, `${endpoints.length} endpoints`);
  check(endpoints[0].endpointUrl === url, `endpoint URL ${endpoints[0].endpointUrl}`);
  step("endpoints", endpoints[0].endpointUrl);

  const anonymous = await within(10000, "anonymous session", client.createSession());
  step("anonymous-session");

  let refused = "";
  try {
    const s = await within(10000, "wrong password", client.createSession({ type: UserTokenType.UserName, userName: user, password: password + "x" }));
    await s.close();
  } catch (e) {
    refused = e.message.split("\n")[0];
  }
  check(refused !== "", "a wrong password opened a session");
  step("wrong-password-refused", refused);

  const session = await within(10000, "user session", client.createSession({ type: UserTokenType.UserName, userName: user, password }));
  step("user-session", user);

  const objects = await session.browse("i=85");
  const names = objects.references.map((r) => r.browseName.name);
  for (const n of ["Server", "Шлейфы", "Зоны", "Norva test data"]) check(names.includes(n), `Objects lacks ${n}: ${names.join(", ")}`);
  step("browse-objects", names.join("|"));

  const translated = await session.translateBrowsePath(makeBrowsePath("ObjectsFolder", "/Server"));
  check(translated.statusCode.isGood(), `translate: ${translated.statusCode.toString()}`);
  check(translated.targets[0].targetId.toString() === "ns=0;i=2253", `translate: ${translated.targets[0].targetId.toString()}`);
  step("translate-server", translated.targets[0].targetId.toString());

  const before = await session.read({ nodeId: "i=5566", attributeId: AttributeIds.Value });
  check(before.statusCode.isGood() && before.value.value === 55, `read 5566: ${before.toString()}`);
  const anonRead = await anonymous.read({ nodeId: "i=5567", attributeId: AttributeIds.Value });
  check(anonRead.statusCode.isGood() && anonRead.value.value === "тестовые данные", `read 5567: ${anonRead.toString()}`);
  step("read", `${before.value.value}`);

  const written = await session.write({ nodeId: "i=5566", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int32, value: 7 } } });
  check(written.isGood(), `write: ${written.toString()}`);
  const after = await session.read({ nodeId: "i=5566", attributeId: AttributeIds.Value });
  check(after.value.value === 7, `after write: ${after.toString()}`);
  step("write", "7");

  // Loop 1, device 1: its reset command through the bridge, the device's node id as the handle.
  const loops = await browseChild(session, "i=85", "Шлейфы");
  const loop = (await session.browse(loops)).references[0].nodeId.toString();
  const list = await browseChild(session, loop, "Список устройств ");
  const devices = await session.browse(list);
  const device = devices.references.find((r) => r.browseName.name.startsWith("1 "));
  check(device, `no device 1: ${devices.references.map((r) => r.browseName.name).join(", ")}`);
  const commands = await browseChild(session, device.nodeId.toString(), "Kоманды");
  const reset = await browseChild(session, commands, "Сброс");
  const handle = String(device.nodeId.value);
  const called = await session.call({
    objectId: commands,
    methodId: reset,
    inputArguments: [
      { dataType: DataType.String, value: "CallRegProcAddr" },
      { dataType: DataType.String, value: handle },
      { dataType: DataType.String, value: "reset" },
    ],
  });
  check(called.statusCode.isGood(), `call: ${called.statusCode.toString()}`);
  step("call-reset", `${device.browseName.name} ${handle} ${JSON.stringify(called.outputArguments.map((v) => v.value))}`);

  const sub = ClientSubscription.create(session, {
    requestedPublishingInterval: 1000, requestedLifetimeCount: 60, requestedMaxKeepAliveCount: 2,
    maxNotificationsPerPublish: 10, publishingEnabled: true, priority: 1,
  });
  let keepalives = 0;
  sub.on("keepalive", () => { keepalives += 1; });
  const values = [];
  const item = ClientMonitoredItem.create(sub, { nodeId: "i=5566", attributeId: AttributeIds.Value },
    { samplingInterval: 1000, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
  item.on("changed", (dv) => values.push(dv.value.value));
  const until = async (cond, ms, what) => {
    const end = Date.now() + ms;
    while (!cond()) {
      if (Date.now() > end) throw new Error(`${what}: not seen in ${ms} ms (values ${JSON.stringify(values)}, keep-alives ${keepalives})`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await until(() => values.length >= 1, 15000, "initial value");
  check(values[0] === 7, `initial value ${values[0]}`);
  step("initial-value", `${values[0]}`);
  await session.write({ nodeId: "i=5566", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int32, value: 9 } } });
  await until(() => values.includes(9), 15000, "written change");
  step("change", JSON.stringify(values));
  await until(() => keepalives >= 1, 15000, "keep-alive");
  step("keep-alive", `${keepalives}`);

  await within(10000, "delete subscription", sub.terminate());

  // A register of loop 1's device 1 through a subscription's whole life.
  const dataFolder = await browseChild(session, device.nodeId.toString(), "Регистры данных");
  const registers = (await session.browse(dataFolder)).references.filter((r) => r.nodeClass === NodeClass.Variable);
  check(registers.length > 0, `no register under ${dataFolder}`);
  const register = registers[0].nodeId.toString();
  const regSub = await within(10000, "create subscription", session.createSubscription2({
    requestedPublishingInterval: 1000, requestedLifetimeCount: 60, requestedMaxKeepAliveCount: 3,
    maxNotificationsPerPublish: 10, publishingEnabled: true, priority: 2,
  }));
  step("subscribe-register", `${registers[0].browseName.name} ${register} subscription ${regSub.subscriptionId}`);
  const regValues = [];
  const regItem = await within(10000, "monitor register", regSub.monitor({ nodeId: register, attributeId: AttributeIds.Value },
    { samplingInterval: 1000, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both));
  regItem.on("changed", (dv) => regValues.push(dv.value.value));
  const seen = async (cond, what) => {
    const end = Date.now() + 15000;
    while (!cond()) {
      if (Date.now() > end) throw new Error(`${what}: not seen (values ${JSON.stringify(regValues)})`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await seen(() => regValues.length >= 1, "register's first value");
  step("register-initial", `${regValues[0]}`);
  const changed = (regValues[0] === 4321) ? 4322 : 4321;
  const regWrite = await session.write({ nodeId: register, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int32, value: changed } } });
  check(regWrite.isGood(), `register write: ${regWrite.toString()}`);
  await seen(() => regValues.includes(changed), "register change");
  step("register-change", JSON.stringify(regValues));

  const modified = await within(10000, "modify subscription", regSub.modify({
    requestedPublishingInterval: 2000, requestedLifetimeCount: 90, requestedMaxKeepAliveCount: 4, maxNotificationsPerPublish: 20, priority: 3,
  }));
  check(modified.revisedPublishingInterval === 2000, `modify subscription: ${JSON.stringify(modified)}`);
  step("modify-subscription", `${modified.revisedPublishingInterval} ${modified.revisedLifetimeCount} ${modified.revisedMaxKeepAliveCount}`);
  const itemModified = await within(10000, "modify item", regItem.modify({ samplingInterval: 2000, queueSize: 5, discardOldest: true }));
  check(itemModified.statusCode.isGood(), `modify item: ${itemModified.statusCode.toString()}`);
  step("modify-item", `${itemModified.revisedSamplingInterval} ${itemModified.revisedQueueSize}`);
  for (const enabled of [false, true]) {
    const status = await within(10000, "set publishing mode", regSub.setPublishingMode(enabled));
    check(status.isGood(), `set publishing mode ${enabled}: ${status.toString()}`);
  }
  step("publishing-mode");
  for (const mode of [MonitoringMode.Sampling, MonitoringMode.Reporting]) {
    const status = await within(10000, "set monitoring mode", regItem.setMonitoringMode(mode));
    check(status.isGood(), `set monitoring mode ${mode}: ${status.toString()}`);
  }
  step("monitoring-mode");
  await within(10000, "delete item", regItem.terminate());
  step("delete-item");
  await within(10000, "delete register subscription", regSub.terminate());
  step("delete-subscription");

  // A request larger than one chunk.
  const big = "Ж".repeat(10 * 1024) + "x".repeat(20 * 1024);  // 40 KiB in UTF-8
  const bigWrite = await within(10000, "40 KB write", session.write({ nodeId: "i=5567", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.String, value: big } } }));
  check(bigWrite.isGood(), `40 KB write: ${bigWrite.toString()}`);
  step("write-40k", `${Buffer.byteLength(big, "utf8")}`);

  // It comes back whole, in as many chunks as the answer takes.
  const bigRead = await within(10000, "40 KB read", session.read({ nodeId: "i=5567", attributeId: AttributeIds.Value }));
  check(bigRead.statusCode.isGood() && bigRead.value.value === big,
    `40 KB read: ${bigRead.statusCode.toString()}, ${String(bigRead.value.value).length} characters`);
  step("read-40k", `${Buffer.byteLength(bigRead.value.value, "utf8")}`);

  // A subscription on it sees every change, each value whole.
  const bigSub = await within(10000, "create 40 KB subscription", session.createSubscription2({
    requestedPublishingInterval: 1000, requestedLifetimeCount: 60, requestedMaxKeepAliveCount: 3,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  }));
  const bigValues = [];
  const bigItem = await within(10000, "monitor 40 KB", bigSub.monitor({ nodeId: "i=5567", attributeId: AttributeIds.Value },
    { samplingInterval: 1000, discardOldest: false, queueSize: 10 }, TimestampsToReturn.Both));
  bigItem.on("changed", (dv) => bigValues.push(dv.value.value));
  const bigSeen = async (value, what) => {
    const end = Date.now() + 15000;
    while (!bigValues.includes(value)) {
      if (Date.now() > end) throw new Error(`${what}: not seen (${bigValues.map((v) => `${String(v).slice(0, 1)}x${String(v).length}`).join(", ")})`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await bigSeen(big, "40 KB initial value");
  const changes = ["Б".repeat(20 * 1024), "c".repeat(40 * 1024), "Д".repeat(20 * 1024)];  // 40 KiB each in UTF-8
  for (const v of changes) {
    const w = await within(10000, "40 KB change", session.write({ nodeId: "i=5567", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.String, value: v } } }));
    check(w.isGood(), `40 KB change: ${w.toString()}`);
    await bigSeen(v, "40 KB change");
  }
  const order = bigValues.map((v) => [big, ...changes].indexOf(v));
  check(JSON.stringify(order) === "[0,1,2,3]", `40 KB changes seen as ${JSON.stringify(order)}`);
  step("subscribe-40k", `${bigValues.length} values`);
  await within(10000, "delete 40 KB subscription", bigSub.terminate());

  // A client that takes small messages only: the 40 KB value cannot reach it,
  // and it may not write one it could never read back. Its connection stays.
  const small = OPCUAClient.create({
    applicationName: "norva interop small",
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    keepSessionAlive: false,
    // node-opcua sends in chunks of the size it receives in: the server's chunk size, and small messages only.
    transportSettings: { receiveBufferSize: 32768, sendBufferSize: 32768, maxMessageSize: 16384, maxChunkCount: 2 },
  });
  const smallLost = [];
  small.on("connection_lost", () => smallLost.push("connection_lost"));
  await within(10000, "small client connect", small.connect(url));
  const smallSession = await within(10000, "small client session", small.createSession({ type: UserTokenType.UserName, userName: user, password }));
  let tooLarge = "";
  try {
    const r = await within(10000, "small client 40 KB read", smallSession.read({ nodeId: "i=5567", attributeId: AttributeIds.Value }));
    tooLarge = r.statusCode.toString();
  } catch (e) {
    tooLarge = e.message.split("\n")[0];
  }
  check(/BadResponseTooLarge/.test(tooLarge), `small client's 40 KB read: ${tooLarge}`);
  const writeRefused = await within(10000, "small client 40 KB write", smallSession.write({ nodeId: "i=5567", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.String, value: big } } }));
  check(writeRefused.equals(StatusCodes.BadEncodingLimitsExceeded), `small client's 40 KB write: ${writeRefused.toString()}`);
  const fine = await within(10000, "small client small write", smallSession.write({ nodeId: "i=5567", attributeId: AttributeIds.Value, value: { value: { dataType: DataType.String, value: "малое" } } }));
  check(fine.isGood(), `small client's small write: ${fine.toString()}`);
  const readSmall = await within(10000, "small client read", smallSession.read({ nodeId: "i=5567", attributeId: AttributeIds.Value }));
  check(readSmall.value.value === "малое", `small client's read: ${readSmall.toString()}`);
  await within(10000, "small client close", smallSession.close());
  await within(10000, "small client disconnect", small.disconnect());
  check(smallLost.length === 0, `small client lost its connection: ${smallLost.join(", ")}`);
  step("small-client-limits", `${tooLarge} ${writeRefused.toString()}`);

  await within(10000, "close sessions", Promise.all([session.close(), anonymous.close()]));
  check(lost.length === 0, `connection lost on the way: ${lost.join(", ")}`);
  step("no-connection-loss");
  await within(10000, "disconnect", client.disconnect());
  step("disconnect");
}

main().then(() => process.exit(0), (e) => {
  console.log(`FAIL ${e.message}`);
  process.exit(1);
});

// A plug-in process played by the npm client: wildcard subscriptions, a responder, one request.
// Usage: node plugin_peer.js PORT. Prints READY once subscribed, then what it saw when "plug.stop" comes.
const { connect, StringCodec } = require("nats");

const port = process.argv[2];
const sc = StringCodec();

(async () => {
  const nc = await connect({ servers: `127.0.0.1:${port}` });
  const seen = [];
  const star = nc.subscribe("plug.*.in");
  const tail = nc.subscribe("plug.>");
  const svc = nc.subscribe("svc.echo");
  (async () => {
    for await (const m of svc) m.respond(sc.encode("echo:" + sc.decode(m.data)));
  })();
  (async () => {
    for await (const m of star) seen.push(`star ${m.subject} ${sc.decode(m.data)}`);
  })();
  const stopped = (async () => {
    for await (const m of tail) {
      seen.push(`tail ${m.subject} ${sc.decode(m.data)}`);
      if (m.subject === "plug.stop") break;
    }
  })();
  await nc.flush();
  console.log("READY");
  await stopped;
  const reply = await nc.request("host.echo", sc.encode("from-node"), { timeout: 5000 });
  seen.push(`reply ${sc.decode(reply.data)}`);
  for (const line of seen.sort()) console.log(line);
  await nc.drain();
})().catch((e) => {
  console.log(`ERROR ${e.message}`);
  process.exit(1);
});

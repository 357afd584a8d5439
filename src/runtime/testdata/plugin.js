// A plug-in process played by the npm nats client: it serves the node type "test-plugin", reads "wires",
// and for each message on <guid>.OnMessage adds {"plugin": <node name>} and sends it along port 0, gzip
// compressed like the robot does. Writes a "started" line on stdout once subscribed.
const { connect } = require('nats');
const zlib = require('zlib');

(async () => {
  const nc = await connect({ servers: `127.0.0.1:${process.env.KV_NATS_PORT}` });
  const wires = {};
  const ws = nc.subscribe('wires');
  (async () => {
    for await (const m of ws) {
      const f = JSON.parse(Buffer.from(m.data).toString());
      wires[f.Guid] = f.Wires;
    }
  })();
  const types = nc.subscribe('test-plugin');
  (async () => {
    for await (const req of types) {
      const cfg = JSON.parse(Buffer.from(req.data).toString());
      const guid = cfg.guid;
      const own = nc.subscribe(`${guid}.>`);
      (async () => {
        for await (const msg of own) {
          if (msg.subject === `${guid}.OnClose`) {
            own.unsubscribe();
            console.log(JSON.stringify({ level: 'info', msg: `${guid} closed` }));
            continue;
          }
          const input = JSON.parse(zlib.gunzipSync(Buffer.from(msg.data)).toString());
          input.plugin = cfg.name;
          const out = zlib.gzipSync(Buffer.from(JSON.stringify(input)));
          const port0 = (wires[guid] || [])[0] || [];
          for (const t of port0) nc.publish(`${t}.OnMessage`, out);
        }
      })();
      req.respond(new Uint8Array(0));
    }
  })();
  await nc.flush();
  console.log(JSON.stringify({ level: 'info', msg: 'plugin ready', status: 'started' }));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

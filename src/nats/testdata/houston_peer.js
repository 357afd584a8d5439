// A plug-in stand-in: asks Houston for a variable, sets one, asks for credentials, and prints each answer
// (or "none" after a short time-out) as one JSON line.
const { connect } = require("nats");

async function ask(nc, body) {
  try {
    const m = await nc.request("Houston", new TextEncoder().encode(JSON.stringify(body)), { timeout: 500 });
    return new TextDecoder().decode(m.data);
  } catch (e) {
    return "none";
  }
}

(async () => {
  const nc = await connect({ servers: `127.0.0.1:${process.env.BUS_PORT}`, noResponders: false });
  const out = {};
  out.get = await ask(nc, { cmd: 1, data: { scope: "Global", name: "count" } });
  out.missing = await ask(nc, { cmd: 1, data: { scope: "Global", name: "nope" } });
  nc.publish("Houston", new TextEncoder().encode(JSON.stringify({ cmd: 2, data: { scope: "Flow", name: "x", value: "from-js" } })));
  await nc.flush();
  out.after = await ask(nc, { cmd: 1, data: { scope: "Flow", name: "x" } });
  out.cred = await ask(nc, { cmd: 3, data: { VAULTID: "_", ItemId: "i" } });
  console.log(JSON.stringify(out));
  await nc.close();
})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); process.exit(1); });

// A plug-in stand-in: joins the bus, answers creation requests for "Acme.Tools.echo", then reports itself
// ready at level debug and says hello at level info, both lines in one write.
const { connect } = require('nats');

(async () => {
  const nc = await connect({ servers: `127.0.0.1:${process.env.KV_NATS_PORT}` });
  const sub = nc.subscribe('Acme.Tools.echo');
  (async () => {
    for await (const m of sub) m.respond(new TextEncoder().encode('created'));
  })();
  await nc.flush();
  process.stdout.write(
    JSON.stringify({ level: 'debug', msg: 'ready', status: 'started' }) + '\n' +
      JSON.stringify({ level: 'info', msg: 'hello from acme', status: 'acme' }) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

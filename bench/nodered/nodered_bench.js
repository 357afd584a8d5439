// Node-RED 4 as the engine benchmark's peer: the flow inject -> 10 function nodes `return msg;` -> a sink,
// with a 1 KiB JSON payload, run embedded (no editor, no admin API, no HTTP server). Prints
//   nodered_throughput_msgs_s <burst: N messages in, until the sink saw N>
//   nodered_hop_latency_us <ping-pong: one message at a time, round trip / 11 wires>
// each the best of ROUNDS rounds, as on the engine's side.
//
//   node nodered_bench.js PAYLOAD_FILE [BURST_MESSAGES] [PING_PONGS] [ROUNDS]
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");

const kFunctions = 10;
const kWires = kFunctions + 1;  // inject -> f1, f1 -> f2, ..., f10 -> sink

const payloadFile = process.argv[2];
const burst = Number(process.argv[3] || 20000);
const pings = Number(process.argv[4] || 2000);
const rounds = Math.max(1, Number(process.argv[5] || 5));
const payload = fs.readFileSync(payloadFile, "utf8").trim();

// The sink: a node type of its own that only tells the bench, so no script runs after the last wire.
const sinkJs = `module.exports = function (RED) {
  function Sink(config) {
    RED.nodes.createNode(this, config);
    const seen = RED.settings.functionGlobalContext.kvSink;
    this.on("input", (msg, send, done) => { seen(msg); done(); });
  }
  RED.nodes.registerType("kv-sink", Sink);
};
`;

function flow() {
  const nodes = [{id: "tab", type: "tab", label: "bench"}];
  nodes.push({
    id: "source", type: "inject", z: "tab", x: 100, y: 100, props: [{p: "payload"}], repeat: "", crontab: "", once: false,
    topic: "", payload: payload, payloadType: "json", wires: [["f1"]],
  });
  for (let i = 1; i <= kFunctions; i++) {
    nodes.push({
      id: "f" + i, type: "function", z: "tab", x: 100 + 100 * i, y: 100, func: "return msg;", outputs: 1, timeout: 0, noerr: 0,
      initialize: "", finalize: "", libs: [], wires: [[i < kFunctions ? "f" + (i + 1) : "end"]],
    });
  }
  nodes.push({id: "end", type: "kv-sink", z: "tab", x: 1200, y: 100, wires: []});
  return nodes;
}

async function main() {
  const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-nodered-"));
  try {
    fs.mkdirSync(path.join(userDir, "nodes"));
    fs.writeFileSync(path.join(userDir, "nodes", "kv-sink.js"), sinkJs);
    fs.writeFileSync(path.join(userDir, "nodes", "kv-sink.html"), "");
    fs.writeFileSync(path.join(userDir, "flows.json"), JSON.stringify(flow()));

    let onSink = () => {};
    const RED = require("node-red");
    RED.init({
      userDir,
      flowFile: "flows.json",
      httpAdminRoot: false,
      httpNodeRoot: false,
      disableEditor: true,
      credentialSecret: false,
      logging: {console: {level: "error", metrics: false, audit: false}},
      diagnostics: {enabled: false},
      runtimeState: {enabled: false},
      telemetry: {enabled: false},
      functionGlobalContext: {kvSink: (msg) => onSink(msg)},
    });
    const started = new Promise((resolve) => RED.events.once("flows:started", resolve));
    await RED.start();
    await started;
    const inject = RED.nodes.getNode("source");
    if (!inject) throw new Error("the inject node was not created");

    // n messages in at once; resolves with the seconds until the sink saw all of them.
    const runBurst = (n) => new Promise((resolve) => {
      let seen = 0;
      const t0 = process.hrtime.bigint();
      onSink = () => {
        if (++seen === n) resolve(Number(process.hrtime.bigint() - t0) / 1e9);
      };
      for (let i = 0; i < n; i++) inject.receive({});
    });
    // n messages one after the other, each sent when the one before reached the sink.
    const runPingPong = (n) => new Promise((resolve) => {
      let left = n;
      const t0 = process.hrtime.bigint();
      onSink = () => {
        if (--left === 0) {
          resolve(Number(process.hrtime.bigint() - t0) / 1e9);
          return;
        }
        inject.receive({});  // delivery is asynchronous: this does not nest
      };
      inject.receive({});
    });

    await runBurst(Math.min(burst, 2000));  // warm-up: let the JIT compile the hot paths
    await runPingPong(Math.min(pings, 200));
    let burstSecs = Infinity, pingSecs = Infinity;
    for (let r = 0; r < rounds; r++) {
      burstSecs = Math.min(burstSecs, await runBurst(burst));
      pingSecs = Math.min(pingSecs, await runPingPong(pings));
    }
    console.log(`nodered_throughput_msgs_s ${(burst / burstSecs).toFixed(0)}`);
    console.log(`nodered_hop_latency_us ${((pingSecs / pings / kWires) * 1e6).toFixed(2)}`);
    await RED.stop();
  } finally {
    fs.rmSync(userDir, {recursive: true, force: true});
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});

// The engine's side of the run against Node-RED: the flow inject -> 10 function nodes `return msg;` -> a
// sink, with the real inject and function node types, the real node handler, compression as the robot
// has it by default (on) and the embedded broker; no cloud is connected, so events are dropped. Prints
//   ours_throughput_msgs_s <burst: N messages in, until the sink saw N>
//   ours_hop_latency_us <ping-pong: one message at a time, round trip / 11 wires; the sink sends the next
//                        one, as the sink of the Node-RED side does>
// each the best of ROUNDS rounds (a busy moment on a shared machine can only slow a round down).
// Node-RED's side (bench/nodered/nodered_bench.js) measures the same two figures the same way.
//
//   function_chain_bench PAYLOAD_FILE [BURST_MESSAGES] [PING_PONGS] [ROUNDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "harness.h"
#include "messaging/conn.h"
#include "messaging/server.h"
#include "nodes/programming/function.h"
#include "nodes/trigger/inject.h"
#include "payload.h"
#include "runtime/handler.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/variables.h"
#include "runtime/worker.h"
#include "utils/id.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr int kFunctions = 10;
constexpr int kWires = kFunctions + 1;  // inject -> f1, f1 -> f2, ..., f10 -> sink

bench::Counter g_seen;         // what reached the end of the chain
std::atomic<long> g_relay{0};  // ping-pong: how many more messages the sink sends when one arrives

void Inject();

struct SinkConfig {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(SinkConfig, KV_EMBED(Common))

// The sink: a node that only counts, so no work follows the last wire.
class SinkNode : public runtime::Node {
 public:
  using Record = SinkConfig;
  explicit SinkNode(SinkConfig) {}
  static runtime::NodeCodes Codes() { return {.create = "Bench.Sink.ErrOnCreate"}; }
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view) override {
    if (g_relay.load(std::memory_order_relaxed) > 0 && g_relay.fetch_sub(1) > 0) Inject();
    g_seen.Add();
    return runtime::Output::Many({});
  }
};

// What the inject node's repeater does for each tick.
void Inject() { (void)runtime::EmitInput("kvin", nlohmann::json{{"id", utils::NewId()}}); }

double Burst(long n) {
  long base = g_seen.Count();
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) Inject();
  g_seen.WaitFor(base + n);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One message at a time: the first from here, each next one from the sink when the one before arrived.
double PingPong(long n) {
  long base = g_seen.Count();
  auto start = Clock::now();
  g_relay.store(n - 1);
  Inject();
  g_seen.WaitFor(base + n);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: function_chain_bench PAYLOAD_FILE [BURST_MESSAGES] [PING_PONGS] [ROUNDS]\n");
    return 2;
  }
  auto read = bench::ReadPayload(argv[1]);
  if (!read) return 2;
  nlohmann::json payload = std::move(*read);
  long burst = argc > 2 ? std::atol(argv[2]) : 20000;
  long pings = argc > 3 ? std::atol(argv[3]) : 2000;
  int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  runtime::SetLogSink([](const runtime::LogLine&) {});  // console lines off on both sides
  auto broker = bench::StartBus();
  if (!broker) return 1;
  runtime::RegisterNode("inject", runtime::MakeFactory<nodes::trigger::InjectNode>());
  runtime::RegisterNode("function", runtime::MakeFactory<nodes::programming::FunctionNode>());
  runtime::RegisterNode("bench-sink", runtime::MakeFactory<SinkNode>());

  runtime::AddGlobalVariable("benchPayload", "Object", payload);
  // The repeater would tick once a day; the bench sends the ticks itself.
  runtime::AddNode("inject", "kvin", {{"f1"}},
                   {{"Guid", "kvin"},
                    {"Name", "inject"},
                    {"InPayload", {{"Name", "benchPayload"}, {"Scope", "Global"}}},
                    {"OutPayload", {{"Name", "payload"}, {"Scope", "Message"}}},
                    {"OptRepeat", 86400}});
  // Appended rather than "f" + std::to_string(i): g++ 12 at -O3 warns falsely (-Wrestrict, GCC bug 105329)
  // about a literal put before a temporary string.
  auto function_id = [](int i) {
    std::string id = "f";
    id += std::to_string(i);
    return id;
  };
  for (int i = 1; i <= kFunctions; ++i) {
    std::string guid = function_id(i);
    std::string next = i < kFunctions ? function_id(i + 1) : "kvend";
    runtime::AddNode("function", guid, {{next}},
                     {{"Guid", guid}, {"Name", guid}, {"func", "return msg;"}, {"outputs", 1}});
  }
  runtime::AddNode("bench-sink", "kvend", {}, {{"Guid", "kvend"}, {"Name", "sink"}});
  runtime::Start();

  (void)Burst(std::min(burst, 2000L));  // warm-up, as on the other side
  (void)PingPong(std::min(pings, 200L));
  double burst_secs = 1e300, ping_secs = 1e300;
  for (int r = 0; r < rounds; ++r) {
    burst_secs = std::min(burst_secs, Burst(burst));
    ping_secs = std::min(ping_secs, PingPong(pings));
  }
  std::printf("ours_throughput_msgs_s %.0f\n", static_cast<double>(burst) / burst_secs);
  std::printf("ours_hop_latency_us %.2f\n", ping_secs / static_cast<double>(pings) / kWires * 1e6);
  std::fflush(stdout);

  runtime::Stop();
  messaging::CloseConnection();
  broker->Shutdown();
  return 0;
}

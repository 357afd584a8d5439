// Engine throughput: 1 KiB messages through 10 pass-through nodes (each hop: receive, gunzip, decode
// nothing, gzip, publish) against 10 plain subscriptions that re-publish what they get.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "messaging/conn.h"
#include "messaging/server.h"
#include "runtime/handler.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/props.h"
#include "runtime/worker.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr int kHops = 10;
constexpr int kMessages = 20000;

struct PassRecord {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(PassRecord, KV_EMBED(Common))

class PassNode : public runtime::Node {
 public:
  using Record = PassRecord;
  explicit PassNode(PassRecord) {}
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Bench.Pass"); }
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  // Neither argument is looked at, so what a hop costs is the work the engine does around this
  // call.
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view) override {
    return runtime::Output::None();
  }
};

// Builds message i: 1000 letters and spaces as data, and an id of m followed by i. The rest is 20
// fixed characters and the digits of i, so message 0 has 1021 bytes and message 19999 has 1025.
// The same i gives the same text, so both engine runs carry the same messages.
std::string Message(int i) {
  std::string data;
  // The xorshift steps below never leave a zero state; this start plus an i below kMessages
  // neither wraps nor is zero.
  unsigned x = 2463534242u + static_cast<unsigned>(i);
  while (data.size() < 1000) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data += static_cast<char>('a' + x % 26);
    // A space after the 1000th letter makes 1001 characters; the substr below cuts it off.
    if (x % 7 == 0) data += ' ';
  }
  return R"({"data":")" + data.substr(0, 1000) + R"(","id":"m)" + std::to_string(i) + "\"}";
}

// Messages per second through the chain of engine nodes named prefix0..prefix9.
double RunEngine(const std::string& prefix, bool compress) {
  // Set before the nodes are added and the first message goes in, so one setting holds for the
  // whole run.
  runtime::SetProps(*runtime::Properties::Parse(compress ? "" : "kelvardine.compress=off\n"));
  bench::Counter sink;
  auto sub = messaging::Subscribe(prefix + "sink.OnMessage", [&](const messaging::Msg&) { sink.Add(); });
  for (int h = 0; h < kHops; ++h) {
    // With prefix bon, bon0 sends to bon1 and so on, and bon9 sends to bonsink, whose OnMessage
    // subject is subscribed above.
    std::string next = h + 1 < kHops ? prefix + std::to_string(h + 1) : prefix + "sink";
    std::string guid = prefix + std::to_string(h);
    runtime::AddNode("bench-pass", guid, {{next}}, {{"guid", guid}, {"name", guid}});
  }
  std::vector<std::string> msgs;
  for (int i = 0; i < kMessages; ++i) msgs.push_back(Message(i));
  auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) (void)runtime::EmitInput(prefix + "0", msgs[i]);
  // The time runs until the sink has counted every message, so it covers draining the chain as
  // well as sending.
  sink.WaitFor(kMessages);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  for (int h = 0; h < kHops; ++h) (void)messaging::Send(prefix + std::to_string(h) + ".OnClose", "");
  return kMessages / secs;
}

// Messages per second through 10 plain subscriptions that re-publish.
double RunPlain() {
  bench::Counter sink;
  std::vector<std::shared_ptr<messaging::Subscription>> subs;
  subs.push_back(*messaging::Subscribe("plain.sink", [&](const messaging::Msg&) { sink.Add(); }));
  for (int h = 0; h < kHops; ++h) {
    std::string next = h + 1 < kHops ? "plain." + std::to_string(h + 1) : "plain.sink";
    // next is captured by copy because the handler runs after this loop pass has ended and its
    // local string is gone.
    subs.push_back(*messaging::Subscribe("plain." + std::to_string(h), [next](const messaging::Msg& m) {
      (void)messaging::Send(next, m.data);
    }));
  }
  auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) (void)messaging::Send("plain.0", Message(i));
  sink.WaitFor(kMessages);
  return kMessages / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  runtime::SetLogSink([](const runtime::LogLine&) {});  // console lines off: measure the engine itself
  auto broker = bench::StartBus();
  if (!broker) return 1;
  runtime::RegisterNode("bench-pass", runtime::MakeFactory<PassNode>());
  double plain = RunPlain();
  // Different prefixes keep the two chains on separate subjects.
  double on = RunEngine("bon", true);
  double off = RunEngine("boff", false);
  std::printf("engine chain of %d pass-through nodes, %d messages of 1 KiB\n", kHops, kMessages);
  std::printf("  plain re-publishing subscriptions (reference): %10.0f msgs/s\n", plain);
  std::printf("  engine, compression on:                        %10.0f msgs/s  ratio %.3f\n", on, on / plain);
  std::printf("  engine, compression off:                       %10.0f msgs/s  ratio %.3f\n", off,
              off / plain);
  messaging::CloseConnection();
  broker->Shutdown();
  return 0;
}

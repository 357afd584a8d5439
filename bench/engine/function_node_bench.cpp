// The function node alone: OnMessage of a `return msg;` node on the bench payload wrapped as the inject
// node sends it, called in a loop on one thread with no bus, so the figure is the node's own cost per
// message. Prints
//   function_onmessage_us <mean microseconds per OnMessage over the measured calls>
//
//   function_node_bench PAYLOAD_FILE [CALLS] [BODY]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "nodes/programming/function.h"
#include "payload.h"
#include "runtime/log.h"
#include "runtime/runstate.h"

int main(int argc, char** argv) {
  using namespace kv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: function_node_bench PAYLOAD_FILE [CALLS] [BODY]\n");
    return 2;
  }
  auto read = bench::ReadPayload(argv[1]);
  if (!read) return 2;
  nlohmann::json payload = std::move(*read);
  long calls = argc > 2 ? std::atol(argv[2]) : 50000;
  std::string body = argc > 3 ? argv[3] : "return msg;";
  std::string msg = nlohmann::json{{"id", "abc123"}, {"payload", payload}}.dump();

  runtime::SetLogSink([](const runtime::LogLine&) {});
  runtime::Start();  // the watchdog ends runs at once while no flow runs
  nodes::programming::FunctionConfig config;
  config.OptFunction = body;
  config.Outputs = 1;
  auto node = nodes::programming::FunctionNode::Create(std::move(config));
  if (!node) {
    std::fprintf(stderr, "cannot create the node: %s\n", node.error().Message.c_str());
    return 1;
  }
  runtime::Context ctx;
  auto once = (*node)->OnMessage(ctx, msg);
  if (!once || once->is_none()) {
    std::fprintf(stderr, "the node did not answer\n");
    return 1;
  }
  for (long i = 0; i < calls / 10; ++i) (void)(*node)->OnMessage(ctx, msg);  // warm-up
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) (void)(*node)->OnMessage(ctx, msg);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("function_onmessage_us %.2f\n", secs / static_cast<double>(calls) * 1e6);
  runtime::Stop();
  return 0;
}

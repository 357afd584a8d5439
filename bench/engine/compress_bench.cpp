// The cost of one hop's compression: Compress and Decompress on one thread, compression on, of the
// benchmark's message (the payload wrapped as {"id":"abc123","payload":<it>}, about 1 KiB of JSON) and of
// a 64 KiB message (64 such records with different ids in an array). Prints for each
//   <name>_bytes <message size> <compressed size>
//   <name>_compress_us <µs per call>
//   <name>_decompress_us <µs per call>
// The time is the process's CPU time, so other load on a shared machine does not count as ours.
//
//   compress_bench PAYLOAD_FILE [CALLS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "payload.h"
#include "runtime/compress.h"
#include "runtime/props.h"

namespace {

// Best of a few rounds, so a neighbour's burst on shared caches does not set the figure.
template <class F>
double MicrosPerCall(long calls, F&& f) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    std::clock_t start = std::clock();
    for (long i = 0; i < calls; ++i) f();
    double us = 1e6 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(calls);
    if (us < best) best = us;
  }
  return best;
}

// Measures one message; false when it does not come back intact.
bool Measure(const char* name, const std::string& message, long calls) {
  auto packed = kv::runtime::Compress(message);
  if (!packed) {
    std::fprintf(stderr, "compress failed: %s\n", packed.error().text.c_str());
    return false;
  }
  auto back = kv::runtime::Decompress(*packed);
  if (!back || *back != message) {
    std::fprintf(stderr, "the %s message does not come back intact\n", name);
    return false;
  }
  std::size_t sink = 0;  // keeps the calls from being optimised away
  double compress_us = MicrosPerCall(calls, [&] { sink += kv::runtime::Compress(message)->size(); });
  // Two streams in turn: a thread remembers its last conversion, and the figure is of a real one.
  auto other = kv::runtime::Compress(message + " ");
  if (!other) return false;
  bool flip = false;
  double decompress_us = MicrosPerCall(calls, [&] {
    flip = !flip;
    sink += kv::runtime::Decompress(flip ? *packed : *other)->size();
  });
  std::printf("%s_bytes %zu %zu\n", name, message.size(), packed->size());
  std::printf("%s_compress_us %.3f\n", name, compress_us);
  std::printf("%s_decompress_us %.3f\n", name, decompress_us);
  return sink != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compress_bench PAYLOAD_FILE [CALLS]\n");
    return 2;
  }
  auto read = kv::bench::ReadPayload(argv[1]);
  if (!read) return 2;
  long calls = argc > 2 ? std::atol(argv[2]) : 20000;
  if (calls <= 0) calls = 20000;

  std::string payload = read->dump();
  std::string message = "{\"id\":\"abc123\",\"payload\":" + payload + "}";
  std::string big = "[";
  for (int i = 0; i < 64; ++i)
    big += std::string(i ? "," : "") + "{\"id\":\"abc" + std::to_string(100000 + i * 7919) +
           "\",\"payload\":" + payload + "}";
  big += "]";
  kv::runtime::SetProps(kv::runtime::Properties());  // compression on, as the robot has it by default
  if (!Measure("msg_1k", message, calls) || !Measure("msg_64k", big, calls / 40 + 1)) return 1;
  return 0;
}

// Speed of the message-path JSON code against nlohmann's own, measured in the same run:
//   Write vs nlohmann dump (the writer must stay close to it while producing Go's text), and
//   a path read from raw text vs parsing the message and looking the member up, and
//   the message decoder (numbers as floats, those a float cannot carry kept as text) vs nlohmann's parse
//   with a callback that makes every number a float (how messages were decoded before).
// The ratios are printed after the benchmark table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "json/number.h"
#include "json/path.h"
#include "json/writer.h"

namespace {

std::string MakeMessage() {
  nlohmann::json msg;
  msg["_msgid"] = "5f0c1b1e-8d3a-4c2e-9a47-1c2d3e4f5a6b";
  msg["payload"] = {{"customer", {{"name", "Ada <Lovelace>"}, {"id", 123456}, {"score", 0.1 + 0.2}}},
                    {"items", nlohmann::json::array()}};
  for (int i = 0; i < 40; ++i) {
    msg["payload"]["items"].push_back({{"sku", "SKU-" + std::to_string(i)},
                                       {"qty", i},
                                       {"price", 9.99 * i},
                                       {"note", "caf\xC3\xA9 & more"}});
  }
  msg["topic"] = "orders";
  return msg.dump();
}

const std::string& Message() {
  static const std::string text = MakeMessage();
  return text;
}

const nlohmann::json& Parsed() {
  static const nlohmann::json v = nlohmann::json::parse(Message());
  return v;
}

void BM_Write(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    auto r = kv::json::WriteTo(out, Parsed());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Write);

void BM_RefDump(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = Parsed().dump();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RefDump);

void BM_PathGet(benchmark::State& state) {
  for (auto _ : state) {
    auto v = kv::json::Get(Message(), "payload.items.30.sku");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PathGet);

void BM_RefParseAndLookUp(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(Message());
    std::string sku = v["payload"]["items"][30]["sku"].get<std::string>();
    benchmark::DoNotOptimize(sku.data());
  }
}
BENCHMARK(BM_RefParseAndLookUp);

void BM_DecodeMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto v = kv::json::ParseKeepingNumbers(Message());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DecodeMessage);

bool AsFloats(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
  if (event == nlohmann::json::parse_event_t::value && parsed.is_number() && !parsed.is_number_float())
    parsed = parsed.get<double>();
  return true;
}

void BM_RefParseAsFloats(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(Message(), AsFloats, false);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RefParseAsFloats);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* a, const char* b) { return ns_[a] / (ns_[b] > 0 ? ns_[b] : 1); };
    std::printf("ratio Write / nlohmann dump:             %.2f\n", ratio("BM_Write", "BM_RefDump"));
    std::printf("ratio path Get / nlohmann parse+lookup:  %.2f\n",
                ratio("BM_PathGet", "BM_RefParseAndLookUp"));
    std::printf("ratio message decode / nlohmann parse with float callback:  %.2f\n",
                ratio("BM_DecodeMessage", "BM_RefParseAsFloats"));
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

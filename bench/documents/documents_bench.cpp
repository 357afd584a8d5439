// One document node's work on one file, as the node does it on a message (decode, read, the output
// message's text; no bus, so no publish), in a fresh process. Prints
//   seconds <wall time of the node's work>
//   peak_rise_mb <highest resident memory during the work, less the resident memory before it>
//   output_mb <size of the output message>
//
//   documents_bench csv FILE       csv-read with headers
//   documents_bench excel FILE     excel-open, then get-range of A1:E50000 with headers
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nodes/csv/nodes.h"
#include "nodes/excel/lifecycle.h"
#include "nodes/excel/read.h"
#include "runtime/log.h"

namespace {

using namespace kv;

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusMb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// Sets the high-water mark of resident memory back to the resident memory now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

nlohmann::json Ref(const std::string& name, const std::string& scope = "Custom") {
  return {{"name", name}, {"scope", scope}};
}

template <class N, class Config>
runtime::Outcome<runtime::Output> Run(nlohmann::json config, const std::string& msg) {
  config["guid"] = "n1";
  Config c;
  if (!json::Decode(config, c)) {
    std::fprintf(stderr, "bad configuration %s\n", config.dump().c_str());
    std::exit(2);
  }
  N node(c);
  return node.OnMessage({}, msg);
}

std::size_t OutputSize(const runtime::Outcome<runtime::Output>& out, const char* what) {
  if (!out) {
    std::fprintf(stderr, "%s failed: %s: %s\n", what, out.error().Code.c_str(), out.error().Message.c_str());
    std::exit(1);
  }
  const auto* text = std::get_if<std::string>(&out->value);
  return text ? text->size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: documents_bench csv|excel FILE\n");
    return 2;
  }
  std::string mode = argv[1], path = argv[2];
  runtime::SetLogSink([](const runtime::LogLine&) {});
  double before = StatusMb("VmRSS");
  ResetPeak();
  auto t0 = std::chrono::steady_clock::now();
  std::size_t output = 0;
  if (mode == "csv") {
    auto out = Run<nodes::csv::CSVReadNode, nodes::csv::CSVReadConfig>(
        {{"InFilePath", Ref(path)}, {"OutTable", Ref("table", "Message")}, {"OptHeaders", true}},
        R"({"id":"m"})");
    output = OutputSize(out, "csv-read");
  } else if (mode == "excel") {
    auto open = Run<nodes::excel::OpenNode, nodes::excel::OpenNodeConfig>(
        {{"InPath", Ref(path)}, {"OutFileDescriptor", Ref("fd", "Message")}}, R"({"id":"m"})");
    OutputSize(open, "excel-open");
    std::string msg = std::get<std::string>(open->value);
    std::string fd = nlohmann::json::parse(msg)["fd"];
    auto range = Run<nodes::excel::GetRangeNode, nodes::excel::GetRangeNodeConfig>(
        {{"InFileDescriptor", Ref(fd)},
         {"InFromCell", Ref("A1")},
         {"InToCell", Ref("E50000")},
         {"OutRange", Ref("table", "Message")},
         {"OptTarget", "specific-range"},
         {"OptHeaders", true}},
        msg);
    output = OutputSize(range, "get-range");
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double peak = StatusMb("VmHWM");
  std::printf("seconds %.3f\npeak_rise_mb %.1f\noutput_mb %.1f\n", seconds, peak - before,
              static_cast<double>(output) / (1 << 20));
  return 0;
}

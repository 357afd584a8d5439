// Plug-in output: line cutting, readiness and the relay of log lines.
#include "plugins/output_reader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "logging/console_logger.h"

namespace kv::plugins {
namespace {

// Checks line cutting with tables of chunks and expected lines, and the relay of log lines by
// reading back what reached the console log. Split drives one LineSplitter as a stream reader
// does: Feed for each chunk, then Finish. ConsoleCapture swaps the process-wide console writer
// while it lives, so the second test makes a fresh one for each row.
std::vector<std::string> Split(const std::vector<std::string>& chunks) {
  LineSplitter s;
  std::vector<std::string> out;
  // Copies each view into a string of its own, since the splitter's buffer changes before the list
  // is compared.
  auto emit = [&](std::string_view l) { out.emplace_back(l); };
  for (const auto& c : chunks) s.Feed(c, emit);
  s.Finish(emit);
  return out;
}

TEST(OutputReaderTest, CutsLinesAsOneBufferedReader) {
  // 4106 bytes: one full piece of 4096 and a rest of 10. The newline after them ends the rest and
  // adds no empty line.
  std::string big(kLineBuffer + 10, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {"two lines in one write", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
      {"a line across writes", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"carriage return", {"ab\r\n\n"}, {"ab", ""}},
      {"last line without end", {"a\nb"}, {"a", "b"}},
      {"long output in pieces", {big + "\n"}, {std::string(kLineBuffer, 'x'), std::string(10, 'x')}},
      {"exactly one buffer", {std::string(kLineBuffer, 'y')}, {std::string(kLineBuffer, 'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.chunks), c.want);
  }
}

// Collects console lines as parsed JSON. The writer holds this, so the object must stay where it
// is, and the destructor replaces the writer before the members go.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    logging::ConsoleLog().Reset({.write = [this](std::string_view line) -> Result<void> {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
      return {};
    }});
  }
  ~ConsoleCapture() { logging::ConsoleLog().Reset({}); }
  std::vector<nlohmann::json> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> lines_;
};

TEST(OutputReaderTest, RelaysLogLinesAndTellsReadiness) {
  struct Case {
    std::string line;
    bool ready;
    std::string level, status, msg;  // level empty: nothing relayed
  } cases[] = {
      {R"({"level":"info","msg":"up","status":"started"})", true, "info", "started", "up"},
      {R"({"level":"debug","msg":"up","status":"started"})", true, "", "", ""},
      {R"({"level":"warning","msg":"low"})", false, "warning", "", "low"},
      {R"({"level":"error","msg":"bad","status":"failed"})", false, "error", "failed", "bad"},
      {R"({"LEVEL":"info","Msg":"case"})", false, "info", "", "case"},
      {R"({"level":"trace","msg":"x"})", false, "", "", ""},
      {R"({"level":5,"msg":"x","status":"started"})", false, "", "", ""},
      {R"(not json)", false, "", "", ""},
      {R"(["started"])", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleCapture cap;
    EXPECT_EQ(HandlePluginLine(c.line), c.ready);
    auto lines = cap.Lines();
    if (c.level.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], c.level);
    EXPECT_EQ(lines[0]["msg"], c.msg);
    // Compares presence: an empty status must leave the key out, not write it as empty text.
    EXPECT_EQ(lines[0].contains("status"), !c.status.empty());
    if (!c.status.empty()) {
      EXPECT_EQ(lines[0]["status"], c.status);
    }
  }
}

}  // namespace
}  // namespace kv::plugins

/*
 * Checks the console-protocol prompts at two levels. The table test feeds byte strings to
 * ReadAnswerLine through a temporary file and collects answers until the first failure, which pins
 * down line ends, the length limit and the end of input. The pipe tests run a separate probe
 * program through the shell, exchange data with it through files in a directory of the running
 * test, and compare what it announced with what it read. The last one inspects a large batch of
 * console lines sent through a pipe.
 */
#include "input/stdin_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/home.h"

namespace kv::input {
namespace {

namespace fs = std::filesystem;

// Every answer readable from input, then the failure that ended them.
std::vector<std::string> Answers(const std::string& input) {
  std::FILE* f = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), f);
  // Going back to the start is also what allows reading after writing on the same stream.
  std::rewind(f);
  std::vector<std::string> out;
  // Ends because ReadAnswerLine fails once no byte is left, so each expected list closes with an
  // error entry.
  for (;;) {
    auto r = ReadAnswerLine(f);
    if (!r) {
      out.push_back("error " + r.error().text);
      break;
    }
    out.push_back(*r);
  }
  std::fclose(f);
  return out;
}

TEST(ReadAnswerLineTest, OneAnswerALine) {
  using V = std::vector<std::string>;
  // These sit on either side of the limit: after 4096 text bytes the carriage return is byte 4097,
  // which the reader still keeps so that it can recognise and drop it.
  std::string x4096(4096, 'x'), x4095(4095, 'x');
  struct Case {
    const char* name;
    std::string input;
    V want;
  } cases[] = {
      {"line feed", "abc\n", {"abc", "error EOF"}},
      {"CR LF", "abc\r\ndef\r\n", {"abc", "def", "error EOF"}},
      {"blanks stay", "  a b \t\r\n", {"  a b \t", "error EOF"}},
      {"a lone CR is text", "a\rb\n", {"a\rb", "error EOF"}},
      {"CR CR LF loses one CR", "a\r\r\n", {"a\r", "error EOF"}},
      {"empty lines", "\n\r\n", {"", "", "error EOF"}},
      {"last line without line end", "last", {"last", "error EOF"}},
      {"nothing", "", {"error EOF"}},
      {"5000 bytes cut, rest of the line dropped",
       std::string(5000, 'y') + "\nnext\n",
       {std::string(4096, 'y'), "next", "error EOF"}},
      {"over-long CR LF line",
       std::string(5000, 'y') + "\r\nnext\r\n",
       {std::string(4096, 'y'), "next", "error EOF"}},
      {"exactly 4096 and CR LF", x4096 + "\r\nz\n", {x4096, "z", "error EOF"}},
      {"4095 and CR LF", x4095 + "\r\n", {x4095, "error EOF"}},
      {"over-long last line without end", std::string(9000, 'q'), {std::string(4096, 'q'), "error EOF"}},
      {"NUL bytes stay", std::string("a\0b\n", 4), {std::string("a\0b", 3), "error EOF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answers(c.input), c.want);
  }
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line that is not one complete JSON value makes parse throw, which fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

class StdinPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory after the test keeps the tests' files apart; clearing it removes
    // answers left by an earlier run.
    dir_ = fs::path(platform::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs the probe with its standard input fed through a pipe by cat; returns its standard output.
  std::string Run(const std::string& mode, const std::string& input) {
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before cat opens it.
    std::ofstream(dir_ / "input", std::ios::binary) << input;
    std::string cmd = "cat '" + (dir_ / "input").string() + "' | '" KV_PROMPT_PROBE "' " + mode + " '" +
                      (dir_ / "answers").string() + "' > '" + (dir_ / "stdout").string() + "' 2> '" +
                      (dir_ / "stderr").string() + "'";
    // A shell pipeline reports the status of its last command, here the probe and not cat.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return Slurp(dir_ / "stdout");
  }
  fs::path dir_;
};

TEST_F(StdinPipeTest, PromptsAnnounceThemselvesAndReadOneLineEach) {
  std::string out = Run("stdin", "seven77\r\nr2\n" + std::string(5000, 'p') + "\n\n");
  std::vector<nlohmann::json> lines = JsonLines(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  // Password prompts and selections alternate, so even lines announce a password and odd ones a
  // selection; the fifth announcement is the prompt that meets the end of input.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    bool prompt = i % 2 == 0;
    EXPECT_EQ(lines[i]["level"], "info");
    EXPECT_EQ(lines[i]["status"], prompt ? "waiting_input" : "waiting_selection");
    EXPECT_EQ(lines[i]["msg"], prompt ? "Password" : "Select Your Robot");
    EXPECT_EQ(lines[i].contains("items"), !prompt);
  }
  EXPECT_EQ(lines[1]["items"][1], (nlohmann::json{{"id", "r2"}, {"name", "Beta"}}));
  // Compared with the raw output because nlohmann::json sorts object keys, so a parsed line no
  // longer shows the order written.
  EXPECT_TRUE(
      out.starts_with("{\"level\":\"info\",\"msg\":\"Password\",\"status\":\"waiting_input\",\"time\":"));
  EXPECT_TRUE(lines[1].dump().starts_with("{\"items\":"));
  // A seven-byte password is accepted on standard input; the over-long answer is cut and the rest of its
  // line does not answer the selection, which gets the empty line; then the input ends.
  EXPECT_EQ(Slurp(dir_ / "answers"),
            "ok \"seven77\"\nok \"r2\"\nok \"" + std::string(4096, 'p') + "\"\nok \"\"\nerror EOF\n");
  EXPECT_EQ(Slurp(dir_ / "stderr"), "");
}

TEST_F(StdinPipeTest, ClosedInputFailsThePromptWithEOF) {
  std::string out = Run("stdin", "");
  // The announcement is written before the read, so it appears even though the prompt then fails.
  EXPECT_EQ(JsonLines(out).size(), 1u);
  EXPECT_EQ(Slurp(dir_ / "answers"), "error EOF\n");
}

TEST_F(StdinPipeTest, ConsoleLinesFromManyTasksStayWholeOnARealPipe) {
  std::string cmd = "'" KV_PROMPT_PROBE "' spam '" + (dir_ / "unused").string() + "' | cat > '" +
                    (dir_ / "stdout").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<nlohmann::json> lines = JsonLines(Slurp(dir_ / "stdout"));
  ASSERT_EQ(lines.size(), 1200u);
  for (const auto& l : lines) {
    std::string msg = l["msg"];
    // Each message must repeat a single character, so a piece of a different message mixed into it
    // breaks the comparison.
    ASSERT_EQ(msg, std::string(msg.size(), msg[0]));
    EXPECT_EQ(l["status"], "started");
  }
}

}  // namespace
}  // namespace kv::input

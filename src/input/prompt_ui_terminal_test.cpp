// The terminal prompts on a real terminal: the probe runs in a tmux session, the test types into it with
// send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/home.h"

namespace kv::input {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TerminalPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(platform::TempDir()) / "tty";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "tmux.sock").string();
    std::string run = "'" KV_PROMPT_PROBE "' terminal '" + Answers().string() + "'; sleep 60";
    ASSERT_EQ(Tmux("new-session -d -s probe -x 100 -y 30 \"" + run + "\""), 0);
  }
  void TearDown() override { Tmux("kill-server"); }

  fs::path Answers() const { return dir_ / "answers"; }

  int Tmux(const std::string& args) {
    std::string cmd = "TERM=xterm tmux -f /dev/null -S '" + socket_ + "' " + args + " 2>> '" +
                      (dir_ / "tmux.err").string() + "'";
    return std::system(cmd.c_str());
  }
  void Keys(const std::string& keys) { ASSERT_EQ(Tmux("send-keys -t probe " + keys), 0); }
  std::string Screen() {
    Tmux("capture-pane -p -t probe > '" + (dir_ / "screen").string() + "'");
    return Slurp(dir_ / "screen");
  }
  // Waits up to 10 s for the condition; false when it never held.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  bool ScreenHas(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  bool AnswersAre(const std::string& text) {
    return WaitFor([&] { return Slurp(Answers()) == text; });
  }

  fs::path dir_;
  std::string socket_;
};

TEST_F(TerminalPromptTest, MaskedPasswordRuleSelectionAndInterrupt) {
  ASSERT_TRUE(ScreenHas("Password:")) << Screen();
  // A short password is echoed as stars, refused with the rule, and typing goes on.
  Keys("-l 'abc'");
  ASSERT_TRUE(ScreenHas("Password: ***")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(ScreenHas("Password must have more than 8 characters")) << Screen();
  EXPECT_EQ(Slurp(Answers()), "");
  Keys("-l 'd3fgh'");
  ASSERT_TRUE(ScreenHas("Password: ********")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(AnswersAre("ok \"abcd3fgh\"\n")) << Screen();
  EXPECT_EQ(Screen().find("abcd"), std::string::npos) << Screen();

  // Without a mask the text itself is echoed; Backspace edits it.
  ASSERT_TRUE(ScreenHas("Git Username:")) << Screen();
  Keys("-l 'gitx'");
  Keys("BSpace");
  Keys("-l 'user'");
  ASSERT_TRUE(ScreenHas("Git Username: gituser")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(AnswersAre("ok \"abcd3fgh\"\nok \"gituser\"\n")) << Screen();

  // The list shows the entries' names; arrows move the mark and Enter returns the parsed answer.
  ASSERT_TRUE(ScreenHas("> Alpha")) << Screen();
  Keys("Down");
  ASSERT_TRUE(ScreenHas("> Beta")) << Screen();
  Keys("Down");
  Keys("Down");
  Keys("Up");
  ASSERT_TRUE(ScreenHas("> Beta")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(AnswersAre("ok \"abcd3fgh\"\nok \"gituser\"\nok \"r2\"\n")) << Screen();
  EXPECT_TRUE(ScreenHas("Select Your Robot: Beta")) << Screen();

  // Ctrl-C ends the prompt with an error instead of a signal, and the terminal is given back.
  ASSERT_TRUE(WaitFor([&] {
    std::string s = Screen();
    std::size_t picked = s.find("Select Your Robot: Beta");
    return picked != std::string::npos && s.find("Password:", picked) != std::string::npos;
  })) << Screen();
  Keys("-l 'pw'");
  Keys("C-c");
  ASSERT_TRUE(AnswersAre("ok \"abcd3fgh\"\nok \"gituser\"\nok \"r2\"\nerror interrupt\ndone\n")) << Screen();
}

}  // namespace
}  // namespace kv::input

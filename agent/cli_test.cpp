/*
 * Runs Execute inside the test process with both output streams captured and a callback in place
 * of the real connect, so no login or network is involved. Exec builds argv from a list of words
 * and packs the status, the two texts and the flags the callback saw into an Outcome. The tests
 * then compare that Outcome with a table of command lines, with the help texts and with the
 * configuration file announcement. The last test writes into the directory named by HOME, which
 * must be set.
 */
#include "agent/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
  bool connected = false;
  Flags flags;
};

Outcome Exec(std::vector<std::string> args) {
  // The parser takes the first word as the program name and does not treat it as an argument.
  args.insert(args.begin(), "kelvardine-agent");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until Execute
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  Outcome r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Execute itself returns only 0 or 1, so a status of 7 shows that the callback's result was
  // passed through.
  r.status = Execute(static_cast<int>(argv.size()), argv.data(), [&](const Flags& f) {
    r.connected = true;
    r.flags = f;
    return 7;
  });
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(AgentCliTest, CommandTable) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool connected;
    // Parts of the output rather than whole texts, so the table does not depend on how the help is
    // laid out.
    std::string out_has, err_has;
    Flags want;
  } cases[] = {
      {{"--version"}, 0, false, "kelvardine-agent version 0.26.0\n", "", {}},
      {{"-v"}, 0, false, "kelvardine-agent version 0.26.0\n", "", {}},
      {{"--help"}, 0, false, "Kelvardine desktop agent", "", {}},
      {{}, 0, false, "Kelvardine desktop agent", "", {}},
      {{"connect", "--help"}, 0, false, "Kelvardine identity", "", {}},
      {{"connect", "-w", "example"}, 0, false, "", "Connects to your workspace", {}},
      {{"connect", "-i", "me@example.com"}, 0, false, "", "Kelvardine workspace", {}},
      {{"connect", "--logdir", "/tmp/x", "-w", "a", "-i", "b"}, 1, false, "logdir", "Error: ", {}},
      {{"--bogus"}, 1, false, "bogus", "Error: ", {}},
      {{"connect", "-i", "me", "-w", "ws.kelvardine.dev"},
       7,
       true,
       "",
       "",
       {"", false, "ws.kelvardine.dev", "me"}},
      {{"--stdin", "connect", "--identity", "me", "--workspace", "127.0.0.1:1", "extra", "words"},
       7,
       true,
       "",
       "",
       {"", true, "127.0.0.1:1", "me"}},
      {{"connect", "-w", "w", "-i", "i", "--stdin", "--config", "/nonexistent.yaml"},
       7,
       true,
       "",
       "",
       {"/nonexistent.yaml", true, "w", "i"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = Exec(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.connected, c.connected);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // Without a connect call r.flags still holds its defaults, so want matters only in connecting
    // rows.
    if (!c.connected) continue;
    EXPECT_EQ(r.flags.workspace, c.want.workspace);
    EXPECT_EQ(r.flags.identity, c.want.identity);
    EXPECT_EQ(r.flags.stdinPrompts, c.want.stdinPrompts);
    EXPECT_EQ(r.flags.cfgFile, c.want.cfgFile);
  }
}

TEST(AgentCliTest, HelpShowsTheFlagTexts) {
  Outcome root = Exec({"--help"});
  for (const char* text : {"config file (default is $HOME/.newApp.yaml)", "get input from stdin",
                           "Connects to your workspace"}) {
    EXPECT_NE(root.out.find(text), std::string::npos) << text << "\n" << root.out;
  }
  EXPECT_EQ(root.out.find("logdir"), std::string::npos);
}

TEST(AgentCliTest, ConfigFileIsAnnouncedBeforeConnecting) {
  std::string home = std::getenv("HOME");
  // The temporary stream closes at the end of this statement, so the file is complete before Exec
  // looks for it.
  std::ofstream(home + "/.newApp.json") << "{}\n";
  Outcome r = Exec({"connect", "-w", "w", "-i", "i"});
  EXPECT_TRUE(r.connected);
  EXPECT_NE(r.out.find("Using config file: " + home + "/.newApp.json\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kv::agent

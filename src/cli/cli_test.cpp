/*
 * Runs the command line inside the test process and compares exit status, both output streams and
 * the flags handed to connect. Exec captures the streams and passes Execute a callback that only
 * records its flags, so no connection is made. The configuration test works in the real HOME
 * folder, which must hold no .newApp file when it starts. The robot information test decodes the
 * Base64 text again to check the JSON inside.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/robot_info.h"
#include "lib/codec/codec.h"

namespace kv::cli {
namespace {

struct Outcome {
  int status;
  std::string out, err;
  bool connected;
  Flags flags;
};

Outcome Exec(std::vector<std::string> args) {
  args.insert(args.begin(), "kelvardine-vantrel");
  // These pointers lead into the strings of args, which must not change until Execute returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Zeroed, so connected stays false unless the callback runs.
  Outcome r{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.status = Execute(static_cast<int>(argv.size()), argv.data(), [&](const Flags& f) {
    r.connected = true;
    r.flags = f;
    return 0;
  });
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(CliTest, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool connected;
    std::string out_has, err_has;
  } cases[] = {
      {{"--version"}, 0, false, "kelvardine-vantrel version 1.2.0\n", ""},
      {{"--help"}, 0, false, "Kelvardine desktop robot", ""},
      {{"connect", "-w", "example"}, 0, false, "", "Connects to your workspace"},
      {{"--bogus"}, 1, false, "bogus", "Error: "},
      {{"connect", "--nope"}, 1, false, "nope", "Error: "},
      {{"connect", "-i", "me", "-w", "ws.kelvardine.dev", "--stdin"}, 0, true, "", ""},
      {{"--stdin", "connect", "-i", "me", "-w", "ws", "--logdir", "/tmp/x", "extra"}, 0, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = Exec(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.connected, c.connected);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.connected) {
      // The value after -i is at index 2 in connect -i me, and at 3 when --stdin comes first.
      EXPECT_EQ(r.flags.identity, c.args[c.args[0] == "--stdin" ? 3 : 2]);
      EXPECT_TRUE(r.flags.stdinPrompts);
    }
  }
  EXPECT_EQ(Exec({"--version"}).out, "kelvardine-vantrel version 1.2.0\n");
}

TEST(CliTest, ConfigFileIsAnnouncedOnlyWhenPresent) {
  Outcome none = Exec({"connect", "-w", "x"});
  EXPECT_EQ(none.out.find("Using config file:"), std::string::npos);
  std::string home = std::getenv("HOME");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next Exec.
  std::ofstream(home + "/.newApp.yaml") << "a: 1\n";
  Outcome some = Exec({"connect", "-w", "x"});
  EXPECT_NE(some.out.find("Using config file: " + home + "/.newApp.yaml\n"), std::string::npos) << some.out;
}

TEST(RobotInfoTest, KeysInFixedOrderAndEscaped) {
  std::string b64 = EncodeRobotInfo({"linux", "amd64", "ABC", "r-1", "Robot <&>", "1.2.0"});
  auto text = lib::codec::Base64Decode(b64);
  ASSERT_TRUE(text.has_value());
  // Compares the whole text because parsing it would hide the key order and the escapes.
  EXPECT_EQ(*text, R"({"os":"linux","arch":"amd64","machine_id":"ABC","robot_id":"r-1",)"
                   R"("robot_name":"Robot \u003c\u0026\u003e","robot_version":"1.2.0"})");
  auto j = nlohmann::json::parse(*lib::codec::Base64Decode(generateRobotInfo("n", "id")));
  EXPECT_EQ(j["robot_version"], "1.2.0");
  EXPECT_EQ(j["robot_id"], "id");
}

}  // namespace
}  // namespace kv::cli

// The child layer with real processes: a probe program starts a shell that starts a sleep of its own;
// whatever way the probe ends, neither is left running 2 s later.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// Running, and not a zombie waiting for a parent that does not reap (pid 1 in a container may not).
bool Alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z';
}

bool GoneWithin(int pid, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ReadLine(Child& c) {
  std::string line;
  char ch;
  while (c.Read(&ch, 1) == 1 && ch != '\n') line.push_back(ch);
  return line;
}

TEST(ChildProcessTest, NothingOutlivesTheProgramThatStartedIt) {
  struct Case {
    const char* mode;
    bool kill_probe;  // SIGKILL the probe once it has printed
  } cases[] = {
      {"wait", true},   // killed: the death signal and the keeper
      {"exit", false},  // left without a word: the same
      {"stop", false},  // Stop ends the shell's group, its background sleep included
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto probe = Child::Start({KV_CHILD_PROBE, {c.mode}, ""}, true);
    ASSERT_TRUE(probe) << probe.error().text;
    std::istringstream pids(ReadLine(**probe));
    int shell = 0, sleeper = 0;
    pids >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    if (c.kill_probe) {
      EXPECT_TRUE(Alive(shell));
      EXPECT_TRUE(Alive(sleeper));
      (*probe)->Signal(true);
    }
    (void)(*probe)->Wait();
    EXPECT_TRUE(GoneWithin(shell, 2s)) << "shell " << shell;
    EXPECT_TRUE(GoneWithin(sleeper, 2s)) << "sleeper " << sleeper;
  }
}

TEST(ChildProcessTest, StopEndsAProgramThatIgnoresTerminate) {
  auto child =
      Child::Start({"/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, ""}, true);
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_EQ(ReadLine(**child), "ready");
  auto start = std::chrono::steady_clock::now();
  (*child)->Stop(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE((*child)->Ended());
  EXPECT_FALSE((*child)->Wait());  // killed
  EXPECT_FALSE(Alive((*child)->Pid()));
}

TEST(ChildProcessTest, WritesOutputAndErrorToTheLogFile) {
  std::string log = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/child.log";
  auto child = Child::Start({"/bin/sh", {"-c", "echo out; echo err >&2"}, ""}, ChildOptions{.log_file = log});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE((*child)->Wait());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "out\nerr\n");
  auto missing = Child::Start({"kv-no-such-program", {}, ""}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "exec: \"kv-no-such-program\": executable file not found in $PATH");
}

}  // namespace
}  // namespace kv::platform

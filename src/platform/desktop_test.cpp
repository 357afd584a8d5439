// The desktop layer on a private X display: the clipboard through xclip, child processes with pipes, and the
// process table (start, list, probe, kill).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/subprocess.h"
#include "platform/process.h"
#include "platform/testing/xvfb.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the clipboard, subprocess and process functions against a real X server and real
// programs. Registering the environment during static initialisation has the display up before the
// first test and down after the last. The clipboard tests share that display, so what one copies
// is still there for the next and their order matters. The process tests start sleepers or touch,
// look at them through /proc or the functions under test, and poll where an effect comes later.
[[maybe_unused]] ::testing::Environment* const xvfb =
    ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

// Waits for cond, at most 10 s.
template <class F>
bool Eventually(F cond) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, for a condition that came true during the final 20 ms sleep.
  return cond();
}

std::string Tmp() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the paths built here would start at the root
  // folder.
  return t && *t ? t : "/tmp";
}

// A copy of sleep under a name no other process has, so its path is known and unique.
std::string Sleeper(const std::string& name) {
  // The pid keeps test runs side by side from overwriting each other's copy.
  std::string path = Tmp() + "/" + name + "-" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The first test of the binary: nothing has been copied on this display yet.
TEST(ClipboardTest, NothingCopiedReadsEmpty) {
  auto text = ReadAll();
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "");
}

TEST(ClipboardTest, RoundTripsTextByteForByte) {
  std::string big;
  // Each line takes 18 bytes plus its digits, about 449 kB in all, while a Linux pipe holds 64 KiB
  // by default. Passing it on therefore takes many partial reads and writes.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " ünïcødé\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "hello"},
      {"non-ASCII", "héllo wörld ✓ 日本語 🙂"},
      {"line breaks kept", "one\ntwo\r\nthree\n\n"},
      {"spaces kept", "  padded  "},
      {"empty", ""},
      {"quotes and backslashes", "a \"b\" \\c 'd' $(e) `f`"},
      {"larger than a pipe", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteAll(c.text));
    auto got = ReadAll();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.text);
  }
}

TEST(ClipboardTest, TheLastWriteWins) {
  ASSERT_TRUE(WriteAll("first"));
  ASSERT_TRUE(WriteAll("second"));
  // A failed read becomes "?", which cannot equal the expected text, so it fails the test without
  // touching a missing value.
  EXPECT_EQ(ReadAll().value_or("?"), "second");
}

TEST(ClipboardTest, FailsWithoutADisplay) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":no-such-display", 1);
  auto read = ReadAll();
  auto write = WriteAll("x");
  // Restored before any assertion: a failing ASSERT leaves the test at once, and later tests would
  // then run without a display.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text.find("display"), std::string::npos) << read.error().text;
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().text.find("display"), std::string::npos) << write.error().text;
}

TEST(SubprocessTest, FeedsAndCollectsMoreThanAPipeHolds) {
  // 3 MiB passes through cat, which stops reading its input once its output pipe is full. Run has
  // to write and read in turns; feeding everything first would leave both sides waiting for each
  // other.
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = '\n';
  auto r = linux_impl::Run({"cat"}, {.input = input});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out, input);
}

TEST(SubprocessTest, ReportsStatusAndStandardError) {
  auto r = linux_impl::Run({"ls", Tmp() + "/does-not-exist"});
  ASSERT_TRUE(r) << r.error().text;
  // A program that starts and then fails is still a successful Run; the failure shows in the
  // status. Only a program that cannot be started gives an error, as UnknownProgramFailsToStart
  // checks.
  EXPECT_NE(r->exit_status, 0);
  EXPECT_NE(r->err.find("does-not-exist"), std::string::npos);
}

TEST(SubprocessTest, DoesNotWaitForAGrandchildHoldingThePipes) {
  // The shell leaves a sleeper behind with our pipes open, as xclip does when it keeps the selection.
  auto start = std::chrono::steady_clock::now();
  auto r = linux_impl::Run({"sh", "-c", "sleep 20 & echo done"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->out, "done\n");
  // Reading until end of file would take the full 20 s, because the background sleep holds the
  // write ends. The 15 s bound tells the two apart and still allows for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(SubprocessTest, CancelEndsTheChild) {
  linux_impl::Canceller canceller;
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    canceller.Cancel();
  });
  auto r = linux_impl::Run({"sleep", "60"}, {.canceller = &canceller});
  // Joined before the first ASSERT, since leaving the test with a joinable std::thread would
  // terminate the whole program.
  t.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->signal, SIGKILL);
}

TEST(SubprocessTest, UnknownProgramFailsToStart) {
  auto r = linux_impl::Run({"kv-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "exec: \"kv-no-such-program\": executable file not found in $PATH");
}

TEST(ProcessTest, StartsListsAndKills) {
  std::string exe = Sleeper("kv-sleeper");
  auto pid = StartDetached(exe, {"60"});
  ASSERT_TRUE(pid) << pid.error().text;
  EXPECT_TRUE(CheckRunning(*pid));
  EXPECT_EQ(ExecutablePath(*pid).value_or(""), exe);
  auto all = ListProcesses();
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end()));
  EXPECT_NE(std::find(all->begin(), all->end(), *pid), all->end());
  ASSERT_TRUE(KillProcess(*pid));
  // Polled because a killed process disappears some time after the signal is sent, not at the
  // moment of the call.
  EXPECT_TRUE(Eventually([&] { return !CheckRunning(*pid); }));
}

TEST(ProcessTest, StartedProgramIsDetachedWithNullStreams) {
  auto pid = StartDetached("sleep", {"60"});
  ASSERT_TRUE(pid) << pid.error().text;
  std::ifstream status("/proc/" + std::to_string(*pid) + "/status");
  std::string line, ppid;
  while (std::getline(status, line)) {
    // The line reads "PPid:", a tab and the number; substr(5) drops the label and atoi skips the
    // tab.
    if (line.starts_with("PPid:")) ppid = line.substr(5);
  }
  EXPECT_NE(std::atoi(ppid.c_str()), getpid()) << "the robot would keep a zombie of it";
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd)), "/dev/null");
  }
  // A process whose session id is its own pid leads a session, so it is cut off from the terminal
  // and job signals of the test's session.
  EXPECT_EQ(getsid(*pid), *pid);
  ASSERT_TRUE(KillProcess(*pid));
}

TEST(ProcessTest, PassesArgumentsUnsplit) {
  // Through a shell, the space would split the first name in two and $(nothing) would be replaced
  // by the output of a command. Both files appear under these exact names only if the arguments
  // arrive untouched.
  std::string a = Tmp() + "/with space", b = Tmp() + "/$(nothing)";
  auto pid = StartDetached("touch", {a, b});
  ASSERT_TRUE(pid) << pid.error().text;
  EXPECT_TRUE(Eventually([&] { return fs::exists(a) && fs::exists(b); }));
}

TEST(ProcessTest, StartedProgramDoesNotInheritBlockedSignals) {
  // The robot blocks the termination signals in all its threads; a started program must not keep that.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A signal mask is inherited across both fork and exec, so blocking SIGTERM here would reach the
  // child unless StartDetached resets it.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto pid = StartDetached("sleep", {"60"});
  // Put back before the assertion, so that a failed start does not leave SIGTERM blocked for the
  // tests that follow.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(pid) << pid.error().text;
  ASSERT_EQ(kill(*pid, SIGTERM), 0);
  // With SIGTERM still blocked the signal would stay pending and sleep would run for its 60 s,
  // well past the 10 s limit of Eventually.
  EXPECT_TRUE(Eventually([&] { return !CheckRunning(*pid); }));
}

TEST(ProcessTest, ReportsWhatCannotBeStarted) {
  struct Case {
    std::string program;
    std::string want;
  } cases[] = {
      {"kv-no-such-program", "exec: \"kv-no-such-program\": executable file not found in $PATH"},
      {Tmp() + "/missing/prog", "fork/exec " + Tmp() + "/missing/prog: No such file or directory"},
      {"", "exec: no command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto pid = StartDetached(c.program, {});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().text, c.want);
  }
}

TEST(ProcessTest, ProbesAndKillsOnlyWhatExists) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
  // passing these through would hit the test itself. INT32_MAX lies above the highest pid Linux
  // hands out.
  for (std::int32_t pid : {0, -1, INT32_MAX}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(CheckRunning(pid));
    EXPECT_FALSE(KillProcess(pid));
    EXPECT_FALSE(ExecutablePath(pid));
  }
  EXPECT_TRUE(CheckRunning(SelfPid()));
  EXPECT_TRUE(CheckRunning(1)) << "pid 1 runs; a refused probe still counts";
}

}  // namespace
}  // namespace kv::platform

// The child layer with real processes: a probe program starts a shell that starts a sleep of its own;
// whatever way the probe ends, neither is left running 2 s later.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/subprocess.h"
#include "platform/process.h"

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

// The descriptors a running `sleep` holds, once the process has become it.
std::vector<std::string> SleepersDescriptors(int pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec && exe.filename() == "sleep") break;
    std::this_thread::sleep_for(10ms);
  }
  // As it starts, sleep opens its locale files for a moment: what it was given stays, what it opened goes.
  std::vector<std::string> fds;
  for (int i = 0; i < 200; ++i) {
    fds.clear();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec))
      fds.push_back(e.path().filename());
    std::sort(fds.begin(), fds.end());
    if (fds.size() <= 3) break;
    std::this_thread::sleep_for(10ms);
  }
  return fds;
}

// Descriptors the robot opened without close-on-exec (a library's, or one opened while another thread
// forked): a plain file and a listening socket.
class LeakyDescriptors {
 public:
  LeakyDescriptors() {
    file_ = open("/dev/null", O_RDONLY);
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) listen(sock_, 1);
  }
  ~LeakyDescriptors() { close(file_), close(sock_); }
  bool Ok() const { return file_ > 2 && sock_ > 2 && (fcntl(sock_, F_GETFD) & FD_CLOEXEC) == 0; }

 private:
  int file_ = -1, sock_ = -1;
};

TEST(ChildProcessTest, ChildrenHoldOnlyTheirStandardStreams) {
  LeakyDescriptors leaky;
  ASSERT_TRUE(leaky.Ok());
  const std::vector<std::string> want = {"0", "1", "2"};

  auto kept = Child::Start({"sleep", {"30"}, ""}, true);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(SleepersDescriptors((*kept)->Pid()), want) << "a kept child";
  (*kept)->Stop(0ms);

  auto detached = StartDetached("sleep", {"30"});
  ASSERT_TRUE(detached) << detached.error().text;
  EXPECT_EQ(SleepersDescriptors(*detached), want) << "a detached program";
  (void)KillProcess(*detached);

  auto run = linux_impl::Run({"/bin/sh", "-c", "ls /proc/$$/fd; :"});
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->out, "0\n1\n2\n") << "a command run to its end";
}

}  // namespace
}  // namespace kv::platform

// The robot binary as a whole: exit statuses, streams, and what start-up brings up before the command line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Runs the robot binary through the shell and checks its exit status and its combined output.
// RunRobot collects both into an Exit; one test walks a table of command lines, and the other
// occupies the broker's port first to show that start-up fails before the command line is looked
// at.
struct Exit {
  int status;
  std::string out;
};

Exit RunRobot(const std::string& args) {
  // Going through the shell lets a case carry its own redirection, such as "</dev/null", and 2>&1
  // puts both streams into `out`.
  std::string cmd = std::string(KV_ROBOT_BIN) + " " + args + " 2>&1";
  Exit r{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  int st = pclose(p);
  // The same mapping a shell uses: a robot killed by signal 9 gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(RobotProgramTest, ExitStatuses) {
  struct Case {
    const char* args;
    int status;
    const char* has;
  } cases[] = {
      {"--version", 0, "kelvardine-vantrel version 1.2.0\n"},
      {"--help", 0, "connect"},
      {"connect -w example", 0, "Connects to your workspace"},
      {"--no-such-flag", 1, "Error: "},
      {"connect -i me -w 127.0.0.1:1 --stdin </dev/null", 0, "\"status\":\"connecting\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Exit r = RunRobot(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
  }
}

TEST(RobotProgramTest, SecondRobotCannotStartItsBroker) {
  // Hold 127.0.0.1:4222 the way a first robot would.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets the bind succeed although connections of earlier robots on this port may still linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4222);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  auto t0 = std::chrono::steady_clock::now();
  Exit r = RunRobot("--version");
  close(fd);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("NATS server failed to start"), std::string::npos) << r.out;
  // main() starts the broker before cli::Execute, so not even --version gets to print.
  EXPECT_EQ(r.out.find("version 1.2.0"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(11));
}

}  // namespace

// Test helper of child_process_test: starts, through the child layer, a shell that itself starts a
// background sleep, prints "<shell pid> <background pid>" and then ends as its argument says:
//   wait   sleeps until it is killed
//   exit   leaves at once without stopping its child (no destructors run)
//   stop   stops its child with Child::Stop and prints "stopped"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/child_process.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "wait";
  auto child =
      kv::platform::Child::Start({"/bin/sh", {"-c", "sleep 300 & echo $!; exec sleep 300"}, ""}, true);
  if (!child) {
    std::printf("error %s\n", child.error().text.c_str());
    return 1;
  }
  std::string line;
  char c;
  while ((*child)->Read(&c, 1) == 1 && c != '\n') line.push_back(c);
  std::printf("%d %s\n", (*child)->Pid(), line.c_str());
  std::fflush(stdout);
  if (mode == "exit") std::_Exit(0);
  if (mode == "stop") {
    (*child)->Stop(std::chrono::seconds(2));
    std::printf("stopped\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The capture and inspect services.
#include "agent/service.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/console.h"
#include "agent/errors.h"
#include "platform/child_process.h"
#include "platform/process.h"

namespace kv::agent {
namespace {

// The mutex guards both other fields. Readers copy what they need while holding it and keep no
// reference afterwards.
struct Tools {
  std::mutex mu;
  std::string capture;
  CaptureLimits limits;
};

Tools& State() {
  static Tools* t = new Tools;  // never destroyed: read by the loop task, which outlives main's statics
  return *t;
}

// A bare name such as "agent" has no parent, so "." stands for the current folder. Normalising
// works on the text, turning "/usr/lib/kv/../kv" into "/usr/lib/kv" without following links.
std::string FolderOf(std::string_view path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  // A folder that cannot be made absolute is used as it is.
  return (ec ? dir : abs).lexically_normal().string();
}

// Runs exe to its end and takes its standard output within the limits.
Result<std::string> RunTool(const std::string& exe, const CaptureLimits& limits) {
  auto child = platform::Child::Start({exe, {}, ""}, true);
  if (!child) return std::unexpected(child.error());
  auto& c = **child;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false, timedOut = false;
  // Read blocks while the tool is silent, so the time limit needs a thread of its own; its signal
  // ends the tool and thereby the read.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // The predicate covers spurious wake-ups and the case where done was set before this wait
    // began.
    if (cv.wait_for(lock, limits.timeout, [&] { return done; })) return;
    timedOut = true;
    c.Signal(true);
  });

  std::string out;
  bool tooLarge = false, readFailed = false;
  char buf[65536];
  for (;;) {
    long n = c.Read(buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      readFailed = true;
      c.Signal(true);
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    // Exactly max_output bytes are accepted. The test follows the append, so out can pass the
    // limit by up to one buffer before the tool is stopped.
    if (out.size() > limits.max_output) {
      tooLarge = true;
      c.Signal(true);
      break;
    }
  }
  // The watchdog is still armed here, so a tool that closes its output but keeps running is also
  // stopped at the timeout.
  auto status = c.Wait();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // After the join timedOut can be read without the lock, and the locals the thread refers to can
  // go out of scope.
  watchdog.join();

  // The specific causes come before the exit status, because a killed tool also ends with a bad
  // status, which would hide the real reason.
  if (timedOut)
    return Fail("the capture tool did not end within " + std::to_string(limits.timeout.count()) + " ms");
  if (tooLarge)
    return Fail("the capture tool printed more than " + std::to_string(limits.max_output) + " bytes");
  if (readFailed) return Fail("the capture tool's output could not be read");
  if (!status) return std::unexpected(status.error());
  return out;
}

}  // namespace

std::string CaptureExeFor(std::string_view self_exe, std::string_view argv0) {
  std::string dir = self_exe.empty() ? FolderOf(argv0) : FolderOf(self_exe);
  return (std::filesystem::path(dir) / "kelvardine-capture").string();
}

void SetToolPaths(std::string_view argv0) {
  auto self = platform::ExecutablePath(platform::SelfPid());
  // If the system cannot report the program file, the empty string makes CaptureExeFor fall back
  // to argv0.
  SetCaptureExe(CaptureExeFor(self ? *self : std::string(), argv0));
}

void SetCaptureExe(std::string path) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.capture = std::move(path);
}

std::string CaptureExe() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.capture;
}

std::string InspectExe() { return ""; }

void SetCaptureLimits(CaptureLimits limits) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.limits = limits;
}

Result<::agent::CaptureImageResponse> AgentService::CaptureImage(const nlohmann::json& /*request*/) {
  std::string exe;
  CaptureLimits limits;
  {
    auto& s = State();
    // The lock covers just the copying. Held during the run, it would block the setters for as
    // long as the tool takes.
    std::lock_guard lock(s.mu);
    exe = s.capture;
    limits = s.limits;
  }
  auto out = exe.empty() ? Fail("no capture tool") : RunTool(exe, limits);
  if (!out) {
    // The detailed reason goes to the console alone; the caller receives the general error code.
    PrintPlain("Capture failed: " + out.error().text + "\n");
    return std::unexpected(NewError(kErrCaptureFailed));
  }
  ::agent::CaptureImageResponse response;
  response.set_image(std::move(*out));
  return response;
}

Result<::agent::InspectElementResponse> AgentService::InspectElement(const nlohmann::json& /*request*/) {
  return std::unexpected(NewError(kErrNotAvailable));
}

}  // namespace kv::agent

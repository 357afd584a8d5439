// The services the cloud designer calls on the agent: the screen capture (through the capture tool that
// lies beside the agent program) and the element inspection, which this platform does not have.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/agent.pb.h"
#include "platform/result.h"

namespace kv::agent {

// The capture tool's path: "<folder>/kelvardine-capture", where the folder is that of the running program
// file (self_exe, as the system reports it) so that a program started by a bare name never runs a tool
// from the current folder. When self_exe is empty the folder of argv0 is used, made absolute ("." for a
// bare name).
std::string CaptureExeFor(std::string_view self_exe, std::string_view argv0);

// The process-wide tool paths. SetToolPaths sets the capture tool's path from this program (see
// CaptureExeFor); the inspect tool has no path on this platform.
void SetToolPaths(std::string_view argv0);
void SetCaptureExe(std::string path);
std::string CaptureExe();
std::string InspectExe();

// Bounds on one run of the capture tool: a tool still running after `timeout`, or printing more than
// `max_output` bytes, is killed (with what it started) and the capture fails.
struct CaptureLimits {
  std::chrono::milliseconds timeout{60000};
  std::size_t max_output = std::size_t{64} << 20;
};
void SetCaptureLimits(CaptureLimits limits);

class AgentService {
 public:
  // Runs the capture tool without arguments (standard input empty, standard error dropped, the agent's
  // environment and folder) and answers its whole standard output, unchanged, as "image"; "status" stays
  // empty. A tool that cannot be started, ends with a status other than 0, exceeds the limits or cannot
  // be read: "Capture failed: <reason>" on standard output as plain text and the failure
  // "capture_failed". The request is not read.
  Result<::agent::CaptureImageResponse> CaptureImage(const nlohmann::json& request);

  // Fails with "not_available" at once: there is no inspect tool here.
  Result<::agent::InspectElementResponse> InspectElement(const nlohmann::json& request);
};

}  // namespace kv::agent

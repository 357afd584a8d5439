// A small WebDriver client over HTTP (the HTTP exchange): a started driver service and the sessions opened on
// it. It speaks the W3C protocol that current drivers serve; the element strategies the nodes use are mapped
// onto the W3C locators by the selector code.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace kv::nodes::browser {

// The W3C key of an element reference.
inline constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Bound on one WebDriver command unless the call gives its own.
inline constexpr std::chrono::seconds kCommandTimeout{120};

// Bound on ending one session when a service stops: a page that hangs (a script that never returns)
// keeps the driver from answering, and the process is ended after this anyway.
inline constexpr std::chrono::seconds kQuitTimeout{2};

// One HTTP exchange with a driver: the answer's "value" on a status of 200-299. Another status fails with
// "request unsuccessful: " and the answer's value.message (or the body itself when it has no such
// member); a transport failure with libcurl's text. A null body sends no body (GET, DELETE); an empty
// object is sent as {} (POST commands without parameters). The environment's proxy is never used: the
// driver listens on this machine. A flow stop (or the robot's shut-down) after the call began, or after the
// message it serves arrived, ends it at once: "<method> <url>: request cancelled".
Result<nlohmann::json> WebDriverCall(const std::string& method, const std::string& url,
                                     const nlohmann::json& body,
                                     std::chrono::milliseconds timeout = kCommandTimeout);

// A page handle: one WebDriver session. Thread-safe in the sense that concurrent commands are sent as
// they come; the session's state (current window, frame) belongs to the driver.
class Session {
 public:
  explicit Session(std::string url) : url_(std::move(url)) {}
  const std::string& url() const { return url_; }

  // path relative to the session URL ("" for the session itself).
  Result<nlohmann::json> Command(const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nullptr,
                                 std::chrono::milliseconds timeout = kCommandTimeout);

  Result<void> SetPageLoadTimeout(std::chrono::milliseconds ms);
  // Waits up to `timeout` for the driver's answer (the driver's own page-load time-out usually ends it).
  Result<void> Navigate(const std::string& url, std::chrono::milliseconds timeout);
  Result<void> Back();
  Result<void> Forward();
  Result<void> Refresh();
  Result<std::vector<std::string>> WindowHandles();
  Result<std::string> WindowHandle();
  // A window handle, or a window's name (the driver looks names up when no handle matches).
  Result<void> SwitchWindow(const std::string& name_or_handle);
  // nullopt: the top-level document.
  Result<void> SwitchFrame(const std::optional<std::string>& element);
  // The ids of the matching elements, in document order; inside `parent` when given.
  Result<std::vector<std::string>> FindElements(const std::string& strategy, const std::string& value,
                                                const std::optional<std::string>& parent = std::nullopt);
  Result<void> Click(const std::string& element);
  Result<void> DoubleClick(const std::string& element);
  Result<void> Clear(const std::string& element);
  Result<void> SendKeys(const std::string& element, const std::string& text);
  Result<std::string> TagName(const std::string& element);
  // An attribute absent from the element reads as "". "value" reads the current value of the control
  // (what the user typed), not the value the markup started with; "src" and "href" read the address
  // resolved against the page.
  Result<std::string> Attribute(const std::string& element, const std::string& name);
  Result<std::string> CssValue(const std::string& element, const std::string& property);
  Result<std::string> Text(const std::string& element);
  // The script's return value (null when it returns nothing).
  Result<nlohmann::json> ExecuteScript(const std::string& script);
  // The PNG bytes of the current window.
  Result<std::string> Screenshot();
  Result<std::string> AlertText();
  Result<void> AcceptAlert();
  Result<void> DismissAlert();
  // Ends the session (the browser window closes). Failures are returned; the session is unusable after.
  Result<void> Quit(std::chrono::milliseconds timeout = kQuitTimeout);

 private:
  std::string url_;
};

// The launch of a driver service: the command list and URL template may hold {{.Port}} and {{.Address}}.
struct ServiceSetup {
  std::vector<std::string> command;
  std::string url_template;
  nlohmann::json capabilities = nlohmann::json::object();  // of every new session ("alwaysMatch")
  // Chrome only: each new session gets a fresh profile folder under the temporary folder, removed when
  // the service stops.
  bool fresh_profile = false;
  // Where the driver's standard output and error (with the browser's, which it passes on) are appended;
  // the null device when empty.
  std::string log_file;
};

// A driver handle: one started WebDriver service and the sessions opened through it.
class Service {
 public:
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Picks a free port, starts the command, and polls <url>/status every 500 ms until it answers 200.
  // None within `ready` fails with "failed to start before timeout" and ends the process.
  static Result<std::shared_ptr<Service>> Start(const ServiceSetup& setup,
                                                std::chrono::milliseconds ready = std::chrono::seconds(10));

  const std::string& url() const { return url_; }

  // Opens a session with the service's capabilities; a failure reads "failed to connect to WebDriver: "
  // and the reason, followed by the name of the driver's log file when there is one.
  Result<std::shared_ptr<Session>> NewSession();

  // Ends every session opened here, all at once and each within kQuitTimeout (failures ignored), then the
  // process and its group (SIGTERM, then SIGKILL after a short grace), and removes the profile folders.
  // Safe to call twice.
  Result<void> Stop();

  // Stops all of them at the same time; returns when every one has stopped.
  static void StopAll(const std::vector<std::shared_ptr<Service>>& services);

 private:
  Service() = default;

  std::string url_;
  nlohmann::json capabilities_;
  bool fresh_profile_ = false;
  std::string log_file_;
  std::mutex mu_;  // guards sessions_, profiles_ and process_
  std::unique_ptr<platform::Child> process_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<std::string> profiles_;
};

}  // namespace kv::nodes::browser

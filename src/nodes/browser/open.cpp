// browser-open and browser-close.
#include "nodes/browser/open.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "logging/filelog/filelog.h"
#include "nodes/browser/driver_process.h"
#include "nodes/browser/tables.h"
#include "platform/home.h"
#include "platform/peer_user.h"
#include "platform/process.h"
#include "runtime/value.h"

namespace kv::nodes::browser {
namespace {

// Turns a browser type into a driver launch, starts the driver and gives the flow an id that the
// close node later trades back for the same service. The type is lower-cased first, because the
// launch and failure texts compare it exactly. A started service enters the process-wide table
// before its id goes into the message, and closing stops the service before the table forgets it.
// A flow stop reaches wider than closing one browser: it stops the drivers still in the table and
// sweeps leftover folders from the temporary folder.
constexpr std::string_view kNotOnPath = "executable file not found in $PATH";

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so each byte passes through
  // unsigned char first.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The driver's log in the file-log folder, named after the driver, this robot and the driver's port.
std::string DriverLog(const std::string& driver) {
  // {{.Port}} stays literal text here, since no port is known yet. The process id keeps the logs
  // of two running robots apart even when their drivers get the same port one after the other.
  return logging::filelog::Default().LogDir() + "/" + driver + "-" + std::to_string(platform::SelfPid()) +
         "-{{.Port}}.log";
}

}  // namespace

std::optional<ServiceSetup> DriverSetup(const std::string& type, bool maximized) {
  nlohmann::json args = nlohmann::json::array();
  // Added before the type is looked at, so Chrome and Edge both get it. The Firefox setup does not
  // use args, so maximized changes nothing there.
  if (maximized) args.push_back("start-maximized");
  if (type == "chrome" || type == "headlesschrome") {
    if (type == "headlesschrome") args.push_back("headless");
    if (platform::CurrentUserId() == 0) args.push_back("no-sandbox");
    for (const char* a : {"disable-gpu", "disable-background-networking", "disable-component-update",
                          "disable-sync", "no-first-run"})
      args.push_back(a);
    // Chrome's own output goes into the driver's log only when asked for; it names why a browser would
    // not start ("Missing X server or $DISPLAY"), which the driver's answer does not.
    ServiceSetup s{{"chromedriver", "--port={{.Port}}", "--enable-chrome-logs"},
                   "http://{{.Address}}",
                   {{"goog:chromeOptions", {{"args", args}}}},
                   true,
                   DriverLog("chromedriver")};
    return s;
  }
  if (type == "firefox")
    return ServiceSetup{{"geckodriver", "--port={{.Port}}"},
                        "http://{{.Address}}",
                        nlohmann::json::object(),
                        false,
                        DriverLog("geckodriver")};
  if (type == "edge")
    return ServiceSetup{{"msedgedriver", "--port={{.Port}}"},
                        "http://{{.Address}}",
                        {{"ms:edgeOptions", {{"args", args}}}},
                        false,
                        DriverLog("msedgedriver")};
  return std::nullopt;
}

std::string StartFailureText(const std::string& type, const std::string& text) {
  // Only a missing executable earns a download hint. Other failures keep their own text, and so
  // does "headlesschrome", which matches none of the types below.
  if (text.find(kNotOnPath) == std::string::npos) return text;
  if (type == "chrome")
    return "ChromeDriver executable not found in your PATH, please download from "
           "https://chromedriver.chromium.org/downloads";
  if (type == "firefox")
    return "GeckoDriver executable not found in your PATH, please download from "
           "https://github.com/mozilla/geckodriver/releases";
  if (type == "edge")
    return "WebDriver executable not found in your PATH, please download from "
           "https://developer.microsoft.com/microsoft-edge/tools/webdriver/";
  return text;
}

runtime::Outcome<runtime::Reply> OpenBrowserNode::Work(const runtime::Context&, std::string_view,
                                                       nlohmann::json& msg) {
  std::string type = Lower(config_.OptBrowser);
  auto setup = DriverSetup(type, config_.OptMaximized);
  // An empty or unknown type ends here, before any driver is started.
  if (!setup) return runtime::Failed("Core.Browser.Open.ErrStart", "The browser type did not selected");
  auto service = Service::Start(*setup);
  if (!service)
    return runtime::Failed("Core.Browser.Open.ErrStart", StartFailureText(type, service.error().text));
  // The driver is registered before its id is written to the message. If that write fails, the
  // driver is still in the table, where StopAllDrivers finds it at flow stop.
  std::string id = AddWebDriver(*service);
  if (auto w = runtime::SetStringValue(msg, config_.OutBrowserId, id); !w) return std::unexpected(w.error());
  return runtime::Reply::Encode();
}

runtime::Outcome<> OpenBrowserNode::OnClose(const runtime::Context&) {
  StopAllDrivers();
  return {};
}

runtime::Outcome<runtime::Reply> CloseBrowserNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json&) {
  auto id = runtime::GetStringValue(raw, config_.InBrowserId);
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return runtime::Failed("Core.Browser.Close.ErrBrowserId", "Browser id can not be empty");
  auto driver = GetWebDriver(*id);
  if (!driver) return runtime::Failed("Core.Browser.Close.ErrBrowserId", driver.error().text);
  // Stop comes before DeleteDriver: when stopping fails, the entry stays and the same id can be
  // closed again. After a successful stop, DeleteDriver also drops the ids of the pages opened
  // under this driver.
  if (auto s = (*driver)->Stop(); !s) return runtime::Failed("Core.Browser.Close.Err", s.error().text);
  DeleteDriver(*id);
  return runtime::Reply::PassOn();
}

runtime::Outcome<> CloseBrowserNode::OnClose(const runtime::Context&) {
  DeleteTempFolders();
  return {};
}

void DeleteScopedDirs(const std::string& folder) {
  std::error_code ec;
  // With the error_code form, a missing or unreadable folder ends the sweep quietly instead of
  // throwing.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  // A failed increment(ec) sets the iterator to the end, so a read error finishes the sweep and
  // leaves the remaining entries alone.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    if (path.filename().string().find("scoped_dir") == std::string::npos) continue;
    if (!OwnedByCurrentUser(path.string())) continue;
    // Removal has its own error_code, so one entry that cannot be deleted does not end the loop
    // through ec.
    std::error_code rm;
    std::filesystem::remove_all(path, rm);
  }
}

void DeleteTempFolders() {
  // The folder name is worked out on the calling thread and moved into the lambda, so the thread
  // depends on nothing of the caller. Being detached, it is not waited for: if the process ends
  // first, the rest of the folders stay until a later sweep.
  std::thread([folder = platform::TempDir()] { DeleteScopedDirs(folder); }).detach();
}

}  // namespace kv::nodes::browser

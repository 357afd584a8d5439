// Dialogs through our Qt helper program. The request goes to the helper's standard input as one JSON object
// {"kind": "info" | "error" | "yesno" | "input", "title", "text", "default"}, so texts never pass through a
// command line or a script; the helper writes one JSON object {"button": "ok" | "yes" | "no" | "cancel",
// "text"} on its standard output when the user has answered.
#include "platform/dialog.h"

#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/linux/subprocess.h"

namespace kv::platform {
namespace {

constexpr const char* kHelperName = "kelvardine-dialog";

std::mutex g_mu;
std::string g_helper;                     // guarded by g_mu
std::set<linux_impl::Canceller*> g_open;  // guarded by g_mu

// Runs one dialog; the helper's answer object.
Result<nlohmann::json> RunHelper(const nlohmann::json& request) {
  auto helper = FindDialogHelper();
  if (!helper) return std::unexpected(helper.error());
  linux_impl::Canceller canceller;
  {
    std::lock_guard lock(g_mu);
    g_open.insert(&canceller);
  }
  std::string input = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  linux_impl::RunOptions options;
  options.input = input;
  options.canceller = &canceller;
  auto r = linux_impl::Run({*helper}, options);
  {
    std::lock_guard lock(g_mu);
    g_open.erase(&canceller);
  }
  if (!r) return std::unexpected(r.error());
  if (r->cancelled) return Fail("the dialog was closed by the robot");
  if (r->exit_status != 0) {
    std::string err = r->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    if (err.empty())
      err = r->signal ? "killed by signal " + std::to_string(r->signal)
                      : "exit status " + std::to_string(r->exit_status);
    return Fail("dialog helper: " + err);
  }
  auto answer = nlohmann::json::parse(r->out, nullptr, false);
  if (!answer.is_object() || !answer.contains("button") || !answer["button"].is_string()) {
    return Fail("dialog helper: unreadable answer");
  }
  return answer;
}

}  // namespace

Result<bool> ShowAlert(AlertKind kind, const std::string& title, const std::string& text) {
  const char* name = kind == AlertKind::Info ? "info" : kind == AlertKind::Error ? "error" : "yesno";
  auto answer = RunHelper({{"kind", name}, {"title", title}, {"text", text}});
  if (!answer) return std::unexpected(answer.error());
  if (kind != AlertKind::YesNo) return true;
  return (*answer)["button"] == "yes";
}

Result<std::optional<std::string>> ShowInputBox(const std::string& title, const std::string& message,
                                                const std::string& default_answer) {
  auto answer =
      RunHelper({{"kind", "input"}, {"title", title}, {"text", message}, {"default", default_answer}});
  if (!answer) return std::unexpected(answer.error());
  if ((*answer)["button"] != "ok") return std::optional<std::string>();
  auto text = answer->find("text");
  if (text == answer->end() || !text->is_string()) return std::optional<std::string>(std::string());
  return std::optional<std::string>(text->get<std::string>());
}

void CloseAllDialogs() {
  std::lock_guard lock(g_mu);
  for (auto* c : g_open) c->Cancel();
}

Result<std::string> FindDialogHelper() {
  std::string set;
  {
    std::lock_guard lock(g_mu);
    set = g_helper;
  }
  if (!set.empty()) return linux_impl::FindProgram(set);
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    self.resize(static_cast<std::size_t>(n));
    std::string beside = self.substr(0, self.rfind('/') + 1) + kHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return linux_impl::FindProgram(kHelperName);
}

void SetDialogHelper(std::string path) {
  std::lock_guard lock(g_mu);
  g_helper = std::move(path);
}

}  // namespace kv::platform

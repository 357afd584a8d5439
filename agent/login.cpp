// The login loop over the shared SRP-6a exchange.
#include "agent/login.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "agent/console.h"
#include "input/rules.h"
#include "input/ui.h"
#include "logging/diag_log.h"

namespace kv::agent {
namespace {

// Failures of the exchange that mean the cloud sent values that cannot be used: the agent ends instead of
// asking again.
bool IsFatalText(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kFatal = {
      "Failed to get a valid salt", "Failed to get a valid public key", "Failed to get a response"};
  if (std::find(kFatal.begin(), kFatal.end(), text) != kFatal.end()) return true;
  return text.starts_with("invalid server-supplied 'B'");
}

[[noreturn]] void Fatal(std::string_view text) {
  if (!text.empty()) logging::DiagLog(text);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

Attempt Classify(const std::expected<session::LoginTokens, session::LoginError>& result) {
  if (result) return {Attempt::kToken, result->token};
  const session::LoginError& e = result.error();
  // The exchange has already written "Server connection failed: <reason>" on standard error.
  if (e.serverUnreachable) return {Attempt::kFatal, ""};
  if (IsFatalText(e.text)) return {Attempt::kFatal, e.text};
  return {Attempt::kRetry, e.text};
}

std::chrono::milliseconds RetryPause(int failures) {
  if (failures <= 3) return std::chrono::milliseconds(0);
  int doublings = std::min(failures - 4, 5);
  return std::min(std::chrono::milliseconds(1000) * (1 << doublings), std::chrono::milliseconds(30000));
}

std::string Login(const std::string& workspace, const std::string& id) {
  for (int failures = 0;; ++failures) {
    if (auto pause = RetryPause(failures); pause.count() > 0) std::this_thread::sleep_for(pause);
    auto password = input::Ui().Prompt("Password", U'*', input::PasswordRule());
    if (!password) Fatal("Login failed");
    auto result = session::login(workspace, id, *password);
    std::fill(password->begin(), password->end(), '\0');
    Attempt a = Classify(result);
    if (a.kind == Attempt::kToken) return a.text;
    if (a.kind == Attempt::kFatal) Fatal(a.text);
    PrintPlain("Error: " + a.text + "\n");
  }
}

}  // namespace kv::agent

// The robot's login as a whole: the password prompt, the SRP-6a exchange, the vaults and the robot
// selection. Apart from login.cpp so that a program that only needs the exchange (the agent) does not link
// the vaults and, through them, the engine's stop hooks.
#include <algorithm>
#include <string>

#include "input/rules.h"
#include "input/ui.h"
#include "logging/logging.h"
#include "session/login.h"
#include "session/vault.h"
#include "session/workspace.h"

namespace kv::session {
namespace {

constexpr std::string_view kConnecting = "connecting";

std::unexpected<LoginError> RobotLoginFail(std::string text) {
  return std::unexpected(LoginError{std::move(text)});
}

// The vault steps of the login: none of their outcomes stops it.
void OpenVaultKeys(const std::string& token, const std::string& id, const std::string& password,
                   const std::string& saltHex) {
  SetMasterKey(id, password, saltHex);
  if (auto opened = OpenVaults(token, id, password); !opened)
    logging::Error(kConnecting, "Open vaults failed");
  (void)GetVaults(token);
}

}  // namespace

std::expected<LoginResult, LoginError> Login(const std::string& workspace, const std::string& id) {
  auto password = input::Ui().Prompt("Password", U'*', input::PasswordRule());
  if (!password) return RobotLoginFail(password.error().text);

  auto tokens = login(workspace, id, *password);
  if (!tokens) {
    if (tokens.error().serverUnreachable) return std::unexpected(tokens.error());
    return RobotLoginFail("Login failed");
  }
  SetToken(tokens->token);
  OpenVaultKeys(tokens->token, id, *password, tokens->salt);
  std::fill(password->begin(), password->end(), '\0');

  auto robots = getRobots(tokens->token);
  if (!robots) {
    logging::Error(kConnecting, "Get robot list failed");
    return RobotLoginFail(robots.error().text);
  }

  nlohmann::json items = RobotItems(*robots);
  auto chosen = input::Ui().Select(
      "Select Your Robot", items, [](const nlohmann::json& its) { return RobotLabels(its); },
      [&items](std::string_view picked) { return RobotIdOfLabel(items, picked); });
  std::string robotID;
  if (chosen) {
    robotID = std::move(*chosen);
  } else {
    logging::Error(kConnecting, "Robot selection failed");
  }
  if (robotID.empty()) return RobotLoginFail("No robot selected");

  std::string robotName;
  for (const auto& r : *robots) {
    if (r.ID == robotID) robotName = r.Name;
  }
  return LoginResult{tokens->token, std::move(robotName), std::move(robotID)};
}

}  // namespace kv::session

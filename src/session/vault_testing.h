// Test support for the vault chain (test binaries only): the test cloud started with vault fixtures, a
// login over SRP to get its token, the vaults opened as the login does it, a scripted prompt, the count of
// REST calls the cloud recorded, and the per-test vault session of the node tests that read credentials.
// Header-only, so it is not part of kv::session.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input/ui.h"
#include "lib/codec/codec.h"
#include "lib/http/client.h"
#include "lib/srp/srp.h"
#include "platform/result.h"
#include "platform/secret_store.h"
#include "session/credentials.h"
#include "session/vault.h"
#include "testing/cloud/peer_process.h"

namespace kv::session::testing {

inline constexpr const char* kVaultUser = "alice@example.com";
inline constexpr const char* kVaultPassword = "correct horse battery";
inline constexpr const char* kVaultLoginSalt = "00a1b2c3d4e5f60718293a4b5c6d7e8f";
// The key (base64) of the vault "v1" in OneVaultFixtures: what the vault prompt is answered.
inline const std::string kVaultSecret = lib::codec::Base64Encode("0123456789abcdef0123456789ABCDEF");

// A login item (category 1).
inline nlohmann::json LoginItemFixture(const std::string& id, const std::string& user,
                                       const std::string& password) {
  return {{"id", id}, {"category", 1}, {"data", {{"username", user}, {"password", password}}}};
}

// The cloud's fixtures: one workspace (any domain) whose user kVaultUser has the vault "v1" ("Main") with
// `items`, its key being `secret` (base64).
inline nlohmann::json OneVaultFixtures(const nlohmann::json& items,
                                       const std::string& secret = kVaultSecret) {
  nlohmann::json vaults =
      nlohmann::json::array({{{"id", "v1"}, {"name", "Main"}, {"secret_key", secret}, {"items", items}}});
  return {{"workspaces",
           {{{"domain", "*"},
             {"users",
              {{{"username", kVaultUser},
                {"password", kVaultPassword},
                {"salt", kVaultLoginSalt},
                {"vaults", vaults}}}}}}}};
}

// Answers prompts from a list; records each label and mask. An empty list fails the prompt.
class ScriptedUI : public input::UI {
 public:
  struct State {
    std::mutex mu;
    std::deque<std::string> answers;
    std::vector<std::string> labels;
    std::vector<char32_t> masks;
  };
  explicit ScriptedUI(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Result<std::string> Prompt(std::string_view label, char32_t mask, const input::Validator&) override {
    std::lock_guard lock(s_->mu);
    s_->labels.emplace_back(label);
    s_->masks.push_back(mask);
    if (s_->answers.empty()) return Fail("no more answers");
    std::string a = std::move(s_->answers.front());
    s_->answers.pop_front();
    return a;
  }
  Result<std::string> Select(std::string_view, const nlohmann::json&, const input::Labels&,
                             const input::Parse&) override {
    return Fail("no selection here");
  }

 private:
  std::shared_ptr<State> s_;
};

// Installs a ScriptedUI and returns its state.
inline std::shared_ptr<ScriptedUI::State> InstallScriptedUI(std::vector<std::string> answers = {}) {
  auto s = std::make_shared<ScriptedUI::State>();
  s->answers.assign(answers.begin(), answers.end());
  input::SetUI(std::make_unique<ScriptedUI>(s));
  return s;
}

// The test cloud with the given fixtures and a logged-in token.
class VaultCloud {
 public:
  static Result<std::unique_ptr<VaultCloud>> Start(const std::string& name, const nlohmann::json& fixtures) {
    std::unique_ptr<VaultCloud> c(new VaultCloud);
    std::string dir = kv::testing::PeerDir(name);
    std::string fx = kv::testing::PeerDir(name + "-fixtures.json");
    std::ofstream(fx) << fixtures.dump();
    auto peer = kv::testing::PeerProcess::Start("cloud", dir, "--fixtures " + fx);
    if (!peer) return std::unexpected(peer.error());
    c->peer_ = std::move(*peer);
    setenv("SSL_CERT_FILE", c->peer_->CaFile().c_str(), 1);
    c->base_ = "https://127.0.0.1:" + std::to_string(c->peer_->Port());
    auto token = c->Login(kVaultUser, kVaultPassword);
    if (!token) return std::unexpected(token.error());
    c->token_ = *token;
    return c;
  }

  // The login of the robot, reduced to what the vault tests need: the SRP exchange and its token.
  Result<std::string> Login(const std::string& user, const std::string& password) {
    lib::http::HttpClient http;
    nlohmann::json ch;
    if (auto r = http.Post(base_ + "/v1/auth.challenge",
                           nlohmann::json{{"domain", "test"}, {"username", user}}, &ch);
        !r) {
      return Fail(r.error().Text());
    }
    auto group = lib::srp::GetParams(4096);
    auto salt = lib::srp::DecodeHex(ch.value("salt", ""));
    auto b = lib::srp::DecodeHexNumber(ch.value("b", ""));
    if (!group || !salt || !b) return Fail("bad challenge");
    auto client = lib::srp::NewClient(*group, *salt, user, password, lib::srp::GenKey());
    if (!client || !client->SetB(*b)) return Fail("srp failed");
    nlohmann::json body = {{"domain", "test"},
                           {"username", user},
                           {"a", lib::srp::EncodeHex(client->ComputeA())},
                           {"m1", lib::srp::EncodeHex(*client->ComputeM1())}};
    nlohmann::json ans;
    if (auto r = http.Post(base_ + "/v1/auth.login", body, &ans); !r) return Fail(r.error().Text());
    if (!ans.value("ok", false)) return Fail("login refused: " + ans.dump());
    return ans.value("token", "");
  }

  // What the login does for the vaults, in its order.
  Result<void> OpenAsLogin() {
    ResetVaults();
    SetVaultApiUrl(base_);
    SetMasterKey(kVaultUser, kVaultPassword, kVaultLoginSalt);
    if (auto r = OpenVaults(token_, kVaultUser, kVaultPassword); !r) return r;
    return GetVaults(token_);
  }

  // Recorded API requests whose path ends with suffix.
  int Count(const std::string& suffix) {
    lib::http::HttpClient http;
    nlohmann::json all;
    if (!http.Get(Control() + "/requests", &all)) return -1;
    int n = 0;
    for (const auto& r : all) {
      std::string p = r.value("path", "");
      if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    }
    return n;
  }
  void ClearRequests() {
    lib::http::HttpClient http;
    (void)http.Delete(Control() + "/requests");
  }
  Result<void> SetMode(const std::string& mode) {
    lib::http::HttpClient http;
    nlohmann::json out;
    if (auto r = http.Post(Control() + "/mode", nlohmann::json{{"mode", mode}}, &out); !r)
      return Fail(r.error().Text());
    return {};
  }

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

 private:
  VaultCloud() = default;
  std::string Control() const { return "http://127.0.0.1:" + std::to_string(peer_->Port("control_port")); }
  std::unique_ptr<kv::testing::PeerProcess> peer_;
  std::string base_;
  std::string token_;
};

// The start of a test that reads credentials, as the robot is after start-up and login: the program's
// secret filter installed, no vault key stored yet, the vaults opened, and a scripted prompt that answers
// `answers` (by default the key of OneVaultFixtures' vault). Returns the prompt's state.
inline Result<std::shared_ptr<ScriptedUI::State>> OpenVaultSession(VaultCloud& cloud,
                                                                   std::vector<std::string> answers = {
                                                                       kVaultSecret}) {
  InstallSecretFilter();
  if (auto dir = platform::SecretStoreDir()) std::filesystem::remove_all(*dir);
  if (auto r = cloud.OpenAsLogin(); !r) return std::unexpected(r.error());
  return InstallScriptedUI(std::move(answers));
}

// The end of such a test (after its flow stopped): the prompt, the opened vaults and the registered secret
// values are gone.
inline void CloseVaultSession() {
  input::SetUI(nullptr);
  ResetVaults();
  ClearSecrets();
}

}  // namespace kv::session::testing

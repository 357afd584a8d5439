// The control subject's handler.
#include "nats/houston.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "runtime/error.h"
#include "runtime/events.h"
#include "runtime/variables.h"

namespace kv::nats {
namespace {

std::mutex g_mu;
std::shared_ptr<messaging::Subscription> g_sub;
CredentialsFetcher g_fetcher;

std::string TextMember(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void ReportPluginError(const nlohmann::json& data) {
  if (!data.is_string()) return;
  auto decoded = lib::codec::Base64Decode(data.get<std::string>());
  if (!decoded) return;
  auto event = nlohmann::json::parse(*decoded, nullptr, false);
  if (!event.is_object()) return;
  std::string payload;
  if (auto it = event.find("payload"); it != event.end()) {
    payload = it->is_string() ? it->get<std::string>() : json::Write(*it).value_or("");
  }
  auto in = nlohmann::json::parse(payload, nullptr, false);
  nlohmann::json err = in.is_object() && in.contains("error") ? in["error"] : nlohmann::json::object();
  nlohmann::json source =
      err.is_object() && err.contains("source") ? err["source"] : nlohmann::json::object();
  runtime::Error e = runtime::NewError(TextMember(err, "type"), TextMember(err, "message"));
  e.GUID = TextMember(source, "id");
  e.Name = TextMember(source, "name");
  e.Payload = payload;
  (void)runtime::EmitError(e.GUID, e);
  runtime::PushEvent(*decoded);
}

// The variable named by data {"scope", "name"}; null when data has the wrong shape or no such variable.
std::shared_ptr<runtime::Variable> VariableOf(const nlohmann::json& data) {
  if (!data.is_object()) return nullptr;
  auto scope = data.find("scope"), name = data.find("name");
  if (scope == data.end() || name == data.end() || !scope->is_string() || !name->is_string()) return nullptr;
  return runtime::GetVariable(scope->get<std::string>(), name->get<std::string>());
}

// Keys of a credentials reference match without regard to case; a value that is not text stays empty.
std::string CaseFoldedText(const nlohmann::json& obj, std::string_view key) {
  std::string found;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      same =
          std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (!same) continue;
    if (k == key) return it->is_string() ? it->get<std::string>() : std::string();
    if (found.empty() && it->is_string()) found = it->get<std::string>();
  }
  return found;
}

bool Selected(const std::string& id) { return !id.empty() && id != "_"; }

void Reply(std::string_view reply, std::string_view body) {
  if (reply.empty()) return;
  (void)messaging::Send(reply, body);
}

}  // namespace

void SetCredentialsFetcher(CredentialsFetcher f) {
  std::lock_guard lock(g_mu);
  g_fetcher = std::move(f);
}

void HoustonHandler(std::string_view body, std::string_view reply) {
  auto msg = nlohmann::json::parse(body, nullptr, false);
  if (!msg.is_object()) return;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_number_integer()) return;
  std::int64_t n = cmd->get<std::int64_t>();
  if (n < -128 || n > 127) return;
  const nlohmann::json data = msg.contains("data") ? msg["data"] : nlohmann::json();

  switch (static_cast<MsgType>(n)) {
    case MsgType::ErrorEvent:
      ReportPluginError(data);
      return;
    case MsgType::GetVariable: {
      auto v = VariableOf(data);
      if (!v) return;
      nlohmann::json out = {{"value", v->GetValue()}};
      if (auto text = json::Write(out)) Reply(reply, *text);
      return;
    }
    case MsgType::SetVariable: {
      auto v = VariableOf(data);
      if (!v) return;
      (void)v->SetValue(runtime::LoadedValue(data.contains("value") ? data["value"] : nlohmann::json()));
      return;
    }
    case MsgType::GetCredentials: {
      if (!data.is_object()) return;
      std::string vault = CaseFoldedText(data, "vaultId"), item = CaseFoldedText(data, "itemId");
      if (!Selected(vault) || !Selected(item)) {
        Reply(reply, "null");
        return;
      }
      CredentialsFetcher f;
      {
        std::lock_guard lock(g_mu);
        f = g_fetcher;
      }
      if (!f) return;
      if (auto record = f(vault, item)) Reply(reply, *record);
      return;
    }
  }
}

Result<void> SubscribeHouston() {
  auto sub =
      messaging::Subscribe("Houston", [](const messaging::Msg& m) { HoustonHandler(m.data, m.reply); });
  if (!sub) return std::unexpected(sub.error());
  std::lock_guard lock(g_mu);
  g_sub = *sub;
  return {};
}

void UnsubscribeHouston() {
  std::shared_ptr<messaging::Subscription> sub;
  {
    std::lock_guard lock(g_mu);
    sub.swap(g_sub);
  }
  if (sub) (void)sub->Unsubscribe();
}

}  // namespace kv::nats

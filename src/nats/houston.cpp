// The control subject's handler.
#include "nats/houston.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json/parse.h"
#include "json/writer.h"
#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "runtime/error.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/variables.h"

namespace kv::nats {
namespace {

// Guards g_sub and g_fetcher. It is held only to read or replace them; fetcher calls and
// Unsubscribe run outside it.
std::mutex g_mu;
std::shared_ptr<messaging::Subscription> g_sub;
CredentialsFetcher g_fetcher;

// An absent member, one that is not text and an empty one all give "", so callers cannot tell them
// apart.
std::string TextMember(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A control message that is not one: the plug-in gets no answer, the user a line saying why.
void Ignored(std::string_view why) {
  runtime::LogError("Houston: control message ignored: " + std::string(why));
}

// Unwraps three layers: base64, the event's JSON, and the payload's JSON. A fault in the first two
// is logged and ends the work; a payload that does not parse only leaves the error's fields empty,
// and the event is still emitted and pushed.
void ReportPluginError(const nlohmann::json& data) {
  if (!data.is_string()) return Ignored("the error event is not text");
  auto decoded = lib::codec::Base64Decode(data.get<std::string>());
  if (!decoded) return Ignored("the error event is not base64");
  auto event = json::Parse(*decoded);
  if (!event) return Ignored("the error event: " + event.error().text);
  if (!event->is_object()) return Ignored("the error event is not a JSON object");
  std::string payload;
  if (auto it = event->find("payload"); it != event->end()) {
    // Both forms of payload, quoted JSON text and a plain JSON value, become text here, which is
    // parsed below and also kept in the error.
    payload = it->is_string() ? it->get<std::string>() : json::Write(*it).value_or("");
  }
  const nlohmann::json in = json::Parse(payload).value_or(nullptr);
  const nlohmann::json none = nlohmann::json::object();
  // Gives a reference to the member or to the shared empty object, so lookups can be chained
  // through missing or wrongly typed levels.
  auto member = [&](const nlohmann::json& obj, const char* key) -> const nlohmann::json& {
    if (!obj.is_object()) return none;
    auto it = obj.find(key);
    return it != obj.end() ? *it : none;
  };
  const nlohmann::json& err = member(in, "error");
  const nlohmann::json& source = member(err, "source");
  runtime::Error e = runtime::NewError(TextMember(err, "type"), TextMember(err, "message"));
  e.GUID = TextMember(source, "id");
  e.Name = TextMember(source, "name");
  e.Payload = payload;
  (void)runtime::EmitError(e.GUID, e);
  // The decoded text goes out as it came, whatever EmitError returned.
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
  // An exact key wins wherever it stands: {"VAULTID":"a","vaultId":"b"} asked for "vaultId" first
  // notes "a", then returns "b". Without an exact key, the first non-empty text under another
  // spelling is taken.
  std::string found;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
      // from 0x80 up.
      same =
          std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (!same) continue;
    if (k == key) return it->is_string() ? it->get<std::string>() : std::string();
    if (found.empty() && it->is_string()) found = it->get<std::string>();
  }
  return found;
}

// "_" stands for no choice, just like an empty id.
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

// Checks the envelope from the outside in and logs what is malformed. A well-formed request for a
// missing variable, or for an item the fetcher cannot supply, just returns, so the asker gets no
// reply.
void HoustonHandler(std::string_view body, std::string_view reply) {
  auto parsed = json::Parse(body);
  if (!parsed) return Ignored(parsed.error().text);
  const nlohmann::json& msg = *parsed;
  if (!msg.is_object()) return Ignored("not a JSON object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_number_integer()) return Ignored("\"cmd\" is not an integer");
  std::int64_t n = cmd->get<std::int64_t>();
  // Must come before the cast to the 8-bit MsgType, where 257 would wrap to 1 and run as
  // GetVariable.
  if (n < -128 || n > 127) return Ignored("\"cmd\" is out of range");
  // Stands in for a missing "data" and has to outlive the reference below. Each command treats it
  // as data of the wrong shape.
  const nlohmann::json null;
  auto found = msg.find("data");
  const nlohmann::json& data = found != msg.end() ? *found : null;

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
      // A missing "value" is passed on as null. This command sends no reply, whether or not the
      // variable takes the value.
      auto value = data.find("value");
      (void)v->SetValue(runtime::LoadedValue(value != data.end() ? *value : null));
      return;
    }
    case MsgType::GetCredentials: {
      if (!data.is_object()) return;
      std::string vault = CaseFoldedText(data, "vaultId"), item = CaseFoldedText(data, "itemId");
      // No choice is answered with the text null, unlike a failed lookup, which stays silent.
      if (!Selected(vault) || !Selected(item)) {
        Reply(reply, "null");
        return;
      }
      // The copy lets the lookup run without the lock, and keeps the function alive if it is
      // replaced meanwhile.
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
  // Reached only by numbers in range without a case, such as 9, since every case returns.
  Ignored("unknown command " + std::to_string(n));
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
  // Taken out under the lock, ended outside it: command 3 locks g_mu too, so an Unsubscribe that
  // waited for a running handler would hang if the lock were held. A second call finds null and
  // does nothing.
  std::shared_ptr<messaging::Subscription> sub;
  {
    std::lock_guard lock(g_mu);
    sub.swap(g_sub);
  }
  if (sub) (void)sub->Unsubscribe();
}

}  // namespace kv::nats

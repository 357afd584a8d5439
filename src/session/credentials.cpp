// Vault references resolved into item records, and the registry of secret values masked in every text
// that leaves the process.
#include "session/credentials.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "json/parse.h"
#include "json/writer.h"
#include "logging/console_logger.h"
#include "runtime/log.h"
#include "session/vault.h"

namespace kv::session {
namespace {

// The JSON reader's text, without the fragment of the input that the parser quotes after "last read:"
// (which could be part of a secret).
Failure ReaderFailure(Failure f) {
  if (auto at = f.text.find("; last read:"); at != std::string::npos) f.text.resize(at);
  return f;
}

// Reads data into a value-initialised T, so keys missing from the input leave empty strings and
// zeros instead of failing.
template <class T>
Result<CredentialRecord> DecodeAs(std::string_view data) {
  T rec{};
  if (auto r = json::Decode(data, rec); !r) return std::unexpected(ReaderFailure(r.error()));
  return CredentialRecord(std::move(rec));
}

// --- secret registry ---

struct Form {
  std::string text;
  bool whole_token;  // short values: only where no letter or digit touches them
};

constexpr std::size_t kShortSecret = 6;
// Document members at least this long are masked on their own too (a key inside a service-account file).
constexpr std::size_t kDocumentMember = 16;

// Guards g_values and g_forms: registering and clearing take it exclusively, masking takes it
// shared. g_have is atomic, so HaveSecrets can answer without it.
std::shared_mutex g_secrets_mu;
std::vector<std::string> g_values;
std::vector<Form> g_forms;  // longest first
std::atomic<bool> g_have{false};

std::string Inner(std::string quoted) {
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : "";
}

// The value as it appears inside a JSON string: Go-style escapes (\u003c for '<') and the DOM's own
// (plain '<'), once and twice (a JSON text carried inside another JSON string).
std::vector<std::string> FormsOf(const std::string& raw) {
  // A plain value such as abc yields just itself, since add drops repeats. For a"b the list
  // becomes a"b, then a\"b for one level of escaping and a\\\"b for two.
  std::vector<std::string> out{raw};
  auto add = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  auto go = [](const std::string& s) { return Inner(json::Quote(s)); };
  auto dom = [](const std::string& s) {
    return Inner(nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  std::string g1 = go(raw), d1 = dom(raw);
  add(g1);
  add(d1);
  add(go(g1));
  add(dom(d1));
  add(go(d1));
  add(dom(g1));
  return out;
}

bool IsWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Edits text in place from left to right. f.text must not be empty, because find would then match
// at every position and the loop would never end.
void ReplaceAll(std::string& text, const Form& f) {
  std::size_t pos = 0;
  while ((pos = text.find(f.text, pos)) != std::string::npos) {
    std::size_t end = pos + f.text.size();
    if (f.whole_token &&
        ((pos > 0 && IsWordByte(text[pos - 1])) || (end < text.size() && IsWordByte(text[end])))) {
      // Moves one byte, not the whole length, so that an overlapping match is still tried: with
      // the value 1-1, the text x1-1-1 is refused at index 1 and masked at index 3, giving x1-***.
      pos += 1;
      continue;
    }
    text.replace(pos, f.text.size(), "***");
    // Steps over the inserted mask; without this a registered value of * would match inside it
    // again and again.
    pos += 3;
  }
}

void RegisterDocument(const std::string& content) {
  RegisterSecret(content);
  auto parsed = json::Parse(content);
  if (!parsed) return;
  const nlohmann::json& doc = *parsed;
  // Content that is not JSON is masked only as a whole. For JSON, this stack of pointers into
  // parsed walks the nested values, and long strings are registered in decoded form; object keys
  // and numbers are not.
  std::vector<const nlohmann::json*> stack{&doc};
  while (!stack.empty()) {
    const nlohmann::json* j = stack.back();
    stack.pop_back();
    if (j->is_string() && j->get_ref<const std::string&>().size() >= kDocumentMember) {
      RegisterSecret(j->get_ref<const std::string&>());
    } else if (j->is_structured()) {
      for (const auto& e : *j) stack.push_back(&e);
    }
  }
}

}  // namespace

Result<CredentialRecord> ParseCredential(std::int64_t category, std::string_view data) {
  switch (category) {
    case 1:
      return DecodeAs<LoginItem>(data);
    case 2:
      return DecodeAs<EmailItem>(data);
    case 3:
      return DecodeAs<CreditCardItem>(data);
    case 4:
      return DecodeAs<APIKeyTokenItem>(data);
    case 5:
      return DecodeAs<DatabaseItem>(data);
    case 6:
      return DecodeAs<DocumentItem>(data);
    default:
      return Fail("vault_item_parse_error");
  }
}

Result<CredentialRecord> GetCredentials(const std::string& vaultId, const std::string& itemId) {
  if (vaultId.empty() || itemId.empty()) return Fail("invalid_arguments");
  auto item = GetVaultItem(vaultId, itemId);
  if (!item) return Fail("vault_item_not_found");
  auto rec = ParseCredential(item->Category, item->Data);
  // Registering before the record is handed out means no caller of this function holds a secret
  // that the filters do not know. ParseCredential alone registers nothing.
  if (rec) RegisterSecrets(*rec);
  return rec;
}

nlohmann::ordered_json CredentialJson(const CredentialRecord& rec) {
  return std::visit([](const auto& r) { return json::ToJson(r); }, rec);
}

std::string CredentialJsonText(const CredentialRecord& rec) {
  return json::WriteOrdered(CredentialJson(rec)).value_or("{}");
}

std::optional<std::string> FetchCredentialsJson(const std::string& vaultId, const std::string& itemId) {
  auto rec = GetCredentials(vaultId, itemId);
  if (!rec) return std::nullopt;
  return CredentialJsonText(*rec);
}

void RegisterSecret(std::string_view value) {
  if (value.empty() || value == "***") return;
  std::string raw(value);
  std::unique_lock lock(g_secrets_mu);
  if (std::find(g_values.begin(), g_values.end(), raw) != g_values.end()) return;
  for (auto& f : FormsOf(raw)) {
    bool dup = std::any_of(g_forms.begin(), g_forms.end(), [&](const Form& g) { return g.text == f; });
    // The short-value rule looks at the raw length, not the form's: a 5-byte value with a quote in
    // it has a 6-byte escaped form that still needs free edges.
    if (!dup) g_forms.push_back(Form{std::move(f), value.size() < kShortSecret});
  }
  g_values.push_back(std::move(raw));
  // The order matters when one value contains another: with hunter2 and hunter2-admin registered,
  // replacing the shorter one first would leave ***-admin.
  std::stable_sort(g_forms.begin(), g_forms.end(),
                   [](const Form& a, const Form& b) { return a.text.size() > b.text.size(); });
  g_have.store(true, std::memory_order_release);
}

// std::visit needs an overload for each alternative, so a new record type does not compile until
// its secret fields are chosen here.
void RegisterSecrets(const CredentialRecord& rec) {
  struct Visitor {
    void operator()(const LoginItem& r) const { RegisterSecret(r.Password); }
    void operator()(const EmailItem& r) const {
      RegisterSecret(r.Inbox.Password);
      RegisterSecret(r.Smtp.Password);
    }
    void operator()(const CreditCardItem& r) const {
      RegisterSecret(r.Cardnumber);
      RegisterSecret(r.Cvv);
    }
    void operator()(const APIKeyTokenItem& r) const { RegisterSecret(r.Value); }
    void operator()(const DatabaseItem& r) const { RegisterSecret(r.Password); }
    void operator()(const DocumentItem& r) const { RegisterDocument(r.Content); }
  };
  std::visit(Visitor{}, rec);
}

bool HaveSecrets() { return g_have.load(std::memory_order_acquire); }

std::string MaskSecrets(std::string_view text) {
  std::string out(text);
  if (!HaveSecrets()) return out;
  std::shared_lock lock(g_secrets_mu);
  for (const Form& f : g_forms) ReplaceAll(out, f);
  return out;
}

void InstallSecretFilter() {
  // MaskSecrets reads the registry on each call, so secrets registered after this point are masked
  // too.
  runtime::SetTextFilter(MaskSecrets);
  logging::SetMessageFilter(MaskSecrets);
}

void ClearSecrets() {
  std::unique_lock lock(g_secrets_mu);
  // Characters are overwritten while the strings still own them; after clear() these buffers can
  // no longer be reached.
  for (auto& v : g_values) std::fill(v.begin(), v.end(), '\0');
  for (auto& f : g_forms) std::fill(f.text.begin(), f.text.end(), '\0');
  g_values.clear();
  g_forms.clear();
  g_have.store(false, std::memory_order_release);
}

}  // namespace kv::session

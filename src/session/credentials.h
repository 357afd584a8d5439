// Vault references and the item records they resolve to, plus the process-wide registry of secret values
// that keeps fetched credentials out of events, debug lines and logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::session {

// The reference that node configurations carry.
struct Credentials {
  std::string VaultId;
  std::string ItemId;
};
KV_JSON_RECORD(Credentials, KV_NAMED(VaultId, "vaultId"), KV_NAMED(ItemId, "itemId"))

// Category 1.
struct LoginItem {
  std::string Username;
  std::string Password;
};
KV_JSON_RECORD(LoginItem, KV_NAMED(Username, "username"), KV_NAMED(Password, "password"))

struct InboxServer {
  std::string Type;
  std::string Server;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
};
KV_JSON_RECORD(InboxServer, KV_NAMED(Type, "type"), KV_NAMED(Server, "server"), KV_NAMED(Port, "port"),
               KV_NAMED(Username, "username"), KV_NAMED(Password, "password"))

struct SmtpServer {
  std::string Server;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
};
KV_JSON_RECORD(SmtpServer, KV_NAMED(Server, "server"), KV_NAMED(Port, "port"), KV_NAMED(Username, "username"),
               KV_NAMED(Password, "password"))

// Category 2.
struct EmailItem {
  InboxServer Inbox;
  SmtpServer Smtp;
};
KV_JSON_RECORD(EmailItem, KV_NAMED(Inbox, "inbox"), KV_NAMED(Smtp, "smtp"))

// Category 3.
struct CreditCardItem {
  std::string Cardholder;
  std::string Type;
  std::string Cardnumber;
  std::string Cvv;
  std::string ExpDate;
};
KV_JSON_RECORD(CreditCardItem, KV_NAMED(Cardholder, "cardholder"), KV_NAMED(Type, "type"),
               KV_NAMED(Cardnumber, "cardnumber"), KV_NAMED(Cvv, "cvv"), KV_NAMED(ExpDate, "expDate"))

// Category 4.
struct APIKeyTokenItem {
  std::string Value;
};
KV_JSON_RECORD(APIKeyTokenItem, KV_NAMED(Value, "value"))

// Category 5 ("port" is text here).
struct DatabaseItem {
  std::string Type;
  std::string Server;
  std::string Port;
  std::string Database;
  std::string Username;
  std::string Password;
  std::string Sid;
};
KV_JSON_RECORD(DatabaseItem, KV_NAMED(Type, "type"), KV_NAMED(Server, "server"), KV_NAMED(Port, "port"),
               KV_NAMED(Database, "database"), KV_NAMED(Username, "username"), KV_NAMED(Password, "password"),
               KV_NAMED(Sid, "sid"))

// Category 6.
struct DocumentItem {
  std::string Filename;
  std::string Content;
};
KV_JSON_RECORD(DocumentItem, KV_NAMED(Filename, "filename"), KV_NAMED(Content, "content"))

// One resolved vault item; callers tell the kinds apart with std::get_if / std::visit.
using CredentialRecord =
    std::variant<LoginItem, EmailItem, CreditCardItem, APIKeyTokenItem, DatabaseItem, DocumentItem>;

// Resolves a vault reference. Fails with "invalid_arguments" when either id is empty (no request made),
// "vault_item_not_found" when the item cannot be fetched or decrypted (the cause is not passed on),
// "vault_item_parse_error" for an unknown category, or the JSON reader's text when the data does not fit the
// category's record. The secret fields of a returned record are registered with RegisterSecret.
kv::Result<CredentialRecord> GetCredentials(const std::string& vaultId, const std::string& itemId);

// Reads decrypted item data by category (1 to 6); other categories fail with "vault_item_parse_error".
kv::Result<CredentialRecord> ParseCredential(std::int64_t category, std::string_view data);

// The record as a JSON object / as compact JSON text, keys as listed above.
nlohmann::ordered_json CredentialJson(const CredentialRecord& rec);
std::string CredentialJsonText(const CredentialRecord& rec);

// GetCredentials as JSON text, nullopt on any failure: the shape of the control subject's credentials
// fetcher (kv::nats::SetCredentialsFetcher(kv::session::FetchCredentialsJson)).
std::optional<std::string> FetchCredentialsJson(const std::string& vaultId, const std::string& itemId);

// --- Secret masking ---------------------------------------------------------------------------------------

// Adds a value that must never leave the process in clear; empty values are ignored. Values shorter than
// six bytes are masked only where no letter or digit touches them, so that a three-digit code does not
// mangle every number that contains those digits. Registered values stay registered when a flow stops
// (messages still in flight at the stop may be logged afterwards); ClearSecrets forgets them.
void RegisterSecret(std::string_view value);
// Registers every secret field of the record (passwords, card number and cvv, key/token value, document
// content).
void RegisterSecrets(const CredentialRecord& rec);
// The text with every registered value replaced by "***", in its raw form and in the forms it takes
// inside JSON string literals (escaped once and twice, with '<' '>' '&' as \u003c... or plain). Longest
// values are replaced first.
std::string MaskSecrets(std::string_view text);
// True when at least one secret is registered (lets hot paths skip MaskSecrets).
bool HaveSecrets();
void ClearSecrets();

// Makes MaskSecrets the one filter of every text that leaves the process: the engine's events, console
// lines and plain text (kv::runtime::SetTextFilter) and the console logger's messages and file log
// (kv::logging::SetMessageFilter). The program calls it once at start-up.
void InstallSecretFilter();

}  // namespace kv::session

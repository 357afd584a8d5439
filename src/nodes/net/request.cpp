// The request node's behaviour: reading its options, the request, and writing the response back.
#include "nodes/net/request.h"

#include "json/parse.h"
#include "json/path.h"
#include "json/writer.h"
#include "lib/http/body.h"
#include "runtime/value.h"

namespace kv::nodes::net {
namespace {

// Turns one message into one HTTP exchange and writes the answer back into that message. Work
// checks the options first, so an empty URL, a missing authentication choice or an unknown method
// fails before the request is sent. It then gathers headers and cookies from the node's settings
// and the message, calls SendRequest, stores the outputs and encodes the message. The helpers
// build their lists by appending, and for headers that order decides which value wins. Malformed
// header or cookie entries in the message are passed over without failing the node.
bool Unselected(const std::string& id) { return id.empty() || id == "_"; }

// Entries of an object value as header or cookie settings (non-text values as their JSON text), then the
// node's fixed ones.
std::vector<NameValue> Settings(std::string_view raw, const std::optional<runtime::Var>& ref,
                                const std::vector<NameValue>& fixed) {
  std::vector<NameValue> out;
  // A value that cannot be read, or is not an object, adds nothing and raises no error, so the
  // fixed entries still go out.
  if (auto v = runtime::GetInterfaceValue(raw, ref); v && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      out.push_back({it.key(), HeaderValueText(*it)});
    }
  }
  out.insert(out.end(), fixed.begin(), fixed.end());
  return out;
}

// Elements of a message list whose "name" and "value" members are texts.
void AddFromMessage(const nlohmann::json& msg, const char* key, std::vector<NameValue>& out) {
  // The contains test has to come before msg[key], because indexing a const JSON object with an
  // absent key is undefined.
  if (!msg.is_object() || !msg.contains(key) || !msg[key].is_array()) return;
  for (const auto& e : msg[key]) {
    if (!e.is_object()) continue;
    // A missing or non-text member becomes an empty text: {"name": "A", "value": 5} gives A with
    // "", whereas the same 5 passed through Settings would become "5".
    auto text = [&](const char* k) {
      return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : std::string();
    };
    out.push_back({text("name"), text("value")});
  }
}

}  // namespace

// Configured inputs are looked up through raw, while the fixed keys "headers", "cookies" and
// "body" are read from msg, which is also what gets encoded as the reply.
runtime::Outcome<runtime::Reply> HttpRequestNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json& msg) {
  auto url = runtime::GetStringValue(raw, config_.OptUrl);
  if (!url) return std::unexpected(std::move(url).error());
  if (url->empty()) return runtime::Failed("Core.Net.HttpRequest.ErrNoUrl", "URL can not be empty");
  const auto& auth = config_.OptAuthentication;
  if (Unselected(auth)) {
    return runtime::Failed("Core.Net.HttpRequest.ErrAuthenticationType",
                           "Authentication type is not selected");
  }
  RequestOptions opts;
  if (auth == "basic-authentication") {
    const auto& cred = config_.OptCredentials;
    if (!cred || Unselected(cred->VaultId))
      return runtime::Failed("Core.Net.HttpRequest.ErrCredentials", "Vault has to be selected");
    if (Unselected(cred->ItemId))
      return runtime::Failed("Core.Net.HttpRequest.ErrCredentials", "Vault item has to be selected");
    auto rec = session::GetCredentials(cred->VaultId, cred->ItemId);
    // A failed lookup and an item that is not a login both leave this null, so they end in the
    // same error.
    const auto* login = rec ? std::get_if<session::LoginItem>(&*rec) : nullptr;
    if (!login)
      return runtime::Failed("Core.Net.HttpRequest.ErrAuthenticationType", "Credentials parse error");
    opts.basic_auth = {login->Username, login->Password};
  }
  // SendRequest keeps the last header of a name, so precedence rises from InHeaders through the
  // fixed entries to the message. With "x-a" set to 1, 2 and 3 in those places, 3 is sent.
  opts.headers = Settings(raw, config_.InHeaders, config_.InCustomHeaders);
  opts.cookies = Settings(raw, config_.InCookies, config_.InCustomCookies);
  AddFromMessage(msg, "headers", opts.headers);
  AddFromMessage(msg, "cookies", opts.cookies);
  opts.insecure = config_.OptInsecure;

  const auto& m = config_.OptMethod;
  // The comparison is exact: "get" becomes "GET", but an option holding "GET" matches nothing and
  // fails below.
  std::string method = m == "get"      ? "GET"
                       : m == "post"   ? "POST"
                       : m == "put"    ? "PUT"
                       : m == "patch"  ? "PATCH"
                       : m == "delete" ? "DELETE"
                                       : "";
  if (method.empty()) {
    return runtime::Failed("Core.Net.HttpRequest.OnMessage",
                           "The http method is not selected. You should select a http method");
  }
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    // A message without "body" sends the JSON text null, and a text body is sent as a quoted JSON
    // string. GET and DELETE skip this block and leave the body unset.
    nlohmann::json body = msg.is_object() && msg.contains("body") ? msg["body"] : nlohmann::json();
    auto text = json::Write(body);
    if (!text) return runtime::Failed("Core.Net.HttpRequest.Err", text.error().text);
    opts.body = std::move(*text);
  }
  // For the other methods a status such as 404 is an ordinary answer, and its body, headers and
  // cookies are stored as usual.
  opts.require_2xx = method == "POST";
  auto response = SendRequest(method, *url, opts);
  if (!response) return runtime::Failed("Core.Net.HttpRequest.Err", response.error().text);

  // The body goes into the message as the JSON text the server sent (compacted), spliced into the encoded
  // message so that no number is read and written again; a variable gets the decoded value.
  auto raw_body = lib::http::CompactJson(response->body);
  const auto& out_body = config_.OutBody;
  bool splice = out_body && out_body->Scope == "Message";
  nlohmann::json body;
  std::optional<std::string> unreadable;  // why a valid body does not decode for a variable
  // When splicing, or when the server's text is not valid JSON, body stays null here.
  if (raw_body && !splice) {
    auto parsed = json::Parse(*raw_body);
    if (parsed) {
      body = std::move(*parsed);
    } else {
      body = nullptr;
      // Text within the depth limit that still fails to parse gets the number message; text nested
      // too deeply keeps the parser's own error.
      unreadable = json::WithinDepth(*raw_body)
                       ? "json: cannot decode the response body into a value (a number out of range)"
                       : parsed.error().text;
    }
  }
  // A header's Value is a list because a name can repeat, as in {"Name": "Vary", "Value": ["A",
  // "B"]}; a cookie's Value is a single text.
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, values] : response->headers) headers.push_back({{"Name", name}, {"Value", values}});
  nlohmann::json cookies = nlohmann::json::array();
  for (const auto& c : response->cookies) cookies.push_back({{"Name", c.Name}, {"Value", c.Value}});
  // The outputs are set in the order body, headers, cookies, which the key check before the splice
  // relies on. When splicing, this passes null for the body, and the real text replaces it after
  // encoding.
  if (auto r = runtime::SetInterfaceValue(msg, out_body, std::move(body)); !r)
    return std::unexpected(std::move(r).error());
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutHeaders, std::move(headers)); !r) {
    return std::unexpected(std::move(r).error());
  }
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutCookies, std::move(cookies)); !r) {
    return std::unexpected(std::move(r).error());
  }
  // Body errors are reported only after all three outputs are set, so header and cookie variables
  // are already updated when the node fails here.
  if (!raw_body) {
    return runtime::Failed(
        "Core.Net.HttpRequest.Err",
        "json: error calling MarshalJSON for type json.RawMessage: " + raw_body.error().text);
  }
  if (unreadable) return runtime::Failed("Core.Net.HttpRequest.Err", *unreadable);
  auto text = json::Write(msg);
  if (!text) return runtime::Failed("Core.Net.HttpRequest.Err", text.error().text);
  // A later output of the same message key took the body's place.
  auto same_key = [&](const std::optional<runtime::Var>& v) {
    return v && v->Scope == "Message" && v->Name == out_body->Name;
  };
  // Testing splice first matters, since same_key dereferences out_body, which is known to be set
  // only when splice is true. If OutBody and OutHeaders both name the message key "res", the
  // splice is skipped and "res" keeps the headers.
  if (splice && !same_key(config_.OutHeaders) && !same_key(config_.OutCookies)) {
    auto spliced = json::SetTopLevel(*text, out_body->Name, *raw_body);
    if (!spliced) return runtime::Failed("Core.Net.HttpRequest.Err", spliced.error().text);
    text = std::move(spliced);
  }
  return runtime::Reply::Send(runtime::Output::One(std::move(*text)));
}

}  // namespace kv::nodes::net

// The request node's behaviour: reading its options, the request, and writing the response back.
#include "nodes/net/request.h"

#include "json/writer.h"
#include "runtime/value.h"

namespace kv::nodes::net {
namespace {

bool Unselected(const std::string& id) { return id.empty() || id == "_"; }

// Entries of an object value as header or cookie settings (non-text values as their JSON text), then the
// node's fixed ones.
std::vector<NameValue> Settings(std::string_view raw, const std::optional<runtime::Var>& ref,
                                const std::vector<NameValue>& fixed) {
  std::vector<NameValue> out;
  if (auto v = runtime::GetInterfaceValue(raw, ref); v && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      out.push_back({it.key(), it->is_string() ? it->get<std::string>() : it->dump()});
    }
  }
  out.insert(out.end(), fixed.begin(), fixed.end());
  return out;
}

// Elements of a message list whose "name" and "value" members are texts.
void AddFromMessage(const nlohmann::json& msg, const char* key, std::vector<NameValue>& out) {
  if (!msg.is_object() || !msg.contains(key) || !msg[key].is_array()) return;
  for (const auto& e : msg[key]) {
    if (!e.is_object()) continue;
    auto text = [&](const char* k) {
      return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : std::string();
    };
    out.push_back({text("name"), text("value")});
  }
}

}  // namespace

runtime::Outcome<runtime::Reply> HttpRequestNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json& msg) {
  auto url = runtime::GetStringValue(raw, config_.OptUrl);
  if (!url) return std::unexpected(std::move(url).error());
  if (url->empty()) return runtime::Failed("Core.Net.HttpRequest.ErrNoUrl", "URL can not be empty");
  const auto& auth = config_.OptAuthentication;
  if (Unselected(auth)) {
    return runtime::Failed("Core.Net.HttpRequest.ErrAuthenticationType", "Authentication type is not selected");
  }
  RequestOptions opts;
  if (auth == "basic-authentication") {
    const auto& cred = config_.OptCredentials;
    if (!cred || Unselected(cred->VaultId)) return runtime::Failed("Core.Net.HttpRequest.ErrCredentials", "Vault has to be selected");
    if (Unselected(cred->ItemId)) return runtime::Failed("Core.Net.HttpRequest.ErrCredentials", "Vault item has to be selected");
    auto rec = runtime::GetCredentials(cred->VaultId, cred->ItemId);
    const auto* login = rec ? std::get_if<runtime::LoginItem>(&*rec) : nullptr;
    if (!login) return runtime::Failed("Core.Net.HttpRequest.ErrAuthenticationType", "Credentials parse error");
    opts.basic_auth = {login->Username, login->Password};
  }
  opts.headers = Settings(raw, config_.InHeaders, config_.InCustomHeaders);
  opts.cookies = Settings(raw, config_.InCookies, config_.InCustomCookies);
  AddFromMessage(msg, "headers", opts.headers);
  AddFromMessage(msg, "cookies", opts.cookies);
  opts.insecure = config_.OptInsecure;

  const auto& m = config_.OptMethod;
  std::string method = m == "get" ? "GET" : m == "post" ? "POST" : m == "put" ? "PUT" : m == "patch" ? "PATCH"
                     : m == "delete" ? "DELETE" : "";
  if (method.empty()) {
    return runtime::Failed("Core.Net.HttpRequest.OnMessage",
                           "The http method is not selected. You should select a http method");
  }
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    nlohmann::json body = msg.is_object() && msg.contains("body") ? msg["body"] : nlohmann::json();
    auto text = json::Write(body);
    if (!text) return runtime::Failed("Core.Net.HttpRequest.Err", text.error().text);
    opts.body = std::move(*text);
  }
  opts.require_2xx = method == "POST";
  auto response = SendRequest(method, *url, opts);
  if (!response) return runtime::Failed("Core.Net.HttpRequest.Err", response.error().text);

  // The body goes in as the JSON the server sent; a body that is not JSON cannot be encoded.
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, values] : response->headers) headers.push_back({{"Name", name}, {"Value", values}});
  nlohmann::json cookies = nlohmann::json::array();
  for (const auto& c : response->cookies) cookies.push_back({{"Name", c.Name}, {"Value", c.Value}});
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutBody, body.is_discarded() ? nlohmann::json() : body); !r) {
    return std::unexpected(std::move(r).error());
  }
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutHeaders, std::move(headers)); !r) {
    return std::unexpected(std::move(r).error());
  }
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutCookies, std::move(cookies)); !r) {
    return std::unexpected(std::move(r).error());
  }
  if (body.is_discarded()) {
    return runtime::Failed("Core.Net.HttpRequest.Err",
                           response->body.empty() ? "unexpected end of JSON input"
                                                  : "invalid character in the response body: it is not JSON");
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::net

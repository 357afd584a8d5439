// "ftp-connect" and "ftp-disconnect": a session's beginning and end.
#include <variant>

#include "nodes/ftp/nodes.h"
#include "runtime/value.h"

namespace kv::nodes::ftp {
namespace {

// Opens and closes FTP and SFTP sessions for a flow. Connecting checks the vault choice, the login
// item, the host, the port and the protocol in that order, and the first failure returns before a
// session is made. It then creates a session, logs it in and writes its id into the message.
// Disconnecting reads that id back, finds the session through LookUpSession, logs it out and
// removes it. An empty id and "_" both count as nothing chosen.
bool Unselected(const std::string& id) { return id.empty() || id == "_"; }

}  // namespace

// An error from reading the value is passed on as it is. An empty id and an id with no session
// fail under the caller's code, so each node reports a bad session as its own error.
runtime::Outcome<SessionRef> LookUpSession(std::string_view raw, const std::optional<Var>& ref,
                                           const std::string& code) {
  auto id = runtime::GetStringValue(raw, ref);
  if (!id) return std::unexpected(std::move(id).error());
  if (id->empty()) return runtime::Failed(code, "Session id can not be empty");
  auto s = GetFTPSession(*id);
  if (!s) return runtime::Failed(code, "Invalid session");
  return SessionRef{std::move(*id), std::move(*s)};
}

runtime::Outcome<runtime::Reply> ConnectNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  const std::string code = "Core.FTP.Connect.OnMessage";
  const auto& cred = config_.OptCredentials;
  if (!cred || Unselected(cred->VaultId)) return runtime::Failed(code, "Vault has to be selected");
  if (Unselected(cred->ItemId)) return runtime::Failed(code, "Vault item has to be selected");
  auto rec = session::GetCredentials(cred->VaultId, cred->ItemId);
  if (!rec) return runtime::Failed(code, "Credentials parse error: " + rec.error().text + "\n");
  const auto* login = std::get_if<session::LoginItem>(&*rec);
  if (!login) return runtime::Failed(code, "Credentials parse error");
  if (login->Username.empty())
    return runtime::Failed("Core.FTP.Connect.ErrUsername", "Username can not be empty");
  if (login->Password.empty())
    return runtime::Failed("Core.FTP.Connect.ErrPassword", "Password can not be empty");
  auto host = runtime::GetStringValue(raw, config_.InHost);
  if (!host) return std::unexpected(std::move(host).error());
  if (host->empty()) return runtime::Failed("Core.FTP.Connect.ErrHost", "Host can not be empty");
  auto port = runtime::GetIntValue(raw, config_.InPort);
  if (!port) return std::unexpected(std::move(port).error());
  if (*port == 0) return runtime::Failed("Core.FTP.Connect.ErrPort", "Port can not bey empty");
  const std::string& type = config_.OptFtpType;
  if (type != "ftp" && type != "sftp")
    return runtime::Failed("Core.FTP.Connect.ErrFtpType", "Unknown ftp type");

  auto created = NewSession(type, *host, static_cast<std::int32_t>(*port), login->Username, login->Password);
  if (!created) return runtime::Failed("Core.FTP.Connect.ErrFtpType", created.error().text);
  auto [id, session] = std::move(*created);
  // NewSession has already recorded the session under its id, so a failure from here on must log
  // it out and remove it, or SessionCount would stay one too high.
  auto drop = [&] {
    (void)session->Logout();
    RemoveSession(id);
  };
  if (auto r = session->Login(); !r) {
    drop();
    return runtime::Failed("Core.FTP.Connect.ErrLogin", r.error().text);
  }
  // A session whose id cannot be handed to the flow would stay open unreachable: close it.
  if (auto r = runtime::SetStringValue(msg, config_.OutSessionId, id); !r) {
    drop();
    return std::unexpected(std::move(r).error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> DisconnectNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json&) {
  auto s = LookUpSession(raw, config_.InSessionId, "Core.FTP.Disconnect.ErrSession");
  if (!s) return std::unexpected(std::move(s).error());
  // A failed logout returns here, before RemoveSession, so removal follows only a successful
  // logout.
  if (auto r = s->session->Logout(); !r)
    return runtime::Failed("Core.FTP.Disconnect.ErrLogout", r.error().text);
  RemoveSession(s->id);
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::ftp

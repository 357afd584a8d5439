// What the four IMAP node types share: the vault check and the inbox part of the e-mail item, and the
// connection (implicit TLS, LOGIN) that each handled message opens and ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "nodes/mail/imap_client.h"
#include "runtime/error.h"
#include "session/credentials.h"

namespace kv::nodes::mail {

// "" or "_": an option left unselected.
inline bool Unselected(const std::string& s) { return s.empty() || s == "_"; }

// The item's record for an e-mail item: code "Vault has to be selected" / "Vault item has to be selected"
// / "Credentials parse error" (a failed fetch or another kind of item).
runtime::Outcome<session::EmailItem> EmailCredentials(const std::optional<session::Credentials>& ref,
                                                      const std::string& code);
// The vault and item halves of the same check, for the node whose check comes between the two.
runtime::Outcome<> CheckVault(const std::optional<session::Credentials>& ref, const std::string& code);

// Connects to "server:port" and logs in: dial_code with the connection's text, login_code with the
// server's refusal (the connection is then closed).
runtime::Outcome<std::unique_ptr<imap::Client>> Login(const session::InboxServer& inbox,
                                                      const std::string& dial_code,
                                                      const std::string& login_code);

// A refused command as the node's failure.
inline runtime::Error CommandFailed(const std::string& code, const imap::CommandError& e) {
  return runtime::NewError(code, e.text);
}

// Logs out when the scope ends (after success and after every failure that follows the login).
class Session {
 public:
  explicit Session(std::unique_ptr<imap::Client> c) : c_(std::move(c)) {}
  ~Session() {
    if (c_) c_->Logout();
  }
  imap::Client& client() { return *c_; }

 private:
  std::unique_ptr<imap::Client> c_;
};

}  // namespace kv::nodes::mail

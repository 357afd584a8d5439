// The IMAP client of the mail nodes: one TLS connection (implicit TLS, certificate checked against the
// system's trust roots or SSL_CERT_FILE / SSL_CERT_DIR for the host name), one command at a time. Every
// connect, read and write has a time-out, and a flow stop ends any wait; a connection that timed out,
// was stopped or broke is closed and every later command fails. Mailbox names and texts always travel as
// quoted strings or literals.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/mail/imap_wire.h"
#include "platform/result.h"

namespace kv::nodes::mail::imap {

struct Timeouts {
  std::chrono::milliseconds connect{30000};  // TCP and TLS set-up
  std::chrono::milliseconds io{60000};       // each wait for the server to read or send more
};
// The process-wide time-outs (tests shorten them).
Timeouts GetTimeouts();
void SetTimeouts(Timeouts t);

// The items of one FETCH response that the nodes read.
struct FetchItem {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<Value> envelope;
  std::optional<std::string> body;  // BODY[]
};

// A failed command: the server's NO or BAD (text after any response code, code kept apart), or the
// connection's own failure.
struct CommandError {
  std::string text;
  std::string code;  // the response code's first word, e.g. "BADCHARSET"; empty when none
};

class Client {
 public:
  ~Client();
  // Connects to host:port and starts TLS at once; fails with the connection's or TLS's failure text.
  static Result<std::unique_ptr<Client>> DialTLS(const std::string& host, std::uint16_t port);

  std::expected<void, CommandError> Login(const std::string& user, const std::string& password);
  // LIST with the given reference and pattern; the entries are read and dropped.
  std::expected<void, CommandError> List(const std::string& ref, const std::string& pattern);
  // SELECT (or EXAMINE when read_only) of a UTF-8 mailbox name; the message count.
  std::expected<std::uint32_t, CommandError> Select(const std::string& mailbox, bool read_only);
  // FETCH (UID FETCH when by_uid) of a set with items (an atom or a parenthesised list). Each FETCH
  // response is handed to on_item as it arrives; when on_item fails, the connection is closed at once and
  // its failure is returned in CommandError::text with code "CALLBACK".
  std::expected<void, CommandError> Fetch(const std::string& set, const std::string& items, bool by_uid,
                                          const std::function<Result<void>(const FetchItem&)>& on_item);
  // SEARCH with criteria (CHARSET first when charset is not empty); the sequence numbers found.
  std::expected<std::vector<std::uint32_t>, CommandError> Search(const std::string& charset,
                                                                 const std::vector<Arg>& criteria);
  // STORE of a set: item (e.g. "+FLAGS.SILENT") and a flag list (e.g. "(\Deleted)").
  std::expected<void, CommandError> Store(const std::string& set, const std::string& item,
                                          const std::string& flags);
  // LOGOUT (best effort, bounded by the io time-out), then close.
  void Logout();
  void Close();

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A sequence set for the numbers given, with runs written as ranges ("1:3,7,9:10").
std::string SequenceSet(const std::vector<std::uint32_t>& nums);

}  // namespace kv::nodes::mail::imap

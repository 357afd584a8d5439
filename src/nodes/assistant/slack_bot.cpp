// The Slack real-time bot over the robot's WebSocket transport.
#include "nodes/assistant/slack_bot.h"

#include <chrono>

#include "json/parse.h"
#include "json/writer.h"
#include "lib/ws/url.h"
#include "nodes/assistant/slack_api.h"
#include "runtime/log.h"

namespace kv::nodes::assistant {
namespace {

// A reply gets ten seconds to be written and the close frame one, so that a peer which has stopped
// reading holds up Close, and the destructor that calls it, for a short time.
constexpr std::chrono::milliseconds kWriteDeadline{10000};
constexpr std::chrono::milliseconds kCloseDeadline{1000};

// A missing key and a value that is not a string both give the empty string, so the callers have
// one test for both.
std::string TextAt(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Connect and Listen use this object until they return, so they must have ended before it is
// destroyed.
SlackBot::~SlackBot() { Close(); }

// Copies the pointer under the lock and releases the lock at once. The caller's copy keeps the
// connection alive, and a Read waiting in Listen does not hold mu_ against Reply or Close.
std::shared_ptr<lib::ws::Connection> SlackBot::Conn() const {
  std::lock_guard lock(mu_);
  return conn_;
}

std::string SlackBot::BotId() const {
  std::lock_guard lock(mu_);
  return bot_id_;
}

Result<void> SlackBot::Connect(const std::string& token) {
  // closed_ doubles as the cancel flag, so a Close during this request makes it fail with
  // "cancelled".
  auto ans = GetMethod("rtm.start", token, &closed_);
  if (!ans) return std::unexpected(ans.error());
  // A missing "ok" is read as null, which is not a boolean and so counts as a refusal.
  const auto& ok = (*ans)["ok"];
  if (!ok.is_boolean() || !ok.get<bool>()) {
    std::string err = TextAt(*ans, "error");
    return Fail(err.empty() ? "rtm.start refused" : err);
  }
  std::string self;
  if (auto s = ans->find("self"); s != ans->end() && s->is_object()) self = TextAt(*s, "id");
  if (self.empty()) return Fail("rtm.start gave no bot id");
  // The address carries the session's ticket: it is never shown.
  auto endpoint = lib::ws::ParseEndpoint(TextAt(*ans, "url"));
  if (!endpoint) return Fail("rtm.start gave no usable WebSocket address");
  {
    // The lock must end before the dial, because the dial's callback takes the same mutex and it
    // is not recursive.
    std::lock_guard lock(mu_);
    bot_id_ = self;
  }
  lib::ws::DialOptions opts;
  opts.endpoint = std::move(*endpoint);
  opts.headers = {{"Origin", kSlackOrigin}};
  // The callback stores conn_ and then reads closed_, while Close sets closed_ and then reads
  // conn_. Whichever order the two threads run in, at least one of them sees the other and shuts
  // the connection down.
  auto conn = lib::ws::Dial(opts, [this](std::shared_ptr<lib::ws::Connection> c) {
    std::lock_guard lock(mu_);
    conn_ = c;
    if (closed_) c->Shutdown();
  });
  if (!conn) return std::unexpected(conn.error());
  if (closed_) {
    (*conn)->Shutdown();
    return Fail("closed");
  }
  return {};
}

Result<void> SlackBot::Listen(const std::function<void(Heard)>& on_heard) {
  auto conn = Conn();
  if (!conn) return Fail("not connected");
  const std::string bot = BotId();
  for (;;) {
    auto frame = conn->Read();
    if (!frame) {
      // The same read failure is a normal end after Close and a lost connection otherwise.
      if (closed_) return {};
      return std::unexpected(frame.error());
    }
    auto event = json::Parse(*frame);
    if (!event) {
      runtime::LogError("Slack: frame ignored: " + event.error().text);
      continue;
    }
    Heard h = Hear(*event, bot);
    // on_heard runs on the listening thread, so the next frame is not read until it returns.
    if (h.kind != Heard::Kind::kIgnore) on_heard(std::move(h));
  }
}

Result<void> SlackBot::Reply(const std::string& channel, const std::string& user, const std::string& text) {
  auto conn = Conn();
  if (!conn || closed_) return Fail("the Slack connection is closed");
  // Ids start at 1 and are taken atomically, so replies sent in parallel get different ones. A
  // failed write still uses up its id.
  nlohmann::json ev = {{"id", next_id_.fetch_add(1)},
                       {"type", "message"},
                       {"channel", channel},
                       {"text", AddressedText(channel, user, text)}};
  auto frame = json::Write(ev);
  if (!frame) return std::unexpected(frame.error());
  return conn->WriteText(std::move(*frame), kWriteDeadline);
}

void SlackBot::Close() {
  // The first caller does the work and later ones return at once. The flag has to be set before
  // the connection is read, see the callback in Connect.
  if (closed_.exchange(true)) return;
  auto conn = Conn();
  if (!conn) return;
  (void)conn->WriteClose(kCloseDeadline);
  // Done whether or not the close frame could be written, since its result is ignored above.
  conn->Shutdown();
}

}  // namespace kv::nodes::assistant

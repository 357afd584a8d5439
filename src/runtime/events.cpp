// Event records, error data and the dispatch routine.
#include "runtime/events.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "messaging/marshal.h"
#include "runtime/compress.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "utils/truncate.h"

namespace kv::runtime {
namespace {

// Turns what happens in a flow into JSON records and hands them to one installed pusher; error
// data also goes onto the message bus. The emitting functions build an eventData or logData, write
// it with ToJson and pass it through EmitEvent to PushData, which drops it for a stopped flow and
// otherwise filters it. The pusher pointer is the shared state: readers copy it under g_pusher_mu
// and call it after unlocking.
std::mutex g_pusher_mu;
std::shared_ptr<EventPusher> g_pusher;
std::atomic<bool> g_have_pusher{false};  // lets the hot path skip building events that would be dropped

void PushData(std::string_view data) {
  if (ForStoppedFlow()) return;
  std::shared_ptr<EventPusher> p;
  {
    std::lock_guard lock(g_pusher_mu);
    // The copy keeps the pusher alive if SetEventPusher replaces it meanwhile. Push can wait its
    // turn, so it runs after the lock is released; otherwise one slow push would hold up
    // SetEventPusher and DiscardStoppedPushes.
    p = g_pusher;
  }
  // Through the installed filter: vault values never leave the process in clear.
  if (p) p->Push(FilterText(data));
}

}  // namespace

void PushEvent(std::string_view data) { PushData(data); }

void DiscardStoppedPushes() {
  std::shared_ptr<EventPusher> p;
  {
    std::lock_guard lock(g_pusher_mu);
    p = g_pusher;
  }
  if (p) p->Discard();
}

void SetEventPusher(std::shared_ptr<EventPusher> p) {
  std::lock_guard lock(g_pusher_mu);
  g_pusher = std::move(p);
  // Stored under the lock so that pointer and flag change together for concurrent callers. A
  // reader of the flag alone may still be a moment behind, which is why PushData tests the pointer
  // again.
  g_have_pusher.store(g_pusher != nullptr, std::memory_order_release);
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Written by hand because nlohmann::json would sort the members. A Payload that is itself JSON
// text becomes a quoted, escaped string, not a nested object.
std::string eventData::ToJson() const {
  std::string out = "{\"messageId\":";
  json::AppendQuoted(out, MessageID);
  out += ",\"type\":";
  json::AppendQuoted(out, Type);
  out += ",\"nodeid\":";
  json::AppendQuoted(out, NodeID);
  out += ",\"payload\":";
  json::AppendQuoted(out, Payload);
  out += ",\"timestamp\":";
  out += std::to_string(Timestamp);
  if (!Error.empty()) {
    out += ",\"error\":\"";
    // Filtering must come before encoding: the filter in PushData sees only base64 here and could
    // not match a value inside it. Base64 needs no JSON escaping, so the quotes are added
    // directly.
    out += lib::codec::Base64Encode(FilterText(Error));
    out += '"';
  }
  out += '}';
  return out;
}

std::string logData::ToJson() const {
  std::string out = "{\"type\":";
  json::AppendQuoted(out, Type);
  out += ",\"level\":";
  json::AppendQuoted(out, Level);
  out += ",\"text\":";
  json::AppendQuoted(out, Text);
  out += ",\"timestamp\":";
  out += std::to_string(Timestamp);
  out += '}';
  return out;
}

Result<errData> CreateErrorData(const Error& in, bool compressed) {
  errData out;
  // The fallback to an empty object also keeps the next statement valid, since a string key cannot
  // be set on an array or a number.
  out.payload = DecodeMessage(in.Payload).value_or(nlohmann::json::object());
  out.payload["error"] = {
      {"type", in.Code}, {"message", in.Message}, {"source", {{"id", in.GUID}, {"name", in.Name}}}};
  nlohmann::json wrapper = nlohmann::json::object();
  // Copied, not moved: EmitError still needs out.payload for the record it pushes.
  wrapper["payload"] = out.payload;
  auto text = json::Write(wrapper);
  if (!text) return std::unexpected(text.error());
  if (!compressed) {
    out.data = std::move(*text);
    return out;
  }
  auto packed = Compress(*text);
  if (!packed) return std::unexpected(packed.error());
  out.data = std::move(*packed);
  return out;
}

Result<void> EmitError(std::string_view guid, const Error& in) {
  if (ForStoppedFlow()) return {};  // a node of a stopped flow reports nothing more, on the bus or beyond
  auto ed = CreateErrorData(in, true);
  if (!ed) return std::unexpected(ed.error());
  (void)messaging::Send("Error." + std::string(guid), ed->data);
  // The bus gets the wrapped, compressed data, while the pushed record carries the bare message as
  // plain text.
  auto text = json::Write(ed->payload);
  if (!text) return std::unexpected(text.error());
  eventData ev{"", "error", std::string(guid), std::move(*text), NowMillis(), ""};
  return EmitEvent(Event::ErrorEvent, guid, ev.ToJson());
}

Result<void> EmitEvent(Event event, std::string_view subject, std::string_view data) {
  switch (event) {
    case Event::CreateRequest:
      if (auto r = messaging::Request(subject, data, 10); !r) return std::unexpected(r.error());
      return {};
    case Event::Message:
      (void)messaging::Send(std::string(subject) + ".OnMessage", data);
      return {};
    case Event::SendEvent:
      return EmitFlowEvent(subject, "send");
    case Event::ErrorEvent: {
      // This comes back into EmitEvent as a FlowEvent, so one error gives two pushes: the "event"
      // record first, then the "error" record in data.
      if (auto r = EmitFlowEvent(subject, "error"); !r) return r;
      PushData(data);
      return {};
    }
    case Event::LogRecord:
    case Event::FlowEvent:
    case Event::DebugRecord:
      PushData(data);
      return {};
  }
  // Reached only by a value that is no enumerator, such as a cast 4; it does nothing and reports
  // success.
  return {};
}

Result<void> EmitFlowEvent(std::string_view guid, std::string_view name, std::string_view err_data) {
  // A flow event only goes to the pusher; with none installed it is dropped anyway.
  if (!g_have_pusher.load(std::memory_order_acquire)) return {};
  std::string cut;
  if (!err_data.empty()) {
    utils::Push p{std::string(err_data)};
    // The limits count raw JSON bytes, because ToJson applies base64 afterwards: 255 bytes become
    // 340 characters.
    p.Truncate(127, 255, "");
    cut = std::move(p.Message);
  }
  eventData ev{"", "event", std::string(guid), std::string(name), NowMillis(), std::move(cut)};
  return EmitEvent(Event::FlowEvent, guid, ev.ToJson());
}

Result<void> Debug(std::string_view guid, std::string_view msg_id, std::string msg) {
  eventData ev{std::string(msg_id), "debug", std::string(guid), std::move(msg), NowMillis(), ""};
  return EmitEvent(Event::DebugRecord, guid, ev.ToJson());
}

Result<void> Debug(std::string_view guid, std::string_view msg_id, const nlohmann::json& msg) {
  auto data = messaging::Marshal(msg);
  if (!data) {
    PrintPlain("Log error: " + data.error().text);
    return std::unexpected(data.error());
  }
  return Debug(guid, msg_id, std::move(*data));
}

Result<void> Log(std::string_view level, std::string_view text) {
  logData l{"log", std::string(level), std::string(text), NowMillis()};
  return EmitEvent(Event::LogRecord, "", l.ToJson());
}

}  // namespace kv::runtime

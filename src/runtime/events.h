// The events the robot reports to the cloud while a flow runs (flow events, error records, debug output,
// log lines), the error data that catch and subflow nodes receive on the bus, and the one dispatch routine
// through which every event leaves the engine. Events reach the cloud only through the installed event
// pusher; while none is installed they are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "runtime/error.h"

namespace kv::runtime {

// The one way events reach the cloud (the WebSocket client). Push may be called from many threads at once;
// the pusher serialises and paces them, and the calling thread waits until it has taken the event.
class EventPusher {
 public:
  virtual ~EventPusher() = default;
  virtual void Push(std::string data) = 0;
  // A flow has stopped: pushes waiting their turn look again whether they are for it (ForStoppedFlow of
  // runstate.h, asked on the pushing thread) and, if so, leave without sending.
  virtual void Discard() {}
};

// Hands data to the installed pusher as it is; dropped while none is installed, and when the calling
// thread works for a stopped flow.
void PushEvent(std::string_view data);

// Tells the installed pusher that a flow has stopped (see EventPusher::Discard); Stop calls it.
void DiscardStoppedPushes();

// Installs the pusher (each time the WebSocket has connected); nullptr uninstalls it.
void SetEventPusher(std::shared_ptr<EventPusher> p);

// The dispatch codes of EmitEvent. Code 4, the close notice to every node and then the emptying of the node
// tables, is Run::CloseAll (run.h).
enum class Event : int {
  CreateRequest = 0,  // node creation request on the type subject, 10 s; fails when no answer came
  Message = 1,        // publish on <subject>.OnMessage
  SendEvent = 2,      // flow event "send" for the node
  ErrorEvent = 3,     // flow event "error" for the node, then push the error record
  LogRecord = 5,      // push a log record
  FlowEvent = 6,      // push a flow event
  DebugRecord = 7,    // push a debug record
};

// An event for the cloud; written with its members in this order, "error" (base64) only when not empty.
struct eventData {
  std::string MessageID;       // "messageId"
  std::string Type;            // "type": "event", "debug" or "error"
  std::string NodeID;          // "nodeid"
  std::string Payload;         // "payload"
  std::int64_t Timestamp = 0;  // "timestamp": Unix milliseconds
  std::string Error;           // "error": bytes, written as standard padded base64

  std::string ToJson() const;
};

// A log line for the cloud: {"type":"log","level","text","timestamp"}.
struct logData {
  std::string Type = "log";
  std::string Level;
  std::string Text;
  std::int64_t Timestamp = 0;

  std::string ToJson() const;
};

// Error data: {"payload": <the input message with "error" set>}.
struct errData {
  std::string data;        // the encoded (and, when asked, compressed) error data
  nlohmann::json payload;  // the input message object with "error" added or replaced
};

// Milliseconds since the Unix epoch, now.
std::int64_t NowMillis();

// The input message (in.Payload; an empty map when it is not a JSON object) with "error" set to
// {"message", "source": {"id", "name"}, "type"}, wrapped as {"payload": ...}, members sorted; compressed
// by the bus rule when `compressed`. Fails only when compression fails.
Result<errData> CreateErrorData(const Error& in, bool compressed);

// Publishes the error data on "Error.<guid>" (a publish failure is only logged), then sends the flow event
// "error" for guid and pushes the error record whose payload is the message with "error". Does nothing on
// a thread that works for a stopped flow.
Result<void> EmitError(std::string_view guid, const Error& in);

// The dispatch routine; see Event. Returns a failure only for ErrorEvent (when its flow event fails).
Result<void> EmitEvent(Event event, std::string_view subject, std::string_view data);

// One flow event; err_data (the error object's JSON) is cut to 255 bytes with 127-byte members first.
Result<void> EmitFlowEvent(std::string_view guid, std::string_view name, std::string_view err_data = {});

// A debug record for the debug node; msg is message bytes or a JSON value. A value that cannot be encoded
// prints "Log error: <error>" on standard output and fails.
Result<void> Debug(std::string_view guid, std::string_view msg_id, std::string msg);
Result<void> Debug(std::string_view guid, std::string_view msg_id, const nlohmann::json& msg);

// A log record for the flow-log node.
Result<void> Log(std::string_view level, std::string_view text);

}  // namespace kv::runtime

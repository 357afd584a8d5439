// The node handler. For one message on "<guid>.OnMessage":
//   "receive" event; then, guarded so that an exception becomes a fault of the node:
//     "<name> on message started"; decompress; OnMessage; on a node failure fill in the node's id, name and
//     input and route it (not covered by a catch node: up to the enclosing subflow, or at the top level a
//     "terminate" event; always: Error.<guid>); "<name> on message finished";
//   a fault (an exception, or a failure the node marks as one) is the internal error "Core.ErrInternal"
//   with its text, on Error.<guid> only;
//   on any failure "<name> on message failed: <text>" and stop; otherwise compress and send each output,
//   each followed by a "send" event. An output too large for the bus is not sent: it is the node's failure
//   ("Core.ErrMsgTooLarge"), routed and logged as above.
// "<guid>.OnClose" removes the node's subscription and calls OnClose once.
// A node belongs to the flow current when it was made: once that flow has stopped, the messages still
// queued for it are dropped unhandled (counted in a line at its close), and a message under way sends
// nothing further, neither events nor outputs.
#include "runtime/handler.h"

#include <array>
#include <cstring>
#include <exception>
#include <type_traits>

#include "json/writer.h"
#include "logging/diag_log.h"
#include "messaging/marshal.h"
#include "messaging/subject.h"
#include "platform/stacktrace.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/run.h"
#include "runtime/runstate.h"

namespace kv::runtime {
namespace {

// The text that goes along with a message's bus form to the nodes of this process, so that they need not
// decompress it: only beside compressed bytes (with compression off the bus form is the text).
std::optional<std::string_view> TextBeside(bool compressed, std::string_view text) {
  if (!compressed) return std::nullopt;
  return text;
}

// The failure of data over the bus's maximum payload, naming its size and the limit; none when it fits.
std::optional<Failure> OverBusLimit(std::size_t size) {
  auto limit = messaging::MaxPayload();
  if (!limit || size <= *limit) return std::nullopt;
  std::string text = std::to_string(size) + " bytes";
  if (CompressionOn()) text += " compressed";
  return Failure{"Message too large for the bus: " + text + ", the limit is " + std::to_string(*limit) +
                 " bytes"};
}

// Whether a text this long may be over the bus's maximum payload once compressed: gzip adds a few bytes per
// 64 KiB at most, so a text under half the limit always fits and need not be compressed to be sure.
bool MayBeOverBusLimit(std::size_t text_size) {
  auto limit = messaging::MaxPayload();
  return limit && text_size >= *limit / 2;
}

// The bus form of one text, made at most once and only when asked for; `given`, when not empty, is that form
// already (an input passed on as it came).
class LazyPack {
 public:
  explicit LazyPack(std::string_view given = {}) : given_(given) {}
  Result<std::string> operator()(std::string_view text) {
    if (!given_.empty()) return std::string(given_);
    if (made_.empty()) {
      auto r = Compress(text);
      if (!r) {
        failed_ = r.error();
        return std::unexpected(r.error());
      }
      made_ = std::move(*r);
    }
    return made_;
  }
  const std::optional<kv::Failure>& failed() const { return failed_; }

 private:
  std::string_view given_;
  std::string made_;
  std::optional<kv::Failure> failed_;
};

// Room for "<node id>.OnMessage" of a valid node id, so that a hop builds its subject without allocating.
using SubjectBuffer = std::array<char, messaging::kMaxNodeIdLength + sizeof ".OnMessage">;

// "<target>.OnMessage" in buf; target is a valid node id.
std::string_view MessageSubject(SubjectBuffer& buf, std::string_view target) {
  static constexpr std::string_view kMethod = ".OnMessage";
  std::memcpy(buf.data(), target.data(), target.size());
  std::memcpy(buf.data() + target.size(), kMethod.data(), kMethod.size());
  return {buf.data(), target.size() + kMethod.size()};
}

// One output of a node with compression on, along the wires of `port`: the nodes of this process take the
// text as it is, and it is compressed (once, for all targets) only for a subscriber that needs the bus form,
// or first of all when it may be too large for the bus: such an output goes to no target, and `too_large`
// tells the failure from a compression failure, which is returned after every target has been tried. The
// last target may keep `text` itself rather than a copy: it is left unspecified.
Result<void> EmitOutputText(std::string_view guid, std::string& text, int port, std::string_view packed,
                            bool& too_large) {
  if (ForStoppedFlow()) return {};  // a node of a stopped flow sends nothing on
  LazyPack lazy(packed);
  auto pack = [&](std::string_view t) { return lazy(t); };
  SubjectBuffer subject;
  auto wires = WiresOf(guid);
  if (wires && port >= 0 && static_cast<std::size_t>(port) < wires->size()) {
    const auto& targets = (*wires)[static_cast<std::size_t>(port)];
    if (!targets.empty() && MayBeOverBusLimit(text.size())) {
      auto form = pack(text);
      if (!form) return std::unexpected(form.error());
      if (auto over = OverBusLimit(form->size())) {
        too_large = true;
        return std::unexpected(std::move(*over));
      }
    }
    for (const std::string& target : targets) {
      if (!messaging::ValidNodeId(target)) {
        (void)messaging::Send("", text);  // refused and logged as an invalid subject
        continue;
      }
      std::string* give = &target == &targets.back() ? &text : nullptr;
      (void)messaging::SendPlain(MessageSubject(subject, target), text, pack, give);
    }
  }
  if (lazy.failed()) return std::unexpected(*lazy.failed());
  (void)EmitEvent(Event::SendEvent, guid, {});
  return {};
}

void Recover(std::string_view what) {
  PrintPlain(platform::StackTrace(2));
  ConsoleError("[Recovery] Handler error:\n" + std::string(what) + "\n" + platform::StackTrace(2));
}

// Where an exception from a node's code (OnMessage, OnClose) stops: fn's outcome, or a fault (Error::Fault)
// with the exception's text ("unknown fault" for anything not derived from std::exception).
template <class F>
std::invoke_result_t<F> Guarded(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    return Faulted(e.what());
  } catch (...) {
    return Faulted("unknown fault");
  }
}

// A fault's description and a stack trace, in the diagnostic log.
void NoteFault(std::string_view what) {
  std::string line = "Caught panic: ";
  line += what;
  line += '\n';
  line += platform::StackTrace(2);
  logging::DiagLog(line);
}

// The text form of a failure of OnClose: "SERVER error: <text>" for a fault, "CLIENT error: <text>" for
// a failure the node returned.
std::string CloseFailureText(const Error& e) {
  return (e.Fault ? "SERVER error: " : "CLIENT error: ") + e.Message;
}

}  // namespace

NodeHandler::NodeHandler(std::string scope, std::string guid, std::string name, std::shared_ptr<Node> node)
    : name_(std::move(name)),
      guid_(std::move(guid)),
      scope_(std::move(scope)),
      started_line_(name_ + " on message started"),
      finished_line_(name_ + " on message finished"),
      node_(std::move(node)),
      run_(CurrentRun()),
      ctx_(run_),
      flow_(CurrentFlow()) {}

std::function<void(const messaging::Msg&)> NodeHandler::Callback() {
  return [self = shared_from_this()](const messaging::Msg& m) { self->Handler(m.subject, m.data, m.plain); };
}

void NodeHandler::SetSubscription(std::shared_ptr<messaging::Subscription> sub) {
  std::lock_guard lock(mu_);
  subscription_ = std::move(sub);
}

std::shared_ptr<messaging::Subscription> NodeHandler::subscription() const {
  std::lock_guard lock(mu_);
  return subscription_;
}

void NodeHandler::Handler(std::string_view subject, std::string_view data,
                          std::optional<std::string_view> plain) {
  try {
    FlowScope flow(flow_);
    messaging::NodeSubject s = messaging::ParseSubject(subject);
    // A message on the handler's own subject needs no look-up: it is the handler's either way.
    if (s.guid.empty() || (s.guid != guid_ && run_.AddressedAsSender(s.guid))) s.guid = guid_;
    if (s.method == "OnMessage") {
      if (ForStoppedFlow()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      HandleMessage(s.guid, data, plain);
      return;
    }
    if (s.method == "OnClose") {
      HandleClose();
      return;
    }
    ConsoleInfo("nodeHandler: unknown node " + json::Quote(s.guid, json::QuoteStyle::kConsole));
  } catch (const std::exception& e) {
    Recover(e.what());
  } catch (...) {
    Recover("unknown fault");
  }
}

void NodeHandler::HandleClose() {
  LogInfo(name_ + " on close");
  if (auto n = dropped_.exchange(0); n > 0)
    LogInfo(name_ + ": " + std::to_string(n) + " queued messages dropped, the flow had stopped");
  if (auto sub = subscription()) (void)sub->Unsubscribe();
  if (closed_.exchange(true)) return;
  auto r = Guarded([&] { return node_->OnClose(ctx_); });
  if (r) return;
  if (r.error().Fault) NoteFault(r.error().Message);
  ConsoleInfo("CloseHandler: Close handler failed: " + CloseFailureText(r.error()));
}

void NodeHandler::HandleMessage(std::string_view guid, std::string_view data,
                                std::optional<std::string_view> given) {
  WaitScope waits;  // a stop from here on also ends the node's waits that have not begun yet
  (void)EmitFlowEvent(guid, "receive");
  if (ForStoppedFlow()) return;  // the flow stopped while the event waited for its turn
  // Read once for the message: whether a text that came with it, and the texts sent on, stand beside
  // compressed bytes (with compression off the bus form is the text itself).
  const bool compressed = CompressionOn();
  // The text that came with the message is read where it lies (it outlives this call), not copied.
  std::string decompressed;
  std::string_view input;
  auto step = [&]() -> Outcome<Output> {
    LogInfo(started_line_);
    // A message that a node of this process compressed comes with its text; with compression switched
    // off since, data is the text.
    // Data is empty when the message came with its text alone.
    if (given && (compressed || data.empty())) {
      input = *given;
    } else {
      auto plain = Decompress(data);
      if (!plain) {
        // Only logged: no error data, no event.
        return Failed("", std::move(plain).error().text);
      }
      decompressed = std::move(*plain);
      input = decompressed;
    }
    auto out = node_->OnMessage(ctx_, input);
    if (!out) {
      if (!out.error().Fault) Route(guid, out.error(), input);
      return out;
    }
    LogInfo(finished_line_);
    if (out->is_none()) return Output::One(std::string(input));
    return out;
  };
  auto result = Guarded(step);
  if (!result) {
    const Error& failure = result.error();
    if (failure.Fault) {
      NoteFault(failure.Message);
      Error e = NewError("Core.ErrInternal", failure.Message);
      e.GUID = guid_;
      e.Name = name_;
      e.Payload = input;
      (void)EmitError(guid, e);
    }
    LogError(name_ + " on message failed: " + failure.Message);
    return;
  }
  auto send = [&](std::string msg, int port) {
    // An output equal to the input (a node that passes the message on) goes out as it came in, without
    // compressing the same text again.
    Result<void> r;
    bool too_large = false;
    if (compressed) {
      // Data is empty when the input came with its text alone: then there is no bus form to pass on.
      r = EmitOutputText(guid, msg, port, !data.empty() && msg == input ? data : std::string_view(),
                         too_large);
    } else {
      auto packed = !data.empty() && msg == input ? Result<std::string>(std::string(data)) : Compress(msg);
      if (!packed) {
        LogError(name_ + " send message failed: " + packed.error().text);
        Stop();
        return;
      }
      r = EmitOutput(guid, std::move(*packed), port, TextBeside(compressed, msg));
      too_large = !r;  // EmitOutput fails only for an output over the bus's limit
    }
    if (r) return;
    if (!too_large) {
      LogError(name_ + " send message failed: " + r.error().text);
      Stop();
      return;
    }
    // An output the bus cannot carry is the node's failure, not a message lost after a "send".
    Error e = NewError(std::string(kMsgTooLargeCode), r.error().text);
    Route(guid, e, input);
    LogError(name_ + " on message failed: " + e.Message);
  };
  if (auto* one = std::get_if<std::string>(&result->value)) {
    send(std::move(*one), 0);
    return;
  }
  if (auto* list = std::get_if<Output::List>(&result->value)) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i]) send(std::move(*(*list)[i]), static_cast<int>(i));
    }
  }
}

void NodeHandler::Route(std::string_view guid, Error& e, std::string_view input) {
  e.GUID = guid_;
  e.Name = name_;
  e.Payload = input;
  bool covered = run_.IsCaught(guid);
  if (!covered && !scope_.empty()) {
    (void)EmitError(scope_, e);
  } else if (!covered) {
    auto ed = CreateErrorData(e, false);
    std::string err_json;
    if (ed) {
      if (auto t = json::Write(ed->payload["error"])) err_json = std::move(*t);
    }
    (void)EmitFlowEvent(guid, "terminate", err_json);
  }
  (void)EmitError(guid, e);
}

Result<void> EmitOutput(std::string_view guid, std::string output, int port,
                        std::optional<std::string_view> plain) {
  if (ForStoppedFlow()) return {};  // a node of a stopped flow sends nothing on
  auto wires = WiresOf(guid);
  if (wires && port >= 0 && static_cast<std::size_t>(port) < wires->size()) {
    const auto& targets = (*wires)[static_cast<std::size_t>(port)];
    if (auto too_large = OverBusLimit(output.size()); too_large && !targets.empty())
      return std::unexpected(std::move(*too_large));
    SubjectBuffer subject;
    for (const std::string& target : targets) {
      if (!messaging::ValidNodeId(target)) {
        (void)messaging::Send("", output);  // refused and logged as an invalid subject
        continue;
      }
      (void)messaging::Send(MessageSubject(subject, target), output, plain);
    }
  }
  (void)EmitEvent(Event::SendEvent, guid, {});
  return {};
}

Result<void> EmitOutput(std::string_view guid, const nlohmann::json& output, int port) {
  auto data = messaging::Marshal(output);
  if (!data) {
    PrintPlain("EmitOutput error: " + data.error().text);
    return std::unexpected(data.error());
  }
  return EmitOutput(guid, std::move(*data), port);
}

Result<void> EmitInput(std::string_view guid, std::string input) {
  if (ForStoppedFlow()) return {};
  const bool compressed = CompressionOn();
  if (compressed) {
    // Compressed only for a subscriber that needs the bus form, or first of all when the text may be too
    // large for the bus; a failure is returned as before.
    LazyPack lazy;
    auto pack = [&](std::string_view t) { return lazy(t); };
    if (MayBeOverBusLimit(input.size())) {
      auto form = pack(input);
      if (!form) return std::unexpected(form.error());
      if (auto too_large = OverBusLimit(form->size())) {
        LogError("The message for node " + std::string(guid) + " is lost: " + too_large->text);
        return std::unexpected(std::move(*too_large));
      }
    }
    (void)messaging::SendPlain(std::string(guid) + ".OnMessage", input, pack, &input);
    if (lazy.failed()) return std::unexpected(*lazy.failed());
    return {};
  }
  auto packed = Compress(input);
  if (!packed) return std::unexpected(packed.error());
  if (auto too_large = OverBusLimit(packed->size())) {
    LogError("The message for node " + std::string(guid) + " is lost: " + too_large->text);
    return std::unexpected(std::move(*too_large));
  }
  // EmitEvent's Event::Message, with the text along for a node of this process.
  (void)messaging::Send(std::string(guid) + ".OnMessage", *packed, TextBeside(compressed, input));
  return {};
}

Result<void> EmitInput(std::string_view guid, const nlohmann::json& input) {
  auto data = messaging::Marshal(input);
  if (!data) {
    PrintPlain("EmitInput error: " + data.error().text);
    return std::unexpected(data.error());
  }
  return EmitInput(guid, std::move(*data));
}

}  // namespace kv::runtime

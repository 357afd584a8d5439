// The shape every workbook node shares: decode the message, do the work, encode the message, wait
// DelayAfter after a success. Where the node's own steps put them, the work waits DelayBefore itself
// (WaitBefore) and marks failures that ContinueOnError must not drop (Unguarded).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "nodes/excel/handles.h"
#include "runtime/error.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/value.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::excel {

using runtime::Failed;
using runtime::Outcome;
using runtime::Reply;

class ExcelNode : public runtime::Node {
 public:
  Outcome<> OnClose(const runtime::Context&) override { return {}; }
  Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view raw) final {
    unguarded_ = false;
    auto msg = runtime::DecodeMessage(raw);
    if (!msg) {
      if (guard_before_decode_ && common_.ContinueOnError) return runtime::Output::None();
      return Failed(parse_code_, "Message parse error");
    }
    auto reply = Work(raw, *msg);
    if (!reply) {
      if (common_.ContinueOnError && !unguarded_) return runtime::Output::None();
      return std::unexpected(std::move(reply).error());
    }
    runtime::Output out;
    if (reply->output) {
      out = std::move(*reply->output);
    } else {
      auto text = json::Write(*msg);
      if (!text) {
        if (common_.ContinueOnError) return runtime::Output::None();
        return Failed(parse_code_, text.error().text);
      }
      out = runtime::Output::One(std::move(*text));
    }
    runtime::Delay(common_.DelayAfter);
    return out;
  }

 protected:
  // parse_code: the code of a message that does not decode; guard_before_decode: ContinueOnError also
  // covers an undecodable message.
  ExcelNode(runtime::CommonProperties common, std::string parse_code, bool guard_before_decode = false)
      : common_(std::move(common)), parse_code_(std::move(parse_code)), guard_before_decode_(guard_before_decode) {}

  virtual Outcome<Reply> Work(std::string_view raw, nlohmann::json& msg) = 0;

  void WaitBefore() const { runtime::Delay(common_.DelayBefore); }
  // A failure reported even with ContinueOnError (checks the node makes before its guard).
  std::unexpected<runtime::Error> Unguarded(std::string code, std::string message) {
    unguarded_ = true;
    return Failed(std::move(code), std::move(message));
  }
  std::unexpected<runtime::Error> Unguarded(runtime::Error e) {
    unguarded_ = true;
    return std::unexpected(std::move(e));
  }

  const runtime::CommonProperties& common() const { return common_; }

 private:
  runtime::CommonProperties common_;
  std::string parse_code_;
  bool guard_before_decode_;
  bool unguarded_ = false;
};

// A value reference read as text where an unreadable value counts as empty.
inline std::string StringOrEmpty(std::string_view raw, const std::optional<runtime::Var>& v) {
  auto s = runtime::GetStringValue(raw, v);
  return s ? *s : "";
}

// Writes a cell value with the kinds of set-cell-value: text, number, boolean, null as the empty text,
// anything else as its JSON text.
Result<void> WriteValue(lib::xlsx::Workbook& wb, const std::string& sheet, const std::string& cell,
                        const nlohmann::json& value);

// The factory of a node type: decodes the record (failure: create_code "Config parse error") and
// creates N(record).
template <class N, class Config>
using Factory = runtime::RecordFactory<N, Config>;

}  // namespace kv::nodes::excel

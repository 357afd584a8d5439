// The engine's record of a node failure. Node types and the value-reference functions fill Code and
// Message; the node handler fills GUID, Name and Payload before routing it.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "platform/result.h"

namespace kv::runtime {

struct Error {
  std::string GUID;
  std::string Name;
  std::string Payload;  // the decompressed input message
  std::string Code;     // JSON "code": a dotted error code such as "Core.ErrVariable"
  std::string Message;  // JSON "message": the user-facing text; also the error's text form
  // A fault inside the node (a state its code cannot go on from) rather than a failure it reports: the
  // node handler makes it "Core.ErrInternal" with Message as its text, as for an exception thrown in the
  // node, and sends it on Error.<guid> only (no catch check, no passing up, no "terminate"); Code is not
  // used. ContinueOnError does not drop it.
  bool Fault = false;

  const std::string& Text() const { return Message; }
};

inline Error NewError(std::string code, std::string message) {
  Error e;
  e.Code = std::move(code);
  e.Message = std::move(message);
  return e;
}

// What the value-reference functions and node helpers return; a result may not be dropped unread.
template <class T = void>
using Outcome = Checked<T, Error>;

inline std::unexpected<Error> Failed(std::string code, std::string message) {
  return std::unexpected(NewError(std::move(code), std::move(message)));
}

// A fault inside the node with `message` as its text (see Error::Fault).
inline std::unexpected<Error> Faulted(std::string message) {
  Error e;
  e.Message = std::move(message);
  e.Fault = true;
  return std::unexpected(std::move(e));
}

}  // namespace kv::runtime

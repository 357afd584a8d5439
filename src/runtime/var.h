// A value reference, as node options name their inputs and outputs: Name read by Scope ("Custom" literal,
// "Message" path, "JS" expression, or a variable table: "Global", "Flow", "Flow.<scope id>").
#pragma once

#include <string>

#include "json/decode.h"

namespace kv::runtime {

struct Var {
  std::string Name;
  std::string Scope;

  bool operator==(const Var&) const = default;
};
KV_JSON_RECORD(Var, KV_FIELD(Name), KV_FIELD(Scope))

}  // namespace kv::runtime

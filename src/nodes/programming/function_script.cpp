// The function node's fixed scripts.
#include "nodes/programming/function_script.h"

#include <iterator>
#include <vector>

namespace kv::nodes::programming {
namespace {

// The non-enumerable, read-only, non-configurable global holding the host functions.
constexpr std::string_view kHolder = "__kvHostFunctions";

}  // namespace

std::string FunctionSetupScript() {
  std::string s = "(function (g) {\n  var h = {};\n";
  std::vector<std::string_view> names(std::begin(kHostFunctionNames), std::end(kHostFunctionNames));
  names.push_back(kJsonParseName);
  names.push_back(kNumberMarksName);
  names.push_back(kOutputTextsName);
  for (std::string_view name : names) {
    s += "  h.";
    s += name;
    s += " = g.";
    s += name;
    s += ";\n  delete g.";
    s += name;
    s += ";\n";
  }
  s += "  h.builtinParse = JSON.parse;\n";
  // The body's function is made once: a function made afresh for every message is
  // garbage that only the interpreter's cycle collection frees (a function and its prototype refer to each
  // other), and that comes only after some thousand messages, so a node would hold on to about a MiB.
  s += "  var body = null;\n";
  // One call per message does the run's work inside a function, where its names are the function's own
  // rather than globals looked up by name each time.
  // run() answers false until a run has passed it the body's function, which it keeps.
  s += "  h.run = function (f) {\n"
       "    if (body === null) {\n"
       "      if (f === undefined) return false;\n"
       "      body = f;\n"
       "    }\n"
       "    f = body;\n"
       "    var hf = h, gl = g;\n"
       "    gl.local = {set: hf.setLocal, get: hf.getLocal};\n"
       "    gl.global = {set: hf.setGlobal, get: hf.getGlobal};\n"
       "    gl.flow = {set: hf.setFlow, get: hf.getFlow};\n"
       "    var p = gl.payload;\n"
       // The heap builds msg from the text it read ahead, unless a script has replaced JSON.parse.
       "    var msg = JSON.parse === hf.builtinParse ? hf.";
  s += kJsonParseName;
  s += "(p) : JSON.parse(p);\n"
       "    gl.msg = msg;\n"
       "    p = f(msg);\n"
       "    gl.payload = p;\n"
       "    gl.out = hf.";
  s += kOutputTextsName;
  s += "(p);\n"
       "    return true;\n"
       "  };\n";
  s += "  Object.freeze(h);\n  Object.defineProperty(g, '";
  s += kHolder;
  s += "', {value: h, writable: false, enumerable: false, configurable: false});\n})(this);\n";
  return s;
}

std::string FunctionRunScript(std::string_view body) {
  std::string h(kHolder);
  std::string s;
  s.reserve(body.size() + 200);
  // Everything before the body stays on its first line. The body's function is made by the first run
  // and kept by the holder; later runs find it there and never make it again.
  s += h + ".run() || " + h + ".run(";
  s += FunctionBodySource(body);
  s += ");\n";
  return s;
}

std::string FunctionBodySource(std::string_view body) {
  std::string s;
  s.reserve(body.size() + 20);
  s += "function (msg) {";
  s += body;
  s += "\n}";
  return s;
}

}  // namespace kv::nodes::programming

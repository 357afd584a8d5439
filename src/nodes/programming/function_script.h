// The fixed scripts around a function node's body: the set-up run once per interpreter, which puts the
// host functions out of the script's reach, and the per-message template that calls the body.
#pragma once

#include <string>
#include <string_view>

namespace kv::nodes::programming {

// The global names under which the host functions are defined before FunctionSetupScript runs.
inline constexpr std::string_view kHostFunctionNames[] = {"setLocal",  "getLocal", "setGlobal",
                                                          "getGlobal", "setFlow",  "getFlow"};

// The globals that each run sets to an object with the members set and get, the host functions
// kHostFunctionNames[2 * i] and [2 * i + 1].
inline constexpr std::string_view kHostObjectNames[] = {"local", "global", "flow"};

// The global name under which the heap's own JSON.parse (Heap::DefineJsonParse) is defined before
// FunctionSetupScript runs; the run script uses it while JSON.parse is still the interpreter's own.
inline constexpr std::string_view kJsonParseName = "parseJson";
// The heap's switch for writing numbers a double cannot carry as their own text (Heap::DefineNumberMarks).
inline constexpr std::string_view kNumberMarksName = "markNumbers";
// The heap's maker of `out` from the body's answer, which writes such numbers as their own text
// (Heap::DefineOutputTexts).
inline constexpr std::string_view kOutputTextsName = "outputTexts";

// Moves the six host functions and the heap's JSON.parse from their global names into a frozen holder that
// scripts can neither replace nor delete, and deletes the six names. The holder also keeps the body's
// function once the first run has made it, and the function that makes `out`.
std::string FunctionSetupScript();

// The run script for a body, inserted verbatim so that its line numbers are the interpreter's. Each run
// it makes `local`, `global` and `flow` afresh (each with `set` and `get`), sets `msg` to the parse of the
// global text `payload`, calls the body as function(msg) and leaves in the global `out` an array of texts:
// for a returned array, each truthy element's JSON text and "" for a falsy one; for anything else, its JSON
// text alone (undefined where JSON has no text for it). `payload` then holds the returned value. The body's
// function is one for the interpreter's life, made by the first run: no run leaves a function behind.
std::string FunctionRunScript(std::string_view body);

// The body's function as FunctionRunScript has it: "function (msg) {", the body, a line break and "}".
std::string FunctionBodySource(std::string_view body);

}  // namespace kv::nodes::programming

// A body that the interpreter keeps as a function and calls with its own steps must run exactly as the
// fixed template runs it: the same answers, globals, errors and stops, message after message. Each case
// runs in two interpreters set up as a function node sets one up, one of them running the template.
#include "nodes/programming/function_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/js/heap.h"

namespace kv::nodes::programming {
namespace {

using lib::js::Heap;
using nlohmann::json;

// Builds pairs of interpreters for the same body and compares what they answer to the same
// messages. Make creates a heap, defines numbered host functions, optionally has the heap keep the
// body's function, and runs the set-up script last, since that script deletes the global names the
// earlier steps use. Message then feeds one text in, runs the kept function or the template, and
// turns the answer or the failure into one JSON value. The tests compare these values, so a
// difference in output, error text or failing stage shows. Globals left by one message are still
// there for the next, so the order of messages counts.
struct Interpreter {
  std::unique_ptr<Heap> heap;
  // True when KeepFunction took the body. Message then uses CallKept; otherwise it runs the
  // template, also where keeping was asked for and refused.
  bool kept = false;
  // Built for both kinds of interpreter, so a body the heap does not keep still has a way to run.
  std::string script;
};

// An interpreter as a function node builds it; keep: let the interpreter keep the body's function.
Interpreter Make(std::string_view body, bool keep, std::function<bool()> stop = {}) {
  Interpreter in;
  auto heap = Heap::Create(std::move(stop));
  EXPECT_TRUE(heap);
  in.heap = std::make_unique<Heap>(std::move(*heap));
  Heap& h = *in.heap;
  // The index follows kHostFunctionNames: even numbers are setters, odd ones getters.
  for (int i = 0; i < 6; ++i) {
    // Each host function answers with its number and what it was given.
    EXPECT_TRUE(h.Define(kHostFunctionNames[i], [i](const std::vector<json>& args) {
      // The answer is a two-element array that shows which function was reached and with what.
      // local.set('a', 1) gives [0,["a",1]] and global.get('b') gives [3,["b"]], so a swapped
      // setter or getter would show up in the comparison.
      return Result<std::optional<json>>(json{i, args});
    }));
  }
  // These three must exist before the set-up script, which copies them from the globals into its
  // holder. Without outputTexts, for example, the template would have nothing to make `out` with.
  EXPECT_TRUE(h.DefineJsonParse(kJsonParseName));
  EXPECT_TRUE(h.DefineNumberMarks(kNumberMarksName));
  EXPECT_TRUE(h.DefineOutputTexts(kOutputTextsName));
  if (keep) {
    Heap::KeptSteps steps;
    for (int i = 0; i < 3; ++i) {
      // Entry i pairs an object with its setter at 2 * i and its getter at 2 * i + 1. For i = 1
      // that is global with setGlobal and getGlobal.
      steps.objects.push_back(
          {kHostObjectNames[i], kHostFunctionNames[2 * i], kHostFunctionNames[2 * i + 1]});
    }
    // The same global names as the template uses. Any other name here would make the two
    // interpreters differ in what a script sees.
    steps.input = "payload";
    steps.parsed = "msg";
    steps.output = "out";
    // The heap gets the same function text as the template holds, line break before the closing
    // brace included, so that a body ending in a line comment still closes and line numbers agree.
    // This comes before the set-up script because the steps name host functions by globals which
    // that script deletes.
    in.kept = h.KeepFunction(FunctionBodySource(body), steps);
  }
  EXPECT_TRUE(h.Run(FunctionSetupScript()));
  in.script = FunctionRunScript(body);
  return in;
}

// One message through the interpreter: the texts of out (and whether it was an array of texts), or the
// failure's text.
json Message(Interpreter& in, std::string_view msg) {
  // Each failing stage has a key of its own: set, error or get. Two interpreters that fail with
  // the same text at different stages therefore still compare as different.
  if (auto r = in.heap->SetJsonText("payload", msg); !r) return {{"set", r.error().text}};
  auto r = in.kept ? in.heap->CallKept() : in.heap->Run(in.script);
  if (!r) return {{"error", r.error().text}};
  std::vector<std::string> texts;
  auto got = in.heap->GetTexts("out", texts);
  if (!got) return {{"get", got.error().text}};
  return {{"texts", *got}, {"out", texts}};
}

// The table lists no expected answers, as the template's behaviour is the standard. What it does
// state is whether the heap should keep the body.
TEST(FunctionKeptBody, RunsAsTheTemplateDoes) {
  struct Case {
    const char* name;
    std::string_view body;
    // False for text that is not one complete function. Some of it still runs as a template: with
    // "return msg}), (function () {" the body closes the call to run() and opens a second
    // function, which the template's own ending closes. In the case with count, the counting
    // stands outside the function and so happens on each message, which a kept function would
    // miss.
    bool kept;  // the interpreter keeps it
  } cases[] = {
      {"the message on", "return msg;", true},
      {"a list with falsy elements", "msg.n = (msg.n || 0) + 1; return [msg, null, 0, '', 'x', 2];", true},
      {"nothing", "msg.x = 1;", true},
      {"a body ending in a line comment", "return {ok: true}; // done", true},
      {"a body ending in a block comment", "return msg /* done */", true},
      {"a body ending in a string", "return 'a'", true},
      {"a body ending in a regular expression", "return {r: String(/x'/)}", true},
      {"the globals a run sets",
       "return [typeof payload, payload.length, typeof msg, this.msg === msg, typeof out,"
       " typeof out === 'object' ? out.length : -1];",
       true},
      {"the three objects, fresh each run, with the same host functions",
       "var same = typeof prevSet === 'undefined' || prevSet === local.set;"
       "var fresh = typeof prevLocal === 'undefined' || prevLocal !== local;"
       "prevSet = local.set; prevLocal = local;"
       "return [same, fresh, Object.keys(local), Object.keys(global), Object.keys(flow),"
       " Object.getPrototypeOf(flow) === Object.prototype, local.set('a', 1), global.get('b'),"
       " flow.set('c', [2])];",
       true},
      {"the host function names are no globals",
       "return [typeof setLocal, typeof getLocal, typeof setGlobal, typeof getGlobal, typeof setFlow,"
       " typeof getFlow, typeof parseJson, typeof markNumbers, typeof outputTexts];",
       true},
      {"the body's own function",
       "var f = arguments.callee, same = f === (this.prevF || f); prevF = f;"
       " return [f.length, f.name, typeof f.prototype, f.fileName, Object.getOwnPropertyNames(f).sort(),"
       " f.prototype.constructor === f, same, this === (function () { return this; })()];",
       true},
      {"strict mode", "'use strict'; return [typeof this, msg];", true},
      {"line numbers", "\n\nvar e = new Error('x');\nreturn [e.lineNumber, e.message];", true},
      {"a thrown error on its line", "\n\nthrow new Error('boom');", true},
      {"a thrown text", "throw 'plain';", true},
      {"an unknown name", "return nope;", true},
      {"globals of its own stay", "seen = (typeof seen === 'number' ? seen : 0) + 1; return {seen: seen};",
       true},
      {"a replaced JSON.parse",
       "if (typeof n === 'undefined') { n = 0; JSON.parse = function (t) { n++; return {t: t.length,"
       " self: this === JSON, n: n}; }; } return msg;",
       true},
      {"JSON.parse replaced and put back",
       "if (typeof orig === 'undefined') { orig = JSON.parse; JSON.parse = function () { return 1; }; }"
       " else { JSON.parse = orig; } return msg;",
       true},
      {"a getter for JSON.parse",
       "if (typeof g === 'undefined') { g = 0; Object.defineProperty(JSON, 'parse', {get: function () {"
       " g++; return function () { return {g: g}; }; }, configurable: true}); } return msg;",
       true},
      {"JSON.parse that is no function", "JSON.parse = 5; return msg;", true},
      {"JSON null", "JSON = null; return msg;", true},
      {"JSON a number", "JSON = 5; return msg;", true},
      {"JSON deleted", "delete JSON; return msg;", true},
      {"JSON deleted but inherited",
       "Object.prototype.JSON = {parse: function () { return 3; }};"
       " delete JSON; return msg;",
       true},
      {"a read-only global",
       "Object.defineProperty(this, 'out', {value: 7, writable: false}); msg.x = 1; return msg;", true},
      {"a global with a getter only",
       "Object.defineProperty(this, 'local', {get: function () { return 'L'; }, configurable: true});"
       " return [typeof local, local];",
       true},
      {"a global with a setter",
       "if (typeof calls === 'undefined') { calls = []; Object.defineProperty(this, 'msg', {set:"
       " function (v) { calls.push(typeof v); }, get: function () { return 'got'; }}); }"
       " return [calls, this.msg];",
       true},
      {"a global payload with a getter and a setter",
       "if (typeof seen === 'undefined') { seen = []; Object.defineProperty(this, 'payload', {set:"
       " function (v) { seen.push(typeof v === 'string' ? v.length : typeof v); }, get: function () {"
       " return '{\"z\":' + seen.length + '}'; }}); } return [seen, msg];",
       true},
      {"a setter that throws",
       "Object.defineProperty(this, 'flow', {set: function () { throw new Error('no flow'); },"
       " configurable: true}); return msg;",
       true},
      {"a frozen global object", "Object.freeze(this); return msg;", true},
      {"a setter on Object.prototype",
       "Object.defineProperty(Object.prototype, 'set', {set: function (v) { hit = true; },"
       " configurable: true}); return [typeof hit, typeof local.set];",
       true},
      {"the globals replaced",
       "local = 1; global = 2; flow = 3; msg = 4; out = 5; payload = 6; return [typeof local];", true},
      {"the globals deleted", "delete local; delete msg; delete out; delete payload; return [1];", true},
      {"a stringify of its own",
       "JSON.stringify = function (v) { return 'S' + typeof v; }; return [msg, 0, {}];", true},
      {"a number a double cannot carry", "msg.copy = msg.big; return msg;", true},
      {"a body that does not parse", "return (;", false},
      {"an unterminated comment", "return msg; /*", false},
      {"a body that goes on past its function",
       "return msg}); count = (typeof count === 'number' ? count : 0) + 1; (function () {", false},
      {"a body that closes its function early", "return msg}\n//", false},
      {"a body that closes the call too", "return msg}), (function () {", false},
  };
  // Three messages let a change made by one run act on later ones. With JSON.parse replaced and
  // put back, the first run installs the replacement, the second gets msg = 1 from it and restores
  // the original, and the third is parsed normally again.
  const std::string_view messages[] = {
      R"({"a":1,"b":"x","big":123456789012345678901234567890})",
      R"({"a":2,"list":[1,{"c":null}]})",
      R"({})",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both interpreters are new for each case, so globals and altered built-ins from one body do
    // not reach the next.
    Interpreter script = Make(c.body, false);
    Interpreter kept = Make(c.body, true);
    // Without this check a body that was wrongly refused would run as a template on both sides and
    // the comparison would pass without testing anything.
    EXPECT_EQ(kept.kept, c.kept);
    for (std::string_view msg : messages) {
      SCOPED_TRACE(msg);
      // The two interpreters share no state, so it does not matter which argument is evaluated
      // first.
      EXPECT_EQ(Message(kept, msg), Message(script, msg));
    }
  }
}

TEST(FunctionKeptBody, AStopEndsTheRunAndLaterRunsUntilResumed) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "template");
    // Declared before the interpreter, whose stop check refers to it, so it outlives the heap.
    std::atomic<bool> stop{false};
    Interpreter in = Make("if (msg.loop) for (;;) {} return msg;", keep, [&] { return stop.load(); });
    EXPECT_EQ(in.kept, keep);
    // A normal run first, which shows that the stop check alone does not disturb a script.
    EXPECT_EQ(Message(in, "{}"), json({{"texts", true}, {"out", {"{}"}}}));
    // Set before the looping message is sent, so the test needs no second thread: the loop ends
    // when the interpreter next asks.
    stop = true;
    EXPECT_EQ(Message(in, R"({"loop":true})"), json({{"error", "RangeError: execution timeout"}}));
    EXPECT_TRUE(in.heap->Stopped());
    // This message does not loop, yet it fails too, because the heap is still stopped. The key is
    // error and not set: the text is still accepted and it is the run that is refused.
    EXPECT_EQ(Message(in, "{}"), json({{"error", "RangeError: execution timeout"}}));
    // The flag is cleared before Resume, as the check would otherwise ask for a stop again in the
    // next run.
    stop = false;
    in.heap->Resume();
    EXPECT_EQ(Message(in, "{}"), json({{"texts", true}, {"out", {"{}"}}}));
  }
}

TEST(FunctionKeptBody, NothingIsKeptUntilAskedFor) {
  auto heap = Heap::Create();
  ASSERT_TRUE(heap);
  // The heap has had no KeepFunction call, and calling anyway must give an error value. The ASSERT
  // below ends the test if there is none, because error() may not be read from a success.
  auto r = heap->CallKept();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no kept function");
}

}  // namespace
}  // namespace kv::nodes::programming

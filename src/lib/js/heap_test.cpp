// Tests of the interpreter wrapper: values in and out, native functions, error texts and the stop check.
#include "lib/js/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace kv::lib::js {
namespace {

using nlohmann::json;

// Heaps can only be moved, so the Result is emptied with a move. The check is EXPECT_TRUE because
// gtest's ASSERT macros return without a value and do not compile in a function that returns one.
Heap NewHeap(std::function<bool()> stop = {}) {
  auto h = Heap::Create(std::move(stop));
  EXPECT_TRUE(h.has_value());
  return std::move(*h);
}

// Runs script and returns the global out, or the failure text prefixed with "error: ".
json Eval(std::string_view script, Numbers numbers = Numbers::kDouble) {
  // A new heap per call keeps one case's globals out of the next. A script that never sets out
  // reads as null, the same as one that sets it to undefined.
  Heap h = NewHeap();
  if (auto r = h.Run(script); !r) return "error: " + r.error().text;
  auto out = h.Get("out", numbers);
  // A value can also fail while it is read back, after a script that ran well. Cyclic values do
  // so, and the shared prefix lets a test compare either failure as plain text.
  if (!out) return "error: " + out.error().text;
  return *out;
}

// The face character goes in twice, as an escape that the script decodes and as raw UTF-8 bytes in
// the source, and both must come out as the same four bytes. U+1F600 less 0x10000 is 0xF600, whose
// low ten bits are 0x200, so its second code unit is 0xDC00 + 0x200 = 56832.
TEST(Heap, ReadsScriptValuesAsJson) {
  struct Case {
    std::string_view script;
    json want;
  } cases[] = {
      {"out = undefined", nullptr},
      {"out = null", nullptr},
      {"out = true", true},
      {"out = 7 / 2", 3.5},
      {"out = 'a' + 'b'", "ab"},
      {"out = [1, undefined, 'x', null]", json::array({1.0, nullptr, "x", nullptr})},
      {"out = {a: 1, b: undefined, c: {d: [true]}}", {{"a", 1.0}, {"c", {{"d", {true}}}}}},
      {"out = function () { return 1; }", json::object()},
      {"function F() { this.own = 1; } F.prototype.inherited = 2; out = new F()", {{"own", 1.0}}},
      {"out = {}; Object.defineProperty(out, 'hidden', {value: 1, enumerable: false}); out.shown = 2",
       {{"shown", 2.0}}},
      {"out = {get g() { return 'got'; }}", {{"g", "got"}}},
      {"out = '\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
      {"out = '\xF0\x9F\x98\x80'", "\xF0\x9F\x98\x80"},
      {"out = '\xF0\x9F\x98\x80'.length", 2.0},
      {"out = '\xF0\x9F\x98\x80'.charCodeAt(1)", 56832.0},
      {"out = [NaN][0] === [NaN][0]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Eval(c.script), c.want);
  }
}

// JSON.stringify copies a string of plain characters only in one piece, after checking it 16 and 8 bytes at
// a time and then byte by byte, and otherwise copies runs of plain characters eight bytes at a time: every
// character, at every place of a long run (in each of those steps), must come out as it does alone, where
// the byte-by-byte loop quotes it, and a plain string of any length as it is.
TEST(Heap, StringifyQuotesEveryCharacterAsTheByteLoopDoes) {
  // The script gathers only the mismatches, so an empty array means success and a failure prints
  // the offending texts. For an ASCII ch the string has 25 bytes, room for one 16-byte step, one
  // 8-byte step and one last byte, and ch visits each place. The second loop covers plain strings
  // of 0 to 40 characters, alone and as a member's value.
  json wrong = Eval(R"(
    var plain = 'abcdefghijklmnopqrstuvwx', out = [];
    var chars = ['\u00e9', '\u2028', '\uD83D\uDE00'];
    for (var c = 0; c < 0x80; c++) chars.push(String.fromCharCode(c));
    chars.forEach(function (ch) {
      var alone = JSON.stringify(ch).slice(1, -1);
      for (var at = 0; at <= 24; at++) {
        var got = JSON.stringify(plain.slice(0, at) + ch + plain.slice(at));
        var want = '"' + plain.slice(0, at) + alone + plain.slice(at) + '"';
        if (got !== want) out.push(got);
      }
    });
    for (var n = 0; n <= 40; n++) {
      var s = (plain + plain).slice(0, n);
      if (JSON.stringify(s) !== '"' + s + '"' || JSON.stringify({k: s}) !== '{"k":"' + s + '"}') out.push(n);
    })");
  EXPECT_EQ(wrong, json::array());
  EXPECT_EQ(Eval(R"(out = JSON.stringify('0123456789"\\/\n\t\u0001\u007f'))"),
            "\"0123456789\\\"\\\\/\\n\\t\\u0001\x7f\"");
}

// 1e300 has no fraction but does not fit 64 bits, so it stays a float in both modes. The array
// case shows that the mode reaches nested values: 4 becomes an integer beside 4.5.
TEST(Heap, NumbersAreFloatsUnlessIntegralAsked) {
  struct Case {
    std::string_view script;
    json as_double, as_integer;
  } cases[] = {
      {"out = 3", 3.0, 3},
      {"out = -0", -0.0, 0},
      {"out = 2.5", 2.5, 2.5},
      {"out = 1e300", 1e300, 1e300},
      {"out = [4, 4.5]", json::array({4.0, 4.5}), json::array({4, 4.5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    json d = Eval(c.script, Numbers::kDouble);
    json i = Eval(c.script, Numbers::kIntegralAsInteger);
    EXPECT_EQ(d, c.as_double);
    EXPECT_EQ(i, c.as_integer);
    // The json library holds 3 and 3.0 to be equal, so the comparisons above cannot tell an
    // integer from a float. The written forms can: "3" against "3.0", and "0" against "-0.0".
    EXPECT_EQ(d.dump(), c.as_double.dump());
    EXPECT_EQ(i.dump(), c.as_integer.dump());
  }
}

// The accepted range is half open: -2^63 fits a signed 64-bit number, while 2^63 is one more than
// the largest. 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal rounds to an
// even neighbour and is still whole.
TEST(Heap, IsIntegral) {
  struct Case {
    double d;
    bool want;
  } cases[] = {
      {0, true},
      {-0.0, true},
      {3, true},
      {-3, true},
      {3.5, false},
      {9007199254740993.0, true},
      {9223372036854775808.0, false},
      {-9223372036854775808.0, true},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(IsIntegral(c.d), c.want);
  }
}

// Each value is checked on two ways out, directly through Get and as text from the script's
// JSON.stringify. The key "k.e.y" must stay one key and not turn into a path.
TEST(Heap, GlobalsRoundTrip) {
  json values[] = {
      nullptr,
      true,
      1.5,
      "text",
      "\xF0\x9F\x98\x80",
      json::array({1.0, "a", json::array()}),
      {{"a", {{"b", nullptr}}}, {"k.e.y", "v"}},
      json::object(),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.dump());
    Heap h = NewHeap();
    ASSERT_TRUE(h.Set("v", v));
    ASSERT_TRUE(h.Run("out = JSON.stringify(v); copy = v"));
    EXPECT_EQ(h.Get("copy").value(), v);
    // The text is parsed before comparing because the two sides write alike values differently:
    // JSON.stringify gives 1 where the json library's dump gives 1.0.
    EXPECT_EQ(json::parse(h.Get("out").value().get<std::string>()), v);
  }
}

// The json library stores signed, unsigned and floating numbers as separate types. 41 is signed
// and 7 unsigned here, and both must arrive as script numbers that arithmetic works on; a text
// "41" plus 1 would give "411".
TEST(Heap, WholeNumbersGoInAsNumbers) {
  Heap h = NewHeap();
  ASSERT_TRUE(h.Set("n", json(41)));
  ASSERT_TRUE(h.Set("u", json(std::uint64_t{7})));
  ASSERT_TRUE(h.Run("out = [typeof n, n + 1, u * 2]"));
  EXPECT_EQ(h.Get("out").value(), json::array({"number", 42.0, 14.0}));
}

// 1 << 20 is 1,048,576, the length expected back. A text cut short on the way in would fail to
// parse, as its closing quote and brace would be gone.
TEST(Heap, SetStringKeepsBytes) {
  std::string text(1 << 20, 'x');
  text = "{\"big\":\"" + text + "\"}";
  Heap h = NewHeap();
  ASSERT_TRUE(h.SetString("payload", text));
  ASSERT_TRUE(h.Run("out = JSON.parse(payload).big.length"));
  EXPECT_EQ(h.Get("out").value(), 1048576.0);
}

// Inside, texts are UTF-16 code units as ECMAScript 5 has them; outside, UTF-8. A character beyond U+FFFF
// is a surrogate pair for the script whichever way it came in, and what comes out is valid UTF-8.
TEST(Heap, TextsAreCodeUnitsInsideAndUtf8Outside) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  Heap h = NewHeap();
  ASSERT_TRUE(h.SetString("payload", "{\"s\":\"" + grin + "x\"}"));
  ASSERT_TRUE(h.Set("v", json{{"k" + grin, grin}}));
  // The echo function sends a text out to UTF-8 and back in again, so the script can see whether a
  // surrogate pair survives both conversions.
  ASSERT_TRUE(h.Define("echo", [](const std::vector<json>& args) -> Result<std::optional<json>> {
    return std::optional<json>(args.at(0));
  }));
  // s is the pair and an x, so 3 units, starting with 0xD83D = 55357 and 0xDE00 = 56832. The key k
  // is one letter and the pair, also 3 units, which shows that member names are converted as
  // values are.
  ASSERT_TRUE(
      h.Run("var s = JSON.parse(payload).s, k = Object.keys(v)[0];"
            "out = [s.length, s.charCodeAt(0), s.charCodeAt(1), v[k].length, k.length,"
            "       echo(s).length, s.substring(0, 2) === '\\uD83D\\uDE00']"));
  EXPECT_EQ(h.Get("out").value(), json::array({3.0, 55357.0, 56832.0, 2.0, 3.0, 3.0, true}));

  // These cases share the heap above, since they use its payload and echo. The bytes EF BF BD are
  // U+FFFD. A low half before a high half is no pair and gives two of them, while halves joined by
  // concatenation give the one character. One expected text is split in two literals because a C++
  // hex escape would take the following b as another digit.
  struct Case {
    std::string_view script;
    json want;
  } out[] = {
      {"out = JSON.parse(payload).s", grin + "x"},
      {"out = JSON.stringify(JSON.parse(payload))", "{\"s\":\"" + grin + "x\"}"},
      {"out = JSON.parse(payload).s.charAt(0)", "\xEF\xBF\xBD"},
      {"out = 'a\\uDC00b\\uD800'",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"out = '\\uDE00\\uD83D'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"out = String.fromCharCode(0xD83D) + String.fromCharCode(0xDE00)", grin},
      {"out = {}; out['\\uD800' + 'k'] = 1", {{"\xEF\xBF\xBDk", 1.0}}},
      {"out = echo('\\uDBFF')", "\xEF\xBF\xBD"},
  };
  for (const auto& c : out) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(h.Run(c.script));
    EXPECT_EQ(h.Get("out").value(), c.want);
  }
  // A four-byte character is found wherever it sits, in an eight-byte word or in the tail after them.
  for (std::size_t at = 0; at < 18; ++at) {
    // The text has at + 1 letters and two units for the character, hence length at + 3, with the
    // low half second to last. At 5, for example, the four bytes lie at offsets 5 to 8 and cross
    // from one eight-byte word into the next.
    SCOPED_TRACE(at);
    ASSERT_TRUE(h.SetString("t", std::string(at, 'a') + grin + "b"));
    ASSERT_TRUE(h.Run("out = [t.length, t.charCodeAt(t.length - 2)]"));
    EXPECT_EQ(h.Get("out").value(), json::array({static_cast<double>(at + 3), 56832.0}));
  }
  // Error texts leave the heap through the same conversion: charAt(1) is the low half alone, so it
  // comes out as U+FFFD.
  auto thrown = h.Run("throw new Error('bad ' + JSON.parse(payload).s.charAt(1))");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text, "Error: bad \xEF\xBF\xBD");
}

TEST(Heap, HeapsShareNothing) {
  Heap a = NewHeap();
  Heap b = NewHeap();
  ASSERT_TRUE(a.Run("x = 1"));
  // The typeof operator answers "undefined" for an undeclared name where a plain read would throw,
  // so the run succeeds and the missing global can be asserted.
  ASSERT_TRUE(b.Run("out = typeof x"));
  EXPECT_EQ(b.Get("out").value(), "undefined");
  EXPECT_EQ(b.Get("x").value(), nullptr);
}

// Only the start of each text is compared, as the rest is the interpreter's own wording. The first
// script fails to compile and the others fail while running; "throw 5" shows that a thrown value
// which is no Error is turned into text.
TEST(Heap, ErrorTextsComeFromTheInterpreter) {
  struct Case {
    std::string_view script;
    std::string_view want_prefix;
  } cases[] = {
      {"out = (", "SyntaxError"},
      {"throw new Error('boom')", "Error: boom"},
      {"throw 5", "5"},
      {"undefinedFunction()", "ReferenceError"},
      {"JSON.parse('{')", "SyntaxError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Heap h = NewHeap();
    auto r = h.Run(c.script);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(c.want_prefix)) << r.error().text;
  }
}

TEST(Heap, CyclesFailInsteadOfRecursingForEver) {
  // The scripts themselves succeed; it is Get that meets the cycle, once through an object's
  // member and once through an array's element.
  EXPECT_EQ(Eval("out = {}; out.self = out"), "error: RangeError: value nests too deeply");
  EXPECT_EQ(Eval("out = []; out.push(out)"), "error: RangeError: value nests too deeply");
}

TEST(Heap, DeepJsonInFails) {
  json deep = json::array();
  json* inner = &deep;
  // Each step adds an array inside the innermost one and moves inner to it. The pointer stays
  // valid because each array receives just one element and so never reallocates afterwards. The
  // result is 2001 levels, well past the limit of 1000.
  for (int i = 0; i < 2000; ++i) inner = &inner->emplace_back(json::array());
  Heap h = NewHeap();
  auto r = h.Set("deep", deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "RangeError: value nests too deeply");
  // The heap stays usable.
  ASSERT_TRUE(h.Run("out = 1"));
  EXPECT_EQ(h.Get("out").value(), 1.0);
}

TEST(Heap, NativeFunctions) {
  Heap h = NewHeap();
  std::vector<json> seen;
  // The lambda captures by reference so that the test can look at the arguments after the run. It
  // overwrites seen on each call, and the script calls sum once.
  ASSERT_TRUE(h.Define("sum", [&](const std::vector<json>& args) -> Result<std::optional<json>> {
    seen = args;
    double total = 0;
    for (const auto& a : args) total += a.is_number() ? a.get<double>() : 0;
    return json(total);
  }));
  ASSERT_TRUE(h.Define("nothing",
                       [](const std::vector<json>&) -> Result<std::optional<json>> { return std::nullopt; }));
  ASSERT_TRUE(h.Define("refuse", [](const std::vector<json>&) -> Result<std::optional<json>> {
    return Fail("refused here");
  }));
  // A C++ exception must not unwind through the interpreter. The script is expected to catch it as
  // an ordinary error carrying the what() text, just as it does a returned failure.
  ASSERT_TRUE(h.Define("throws", [](const std::vector<json>&) -> Result<std::optional<json>> {
    throw std::runtime_error("thrown here");
  }));
  ASSERT_TRUE(h.Define("object", [](const std::vector<json>&) -> Result<std::optional<json>> {
    return json{{"a", json::array({1, 2})}};
  }));
  ASSERT_TRUE(h.Run(R"(
    var caught = [];
    try { refuse(); } catch (e) { caught.push(e instanceof Error, e.message); }
    try { throws(); } catch (e) { caught.push(e.message); }
    out = [sum(1, 2, 3.5), nothing() === undefined, caught, object().a[1], sum.length];
  )"));
  EXPECT_EQ(h.Get("out").value(),
            json::parse(R"([6.5, true, [true, "refused here", "thrown here"], 2.0, 0.0])"));
  EXPECT_EQ(seen, json::array({1.0, 2.0, 3.5}));
}

// The texts of a script's answer, each case against the same loop written in the script language.
TEST(Heap, OutputTextsAnswerAsTheScriptLoopDoes) {
  // This loop is the reference for the native function. It reads a truthy element twice and the
  // length before each round, and scripts can observe both.
  constexpr std::string_view kLoop = R"(
    function loop(p) {
      var o = [];
      if (Array.isArray(p)) {
        for (var i = 0; i < p.length; i++) o.push(p[i] ? JSON.stringify(p[i]) : '');
      } else {
        o.push(JSON.stringify(p));
      }
      return o;
    }
  )";
  // The last two cases make those reads visible. The toJSON call appends 7 during the first round,
  // so the texts are "1" and "7". The getter answers 1 to the truth test and 2 to JSON.stringify,
  // so the text is "2".
  struct Case {
    std::string_view name, answer;
  } cases[] = {
      {"object", "({b: [1, 'x'], a: {c: null}})"},
      {"null", "null"},
      {"undefined", "undefined"},
      {"function", "(function () {})"},
      {"text", "'t\\u2028\"'"},
      {"falsy elements", "[0, '', false, null, undefined, NaN, 1, 'x', {}]"},
      {"nested arrays", "[[1, [2]], []]"},
      {"empty array", "[]"},
      {"sparse array", "(function () { var a = [1]; a[4] = 2; return a; })()"},
      {"a toJSON that grows the array",
       "(function () { var a = [{toJSON: function () { a.push(7); return 1; }}]; return a; })()"},
      {"a getter read twice",
       "(function () { var n = 0, a = [1]; Object.defineProperty(a, 0, {get: function () { return ++n; }}); "
       "return a; })()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each side evaluates the answer's source in its own heap, so the counter and the growing
    // array start afresh and one side's side effects cannot reach the other.
    Heap ours = NewHeap();
    ASSERT_TRUE(ours.DefineOutputTexts("texts"));
    ASSERT_TRUE(ours.Run("out = texts(" + std::string(c.answer) + ")"));
    Heap theirs = NewHeap();
    ASSERT_TRUE(theirs.Run(std::string(kLoop) + "out = loop(" + std::string(c.answer) + ")"));
    EXPECT_EQ(ours.Get("out").value(), theirs.Get("out").value());
  }

  Heap h = NewHeap();
  // JSON.stringify is replaced after the function is defined, so a version that remembered the
  // built-in one at definition time would fail here.
  ASSERT_TRUE(h.DefineOutputTexts("texts"));
  // A script's own JSON.stringify is the one called.
  ASSERT_TRUE(h.Run("JSON.stringify = function (v) { return 'mine:' + v; }; out = texts([1, 2])"));
  EXPECT_EQ(h.Get("out").value(), json::array({"mine:1", "mine:2"}));
  // A throw inside comes out as the script's error.
  Heap cyc = NewHeap();
  ASSERT_TRUE(cyc.DefineOutputTexts("texts"));
  auto r = cyc.Run("var c = {}; c.c = c; out = texts(c)");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("TypeError"), std::string::npos) << r.error().text;
}

// The catch and finally cases matter most: an ordinary thrown error would be swallowed by the
// catch, or discarded by the continue in the finally block, and the loop would go on for ever.
TEST(Heap, StopCheckEndsAnEndlessScriptFromAnotherThread) {
  struct Case {
    std::string_view name, script;
  } cases[] = {
      {"loop", "while (true) {}"},
      {"catching loop", "for (;;) { try { while (true) {} } catch (e) {} }"},
      {"finally loop", "for (;;) { try { while (true) {} } finally { continue; } }"},
      {"native in loop", "while (true) { tick(); }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is atomic because the stopper thread writes it while the running script's thread
    // reads it. It is declared before the heap, whose stop check refers to it, and so outlives the
    // heap.
    std::atomic<bool> stop{false};
    Heap h = NewHeap([&] { return stop.load(); });
    ASSERT_TRUE(h.Define(
        "tick", [](const std::vector<json>&) -> Result<std::optional<json>> { return std::nullopt; }));
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop = true;
    });
    auto r = h.Run(c.script);
    // The join comes before the assertions, since a failed ASSERT returns from the test and
    // destroying a thread not yet joined ends the whole process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "RangeError: execution timeout");
    EXPECT_TRUE(h.Stopped());
    // Once stopped, the heap runs nothing more, even after the flag drops again.
    stop = false;
    EXPECT_FALSE(h.Run("out = 1"));
  }
}

TEST(Heap, ResumedHeapRunsAgainAndKeepsItsGlobals) {
  std::atomic<bool> stop{false};
  Heap h = NewHeap([&] { return stop.load(); });
  ASSERT_TRUE(h.Run("var kept = 'yes'; var counter = 0;"));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  auto r = h.Run("for (;;) { try { counter++; } catch (e) {} }");
  stopper.join();
  ASSERT_FALSE(r);
  ASSERT_TRUE(h.Stopped());
  // Resuming while the check still answers true stops the next run at once.
  h.Resume();
  // Resume clears the stopped state, but Run asks the check before it starts and the flag is still
  // up, so the heap stops again. That is why the flag is lowered before the second Resume.
  EXPECT_FALSE(h.Run("out = kept"));
  EXPECT_TRUE(h.Stopped());
  stop = false;
  h.Resume();
  EXPECT_FALSE(h.Stopped());
  // counter shows that the interrupted loop's own changes remain too, not just what earlier runs
  // defined.
  ASSERT_TRUE(h.Run("out = [kept, counter > 0]"));
  EXPECT_EQ(h.Get("out").value(), json::parse(R"(["yes", true])"));
}

TEST(Heap, StoppedBeforeRunFailsAtOnce) {
  Heap h = NewHeap([] { return true; });
  auto r = h.Run("out = 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "RangeError: execution timeout");
}

TEST(Heap, StopCheckThatThrowsCountsAsStop) {
  Heap h = NewHeap([]() -> bool { throw std::runtime_error("no"); });
  EXPECT_FALSE(h.Run("while (true) {}"));
}

TEST(Heap, NoStopCheckRunsToTheEnd) {
  // The sum of 0 to 399,999 is 400,000 * 399,999 / 2 = 79,999,800,000, which a double holds
  // exactly. The loop is long enough to reach the periodic stop check, where calling an empty
  // std::function would throw and count as a stop.
  EXPECT_EQ(Eval("var n = 0; for (var i = 0; i < 400000; i++) n += i; out = n"), 79999800000.0);
}

// Nothing is asserted after the run: the test passes by returning, as the heap is destroyed at the
// end of the scope and a finalizer left to run on would hang it there.
TEST(Heap, EndlessFinalizerDoesNotBlockDestruction) {
  Heap h = NewHeap();
  // The object stays reachable, so its finalizer runs only when the heap is destroyed.
  ASSERT_TRUE(h.Run("var o = {}; Duktape.fin(o, function () { while (true) {} });"));
}

// The native function is defined before the move and called after it, so whatever the interpreter
// uses to find it must not depend on the address of the Heap object it was defined through.
TEST(Heap, MovedHeapKeepsWorking) {
  Heap a = NewHeap();
  ASSERT_TRUE(
      a.Define("one", [](const std::vector<json>&) -> Result<std::optional<json>> { return json(1); }));
  Heap b = std::move(a);
  ASSERT_TRUE(b.Run("out = one() + 1"));
  EXPECT_EQ(b.Get("out").value(), 2.0);
}

}  // namespace
}  // namespace kv::lib::js

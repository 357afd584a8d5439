// One ECMAScript 5 interpreter heap: globals set from and read back as JSON, native C++ functions as
// globals, and scripts that another thread can end through a stop check.
//
// A heap is used by one thread at a time; only the stop check may look at state other threads change.
// Nothing defined in one heap is seen by another. Numbers are 64-bit floats inside the interpreter.
// Texts are UTF-8 outside and UTF-16 code units inside, as ECMAScript 5 has them: a character beyond
// U+FFFF is a surrogate pair for scripts (length 2), a pair comes out as that one character again, and a
// lone surrogate comes out as U+FFFD.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::lib::js {

// How Get hands numbers back.
enum class Numbers {
  kDouble,             // every number as a 64-bit float, as the interpreter holds it
  kIntegralAsInteger,  // a number without fraction that fits 64 bits as a whole number, others as floats
};

// What SetJsonText made of its text.
enum class JsonRead {
  kUnread,      // not read: the interpreter's JSON.parse reads it
  kObject,      // a JSON object, built
  kOtherValue,  // any other JSON value, built
};

// Whether d has no fraction and fits a signed 64-bit whole number (-0 counts as 0).
bool IsIntegral(double d);

// A native function's answer: a value, std::nullopt for undefined, or a failure that the script sees as a
// thrown Error with the failure's text. Arguments are read as Get reads values (numbers as floats).
using Native = std::function<Result<std::optional<nlohmann::json>>(const std::vector<nlohmann::json>& args)>;

class Heap {
 public:
  // should_stop is asked every few hundred thousand interpreter instructions (and before each Run); once it
  // answers true, the heap stays stopped: the running script ends with "RangeError: execution timeout",
  // which the script cannot catch, and later runs fail at once. It must be cheap, must not throw (a throw
  // counts as true) and may be called from the thread that uses the heap only. Empty: never stops.
  static Result<Heap> Create(std::function<bool()> should_stop = {});

  Heap(Heap&&) noexcept;
  Heap& operator=(Heap&&) noexcept;
  ~Heap();

  // Sets the global name to value: objects and arrays become fresh interpreter objects and arrays, null
  // stays null, a discarded value becomes undefined. Nesting deeper than 1000 levels fails.
  Result<> Set(std::string_view name, const nlohmann::json& value);
  // Sets the global name to a text (bytes that are not UTF-8 are taken as they are).
  Result<> SetString(std::string_view name, std::string_view text);
  // Sets the global name to text, as SetString does, and reads text as JSON in the same pass that builds
  // the interpreter's value of it: strictly (RFC 8259, UTF-8), so that whatever it reads, every JSON parser
  // that follows the RFC reads too. Characters beyond U+FFFF, escapes of lone surrogates, nesting deeper
  // than 500 levels and texts of 4 GiB or more are not read: they are left to the interpreter, as is any
  // text that is not JSON. Until the next SetJsonText, the function that DefineJsonParse defines answers
  // for this text with the value built here (the first time; each further call reads the text again).
  Result<JsonRead> SetJsonText(std::string_view name, std::string_view text);
  // Defines the global function name(text), which answers as the interpreter's own JSON.parse(text) does,
  // errors included. For the text of the last SetJsonText, when it was read, the value is the one read
  // there: the same numbers, texts, key order (a repeated key keeps its first place and takes its last
  // value), "__proto__" as an own member, and arrays and objects made with room for exactly what they hold
  // (but for a huge one, whose members past the first 32,768 or so go in as they come).
  Result<> DefineJsonParse(std::string_view name);
  // Once this is called, a number of a text SetJsonText reads which a double cannot carry (json::KeepsText:
  // 1e400, a whole number beyond 64 bits) is built, for DefineJsonParse's function, as a Number object of its
  // nearest double, which scripts compute with; JSON.stringify writes it as that double, except while the
  // global function name(true) defined here has switched marking on (name(false) switches it off): then it is
  // written as a mark, which GetTexts replaces by the number's own text, so that a number passed on unchanged
  // leaves as it came. Get reads it as its text (json::NumberText).
  Result<> DefineNumberMarks(std::string_view name);
  // Defines the global function name(value), which answers with a new array of texts: for an array value
  // (Array.isArray's answer of the interpreter's own), element by element, JSON.stringify(element) for a
  // truthy element (the element read a second time for it) and the empty text for a falsy one, the
  // length read again before each; for any other value the one text JSON.stringify(value). JSON.stringify
  // is looked up afresh each time, as a script's call would. While it runs, DefineNumberMarks' marking is
  // on (off when it returns or throws, whatever it was before).
  Result<> DefineOutputTexts(std::string_view name);
  // Defines the global function name, which calls fn with its arguments.
  Result<> Define(std::string_view name, Native fn);
  // Runs script as global code. A syntax error, an uncaught throw or a stop fails with the interpreter's
  // text of the error (for example "SyntaxError: ..." or "RangeError: execution timeout").
  Result<> Run(std::string_view script);
  // Reads the global name: undefined and null give null; booleans, numbers and texts as they are; arrays
  // element by element (undefined elements give null); other objects, functions included, give their own
  // enumerable members whose values are not undefined. Getters run. Values that nest deeper than 1000
  // levels (a cycle) fail with "value nests too deeply".
  Result<nlohmann::json> Get(std::string_view name, Numbers numbers = Numbers::kDouble);

  // Reads the global name as Get does, for an array of texts: true, with texts holding them (replaced);
  // false for any other value, which is still read all through as Get reads it (getters run, and a cycle
  // fails as there), so that only the copying is saved; texts then holds one empty text per element of
  // an array (none for a value that is not an array).
  Result<bool> GetTexts(std::string_view name, std::vector<std::string>& texts);

  // The globals that CallKept sets around the kept function.
  struct KeptSteps {
    // A global that each run sets to a new object {set: <set>, get: <get>}, where set and get name the
    // globals holding the two functions when KeepFunction is called.
    struct Object {
      std::string_view name, set, get;
    };
    std::vector<Object> objects;
    std::string_view input;   // read for the function's argument, then set to its answer
    std::string_view parsed;  // set to the argument
    std::string_view output;  // set to the texts of the answer
  };
  // Compiles source, which must be one function expression ("function (...) {...}") and nothing more, and
  // keeps the function for CallKept, with the functions that steps names as they are now and JSON.parse
  // as it is now. False, with nothing kept, when source is anything else (a syntax error, or a function
  // followed by more code): run the script that would call it instead.
  bool KeepFunction(std::string_view source, const KeptSteps& steps);
  // Calls the kept function f with the steps around it, in the order and with the effects of the
  // sloppy-mode script (o: each of steps.objects; set and get: the functions KeepFunction found)
  //   this[o.name] = {set: set, get: get};  ...
  //   var p = this[input];
  //   var m = JSON.parse === <JSON.parse as KeepFunction found it> ? <DefineJsonParse's function>(p)
  //                                                                  : JSON.parse(p);
  //   this[parsed] = m;  p = f(m);  this[input] = p;  this[output] = <DefineOutputTexts' function>(p);
  // where a global's write that cannot be done is skipped. Fails as Run does: with the interpreter's text
  // of an error, at once when the heap is stopped, and "no kept function" before KeepFunction kept one.
  Result<> CallKept();

  // Whether the stop check has answered true.
  bool Stopped() const;
  // Lets a stopped heap run scripts again: the stop check is asked afresh from the next Run on, and what
  // the scripts defined before the stop stays. Call it between runs only, never from the stop check or a
  // native function (the interrupted script must have left the interpreter). A heap not stopped is unchanged.
  void Resume();

  // The bytes the interpreter holds now: its values, compiled code and garbage it has not yet collected.
  std::size_t BytesInUse() const;

  struct State;

 private:
  explicit Heap(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace kv::lib::js

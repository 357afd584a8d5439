// The process nodes on the real process table: programs started (arguments, errors), processes killed by id
// or by name (only the first match, literal or expression), and listed by pattern.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "nodes/application/get_processes.h"
#include "nodes/application/kill_process.h"
#include "nodes/application/start_process.h"
#include "platform/process.h"

namespace kv::nodes::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 20 ms for up to 10 s, because started programs and killed ones take effect in their
// own time. The final call counts a condition that came true during the last sleep.
template <class F>
bool Eventually(F cond) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

bool Running(std::int32_t pid) { return platform::CheckRunning(pid).has_value(); }

std::string Tmp() {
  // An empty TMPDIR is treated like an unset one.
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// A copy of sleep under its own name in this test's folder, so its path is unique to this test.
std::string Sleeper(const std::string& name) {
  std::string path = Tmp() + "/" + name;
  // Overwriting replaces a copy left in the folder by an earlier run, which would otherwise make
  // the copy fail.
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// 60 seconds is far longer than the checks should need, yet the process ends by itself if a failed
// assertion skips the kill at the end of a test.
std::int32_t StartSleeper(const std::string& path) {
  auto pid = platform::StartDetached(path, {"60"});
  EXPECT_TRUE(pid) << pid.error().text;
  return pid.value_or(-1);
}

// Builds a reference as the node configs hold it. With scope "Custom" the name is the value
// itself, as in Ref("Custom", "60"); with "Message" it is the key to read or write in the message.
nlohmann::json Ref(std::string scope, std::string name) { return {{"scope", scope}, {"name", name}}; }

// Decodes a config, builds a fresh node from it and hands it one message, so no state passes from
// one call to the next. The guid and name are defaults that extra may override.
template <class Node, class Config>
runtime::Outcome<runtime::Output> Run(nlohmann::json extra, std::string_view msg) {
  nlohmann::json c = {{"guid", "app1"}, {"name", "app"}};
  // Cases written with {} as config arrive as null, and update throws on anything but an object.
  if (extra.is_object()) c.update(extra);
  Config config;
  EXPECT_TRUE(json::Decode(c, config));
  Node node(config);
  return node.OnMessage({}, msg);
}

// Short names for the three instantiations, so that a test reads as one call with a config and a
// message.
auto Start = Run<StartProcessNode, StartProcessConfig>;
auto Kill = Run<KillProcessNode, KillProcessConfig>;
auto List = Run<GetProcsNode, GetProcsConfig>;

// Gives null both for a failure and for an output without message text, so tests assert on the
// outcome before they look into the result.
nlohmann::json Message(const runtime::Outcome<runtime::Output>& out) {
  if (!out || !std::holds_alternative<std::string>(out->value)) return nullptr;
  return nlohmann::json::parse(std::get<std::string>(out->value));
}

// What the recorder program was given, "N\n[arg]\n..."; "" until it has written it.
std::string Recorded(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the space splits: quotes group nothing and a tab is an ordinary character. Each space ends
// an argument, so "a  b" holds an empty one between its two spaces and "a " ends with one. Empty
// text gives no arguments at all, not one empty argument.
TEST(SplitArgumentsTest, SplitsAtEverySingleSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},          {"a", {"a"}},      {"a b", {"a", "b"}},         {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}}, {"a ", {"a", ""}}, {"\"a b\"", {"\"a", "b\""}}, {"a\tb", {"a\tb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitArguments(c.text), c.want);
  }
}

// The recorder writes the number and text of its arguments to the file named by its first one. A
// message with "args" of that file plus " a  b" splits into file, "a", "" and "b", so the record
// shows 3 arguments, the middle one empty. The custom list is passed item by item: "one two" stays
// whole and "$(three)" is not expanded.
TEST(StartProcessNodeTest, StartsWithTheGivenArguments) {
  struct Case {
    const char* name;
    nlohmann::json config;  // besides InFilePath and OutPid
    std::string msg_args;   // "args" member of the message
    std::string want;       // after the recorder's file argument
  } cases[] = {
      {"two spaces give an empty argument",
       {{"InArguments", Ref("Message", "args")}},
       " a  b",
       "3\n[a]\n[]\n[b]\n"},
      {"arguments of each message", {{"InArguments", Ref("Message", "args")}}, " x", "1\n[x]\n"},
      {"custom list wins",
       {{"InArguments", Ref("Message", "args")}, {"InCustomArgs", {"FILE", "one two", "$(three)"}}},
       " ignored",
       "2\n[one two]\n[$(three)]\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, so the record of the case before cannot pass for this one.
    std::string file = Tmp() + "/args-" + std::to_string(n++);
    nlohmann::json config = c.config;
    config["InFilePath"] = Ref("Custom", KV_ARGS_RECORDER);
    config["OutPid"] = Ref("Message", "pid");
    // "FILE" in the table only holds the place; the real path is known here.
    if (config.contains("InCustomArgs")) config["InCustomArgs"][0] = file;
    nlohmann::json msg = {{"args", file + c.msg_args}, {"id", "m"}};
    auto out = Start(config, msg.dump());
    ASSERT_TRUE(out) << out.error().Message;
    auto got = Message(out);
    EXPECT_GT(got["pid"].get<std::int64_t>(), 0);
    // Members the node does not write must come through unchanged.
    EXPECT_EQ(got["id"], "m");
    // OnMessage returns without waiting for the program, so the file may not exist yet.
    EXPECT_TRUE(Eventually([&] { return !Recorded(file).empty(); }));
    EXPECT_EQ(Recorded(file), c.want);
  }
}

// The program sleeps for 60 seconds. A node that waited for it to end would return a pid that is
// no longer running, and the first check below would fail.
TEST(StartProcessNodeTest, ReturnsWhileTheProgramRuns) {
  std::string exe = Sleeper("kv-start-sleeper");
  auto out = Start({{"InFilePath", Ref("Custom", exe)},
                    {"InArguments", Ref("Custom", "60")},
                    {"OutPid", Ref("Message", "pid")}},
                   "{}");
  ASSERT_TRUE(out) << out.error().Message;
  auto pid = Message(out)["pid"].get<std::int32_t>();
  EXPECT_TRUE(Running(pid));
  // Ties the pid to the program that was asked for, not merely to some running process.
  EXPECT_EQ(platform::ExecutablePath(pid).value_or(""), exe);
  ASSERT_TRUE(platform::KillProcess(pid));
}

// Each case stops at a different step: the message, reading the program reference, the empty path,
// or the search in PATH. With ContinueOnError the same missing program yields a success that
// carries no output. Codes are compared exactly, prefix included.
TEST(StartProcessNodeTest, Failures) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::string_view msg;
    std::string code;  // "" for a dropped failure
    std::string message;
  } cases[] = {
      {"empty program",
       {{"InFilePath", Ref("Custom", "")}, {"InArguments", Ref("Custom", "")}},
       "{}",
       "Core.Applications.StartProcess.ErrInPath",
       "Input file path is empty"},
      {"missing program",
       {{"InFilePath", Ref("Custom", "kv-no-such-program")}, {"InArguments", Ref("Custom", "")}},
       "{}",
       "Core.Application.StartProcess.ErrCommand",
       "exec: \"kv-no-such-program\": executable file not found in $PATH"},
      {"missing program dropped",
       {{"InFilePath", Ref("Custom", "kv-no-such-program")},
        {"InArguments", Ref("Custom", "")},
        {"ContinueOnError", true}},
       "{}",
       "",
       ""},
      {"message not JSON",
       {{"InFilePath", Ref("Custom", "sleep")}},
       "x",
       "Core.Applications.StartProcess.OnErrMessage",
       "Message parse error"},
      {"program read fails",
       {{"InFilePath", Ref("Message", "p")}},
       "{}",
       "Core.ErrMsgObject",
       "Message object (msg.p) does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Start(c.config, c.msg);
    if (c.code.empty()) {
      ASSERT_TRUE(out) << out.error().Message;
      EXPECT_TRUE(out->is_none());
      // A dropped failure is a success, so there is no error to read below.
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

// The id belongs to one sleeper and the name to another, so the survivor shows which of the two
// settings was used.
TEST(KillProcessNodeTest, ByIdUsesTheIdAlone) {
  std::int32_t a = StartSleeper(Sleeper("kv-kill-a"));
  std::string b_path = Sleeper("kv-kill-b");
  std::int32_t b = StartSleeper(b_path);
  auto out =
      Kill({{"InProcessName", Ref("Custom", b_path)}, {"InPid", Ref("Custom", std::to_string(a))}}, "{}");
  ASSERT_TRUE(out) << out.error().Message;
  EXPECT_TRUE(out->is_none()) << "the input passes on";
  // Waiting for a to go first means the kill has taken effect by the time b is checked.
  EXPECT_TRUE(Eventually([&] { return !Running(a); }));
  EXPECT_TRUE(Running(b)) << "the name is ignored when an id is given";
  (void)platform::KillProcess(b);
}

// Both processes run the same file, so the name fits either; the lower id has to be the one that
// goes. An InPid of "0" counts as no id and makes the node use the name.
TEST(KillProcessNodeTest, ByNameKillsOnlyTheFirstMatch) {
  std::string path = Sleeper("kv-twin");
  std::int32_t first = StartSleeper(path), second = StartSleeper(path);
  // Process ids wrap around, so the one started first does not always have the lower id.
  if (first > second) std::swap(first, second);
  auto out = Kill({{"InProcessName", Ref("Custom", "kv-twin")}, {"InPid", Ref("Custom", "0")}}, "{}");
  ASSERT_TRUE(out) << out.error().Message;
  EXPECT_TRUE(Eventually([&] { return !Running(first); })) << "the first in id order";
  EXPECT_TRUE(Running(second));
  (void)platform::KillProcess(second);
}

// A pattern counts if it occurs in the path as plain text or matches it as an expression. Read as
// an expression, "kv+sleep(1)" would want "kvsleep1", so only the plain comparison finds that
// file; "kv-e.pr-[0-9]+$" finds "kv-expr-42" only as an expression.
TEST(KillProcessNodeTest, ByNameMatchesLiterallyOrAsExpression) {
  struct Case {
    const char* name;
    std::string file;  // the sleeper's file name
    std::string pattern;
    bool killed;
  } cases[] = {
      {"expression characters taken literally", "kv+sleep(1)", "kv+sleep(1)", true},
      {"not a valid expression, still literal", "kv-sleep[(x", "sleep[(", true},
      {"an expression", "kv-expr-42", "kv-e.pr-[0-9]+$", true},
      {"case matters", "kv-CaseFile", "kv-casefile", false},
      {"nothing matches", "kv-lonely", "kv-nobody-has-this-name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t pid = StartSleeper(Sleeper(c.file));
    auto out = Kill({{"InProcessName", Ref("Custom", c.pattern)}, {"InPid", Ref("Custom", "0")}}, "{}");
    // Asserted for the cases without a match too: finding nothing to kill is not a failure.
    ASSERT_TRUE(out) << out.error().Message;
    if (c.killed) {
      EXPECT_TRUE(Eventually([&] { return !Running(pid); }));
    } else {
      EXPECT_TRUE(Running(pid));
    }
    (void)platform::KillProcess(pid);
  }
}

// 2147483647 is the largest 32-bit id and lies above Linux's highest pid, so no process has it. -5
// has to be refused because kill() takes a negative id as a process group. 4294967297 is 2^32 + 1:
// cut to 32 bits it would be 1, the init process. The malformed message comes with an empty
// config, so its error has to be found before the missing name and id.
TEST(KillProcessNodeTest, Failures) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::string_view msg;
    std::string code;
    std::string message;  // "" to check the code only
  } cases[] = {
      {"neither id nor name",
       {{"InProcessName", Ref("Custom", "")}, {"InPid", Ref("Custom", "0")}},
       "{}",
       "Core.Application.KillProcess.ErrNamePid",
       "Process name and pid could not be both empty"},
      {"no such process",
       {{"InProcessName", Ref("Custom", "")}, {"InPid", Ref("Custom", "2147483647")}},
       "{}",
       "Core.Application.KillProcess.ErrPid",
       "process 2147483647: No such process"},
      {"negative id",
       {{"InProcessName", Ref("Custom", "")}, {"InPid", Ref("Message", "pid")}},
       R"({"pid":-5})",
       "Core.Application.KillProcess.ErrPid",
       "invalid process id -5"},
      {"id beyond 32 bits",
       {{"InProcessName", Ref("Custom", "")}, {"InPid", Ref("Custom", "4294967297")}},
       "{}",
       "Core.Application.KillProcess.ErrPid",
       ""},
      {"message not JSON", {}, "no", "Core.Application.KillProcess.ErrOnMessage", "Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Kill(c.config, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().Message, c.message);
    }
  }
}

TEST(GetProcsNodeTest, ListsMatchingProcesses) {
  std::string path = Sleeper("kv-listed");
  std::int32_t a = StartSleeper(path), b = StartSleeper(path);
  // Quoting makes the dots and other special characters of the path literal, and "$" ties it to
  // the end, so a longer path that merely contains this one is not listed.
  auto out = List({{"InNameFilter", Ref("Custom", RE2::QuoteMeta(path) + "$")},
                   {"OutPids", Ref("Global", "pids")},
                   {"OutExecs", Ref("Message", "execs")}},
                  R"({"id":"m"})");
  ASSERT_TRUE(out) << out.error().Message;
  auto msg = Message(out);
  // The ids come in ascending order, whichever sleeper was started first, and the paths stand at
  // the matching positions.
  EXPECT_EQ(msg["pids"], nlohmann::json::array({std::min(a, b), std::max(a, b)}))
      << "a message key, whatever the scope";
  EXPECT_EQ(msg["execs"], nlohmann::json::array({path, path}));
  EXPECT_EQ(msg["id"], "m");
  (void)platform::KillProcess(a);
  (void)platform::KillProcess(b);
}

// No match gives null under both keys, not an empty array, and an invalid expression is treated
// the same way instead of failing. The empty pattern lists every process, so this test's own
// process serves as the known entry to look for.
TEST(GetProcsNodeTest, PatternEdges) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string pids_key, execs_key;
    std::string want;  // "null", "self" (every process, this one included), "paths under one key"
  } cases[] = {
      {"empty pattern takes all", "", "p", "e", "self"},
      {"nothing matches", "^kv-nothing-has-this$", "p", "e", "null"},
      {"invalid expression takes none", "(", "p", "e", "null"},
      {"same key keeps the paths", "", "k", "k", "paths under one key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = List({{"InNameFilter", Ref("Custom", c.pattern)},
                     {"OutPids", Ref("Message", c.pids_key)},
                     {"OutExecs", Ref("Message", c.execs_key)}},
                    "{}");
    ASSERT_TRUE(out) << out.error().Message;
    auto msg = Message(out);
    if (c.want == "null") {
      EXPECT_TRUE(msg.contains("p") && msg["p"].is_null());
      EXPECT_TRUE(msg.contains("e") && msg["e"].is_null());
    } else if (c.want == "self") {
      ASSERT_TRUE(msg["p"].is_array());
      ASSERT_EQ(msg["p"].size(), msg["e"].size());
      auto& p = msg["p"];
      auto self = std::find(p.begin(), p.end(), platform::SelfPid());
      ASSERT_NE(self, p.end());
      // The lists run in parallel: the position found among the ids picks the path.
      EXPECT_EQ(msg["e"][self - p.begin()], platform::ExecutablePath(platform::SelfPid()).value_or("?"));
    } else {
      ASSERT_TRUE(msg["k"].is_array());
      // Paths are text and ids are numbers, so the first element tells which list was kept under
      // the shared key.
      EXPECT_TRUE(msg["k"][0].is_string());
    }
  }
}

// The order of checks shows in the cases: with neither reference set the executables one is
// reported, and a malformed message is reported even though the empty config lacks both.
TEST(GetProcsNodeTest, Failures) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::string_view msg;
    std::string code;
    std::string message;
  } cases[] = {
      {"no references",
       {{"InNameFilter", Ref("Custom", "")}},
       "{}",
       "Core.Application.GetProcess.ErrOutExecs",
       "Output executable field name can not be empty"},
      {"empty executables name",
       {{"InNameFilter", Ref("Custom", "")},
        {"OutExecs", Ref("Message", "")},
        {"OutPids", Ref("Message", "p")}},
       "{}",
       "Core.Application.GetProcess.ErrOutExecs",
       "Output executable field name can not be empty"},
      {"no ids reference",
       {{"InNameFilter", Ref("Custom", "")}, {"OutExecs", Ref("Message", "e")}},
       "{}",
       "Core.Application.GetProcess.ErrOutPids",
       "Output process ids field name can not be empty"},
      {"message not JSON", {}, "[", "Core.Application.GetProcess.ErrOnMessage", "Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = List(c.config, c.msg);
    // Has to stop the case here, since a success holds no error for the lines below to read.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

}  // namespace
}  // namespace kv::nodes::application

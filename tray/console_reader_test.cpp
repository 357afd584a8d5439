// The console reader against tables of console lines: log entries, status values, prompts and the answer
// lines written for the child, in the order they happen.
#include "tray/console_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tray/line_buffer.h"

namespace kv::tray {
namespace {

using Trace = std::vector<std::string>;

// Spells a status for the trace. The switch has no default, so a compiler with enum warnings on
// can point out an enumerator that lacks a case here.
std::string Name(Status s) {
  switch (s) {
    case Status::Connecting:
      return "Connecting";
    case Status::Disconnected:
      return "Disconnected";
    case Status::Connected:
      return "Connected";
    case Status::Failed:
      return "Failed";
    case Status::Started:
      return "Started";
    case Status::Stopped:
      return "Stopped";
    case Status::WaitingInput:
      return "WaitingInput";
    case Status::WaitingSelection:
      return "WaitingSelection";
  }
  // Reached only by a value that none of the cases lists; it then shows up in a failed comparison
  // as "status ?".
  return "?";
}

// Answers from a script; an exhausted script cancels. Every question lands in the trace.
class ScriptedPrompter : public Prompter {
 public:
  explicit ScriptedPrompter(Trace& trace) : trace_(trace) {}
  // Text and selection prompts draw from this one queue, front first, so a script lists its
  // answers in the order the prompts come up, whatever their kind.
  std::deque<std::optional<QString>> answers;
  // Runs inside a question, after it is in the trace and before its answer is taken. The reader is
  // then in the middle of a pass, which is how a test plays the part of a dialog's event loop.
  std::function<void()> whileAsking;

  std::optional<QString> AskText(const QString& label, const QString& initial) override {
    // The starting text goes in brackets. ConsoleReader passes HomeFolderName() for it, so rows
    // that expect "[home]" need a home directory whose last part is "home".
    trace_.push_back("ask text " + label.toStdString() + " [" + initial.toStdString() + "]");
    return Next();
  }
  std::optional<QString> AskSelection(const QString& label, const QStringList& names) override {
    // Names are joined by commas, so a list holding one empty name and a list with no names both
    // print as "[]"; the rows for an empty name and for missing items look alike here.
    trace_.push_back("ask select " + label.toStdString() + " [" + names.join(",").toStdString() + "]");
    return Next();
  }

 private:
  std::optional<QString> Next() {
    if (whileAsking) whileAsking();
    // An unscripted prompt counts as cancelled instead of blocking the test; the reader then
    // writes an empty line and reports Failed, which the trace comparison shows.
    if (answers.empty()) return std::nullopt;
    // A copy, because front() refers to the element that pop_front destroys.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  Trace& trace_;
};

// Wires a real ConsoleReader to one trace. The prompter records questions and the three sinks
// record log entries, statuses and answer lines, all in the same vector, so a comparison checks
// the order across them as well as the contents. Members are built from top to bottom: the trace
// has to come before the prompter that refers to it, and both before the reader. The sinks hold
// this object's address, so a Harness is used where it was built and is not copied or moved.
struct Harness {
  Trace trace;
  ScriptedPrompter prompter{trace};
  ConsoleReader reader{
      prompter,
      {
          .log =
              [this](const QString& t, const QString& l, const QString& m) {
                // The three texts are separated by bars, so a line that did not parse shows as
                // "log ||", while a line that gave no entry leaves nothing at all.
                trace.push_back("log " + t.toStdString() + "|" + l.toStdString() + "|" + m.toStdString());
              },
          .status = [this](Status s) { trace.push_back("status " + Name(s)); },
          .write = [this](const QByteArray& b) { trace.push_back("write " + b.toStdString()); },
      }};
};

// One row of the table, filled by position: name, reads, scripted answers, stored password,
// expected trace. The chunks are std::string and not plain C strings so that a row can carry a NUL
// byte inside its data.
struct Case {
  const char* name;
  std::vector<std::string> chunks;  // fed one after another, as separate reads
  std::vector<std::optional<QString>> answers = {};
  QString password = "s3cret-pass";
  Trace want;
};

// Writes a dismissed dialog out in a row. Next would return the same for an empty script, but here
// the cancel is visible to the reader of the table.
constexpr std::optional<QString> kCancel = std::nullopt;

// The line feeds stand outside the raw literals, where "\n" is a real line feed and not a
// backslash and a letter. Prompt lines leave no "log" entry, since Handle logs only the other
// lines. Take the row on held lines: the "connecting" line at "error" gives a log entry,
// Connecting and Failed, and ends the pass with the "up" line still in the buffer. The second
// chunk starts a new pass, which reads "up" first and "run" after it. In the row before it no
// second chunk comes, so "later" is missing from the trace.
const Case kCases[] = {
    {"connected line",
     {R"({"level":"info","msg":"Robot connected","status":"connected","time":"2024-03-01T10:00:00+01:00"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log 2024-03-01T10:00:00+01:00|info|Robot connected", "status Connected"}},
    {"connecting at warning is only Connecting",
     {R"({"level":"warning","msg":"retry","status":"connecting","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|warning|retry", "status Connecting"}},
    {"connecting at error fails and holds the rest",
     {R"({"level":"error","msg":"Login failed","status":"connecting","time":"T"})"
      "\n"
      R"({"level":"info","msg":"later","status":"connected","time":"T2"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|error|Login failed", "status Connecting", "status Failed"}},
    {"held lines are read when the child writes again",
     {R"({"level":"error","msg":"Open vaults failed","status":"connecting","time":"T"})"
      "\n"
      R"({"level":"info","msg":"up","status":"connected","time":"T2"})"
      "\n",
      R"({"level":"info","msg":"run","status":"started","time":"T3"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|error|Open vaults failed", "status Connecting", "status Failed", "log T2|info|up",
      "status Connected", "log T3|info|run", "status Started"}},
    {"plain text lines give empty entries",
     {"Usage:\n  kelvardine-vantrel connect [flags]\nError: unknown flag\n"},
     {},
     "s3cret-pass",
     {"log ||", "log ||", "log ||"}},
    {"json that is not an object",
     {"[1,2]\n42\n\"text\"\n"},
     {},
     "s3cret-pass",
     {"log ||", "log ||", "log ||"}},
    {"status word in another case is not recognised",
     {R"({"level":"info","msg":"m","status":"Connected","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|info|m"}},
    {"words without a status of their own",
     {R"({"level":"error","msg":"dial","status":"failed","time":"T"})"
      "\n"
      R"({"level":"info","msg":"bye","status":"disconnected","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|error|dial", "log T|info|bye"}},
    {"started and stopped",
     {R"({"level":"info","msg":"a","status":"started","time":"T"})"
      "\n"
      R"({"level":"info","msg":"b","status":"stopped","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|info|a", "status Started", "log T|info|b", "status Stopped"}},
    {"keys that hold no text read as empty",
     {R"({"level":3,"msg":{"a":1},"status":"started","time":null})"
      "\n"},
     {},
     "s3cret-pass",
     {"log ||", "status Started"}},
    {"line stops at a NUL byte",
     {std::string(R"({"level":"info","msg":"a","status":"stopped","time":"T"})") + '\0' + "junk\n"},
     {},
     "s3cret-pass",
     {"log T|info|a", "status Stopped"}},
    {"text is UTF-8",
     {R"({"level":"info","msg":"Grüße ✓","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"log T|info|Grüße ✓"}},
    {"a line across reads",
     {R"({"level":"info","msg":"a",)", R"("status":"conn)", "ected\",\"time\":\"T\"}\n"},
     {},
     "s3cret-pass",
     {"log T|info|a", "status Connected"}},
    {"a line without its line feed is not read",
     {R"({"level":"info","msg":"a","status":"connected","time":"T"})"},
     {},
     "s3cret-pass",
     {}},
    {"password prompt answered with the stored password",
     {R"({"level":"info","msg":"Password","status":"waiting_input","time":"T"})"
      "\n"},
     {},
     "s3cret-pass",
     {"status WaitingInput", "write s3cret-pass\n"}},
    {"password prompt with no stored password writes nothing",
     {R"({"level":"info","msg":"Password","status":"waiting_input","time":"T"})"
      "\n"
      R"({"level":"info","msg":"x","status":"connected","time":"T"})"
      "\n"},
     {},
     "",
     {"status WaitingInput", "log T|info|x", "status Connected"}},
    {"lower-case password is asked of the user",
     {R"({"level":"info","msg":"password","status":"waiting_input","time":"T"})"
      "\n"},
     {QString("typed")},
     "s3cret-pass",
     {"status WaitingInput", "ask text password [home]", "write typed\n"}},
    {"vault key prompt answered",
     {R"({"level":"info","msg":"Enter 'Main' Vault Secret Key","status":"waiting_input","time":"T"})"
      "\n"
      R"({"level":"info","msg":"next","time":"T"})"
      "\n"},
     {QString("k3y ü")},
     "s3cret-pass",
     {"status WaitingInput", "ask text Enter 'Main' Vault Secret Key [home]", "write k3y ü\n",
      "log T|info|next"}},
    {"an answer is one line",
     {R"({"level":"info","msg":"Git Username","status":"waiting_input","time":"T"})"
      "\n"},
     {QString("alice\nbob")},
     "s3cret-pass",
     {"status WaitingInput", "ask text Git Username [home]", "write alice\n"}},
    {"cancelled prompt ends the child's wait and fails",
     {R"({"level":"info","msg":"Git Password","status":"waiting_input","time":"T"})"
      "\n"
      R"({"level":"info","msg":"held","time":"T"})"
      "\n"},
     {kCancel},
     "s3cret-pass",
     {"status WaitingInput", "ask text Git Password [home]", "write \n", "status Failed"}},
    {"empty prompt answer fails too",
     {R"({"level":"info","msg":"Git Password","status":"waiting_input","time":"T"})"
      "\n"},
     {QString("")},
     "s3cret-pass",
     {"status WaitingInput", "ask text Git Password [home]", "write \n", "status Failed"}},
    {"selection writes the chosen id",
     {R"({"items":[{"id":"r-1","name":"Alpha"},{"id":"r-2","name":"Beta"}],"level":"info",)"
      R"("msg":"Select Your Robot","status":"waiting_selection","time":"T"})"
      "\n"},
     {QString("Beta")},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Select Your Robot [Alpha,Beta]", "write r-2\n"}},
    {"same names resolve to the first",
     {R"({"items":[{"id":"r-1","name":"Same"},{"id":"r-2","name":"Same"}],"level":"info",)"
      R"("msg":"Select Your Robot","status":"waiting_selection","time":"T"})"
      "\n"},
     {QString("Same")},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Select Your Robot [Same,Same]", "write r-1\n"}},
    {"an id that is not a text writes an empty line",
     {R"({"items":[{"id":7,"name":"Alpha"}],"level":"info","msg":"Pick","status":"waiting_selection","time":"T"})"
      "\n"
      R"({"level":"info","msg":"go on","time":"T"})"
      "\n"},
     {QString("Alpha")},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Pick [Alpha]", "write \n", "log T|info|go on"}},
    {"cancelled selection fails and holds the rest",
     {R"({"items":[{"id":"r-1","name":"Alpha"}],"level":"info","msg":"Pick","status":"waiting_selection","time":"T"})"
      "\n"
      R"({"level":"info","msg":"held","status":"connected","time":"T"})"
      "\n"},
     {kCancel},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Pick [Alpha]", "write \n", "status Failed"}},
    {"selection of an empty name fails",
     {R"({"items":[{"id":"r-1"}],"level":"info","msg":"Pick","status":"waiting_selection","time":"T"})"
      "\n"},
     {QString("")},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Pick []", "write \n", "status Failed"}},
    {"selection without items",
     {R"({"level":"info","msg":"Pick","status":"waiting_selection","time":"T"})"
      "\n"},
     {QString("Ghost")},
     "s3cret-pass",
     {"status WaitingSelection", "ask select Pick []", "write \n", "status Failed"}},
};

TEST(ConsoleReader, Table) {
  for (const Case& c : kCases) {
    // Names the row in a failure message; EXPECT_EQ lets the loop go on, so one run reports each
    // row that differs.
    SCOPED_TRACE(c.name);
    // A new reader for each row, because lines held back by one row would otherwise be read at the
    // start of the next.
    Harness h;
    // Password and answers have to be in place before the first Feed, since prompts are answered
    // inside that call.
    h.reader.SetPassword(c.password);
    h.prompter.answers.assign(c.answers.begin(), c.answers.end());
    // The size is passed along because a construction from the pointer alone would stop at the
    // first NUL and cut off the "junk" that the NUL row needs to deliver.
    for (const std::string& chunk : c.chunks) h.reader.Feed(QByteArray(chunk.data(), int(chunk.size())));
    EXPECT_EQ(h.trace, c.want);
  }
}

// Every split of a login conversation into two reads gives the same trace as one read.
TEST(ConsoleReader, EverySplitPoint) {
  // Covers both kinds of prompt and an ordinary line, so the split falls inside and between lines
  // that are answered from the password, from the script and not at all.
  const std::string text =
      R"({"level":"info","msg":"Password","status":"waiting_input","time":"T"})"
      "\n"
      R"({"items":[{"id":"r-1","name":"Alpha"}],"level":"info","msg":"Pick","status":"waiting_selection","time":"T"})"
      "\n"
      R"({"level":"info","msg":"ok","status":"connected","time":"T"})"
      "\n";
  Harness whole;
  whole.reader.SetPassword("pw123456");
  whole.prompter.answers = {QString("Alpha")};
  whole.reader.Feed(QByteArray::fromStdString(text));
  // An ASSERT, because this trace is the yardstick for the loop below: if it were wrong, comparing
  // the splits with it would prove nothing.
  ASSERT_EQ(whole.trace,
            (Trace{"status WaitingInput", "write pw123456\n", "status WaitingSelection",
                   "ask select Pick [Alpha]", "write r-1\n", "log T|info|ok", "status Connected"}));
  // Both ends are included. At 0 the first read is empty and at text.size() the second one is, so
  // an empty Feed is shown to add nothing to the trace.
  for (size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    // Built anew for each split, as the previous round used up its scripted answer.
    Harness h;
    h.reader.SetPassword("pw123456");
    h.prompter.answers = {QString("Alpha")};
    h.reader.Feed(QByteArray::fromStdString(text.substr(0, at)));
    h.reader.Feed(QByteArray::fromStdString(text.substr(at)));
    EXPECT_EQ(h.trace, whole.trace);
  }
}

// Output that arrives while a prompt is open (a dialog's nested event loop) is read after the answer.
TEST(ConsoleReader, OutputDuringAPromptWaitsForTheAnswer) {
  Harness h;
  h.prompter.answers = {QString("key")};
  h.prompter.whileAsking = [&] {
    h.prompter.whileAsking = nullptr;
    // This Feed runs while the outer one is still in AskText. It finds reading_ set, so it adds
    // its bytes and returns without handling them.
    h.reader.Feed(R"({"level":"info","msg":"meanwhile","status":"started","time":"T"})"
                  "\n");
  };
  h.reader.Feed(R"({"level":"info","msg":"Vault key","status":"waiting_input","time":"T"})"
                "\n");
  // The nested line follows "write key": the outer loop takes it from the buffer only after Handle
  // has returned for the prompt. Were it handled at once, its log entry would stand between the
  // question and the answer.
  EXPECT_EQ(h.trace, (Trace{"status WaitingInput", "ask text Vault key [home]", "write key\n",
                            "log T|info|meanwhile", "status Started"}));
}

TEST(ConsoleReader, ResetForgetsWhatThePreviousChildLeft) {
  Harness h;
  // The first line ends the pass, which leaves two things behind: the complete "old" line and the
  // unfinished "partial".
  h.reader.Feed(R"({"level":"error","msg":"bad","status":"connecting","time":"T"})"
                "\n"
                R"({"level":"info","msg":"old","status":"connected","time":"T"})"
                "\n"
                "partial");
  // Makes sure there is something to forget, so that the check at the end cannot pass on an empty
  // buffer.
  EXPECT_GT(h.reader.HeldBytes(), 0);
  // Without this the next Feed would read "old" first and then "partial" joined to the front of
  // the new line, which would no longer parse.
  h.reader.Reset();
  // Drops the entries of the first Feed, leaving only what the second one causes.
  h.trace.clear();
  h.reader.Feed(R"({"level":"info","msg":"new","status":"started","time":"T"})"
                "\n");
  EXPECT_EQ(h.trace, (Trace{"log T|info|new", "status Started"}));
}

// With a limit of 8, "abc" has neither a line feed nor 8 bytes, so Take gives nothing. The second
// read makes 13 bytes with the line feed at index 10, beyond the limit, so the first 8 bytes come
// out alone. In the remaining "ij\nxy" the line feed is at index 2 and ends an ordinary line. The
// 2 bytes of "xy" wait for their own line feed.
TEST(LineBuffer, LongLinesComeOutInPiecesOfTheLimit) {
  LineBuffer buffer(8);
  buffer.Append("abc");
  EXPECT_FALSE(buffer.Take());
  buffer.Append("defghij\nxy");
  EXPECT_EQ(buffer.Take(), QByteArray("abcdefgh"));
  EXPECT_EQ(buffer.Take(), QByteArray("ij\n"));
  EXPECT_FALSE(buffer.Take());
  EXPECT_EQ(buffer.HeldBytes(), 2);
  buffer.Append("\n");
  EXPECT_EQ(buffer.Take(), QByteArray("xy\n"));
}

// Both ways to an empty object are covered: "{" fails in the parser, while "[1]" is valid JSON and
// is turned down by the check for an object.
TEST(ObjectFromString, OnlyObjects) {
  EXPECT_EQ(ObjectFromString(R"({"a":"b"})").value("a").toString(), "b");
  EXPECT_TRUE(ObjectFromString("{").isEmpty());
  EXPECT_TRUE(ObjectFromString("[1]").isEmpty());
  EXPECT_TRUE(ObjectFromString("").isEmpty());
}

}  // namespace
}  // namespace kv::tray

// The csv nodes on real files: what csv-read puts in the message, what csv-write and csv-append leave in the
// file, and their failures.
#include "nodes/csv/nodes.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "json/writer.h"
#include "nodes/csv/init.h"
#include "platform/files.h"
#include "runtime/node.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::csv {
namespace {

namespace fs = std::filesystem;

// Runs the csv nodes on real files and checks what they leave behind: the output message, the
// bytes and mode of the file, or the error's code and text. The fixture supplies a directory for
// the test and helpers to write and read files in it. RunNode takes the node class, its config as
// JSON and the raw message, so these tests need no registered types. Table-driven tests run their
// cases in a loop under SCOPED_TRACE, while the others run several nodes in turn on one file,
// where each step depends on the content left by the step before.
class CsvNodeTest : public ::testing::Test {
 protected:
  // The directory has to start empty: AWriteThatFailsLeavesTheOldFileWhole counts its entries.
  void SetUp() override { dir_ = runtime::testing::FreshTestDir(); }
  std::string File(const std::string& name, std::string_view content) {
    auto p = (dir_ / name).string();
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of this statement, before a node opens the file.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // An unreadable file gives "<missing>" rather than an empty string, so a comparison with ""
  // still tells an empty file from an absent one.
  static std::string Slurp(const std::string& p) { return platform::ReadWholeFile(p).value_or("<missing>"); }
  fs::path dir_;
};

using runtime::testing::Ref;
using runtime::testing::RunNode;

// The fill text decides both how short rows are padded and which header cells get a letter. For
// the header "x,,z" without OptSeparator the fill is "", the second cell equals it and is named
// "B"; with "comma" the fill is ",", the empty cell differs from it and the column keeps the name
// "".
TEST_F(CsvNodeTest, ReadBuildsTheTable) {
  struct Case {
    std::string_view name;
    std::string_view file;
    nlohmann::json opts;
    std::string_view want;  // the "t" member of the output message
  } cases[] = {
      {"empty file", "", {}, R"({"columns":[],"rows":[]})"},
      {"empty file, jsonified", "#c\n\n", {{"OptJsonify", true}}, R"({"columns":null,"rows":null})"},
      {"only a header", "a,b\n", {{"OptHeaders", true}}, R"({"columns":["a","b"],"rows":[]})"},
      {"only a header, jsonified",
       "a,b\n",
       {{"OptHeaders", true}, {"OptJsonify", true}},
       R"({"columns":["a","b"],"rows":null})"},
      {"short row, comma fill",
       "a,b,c\nd,e\n",
       {{"OptSeparator", "comma"}},
       R"({"columns":["A","B","C"],"rows":[{"A":"a","B":"b","C":"c"},{"A":"d","B":"e","C":","}]})"},
      {"short row, empty fill",
       "a,b,c\nd,e\n",
       {},
       R"({"columns":["A","B","C"],"rows":[{"A":"a","B":"b","C":"c"},{"A":"d","B":"e","C":""}]})"},
      {"short row, semicolon fill",
       "a;b;c\nd;e\n",
       {{"OptSeparator", "semicolon"}},
       R"({"columns":["A","B","C"],"rows":[{"A":"a","B":"b","C":"c"},{"A":"d","B":"e","C":";"}]})"},
      {"empty header cell named by its letter",
       "x,,z\n1,2,3\n",
       {{"OptHeaders", true}},
       R"({"columns":["x","B","z"],"rows":[{"B":"2","x":"1","z":"3"}]})"},
      {"empty header cell with comma fill stays empty",
       "x,,z\n1,2,3\n",
       {{"OptHeaders", true}, {"OptSeparator", "comma"}},
       R"({"columns":["x","","z"],"rows":[{"":"2","x":"1","z":"3"}]})"},
      {"header shorter than the data",
       "x,y\n1,2,3\n",
       {{"OptHeaders", true}},
       R"({"columns":["x","y","C"],"rows":[{"C":"3","x":"1","y":"2"}]})"},
      {"same name twice keeps the rightmost value",
       "k,k\n1,2\n",
       {{"OptHeaders", true}},
       R"({"columns":["k","k"],"rows":[{"k":"2"}]})"},
      {"jsonified names",
       "First Name,Total  Sum\nAda Lovelace,3\n",
       {{"OptHeaders", true}, {"OptJsonify", true}},
       R"({"columns":["first_name","total__sum"],"rows":[{"first_name":"Ada Lovelace","total__sum":"3"}]})"},
      {"byte-order mark stays in the first cell",
       "\xEF\xBB\xBFh\n",
       {{"OptHeaders", true}},
       "{\"columns\":[\"\xEF\xBB\xBFh\"],\"rows\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = File("in.csv", c.file);
    // Cases with {} as options start from a null value, which the first assignment by key turns
    // into an object.
    nlohmann::json cfg = c.opts;
    cfg["InFilePath"] = Ref(path);
    cfg["OutTable"] = Ref("t", "Message");
    // The message already has a member "t", so the table must replace it, while "id" must come
    // through unchanged.
    auto out = RunNode<CSVReadNode, CSVReadConfig>(cfg, R"({"id":"m","t":5})");
    ASSERT_TRUE(out.has_value()) << out.error().Message;
    auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
    // Both sides are parsed, so member order does not count here;
    // ReadPutsTheTableAmongTheMessageMembers compares the exact text.
    EXPECT_EQ(msg["t"], nlohmann::json::parse(c.want));
    EXPECT_EQ(msg["id"], "m");
  }
}

// The output message is written as json::Write writes the decoded message with the table set: members in
// key order, the table's replacing a member of its name, the others unchanged.
TEST_F(CsvNodeTest, ReadPutsTheTableAmongTheMessageMembers) {
  auto path = File("in.csv", "h\n<v>\n");
  // In byte order the keys are T, a, m, t, zz. "<", U+2028, 1.5 and null are there because the
  // comparison is on text, so escaping and number format must match json::Write too.
  const std::string msg = R"({"a":1,"m":{"<":[1.5,null,"\u2028"]},"t":5,"T":true,"zz":"x"})";
  // The names cover the places the table can take: "0" before the first member, "b" and "a.b"
  // between "a" and "m", "T" and "t" in place of a member, "zzz" after the loop over the members
  // has ended. "a.b" is one top-level key, not a path into "a".
  for (std::string name : {"0", "T", "b", "t", "zzz", "a.b"}) {
    SCOPED_TRACE(name);
    auto out = RunNode<CSVReadNode, CSVReadConfig>(
        {{"InFilePath", Ref(path)}, {"OutTable", Ref(name, "Message")}, {"OptHeaders", true}}, msg);
    ASSERT_TRUE(out.has_value()) << out.error().Message;
    auto want = nlohmann::json::parse(msg);
    want[name] = nlohmann::json::parse(R"({"columns":["h"],"rows":[{"h":"<v>"}]})");
    EXPECT_EQ(std::get<std::string>(out->value), json::Write(want).value());
  }
}

// The last case needs a readable file, because Work checks the output name only after reading. A
// missing file fails at "open", a folder only at "read". The missing message member keeps the code
// given by GetStringValue instead of a csv one.
TEST_F(CsvNodeTest, ReadFailures) {
  auto good = File("in.csv", "a\n");
  struct Case {
    std::string_view name;
    nlohmann::json cfg;
    std::string_view msg;
    std::string code, message;
  } cases[] = {
      {"message not JSON",
       {{"InFilePath", Ref(good)}, {"OutTable", Ref("t")}},
       "nope",
       "Core.CSV.ReadCSV.ErrOnMessage",
       "Message parse error"},
      {"empty path",
       {{"InFilePath", Ref("")}, {"OutTable", Ref("t")}},
       "{}",
       "Core.CSV.ReadCSV.ErrFilePath",
       "Path can not be empty"},
      {"path from a missing message member",
       {{"InFilePath", Ref("p", "Message")}, {"OutTable", Ref("t")}},
       "{}",
       "Core.ErrMsgObject",
       "Message object (msg.p) does not exist"},
      {"missing file",
       {{"InFilePath", Ref((dir_ / "none.csv").string())}, {"OutTable", Ref("t")}},
       "{}",
       "Core.CSV.ReadCSV.ErrOpenFile",
       "open " + (dir_ / "none.csv").string() + ": no such file or directory"},
      {"a folder",
       {{"InFilePath", Ref(dir_.string())}, {"OutTable", Ref("t")}},
       "{}",
       "Core.CSV.ReadCSV.ErrOpenFile",
       "read " + dir_.string() + ": is a directory"},
      {"no output name",
       {{"InFilePath", Ref(good)}, {"OutTable", Ref("")}},
       "{}",
       "Core.CSV.ReadCSV.ErrOut",
       "Output field name can not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunNode<CSVReadNode, CSVReadConfig>(c.cfg, c.msg);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // ContinueOnError drops a work failure but not a parse failure.
  auto dropped =
      RunNode<CSVReadNode, CSVReadConfig>({{"InFilePath", Ref("")}, {"ContinueOnError", true}}, "{}");
  // OutTable is left out of this config, but the empty path is found first. The dropped failure
  // shows as a successful run with no output.
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->is_none());
  EXPECT_FALSE((RunNode<CSVReadNode, CSVReadConfig>({{"ContinueOnError", true}}, "nope").has_value()));
}

TEST_F(CsvNodeTest, WriteAndAppendLeaveTheTableInTheFile) {
  auto path = (dir_ / "out.csv").string();
  // "extra" is not a column and is dropped; Bob's absent note and the null name both become empty
  // cells.
  std::string msg = R"({"id":"m","tbl":{"Columns":["name","note"],"rows":[
      {"name":"Ada","note":" lead","extra":"x"},{"name":"Bob"},{"name":null,"note":"a;b"}]}})";
  // The mask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early. 0666 less 027 gives the 0640 expected below.
  mode_t old_mask = umask(027);  // the file is created 0666 less the mask
  auto w = RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(path)},
                                                  {"InTable", Ref("tbl")},
                                                  {"OptHeaders", true},
                                                  {"OptSeparator", "semicolon"}},
                                                 msg);
  umask(old_mask);
  ASSERT_TRUE(w.has_value()) << w.error().Message;
  EXPECT_TRUE(w->is_none());
  // " lead" is quoted for its leading space and "a;b" because it holds the separator; with ',' in
  // the next write "a;b" stands bare.
  EXPECT_EQ(Slurp(path), "name;note\nAda;\" lead\"\nBob;\n;\"a;b\"\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A second write empties the file first; append adds rows with ',' and no header.
  ASSERT_TRUE(
      (RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(path)}, {"InTable", Ref("tbl")}}, msg)));
  EXPECT_EQ(Slurp(path), "Ada,\" lead\"\nBob,\n,a;b\n");
  ASSERT_TRUE(
      (RunNode<CSVAppendNode, CSVAppendConfig>({{"InFilePath", Ref(path)}, {"InTable", Ref("tbl")}}, msg)));
  EXPECT_EQ(Slurp(path), "Ada,\" lead\"\nBob,\n,a;b\nAda,\" lead\"\nBob,\n,a;b\n");
}

TEST_F(CsvNodeTest, AWriteThatFailsLeavesTheOldFileWhole) {
  auto path = File("report.csv", "old,content\n");
  // 0600 differs from the mode a new file would usually get, so the check at the end can tell a
  // kept mode from a default one.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // The text to write is 8192 cell bytes and a line feed, 8193 in all, well over the 1024-byte
  // limit set below.
  std::string msg = R"({"t":{"columns":["a"],"rows":[{"a":")" + std::string(8192, 'x') + R"("}]}})";
  // A file size limit fails the write the way a full disk does.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, the write past the limit returns an
  // error that the node can report.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, as an unprivileged process could not raise the hard limit
  // again.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto w = RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(path)}, {"InTable", Ref("t")}}, msg);
  // The limit and the signal handler are restored before any assertion: they hold for the whole
  // process, and a failed ASSERT returns at once.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Code, "Core.CSV.WriteCSV.ErrFileCreate");
  // The message names the target path, not that of a temporary file.
  EXPECT_EQ(w.error().Message, "write " + path + ": file too large");
  EXPECT_EQ(Slurp(path), "old,content\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);  // no temporary file left
  // A write that succeeds replaces it whole and keeps its mode; a folder is refused.
  ASSERT_TRUE((RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(path)}, {"InTable", Ref("t")}},
                                                     R"({"t":{"columns":["a"],"rows":[{"a":"new"}]}})")));
  EXPECT_EQ(Slurp(path), "new\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto d =
      RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(dir_.string())}, {"InTable", Ref("t")}}, msg);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Message, "open " + dir_.string() + ": is a directory");
}

// The cases follow the order of the checks in TakeInput: path, table name, member, decoding. One
// number cell is enough to refuse the whole table, since a cell must be a string or null.
TEST_F(CsvNodeTest, WriteFailuresLeaveNoFile) {
  auto path = (dir_ / "never.csv").string();
  struct Case {
    std::string_view name;
    nlohmann::json cfg;
    std::string_view msg;
    std::string write_code, append_code, message;
  } cases[] = {
      {"empty path",
       {{"InFilePath", Ref("")}, {"InTable", Ref("t")}},
       R"({"t":{}})",
       "Core.CSV.WriteCSV.ErrFilePath",
       "Core.CSV.AppendCSV.ErrFilePath",
       "File Path can not be empty"},
      {"no table name",
       {{"InFilePath", Ref(path)}},
       R"({"t":{}})",
       "Core.CSV.WriteCSV.ErrOut",
       "Core.CSV.AppendCSV.ErrOut",
       "Input table field can not be empty"},
      {"no such member",
       {{"InFilePath", Ref(path)}, {"InTable", Ref("x")}},
       R"({"t":{}})",
       "Core.CSV.WriteCSV.ErrTable",
       "Core.CSV.AppenCSV.ErrTable",
       "Table field not found"},
      {"a number cell",
       {{"InFilePath", Ref(path)}, {"InTable", Ref("t")}},
       R"({"t":{"columns":["a"],"rows":[{"a":1}]}})",
       "Core.CSV.WriteCSV.ErrFilePath",
       "Core.CSV.AppendCSV.ErrFilePath",
       "Message parse error"},
      {"a table that is a list",
       {{"InFilePath", Ref(path)}, {"InTable", Ref("t")}},
       R"({"t":[1]})",
       "Core.CSV.WriteCSV.ErrFilePath",
       "Core.CSV.AppendCSV.ErrFilePath",
       "Message parse error"},
  };
  // Both nodes run on the same config and message, as they share TakeInput and differ only in
  // their codes. The file must be absent after both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = RunNode<CSVWriteNode, CSVWriteConfig>(c.cfg, c.msg);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Code, c.write_code);
    EXPECT_EQ(w.error().Message, c.message);
    auto a = RunNode<CSVAppendNode, CSVAppendConfig>(c.cfg, c.msg);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().Code, c.append_code);
    EXPECT_EQ(a.error().Message, c.message);
    EXPECT_FALSE(fs::exists(path));
  }
  // A null table writes an empty file; append never creates one.
  ASSERT_TRUE((RunNode<CSVWriteNode, CSVWriteConfig>({{"InFilePath", Ref(path)}, {"InTable", Ref("t")}},
                                                     R"({"t":null})")));
  // Null decodes to a table without columns or rows, so the text is empty, yet the file is still
  // created.
  EXPECT_EQ(Slurp(path), "");
  auto missing = (dir_ / "missing.csv").string();
  auto a = RunNode<CSVAppendNode, CSVAppendConfig>({{"InFilePath", Ref(missing)}, {"InTable", Ref("t")}},
                                                   R"({"t":null})");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Code, "Core.CSV.AppendCSV.ErrOpenFile");
  EXPECT_EQ(a.error().Message, "open " + missing + ": no such file or directory");
  EXPECT_FALSE(fs::exists(missing));
}

// The whole list is compared, so a type registered elsewhere in this test program before the check
// would fail it as well as a changed order.
TEST(CsvInitTest, RegistersItsTypesInOrder) {
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"csv-read", "csv-write", "csv-append"}));
}

}  // namespace
}  // namespace kv::nodes::csv

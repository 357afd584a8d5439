// csv-read against Python's csv module on the same files, for the texts where the two formats agree
// (no comment lines, no lone carriage returns, no quotes after a closing quote, no line end inside quotes
// other than a line feed): quotes and line ends where the file is read in pieces, CRLF, a byte-order mark,
// empty trailing fields, a file that ends without a line end.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "nodes/csv/nodes.h"
#include "platform/child_process.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Python's records of the file, empty lines left out, short records filled with empty cells.
constexpr const char* kPythonRead = R"(import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = [r for r in csv.reader(f) if r]
width = max((len(r) for r in rows), default=0)
print(json.dumps([r + [""] * (width - len(r)) for r in rows]))
)";

Result<Rows> ByPython(const std::string& path) {
  auto child =
      platform::Child::Start(platform::Command{"/usr/bin/python3", {"-c", kPythonRead, path}, ""}, true);
  if (!child) return std::unexpected(child.error());
  std::string out;
  char buf[1 << 16];
  for (long n; (n = (*child)->Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  if (auto r = (*child)->Wait(); !r) return std::unexpected(r.error());
  return nlohmann::json::parse(out).get<Rows>();
}

Rows ByNode(const std::string& path) {
  auto out = runtime::testing::RunNode<CSVReadNode, CSVReadConfig>(
      {{"InFilePath", runtime::testing::Ref(path)}, {"OutTable", runtime::testing::Ref("t", "Message")}},
      "{}");
  EXPECT_TRUE(out.has_value()) << out.error().Message;
  if (!out) return {};
  auto table = runtime::testing::OutputJson(*out)["t"];
  Rows rows;
  for (const auto& row : table["rows"]) {
    rows.emplace_back();
    for (const auto& column : table["columns"])
      rows.back().push_back(row[column.get<std::string>()].get<std::string>());
  }
  return rows;
}

// Records that each put a quote, a doubled quote, a separator after a closing quote, an empty field or a
// CRLF at every offset of a 64 KiB read: before the tricky records stands a one-field record that pads
// the file so that the k-th boundary falls k bytes into them.
std::string AcrossReadBoundaries() {
  const std::string tricky = "\"a \"\"q\"\" b\",\"x,y\",,\"l1\nl2\",e\r\n\"z\",\"\",\r\n";
  const std::size_t block = 65536;
  std::string text;
  for (std::size_t k = 0; k <= tricky.size(); ++k) {
    std::size_t start = block * (k + 1) - k;
    text += std::string(start - text.size() - 2, 'p');
    text += "\r\n";
    text += tricky;
  }
  return text + "end";
}

TEST(CsvPythonTest, ReadsWhatPythonsCsvModuleReads) {
  auto dir = runtime::testing::FreshTestDir();
  struct Case {
    std::string name, text;
  } cases[] = {
      {"quotes across read boundaries", AcrossReadBoundaries()},
      {"crlf", "a,b\r\nc,d\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFname,v\r\n1,2\n"},
      {"empty trailing fields", "a,,\n,,\n,\n\"\",\n"},
      {"no final line end after a quote", "a,\"b\nc\"\nd,\"e\""},
      {"no final line end", "x,y\nz"},
      {"empty lines and ragged records", "a\n\nb,c\n\r\nd,e,f\n"},
      {"quoted separators and doubled quotes", "\"1,2\",\"say \"\"hi\"\"\",\"\"\"\"\n"},
      {"non-ASCII text", "\xc3\xa9,\xe2\x82\xac,\xf0\x9f\x98\x80\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = (dir / "in.csv").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto want = ByPython(path);
    ASSERT_TRUE(want.has_value()) << want.error().text;
    EXPECT_EQ(ByNode(path), *want);
  }
}

}  // namespace
}  // namespace kv::nodes::csv

// Damaged copies of the fixtures: every read ends in a workbook or an error, never outside the data
// (the sanitized build checks each access).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "lib/xls/compound_file.h"
#include "lib/xls/convert.h"

namespace kv::lib::xls {
namespace {

// A fixture that cannot be opened comes back as an empty string, which the ASSERT_FALSE checks in
// the tests turn into a failure.
std::string Read(const std::string& name) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  std::ifstream f(std::string(src ? src : ".") + "/src/lib/xls/testdata/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads everything a conversion reads.
void Exercise(Result<std::unique_ptr<WorkBook>> wb) {
  if (!wb) return;
  // Sheets are parsed only when GetSheet asks for them, so opening the workbook alone would leave
  // their cell records unread.
  for (std::size_t i = 0; i < (*wb)->NumSheets(); ++i) {
    auto* ws = (*wb)->GetSheet(i);
    for (const auto& [index, row] : ws->Rows) (void)row.Col(0);
  }
  (void)(*wb)->ReadAllCells(50);
  (void)ConvertToXlsx(**wb);
}

// Gives "" when the container does not open, holds neither stream or cannot read it; the first
// match in directory order is taken.
std::string WorkbookStream(const std::string& file) {
  auto cf = CompoundFile::Open(file);
  if (!cf) return "";
  for (std::size_t i = 0; i < (*cf)->Names().size(); ++i) {
    if ((*cf)->Names()[i] == "Workbook" || (*cf)->Names()[i] == "Book") return (*cf)->Stream(i).value_or("");
  }
  return "";
}

TEST(XlsFuzz, TruncatedAndBitFlippedFiles) {
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(20261216);
  for (const char* name : {"book.xls", "biff5.xls", "date1904.xls", "encrypted.xls"}) {
    SCOPED_TRACE(name);
    std::string file = Read(name);
    ASSERT_FALSE(file.empty());
    // The step keeps this to at most 64 cuts whatever the size: 6400 bytes give a step of 101 and
    // 64 prefixes, the empty one first.
    for (std::size_t n = 0; n < file.size(); n += 1 + file.size() / 64)
      Exercise(WorkBook::OpenReader(file.substr(0, n)));
    for (int k = 0; k < 64; ++k) {
      std::string bad = file;
      for (int flips = 0; flips < 8; ++flips) bad[rng() % bad.size()] ^= static_cast<char>(1 << (rng() % 8));
      Exercise(WorkBook::OpenReader(bad));
    }
  }
}

// Going straight to FromStream bypasses the container, so each cut and flip lands in the BIFF
// records.
TEST(XlsFuzz, TruncatedAndBitFlippedWorkbookStreams) {
  std::mt19937 rng(4222);
  for (const char* name : {"book.xls", "biff5.xls"}) {
    SCOPED_TRACE(name);
    std::string stream = WorkbookStream(Read(name));
    ASSERT_FALSE(stream.empty());
    for (std::size_t n = 0; n < stream.size(); n += 1 + stream.size() / 200) {
      Exercise(WorkBook::FromStream(stream.substr(0, n)));
    }
    for (int k = 0; k < 300; ++k) {
      std::string bad = stream;
      for (int flips = 0; flips < 4; ++flips) bad[rng() % bad.size()] ^= static_cast<char>(1 << (rng() % 8));
      Exercise(WorkBook::FromStream(bad));
    }
  }
}

}  // namespace
}  // namespace kv::lib::xls

// Test support: drives the workbook nodes through one message each and opens workbooks for them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nodes/excel/handles.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::excel::testing {

using runtime::testing::OutputJson;
using runtime::testing::Ref;

// The node's output for one message (null: the empty object).
template <class N, class Config>
runtime::Outcome<runtime::Output> RunExcel(nlohmann::json config, const nlohmann::json& msg) {
  return runtime::testing::RunNode<N, Config>(std::move(config), msg.is_null() ? "{}" : msg.dump());
}

// The failure's "code: message", or "ok".
inline std::string Failure(const runtime::Outcome<runtime::Output>& out) {
  return out ? "ok" : out.error().Code + ": " + out.error().Message;
}

// A registered new workbook whose cells are filled row by row from A1.
inline std::string Workbook(const std::vector<std::vector<std::string>>& rows,
                            const std::string& sheet = "Sheet1") {
  auto wb = lib::xlsx::Workbook::New();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      std::string cell = lib::xlsx::CellName({static_cast<int>(c + 1), static_cast<int>(r + 1)});
      EXPECT_TRUE(wb->SetCellString(sheet, cell, rows[r][c]));
    }
  }
  return CreateExcelHandle(std::move(wb));
}

inline std::string Cell(const std::string& fd, const std::string& sheet, const std::string& cell) {
  auto h = GetExcelHandle(fd);
  if (!h) return "<no handle>";
  auto v = (*h)->File->GetCellValue(sheet, cell);
  return v ? *v : "<" + v.error().text + ">";
}

inline std::string SourceFile(const std::string& rel) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + rel;
}

}  // namespace kv::nodes::excel::testing

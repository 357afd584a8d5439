// The workbook package's registration of its node types.
#pragma once

namespace kv::nodes::excel {

// Registers the 19 workbook node types in their fixed order, and installs the .xls converter.
void Init();
// Makes excel-open read .xls files through the legacy workbook reader.
void InstallXlsConverter();

}  // namespace kv::nodes::excel

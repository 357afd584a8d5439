// The package container of a workbook: a zip archive read whole into memory and written whole from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv::lib::xlsx {

// The entries of an archive in their stored order: name and uncompressed bytes.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

struct ZipReadFailure {
  std::string text;
  bool not_found = false;  // the file does not exist
};

// Reads every file entry of the archive at path (folder entries are skipped). Archives whose entries
// would unpack to more than 1 GiB in total are refused, so that a small hostile file cannot exhaust memory.
std::expected<ZipEntries, ZipReadFailure> ReadZip(const std::string& path);

// The bytes of a new archive holding the entries in the given order, each deflated.
Result<std::string> WriteZip(const ZipEntries& entries);

}  // namespace kv::lib::xlsx

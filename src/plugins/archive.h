// Unpacking a downloaded prebuilt plug-in into its folder.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::plugins {

// Unpacks the archive file into folder. Entries are kept inside folder: a name that is absolute or has a
// ".." piece, a link that points outside (absolute, or with a ".." piece), a hard link and a device or
// pipe entry fail the unpacking; modes keep only their rwx bits. A single-file compressed form (".gz",
// ".bz2", ...) fails with "format specified by source filename is not an archive format: <file> (<form>)".
Result<void> Unarchive(const std::string& file, const std::string& folder);

}  // namespace kv::plugins

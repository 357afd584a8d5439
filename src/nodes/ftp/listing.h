// Reading the text of an FTP LIST reply: the Unix "ls -l" form and the MS-DOS form of Windows servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/ftp/session.h"

namespace kv::nodes::ftp {

// One line (without its line end). nullopt for a line of neither form ("total 12", blank lines). Times
// are UTC; a Unix line without a year takes the year that puts the time no later than a day after now.
// Links are not folders; a link's " -> target" is not part of its name.
std::optional<File> ParseListLine(std::string_view line, TimePoint now);
// Every entry of a listing in order, "." and ".." left out.
std::vector<File> ParseListing(std::string_view text, TimePoint now);

}  // namespace kv::nodes::ftp

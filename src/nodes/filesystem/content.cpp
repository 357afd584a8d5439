// The nodes that work on the content of folders and files: list, read, write.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "nodes/filesystem/nodes.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::filesystem {
namespace {

// Lists a folder, reads a whole file into the message, and writes text to a file. Each Work call
// resolves its configured inputs from the raw message, checks them, makes one platform call and
// returns either a coded failure or a reply. Listing and reading store their result in msg and
// encode it as the reply, while writing passes the message on. The helper below strips whitespace
// from both ends of a string, and only the folder path to list goes through it.
std::string Trim(const std::string& s) {
  auto b = std::find_if_not(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
  // base() turns the reverse iterator into the position just past the last non-space character:
  // for "  a b " b is 2 and e is 5, which gives "a b".
  auto e = std::find_if_not(s.rbegin(), s.rend(), [](unsigned char c) { return std::isspace(c); }).base();
  // For a string of blanks b is the end and e the beginning, so the test keeps an inverted range
  // out of the constructor.
  return b < e ? std::string(b, e) : std::string();
}

}  // namespace

runtime::Outcome<runtime::Reply> ListDirectoryNode::Work(const runtime::Context&, std::string_view raw,
                                                         nlohmann::json& msg) {
  KV_TRY_READ(dir, runtime::GetStringValue(raw, config_.InDirPath));
  if (dir->empty())
    return runtime::Failed("Core.FileSystem.List.ErrDirPath", "Directory path can not be empty");
  // The folder is read before the sort type is looked at, so a missing folder is reported ahead of
  // a bad sort type.
  auto entries = platform::ListFolder(Trim(*dir));
  if (!entries) return runtime::Failed("Core.FileSystem.List.ErrReadDir", entries.error().text);

  const auto& sort = config_.OptSort;
  auto& list = *entries;
  if (sort == "ascend") {
    // Already in ascending name order.
  } else if (sort == "descend") {
    std::reverse(list.begin(), list.end());
  } else if (sort == "modifiedearlier") {
    // std::sort is not stable, so entries with equal times come out in no promised order.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.mtime_ns < b.mtime_ns; });
  } else if (sort == "modifiedlatest") {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.mtime_ns > b.mtime_ns; });
  } else {
    return runtime::Failed("Core.FileSystem.List.ErrSortType", "Sort type can not be empty");
  }

  KV_TRY_READ(filter, runtime::GetStringValue(raw, config_.InNameFilter));
  std::optional<RE2> re;
  // Quiet stops RE2 from logging a pattern that does not compile; the loop finds that out through
  // ok().
  if (!filter->empty()) re.emplace(*filter, RE2::Quiet);
  nlohmann::json files;  // null when nothing is listed
  for (const auto& e : list) {
    // The match is unanchored: "txt" finds "b.txt", while "^[ab]" is tied to the start of the
    // name. A pattern that did not compile skips every entry, which leaves files null.
    if (re && (!re->ok() || !RE2::PartialMatch(e.name, *re))) continue;
    // The first push_back turns the null value into an array.
    files.push_back({{"Name", e.name}, {"IsDir", e.is_dir}, {"Size", e.size}});
  }
  // A listing is a list of records, which no variable type takes: a variable reference is looked up and
  // then refused with "Unsupported value type", as the value layer refuses any record.
  const auto& out = config_.OutFiles;
  if (out && out->Scope != "Message") files = nlohmann::json::object();
  if (auto r = runtime::SetInterfaceValue(msg, out, std::move(files)); !r) {
    return std::unexpected(std::move(r).error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> ReadFileNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty()) return runtime::Failed("Core.FileSystem.ReadFile.ErrPath", "Path could not be empty");
  auto data = platform::ReadWholeFile(*path);
  if (!data) return runtime::Failed("Core.FileSystem.ReadFile.ErrReadFile", data.error().text);
  if (auto r = runtime::SetStringValue(msg, config_.OutContent, std::move(*data)); !r) {
    // The value layer's message is kept but its code is replaced, whereas the listing returns such
    // a failure unchanged.
    return runtime::Failed("Core.FileSystem.ReadFile.SetOutput", r.error().Message);
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> WriteFileNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json&) {
  KV_TRY_READ(text, runtime::GetStringValue(raw, config_.InText));
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty())
    return runtime::Failed("Core.FileSystem.Write.ErrFilePath", "File path can not be empty");
  platform::WriteMode mode;
  if (config_.OptMode == "append") {
    mode = platform::WriteMode::kAppendOrCreate;
  } else if (config_.OptMode == "truncate") {
    mode = platform::WriteMode::kTruncateOrCreate;
  } else {
    // The comparison is case-sensitive, and it comes before WriteFile so that a bad mode leaves
    // the file untouched.
    return runtime::Failed("Core.FileSystem.Write.ErrWriteMode", "Unknown write mode");
  }
  // WriteFile receives this by pointer, and its value after a failure picks between the open,
  // write and close codes.
  platform::WriteStage stage = platform::WriteStage::kOpen;
  if (auto r = platform::WriteFile(*path, *text, mode, &stage); !r) {
    const char* code = stage == platform::WriteStage::kOpen    ? "Core.FileSystem.WriteFile.ErrOpenFile"
                       : stage == platform::WriteStage::kWrite ? "Core.FileSystem.WriteFile.ErrWrite"
                                                               : "Core.FileSystem.WriteFile.ErrClose";
    return runtime::Failed(code, r.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::filesystem

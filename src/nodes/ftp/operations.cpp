// The FTP node types that act on an open session: test, folders, files and transfers.
#include <algorithm>

#include "nodes/ftp/nodes.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::ftp {
namespace {

// A folder path given as any value: a text as it is, anything else in its text form.
std::string PathText(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : utils::DefaultText(v);
}

// Only the text "" counts as empty; null, 0 or an empty array are not texts and go on to PathText.
// get_ref may be used because is_string is tested first.
bool EmptyText(const nlohmann::json& v) { return v.is_string() && v.get_ref<const std::string&>().empty(); }

// The text read through ref; empty fails `code` `empty_text`.
runtime::Outcome<std::string> NonEmptyText(std::string_view raw, const std::optional<Var>& ref,
                                           const char* code, const char* empty_text) {
  auto v = runtime::GetStringValue(raw, ref);
  // A failed read keeps its own error; the caller's code and text are used only for a value that
  // was read and is empty.
  if (!v) return v;
  if (v->empty()) return runtime::Failed(code, empty_text);
  return v;
}

// Declares var in the surrounding scope and returns the error from the calling method on failure.
// It expands to two statements, so it cannot be the body of an if without braces. var still holds
// the wrapper, so its value is reached with * or ->.
#define KV_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var).error())

}  // namespace

runtime::Outcome<runtime::Reply> FileExistsNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.FileExists.ErrSession"));
  KV_TRY(path, NonEmptyText(raw, config_.InFtpPath, "Core.FTP.FileExists.ErrPath", "Path can not be empty"));
  auto exists = s->session->FileExists(*path);
  // Only a failed query is an error; a path that does not exist is a normal result and is written
  // to the message as false.
  if (!exists) return runtime::Failed("Core.FTP.FileExists.Error", exists.error().text);
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutResult, *exists); !r)
    return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> CreateDirNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json& msg) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.Create.ErrSession"));
  KV_TRY(value, runtime::GetInterfaceValue(raw, config_.InFtpDirPath));
  if (EmptyText(*value)) return runtime::Failed("Core.FTP.Create.ErrPath", "Path can not be empty");
  // The server gets the text form of the value, while the output below receives the value itself,
  // so a number stays a number in the message.
  if (auto r = s->session->CreateDir(PathText(*value)); !r) {
    return runtime::Failed("Core.FTP.Create.ErrCreate", r.error().text);
  }
  // The folder has been created by now: if this write fails, the node reports an error but the
  // folder remains on the server.
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutPath, *value); !r)
    return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> ListDirectoryNode::Work(const runtime::Context&, std::string_view raw,
                                                         nlohmann::json& msg) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.ListDirectory.ErrSession"));
  KV_TRY(path,
         NonEmptyText(raw, config_.InFtpDirPath, "Core.FTP.ListDirectory.ErrPath", "Path can not be empty"));
  auto files = s->session->ListDir(*path);
  if (!files) return runtime::Failed("Core.FTP.ListDirectory.Error", files.error().text);
  const std::string& sort = config_.OptSort;
  auto& f = *files;
  // The sort choice is examined after the listing is fetched, so a wrong one fails even for an
  // empty folder, and only once ListDir has succeeded. An empty choice matches no branch and fails
  // too.
  if (sort == "ascend") {
    // Names compare by their bytes, not by language rules: "Z" comes before "a".
    std::sort(f.begin(), f.end(), [](const File& a, const File& b) { return a.Name < b.Name; });
  } else if (sort == "descend") {
    std::sort(f.begin(), f.end(), [](const File& a, const File& b) { return a.Name > b.Name; });
  } else if (sort == "modifiedlatest") {
    // std::sort is not stable, so entries with equal dates may come out in any order among
    // themselves.
    std::sort(f.begin(), f.end(), [](const File& a, const File& b) { return a.Date > b.Date; });
  } else if (sort == "modifiedearlier") {
    std::sort(f.begin(), f.end(), [](const File& a, const File& b) { return a.Date < b.Date; });
  } else {
    return runtime::Failed("Core.FTP.ListDirectory.Sort", "(" + sort + ") is an invalid sorting selection");
  }
  // The cut follows the sort, so "modifiedlatest" with OptTop 3 keeps the three newest entries.
  // The test for more than 0 matters: without it, 0 would empty the list.
  if (config_.OptTop > 0 && static_cast<std::size_t>(config_.OptTop) < f.size()) {
    f.resize(static_cast<std::size_t>(config_.OptTop));
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : f) list.push_back(FileJson(e));
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutFiles, std::move(list)); !r) {
    return std::unexpected(r.error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> RemoveDirNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json&) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.RemoveDir.ErrSession"));
  KV_TRY(value, runtime::GetInterfaceValue(raw, config_.InFtpDirPath));
  if (EmptyText(*value)) return runtime::Failed("Core.FTP.RemoveDir.ErrPath", "Path can not be empty");
  if (auto r = s->session->DeleteDir(PathText(*value)); !r) {
    return runtime::Failed("Core.FTP.RemoveDir.Error", r.error().text);
  }
  // This node writes no output into the message, so it answers with PassOn where the nodes that
  // set a value use Encode.
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> RemoveFileNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json&) {
  const char* code = "Core.FTP.RemoveFile.ErrPath";
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.RemoveFile.ErrSession"));
  KV_TRY(path, NonEmptyText(raw, config_.InFtpFilePath, code, "Path can not be empty"));
  // Stat runs first so that a folder or a path it cannot find is refused under the path code,
  // before any delete is requested. Failures of the delete itself carry the separate Error code.
  auto info = s->session->Stat(*path);
  if (!info) return runtime::Failed(code, "Path does not exist");
  if (info->isdir) return runtime::Failed(code, "Path is not a file");
  if (auto r = s->session->DeleteFile(*path); !r)
    return runtime::Failed("Core.FTP.RemoveFile.Error", r.error().text);
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> UploadNode::Work(const runtime::Context&, std::string_view raw,
                                                  nlohmann::json&) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.Upload.ErrSession"));
  KV_TRY(remote,
         NonEmptyText(raw, config_.InFtpPath, "Core.FTP.Upload.ErrPath", "FTP path can not be empty"));
  KV_TRY(local, runtime::GetStringValue(raw, config_.InLocalPath));
  // The local path goes first, although the remote one is read first above. Both are strings, so
  // swapping them would still compile.
  if (auto r = s->session->UploadFile(*local, *remote); !r) {
    return runtime::Failed("Core.FTP.Upload.Error", r.error().text);
  }
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> DownloadNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json&) {
  KV_TRY(s, LookUpSession(raw, config_.InSessionId, "Core.FTP.Download.ErrSession"));
  KV_TRY(remote,
         NonEmptyText(raw, config_.InFtpPath, "Core.FTP.Download.ErrFTPPath", "FTP path could not be empty"));
  // Both paths are checked before the session is asked for anything, each under its own code, so
  // an empty local path fails without a transfer being started.
  KV_TRY(local, NonEmptyText(raw, config_.InLocalPath, "Core.FTP.Download.ErrLocalPath",
                             "Local path could not be empty"));
  // Local comes first here as well, though it is the target this time: the order of arguments does
  // not follow the direction of the transfer.
  if (auto r = s->session->DownloadFile(*local, *remote); !r) {
    return runtime::Failed("Core.FTP.Download.Error", r.error().text);
  }
  return runtime::Reply::PassOn();
}

#undef KV_TRY

}  // namespace kv::nodes::ftp

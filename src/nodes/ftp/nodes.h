// The FTP node types: "ftp-connect" opens and logs in a session and writes its id into the message; the
// other eight look the session up by that id and call one operation on it. None of them holds anything:
// the sessions belong to the package's table, which a flow stop empties.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "nodes/ftp/session.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::ftp {

using runtime::Var;

struct ConnectConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InHost;
  std::optional<Var> InPort;
  std::optional<Var> OutSessionId;
  std::string OptFtpType;                              // "ftp" or "sftp", exactly
  std::optional<session::Credentials> OptCredentials;  // a login item
};
KV_JSON_RECORD(ConnectConfig, KV_EMBED(Common), KV_FIELD(InHost), KV_FIELD(InPort), KV_FIELD(OutSessionId),
               KV_FIELD(OptFtpType), KV_FIELD(OptCredentials))

struct DisconnectConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
};
KV_JSON_RECORD(DisconnectConfig, KV_EMBED(Common), KV_FIELD(InSessionId))

struct FileExistsConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpPath;
  std::optional<Var> OutResult;
};
KV_JSON_RECORD(FileExistsConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpPath),
               KV_FIELD(OutResult))

struct CreateDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpDirPath;  // any value; not a text: its text form
  std::optional<Var> OutPath;       // receives the value as read
};
KV_JSON_RECORD(CreateDirConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpDirPath),
               KV_FIELD(OutPath))

struct ListDirectoryConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpDirPath;
  std::optional<Var> OutFiles;
  std::string OptSort;      // "ascend", "descend", "modifiedlatest" or "modifiedearlier"
  std::int64_t OptTop = 0;  // 0 or less keeps every entry
};
KV_JSON_RECORD(ListDirectoryConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpDirPath),
               KV_FIELD(OutFiles), KV_FIELD(OptSort), KV_FIELD(OptTop))

struct RemoveDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpDirPath;  // any value, as for CreateDirConfig
};
KV_JSON_RECORD(RemoveDirConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpDirPath))

struct RemoveFileConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpFilePath;
};
KV_JSON_RECORD(RemoveFileConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpFilePath))

struct TransferConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSessionId;
  std::optional<Var> InFtpPath;
  std::optional<Var> InLocalPath;
};
KV_JSON_RECORD(TransferConfig, KV_EMBED(Common), KV_FIELD(InSessionId), KV_FIELD(InFtpPath),
               KV_FIELD(InLocalPath))
using UploadConfig = TransferConfig;
using DownloadConfig = TransferConfig;

// The codes of the FTP node types: "<prefix>.ErrOnCreate", "<prefix>.OnMessage" for a message that does
// not decode; an output that cannot be encoded reaches the engine as an internal error ("Core.ErrInternal").
inline runtime::NodeCodes FtpCodes(std::string_view prefix) {
  auto codes = runtime::NodeCodes::Of(prefix);
  codes.pipeline.parse_code = std::string(prefix) + ".OnMessage";
  codes.pipeline.encode_code = "Core.ErrInternal";
  return codes;
}

class ConnectNode : public runtime::Worker<ConnectNode, ConnectConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.Connect"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class DisconnectNode : public runtime::Worker<DisconnectNode, DisconnectConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.Disconnect"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class FileExistsNode : public runtime::Worker<FileExistsNode, FileExistsConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.FileExists"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class CreateDirNode : public runtime::Worker<CreateDirNode, CreateDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.CreateDir"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class ListDirectoryNode : public runtime::Worker<ListDirectoryNode, ListDirectoryConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    auto codes = FtpCodes("Core.FTP.ListDirectory");
    codes.pipeline.parse_code = "Core.FTP.ListDir.ErrOnMessage";
    codes.pipeline.encode_code = "Core.FTP.ListDirectory.OutputMarshal";
    return codes;
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class RemoveDirNode : public runtime::Worker<RemoveDirNode, RemoveDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    auto codes = FtpCodes("Core.FTP.RemoveDir");
    codes.pipeline.parse_code = "Core.FTP.RemoveDir.ErrOnMessage";
    return codes;
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class RemoveFileNode : public runtime::Worker<RemoveFileNode, RemoveFileConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.RemoveFile"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class UploadNode : public runtime::Worker<UploadNode, UploadConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.Upload"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class DownloadNode : public runtime::Worker<DownloadNode, DownloadConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return FtpCodes("Core.FTP.Download"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The session named by the message: an empty id fails `code` "Session id can not be empty", an unknown one
// `code` "Invalid session"; a failed read of the reference is returned unchanged.
struct SessionRef {
  std::string id;
  std::shared_ptr<FTP> session;
};
runtime::Outcome<SessionRef> LookUpSession(std::string_view raw, const std::optional<Var>& ref,
                                           const std::string& code);

}  // namespace kv::nodes::ftp

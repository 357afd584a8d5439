// The FTP node types: "ftp-connect" opens and logs in a session and writes its id into the message; the
// other eight look the session up by that id and call one operation on it. None of them holds anything:
// the sessions belong to the package's table, which a flow stop empties.
#pragma once

#include <cstdint>
#include <memory>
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

// Declares the node <X>Node over Config and its factory <X>NodeFactory.
#define KV_FTP_NODE(X, Config, parse_code, encode_code, create_code)                         \
  class X##Node : public runtime::WorkerNode {                                               \
   public:                                                                                   \
    explicit X##Node(Config config)                                                          \
        : WorkerNode(config.Common, parse_code, encode_code), config_(std::move(config)) {}  \
                                                                                             \
   protected:                                                                                \
    runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw, \
                                          nlohmann::json& msg) override;                     \
                                                                                             \
   private:                                                                                  \
    Config config_;                                                                          \
  };                                                                                         \
  class X##NodeFactory : public runtime::RecordFactory<X##Node, Config> {                    \
   public:                                                                                   \
    X##NodeFactory() : RecordFactory(create_code) {}                                         \
  };

// The encoder's failure of connect, fileexists and createdir reaches the engine as an internal error.
KV_FTP_NODE(Connect, ConnectConfig, "Core.FTP.Connect.OnMessage", "Core.ErrInternal",
            "Core.FTP.Connect.ErrOnCreate")
KV_FTP_NODE(Disconnect, DisconnectConfig, "Core.FTP.Disconnect.OnMessage", "Core.ErrInternal",
            "Core.FTP.Disconnect.ErrOnCreate")
KV_FTP_NODE(FileExists, FileExistsConfig, "Core.FTP.FileExists.OnMessage", "Core.ErrInternal",
            "Core.FTP.FileExists.ErrOnCreate")
KV_FTP_NODE(CreateDir, CreateDirConfig, "Core.FTP.CreateDir.OnMessage", "Core.ErrInternal",
            "Core.FTP.CreateDir.ErrOnCreate")
KV_FTP_NODE(ListDirectory, ListDirectoryConfig, "Core.FTP.ListDir.ErrOnMessage",
            "Core.FTP.ListDirectory.OutputMarshal", "Core.FTP.ListDirectory.ErrOnCreate")
KV_FTP_NODE(RemoveDir, RemoveDirConfig, "Core.FTP.RemoveDir.ErrOnMessage", "Core.ErrInternal",
            "Core.FTP.RemoveDir.ErrOnCreate")
KV_FTP_NODE(RemoveFile, RemoveFileConfig, "Core.FTP.RemoveFile.OnMessage", "Core.ErrInternal",
            "Core.FTP.RemoveFile.ErrOnCreate")
KV_FTP_NODE(Upload, UploadConfig, "Core.FTP.Upload.OnMessage", "Core.ErrInternal",
            "Core.FTP.Upload.ErrOnCreate")
KV_FTP_NODE(Download, DownloadConfig, "Core.FTP.Download.OnMessage", "Core.ErrInternal",
            "Core.FTP.Download.ErrOnCreate")

#undef KV_FTP_NODE

// The session named by the message: an empty id fails `code` "Session id can not be empty", an unknown one
// `code` "Invalid session"; a failed read of the reference is returned unchanged.
struct SessionRef {
  std::string id;
  std::shared_ptr<FTP> session;
};
runtime::Outcome<SessionRef> LookUpSession(std::string_view raw, const std::optional<Var>& ref,
                                           const std::string& code);

}  // namespace kv::nodes::ftp

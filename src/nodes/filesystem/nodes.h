// The nine file-system node types: creating, testing, copying, deleting and moving paths; listing folders,
// reading and writing files; waiting for a path to appear or go. Paths are used as given (not trimmed, no
// tilde expansion; relative to the robot's working folder), except fs-list, which trims its folder path.
// A failed system operation is reported with the node's code and "<operation> <path>: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::filesystem {

using runtime::Var;

struct ListDirectoryConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InDirPath, InNameFilter, OutFiles;
  std::string OptSort;      // "ascend", "descend", "modifiedearlier", "modifiedlatest"
  std::int64_t OptTop = 0;  // kept in the record; the listing is not limited by it
};
KV_JSON_RECORD(ListDirectoryConfig, KV_EMBED(Common), KV_FIELD(InDirPath), KV_FIELD(InNameFilter),
               KV_FIELD(OutFiles), KV_FIELD(OptSort), KV_FIELD(OptTop))

struct CreateFileOrDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath, OutPath;
  std::string OptType;  // "file", "directory"; "_" fails; anything else creates nothing
};
KV_JSON_RECORD(CreateFileOrDirConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutPath),
               KV_FIELD(OptType))

struct CheckExistenceConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath, OutResult;
};
KV_JSON_RECORD(CheckExistenceConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutResult))

struct CopyFileOrDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSrcPath, InDestPath;
};
KV_JSON_RECORD(CopyFileOrDirConfig, KV_EMBED(Common), KV_FIELD(InSrcPath), KV_FIELD(InDestPath))

struct DeleteFileOrDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath;
  bool OptRecursive = false;
};
KV_JSON_RECORD(DeleteFileOrDirConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OptRecursive))

struct ReadFileConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath, OutContent;
};
KV_JSON_RECORD(ReadFileConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutContent))

struct WriteFileConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath, InText;
  std::string OptMode;  // "append", "truncate"
};
KV_JSON_RECORD(WriteFileConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(InText), KV_FIELD(OptMode))

struct RenameFileOrDirConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InSrcPath, InDestPath;
};
KV_JSON_RECORD(RenameFileOrDirConfig, KV_EMBED(Common), KV_FIELD(InSrcPath), KV_FIELD(InDestPath))

struct WaitFileConfig {
  runtime::CommonProperties Common;
  std::optional<Var> InPath;
  std::string OptCondition;       // "to-exist", "until-deleted"; anything else is never met
  std::optional<Var> OptTimeout;  // whole seconds; 0 fails, a negative one ends the wait at the first look
};
KV_JSON_RECORD(WaitFileConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OptCondition),
               KV_FIELD(OptTimeout))

// The package's node types: each gives a message that does not decode and an output that cannot be encoded
// its one message code.
class ListDirectoryNode : public runtime::Worker<ListDirectoryNode, ListDirectoryConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.List.ErrOnCreate", "Core.FileSystem.List.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class CreateFileOrDirNode : public runtime::Worker<CreateFileOrDirNode, CreateFileOrDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("FileSystem.Create.ErrOnCreate", "Core.FileSystem.Create.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class CheckExistenceNode : public runtime::Worker<CheckExistenceNode, CheckExistenceConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.PathExists.ErrOnCreate",
                                     "Core.FileSystem.PathExists.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class CopyFileOrDirNode : public runtime::Worker<CopyFileOrDirNode, CopyFileOrDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.Copy.ErrOnCreate", "Core.FileSystem.Copy.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class DeleteFileOrDirNode : public runtime::Worker<DeleteFileOrDirNode, DeleteFileOrDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.Delete.ErrOnCreate",
                                     "Core.FileSystem.Delete.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class ReadFileNode : public runtime::Worker<ReadFileNode, ReadFileConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Filesystem.ReadFile.ErrOnCreate",
                                     "Core.Filesystem.ReadFile.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class WriteFileNode : public runtime::Worker<WriteFileNode, WriteFileConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.WriteFile.ErrOnCreate",
                                     "Core.FileSystem.WriteFile.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class RenameFileOrDirNode : public runtime::Worker<RenameFileOrDirNode, RenameFileOrDirConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.RenameFileOrDir.ErrOnCreate",
                                     "Core.FileSystem.RenameFileOrDir.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
// Looks at the path every 150 ms (the first look 150 ms after the start) until the condition holds or the
// time-out has passed. A flow stop ends the wait: the message then passes on unchanged.
class WaitFileNode : public runtime::Worker<WaitFileNode, WaitFileConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.FileSystem.WaitFile.ErrOnCreate",
                                     "Core.FileSystem.WaitFile.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// Reads a value reference into `var`, returning its failure unchanged.
#define KV_TRY_READ(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var).error());

}  // namespace kv::nodes::filesystem

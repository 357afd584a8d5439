// The records of the plug-in machinery: one entry of the cloud's plug-in list, the list's answer, and one
// line of a plug-in's standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"

namespace kv::plugins {

// One entry of GET /plugins.list. Only Namespace, Repository and Language are used; the others must only
// decode (time stamps as text or null, Schema and Document as base64 text).
struct Plugin {
  std::string ID;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;
  std::string WorkspaceID;
  std::string UserID;
  std::string Namespace;  // the node-type prefix the plug-in serves
  std::string Schema;
  std::string Document;
  std::string Repository;  // where the plug-in is installed from
  std::string Language;    // "java", "cs", "go", "js" or "py"
};
KV_JSON_RECORD(Plugin, KV_NAMED(ID, "id"), KV_NAMED(CreatedAt, "created_at"),
               KV_NAMED(UpdatedAt, "updated_at"), KV_NAMED(WorkspaceID, "workspace_id"),
               KV_NAMED(UserID, "creator_id"), KV_NAMED(Namespace, "namespace"), KV_NAMED(Schema, "schema"),
               KV_NAMED(Document, "document"), KV_NAMED(Repository, "repo"), KV_NAMED(Language, "lang"))

// The answer of GET /plugins.list.
struct PluginListResponse {
  bool OK = false;
  std::vector<Plugin> Plugins;
};
KV_JSON_RECORD(PluginListResponse, KV_NAMED(OK, "ok"), KV_NAMED(Plugins, "plugins"))

// One JSON line of a plug-in's standard output; "level", "msg" and "status" are read.
struct PluginLog {
  std::string Level;
  std::string Message;
  std::string Timestamp;
  std::string Status;
  std::string Namespace;
};
KV_JSON_RECORD(PluginLog, KV_NAMED(Level, "level"), KV_NAMED(Message, "msg"),
               KV_NAMED(Timestamp, "timestamp"), KV_NAMED(Status, "status"), KV_NAMED(Namespace, "namespace"))

}  // namespace kv::plugins

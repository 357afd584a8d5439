// Fetching a flow for a run: the main flow file from the cloud API, then every image and subflow it points
// to, each kept in the per-flow cache folder and revalidated by its ETag; images are inlined as base64 text
// and subflows appended to the flow's nodes with their own scope. The result is one merged flow text.
//
// Cache: <cache root>/flows/<flow id>/ holds main.flow, the subflows and images at the paths their URLs name,
// and md5sums, one "<etag>\t<file key>" line per file.
//
// All of this runs on the task that handles the cloud's "run" command, one run at a time; FlowID may be read
// from any task.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::flow {

// The cloud API base URL (a trailing slash is dropped) and the login token for the download. Until set, or
// when set to an empty URL, the process's ApiURL and Token of the login are used. The token goes only with
// requests whose scheme, host and port are the API's.
void SetEndpoint(std::string api_url, std::string token);

// The id of the flow being loaded or run; empty before the first run.
std::string FlowID();

// The ETag table (file key -> ETag) as the last download left it (tests).
std::map<std::string, std::string> Sums();

// The flow of a run as the merge leaves it.
struct MergedFlow {
  // The merged document: main.flow with its images inlined and its subflows' nodes appended. A document
  // that is no object, or has no "nodes" array, is main.flow as it was read (the parser then reports it).
  nlohmann::ordered_json doc;
  // When main.flow is no JSON (or nests too deeply): the parser's failure, which the run answers with, and
  // the file's text; doc is null then.
  std::optional<Failure> unreadable;
  std::string text;
};

// The merged flow for a "run" message {"userID", "workspaceID", "flowID"} (all texts). Sets FlowID and
// the runtime's flow id, loads md5sums, downloads main.flow and merges its content. A flow id that is not
// one plain name ([A-Za-z0-9_.-], not starting with a dot, at most 128 bytes) is refused.
Result<MergedFlow> getFlow(const nlohmann::json& request);

// Downloads and merges the images ("image") and then the subflows ("subflow") of one flow document, in
// place, and writes md5sums. A document that is not a JSON object, or has no "nodes" array, stays as it is.
// A value counts as a link when it is a text of at least four bytes beginning with "http".
Result<void> checkDLCs(const std::string& flow_id, nlohmann::ordered_json& flow,
                       const std::string& workspace_id, const std::string& user_id);

// Merges one downloaded file into node `index` of the flow's "nodes":
//   "image": the node's "image" becomes the base64 text (standard, padded) of bytes;
//   "subflow": the subflow text is merged first (its own images and subflows); then each of its nodes, in
//     order, is appended to the flow's nodes, with every top-level member that is an object whose "scope"
//     is "Flow" or "JS" rescoped to "Flow.<id>" / "JS.<id>", and "scope" set to <id> when it has none; <id>
//     is the cached file's base name up to its first dot. A subflow that is not a JSON object with a
//     "nodes" array (or null) fails.
Result<void> handleDLCFile(nlohmann::ordered_json& flow, std::size_t index, std::string_view kind,
                           const std::string& flow_id, const std::string& workspace_id,
                           const std::string& user_id, const std::string& url, const std::string& path,
                           const std::string& bytes);

// Downloads one file into the cache and returns its path. The URL's first "path" query value names the file
// under the cache root; it must have three or more "/"-separated parts, none empty, "." or "..", so that it
// stays under the root ("Invalid path for DLC"); a URL without it: "Url does not have 'path' key". The
// stored ETag of the file key (the parts from the third on) is sent as "&etag=" while the cached file exists,
// and a new one is stored.
Result<std::string> downloadDLC(const std::string& url);

// Loads md5sums of the flow into the ETag table (emptied first); a missing file leaves it empty. A line
// without a tab is skipped; a line over 64 KiB or a read failure fails.
Result<void> readSums(const std::string& flow_id);
// Writes the ETag table into md5sums of the flow, replacing it.
Result<void> writeSums(const std::string& flow_id);

}  // namespace kv::flow

// Flow download, cache and content merge.
#include "flow/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "flow/document.h"
#include "lib/codec/codec.h"
#include "lib/http/download_file.h"
#include "lib/http/exchange.h"
#include "platform/files.h"
#include "runtime/log.h"
#include "runtime/runstate.h"
#include "runtime/variables.h"
#include "session/workspace.h"
#include "utils/cache_folder.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;
using Doc = nlohmann::ordered_json;

// The limit counts the bytes of a line without its newline: 65536 pass, 65537 make readSums fail.
constexpr std::size_t kMaxSumsLine = 64 * 1024;
// HandleFile and Passes call each other for nested subflows, so this also bounds the stack they
// use. With 32 files on the chain, the next level down is refused.
constexpr std::size_t kMaxSubflowDepth = 32;

// The process-wide state of the flow download. mu guards all the other fields, and code here takes
// it for short copies and updates, not across a download or a file write.
struct State {
  std::mutex mu;
  std::string api_url;
  std::string token;
  std::string flow_id;
  // Keys are paths inside the flow's folder, such as "images/n2.png", and hold no flow id. The
  // table therefore fits one flow at a time, and readSums must run before another flow's files are
  // asked for.
  std::map<std::string, std::string> sums;
};

// A function-local static is built on first use, and the language makes that safe when several
// tasks arrive at once.
State& S() {
  static State s;
  return s;
}

// The endpoint set here, else the process's login values.
std::pair<std::string, std::string> Endpoint() {
  {
    // URL and token are copied under one lock, so a caller gets a matching pair. The block ends
    // before the session calls, which run without the lock.
    std::lock_guard lock(S().mu);
    if (!S().api_url.empty()) return {S().api_url, S().token};
  }
  std::string api = session::ApiURL();
  while (!api.empty() && api.back() == '/') api.pop_back();
  return {api, session::Token()};
}

// An unknown key gives an empty string, which downloadDLC sends as an empty etag value.
std::string StoredEtag(const std::string& key) {
  std::lock_guard lock(S().mu);
  auto it = S().sums.find(key);
  return it == S().sums.end() ? std::string() : it->second;
}

// A stored ETag is only worth sending while its file is still in the cache; a 304 would leave it missing.
std::string EtagToSend(const std::string& key, const fs::path& file) {
  // With the error_code overload a failed lookup counts as "no file" instead of throwing, so the
  // worst outcome is a full download.
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? StoredEtag(key) : std::string();
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which QueryUnescape turns into a
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component decoding ('+' is a blank); nullopt for a broken escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text. For "%4" the size is 2 and i is 0, so 2 >= 2 fails;
      // "%41" has size 3 and goes on.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. The two digits are then skipped, and the
      // loop's own step skips the percent sign.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using ParsedUrl = lib::http::UrlParts;

Result<ParsedUrl> ParseUrl(const std::string& url) { return lib::http::SplitUrl(url); }

// The first value of a query parameter; pairs that do not decode are skipped.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The query moves past this pair before any test, so the continue below cannot loop on the
    // same pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto k = QueryUnescape(pair.substr(0, eq));
    if (!k || *k != key) continue;
    // A pair without "=" has an empty value. When the value does not decode, the search goes on to
    // a later pair with the same key.
    auto v = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (v) return v;
  }
  return std::nullopt;
}

// Decides whether the token may go with a request. An empty or unparsable API URL, or an empty
// host, matches nothing, so the token is then held back.
bool SameOrigin(const ParsedUrl& a, const std::string& api_url) {
  if (api_url.empty()) return false;
  auto b = ParseUrl(api_url);
  if (!b) return false;
  return !a.host.empty() && a.scheme == b->scheme && a.host == b->host && a.port == b->port;
}

bool ValidPart(std::string_view p) {
  if (p.empty() || p == "." || p == "..") return false;
  // Reading bytes as unsigned keeps those from 0x80 up, as in UTF-8 names, out of the control
  // range. Refusing tab and newline also keeps file keys within the one-line format of md5sums.
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

// Compares path elements without touching the disk, so neither path has to exist and symbolic
// links are not followed. The root itself does not count as being under the root.
bool Under(const fs::path& root, const fs::path& p) {
  auto r = root.lexically_normal();
  auto n = p.lexically_normal();
  auto [ri, ni] = std::mismatch(r.begin(), r.end(), n.begin(), n.end());
  // A root written with a trailing slash ends in an empty element: "/c/" is "/", "c", "". A
  // mismatch at that last empty element still counts as a full match of the root.
  if (ri != r.end() && !(std::next(ri) == r.end() && ri->empty())) return false;
  return ni != n.end();
}

// Creates the folder and its missing parents with mode 0700.
Result<void> MakeDirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Climbs from the wanted folder to the nearest one that exists, so the list runs from deepest to
  // topmost and is created in reverse.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The parent of a filesystem root is the root itself, so without this stop the climb would not
    // end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that appeared in the meantime returns false with no error set, and is accepted.
    if (!fs::create_directory(*it, ec) && ec)
      return Fail(fmt::format("mkdir {}: {}", it->string(), ec.message()));
    // The mode is set explicitly because the process umask affects the one a new folder gets.
    // Folders that existed before the climb keep theirs.
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: cannot read", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Streaming an empty file sets the fail bit on ss, not the bad bit on in, so an empty file reads
  // as an empty text.
  if (in.bad()) return Fail(fmt::format("read {}: failed", path));
  return ss.str();
}

// Replaces the file through a new one beside it (0600), so that a reader never sees a part.
Result<void> WriteFileReplacing(const fs::path& path, std::string_view content) {
  auto file = platform::AtomicFileWriter::Create(path.string(), 0600);
  if (!file) return std::unexpected(file.error());
  if (file->Write(content) && file->Commit()) return {};
  return Fail(fmt::format("write {}: failed", path.string()));
}

// Routes the downloader's messages to the runtime log and hands it the runtime's stop check, so
// that stopping the flow also ends a running download.
lib::http::DownloadOptions Options() {
  lib::http::DownloadOptions o;
  o.log.info = [](std::string_view msg, std::string_view status) { runtime::LogInfo(msg, status); };
  o.log.error = [](std::string_view msg, std::string_view status) { runtime::LogError(msg, status); };
  o.log.plain = [](std::string_view text) { runtime::PrintPlain(text); };
  o.cancelled = runtime::StopCheck();
  return o;
}

// The id is joined as it stands; getFlow puts it through ValidFlowId before it gets here.
Result<fs::path> FlowDir(const std::string& flow_id) {
  auto root = utils::CacheDir();
  if (!root) return std::unexpected(root.error());
  return fs::path(*root) / "flows" / flow_id;
}

// Refusing a leading dot rules out "." and "..". With no slash, "&" or "%" allowed, the id can
// serve as a folder name and go into getFlow's query without escaping.
bool ValidFlowId(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool IsLink(const Doc& v) {
  // The type test must come first, since get_ref throws for a value of another type.
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() >= 4 && s.starts_with("http");
}

// What one merge carries down through its recursion. The chain holds the files on the current
// branch, so one subflow may be used twice side by side but not inside itself.
struct Merge {
  std::string flow_id;
  std::string workspace_id;
  std::string user_id;
  std::vector<std::string> chain;  // the cached subflow files being merged, outermost first
};

Result<void> HandleFile(Merge& m, Doc& flow, std::size_t index, std::string_view kind, const std::string& url,
                        const std::string& path, const std::string& bytes);

// The image pass, then the subflow pass, over the nodes present when each pass begins.
Result<void> Passes(Merge& m, Doc& flow) {
  if (!flow.is_object()) return {};
  for (std::string_view kind : {"image", "subflow"}) {
    auto nodes = flow.find("nodes");
    if (nodes == flow.end() || !nodes->is_array()) return {};
    // The indexes are taken before the pass changes anything. Nodes appended by a subflow are not
    // visited again: their own images and subflows were merged before they were appended.
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      const auto& n = (*nodes)[i];
      if (n.is_object() && n.contains(kind)) selected.push_back(i);
    }
    for (std::size_t i : selected) {
      // Looked up anew by index in each round, because appending nodes may move the array's
      // storage and leave older references dangling.
      const Doc& value = flow["nodes"][i][std::string(kind)];
      if (!IsLink(value)) continue;
      // A copy is needed, as HandleFile overwrites the image value that this reference points to,
      // or moves it by appending.
      std::string url = value.get<std::string>();
      auto path = downloadDLC(url);
      if (!path) return std::unexpected(path.error());
      auto bytes = ReadFile(*path);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto r = HandleFile(m, flow, i, kind, url, *path, *bytes); !r) return r;
    }
  }
  return {};
}

Result<void> HandleFile(Merge& m, Doc& flow, std::size_t index, std::string_view kind, const std::string& url,
                        const std::string& path, const std::string& bytes) {
  // These checks serve handleDLCFile, whose caller may pass any index; Passes hands in indexes it
  // has just selected.
  auto nodes = flow.find("nodes");
  if (nodes == flow.end() || !nodes->is_array() || index >= nodes->size() || !(*nodes)[index].is_object())
    return Fail(fmt::format("no node {} to merge {} into", index, url));
  if (kind == "image") {
    (*nodes)[index]["image"] = lib::codec::Base64Encode(bytes);
    return {};
  }
  if (kind != "subflow") return Fail(fmt::format("unknown content kind {}", kind));

  // Compares cached paths, not URLs, so two links that differ in other query values but name the
  // same file are still seen as one.
  if (std::find(m.chain.begin(), m.chain.end(), path) != m.chain.end())
    return Fail(fmt::format("subflow {} includes itself", fs::path(path).filename().string()));
  if (m.chain.size() >= kMaxSubflowDepth) return Fail("subflows nested too deeply");
  auto sub = ParseDocument(bytes);
  if (!sub) return Fail(fmt::format("subflow {}: {}", url, sub.error().text));
  if (!sub->is_object()) return Fail(fmt::format("subflow {}: not a flow object", url));
  m.chain.push_back(path);
  // The subflow is completed first, so its nodes already include those of deeper subflows when
  // they are copied below. The path is popped before the result is checked, which keeps the chain
  // balanced on failure.
  auto merged = Passes(m, *sub);
  m.chain.pop_back();
  if (!merged) return merged;
  // checkDLCs writes the table only when the whole merge succeeds. Writing it here keeps the ETags
  // gathered so far when a later file fails.
  if (auto w = writeSums(m.flow_id); !w) return w;

  std::string name = fs::path(path).filename().string();
  // "sf1.flow" gives "sf1", and a name without a dot is used whole.
  std::string scope = name.substr(0, name.find('.'));
  auto sub_nodes = sub->find("nodes");
  // A missing or null "nodes" adds nothing and is no failure.
  if (sub_nodes == sub->end() || sub_nodes->is_null()) return {};
  if (!sub_nodes->is_array()) return Fail(fmt::format("subflow {}: \"nodes\" is not an array", url));
  Doc& target = flow["nodes"];
  for (auto& node : *sub_nodes) {
    if (node.is_object()) {
      for (auto& [key, value] : node.items()) {
        if (!value.is_object()) continue;
        auto s = value.find("scope");
        if (s == value.end() || !s->is_string()) continue;
        const auto& text = s->get_ref<const std::string&>();
        // The rewritten "Flow.sf2" no longer equals "Flow", so a node from a nested subflow keeps
        // its inner scope when the outer subflow is appended in turn. The right side is built in
        // full before it replaces the string that text refers to.
        if (text == "Flow" || text == "JS") *s = text + "." + scope;
      }
      // Nodes from deeper subflows already have a scope by now and keep it.
      if (!node.contains("scope")) node["scope"] = scope;
    }
    target.push_back(std::move(node));
  }
  return {};
}

}  // namespace

// Both values change under one lock, so that Endpoint cannot pair a new URL with an old token.
void SetEndpoint(std::string api_url, std::string token) {
  while (!api_url.empty() && api_url.back() == '/') api_url.pop_back();
  std::lock_guard lock(S().mu);
  S().api_url = std::move(api_url);
  S().token = std::move(token);
}

std::string FlowID() {
  std::lock_guard lock(S().mu);
  return S().flow_id;
}

std::map<std::string, std::string> Sums() {
  std::lock_guard lock(S().mu);
  return S().sums;
}

Result<void> readSums(const std::string& flow_id) {
  {
    // Emptied before anything can fail, so that an error does not leave another flow's ETags in
    // the table.
    std::lock_guard lock(S().mu);
    S().sums.clear();
  }
  auto dir = FlowDir(flow_id);
  if (!dir) return std::unexpected(dir.error());
  if (!utils::FileExists(dir->string(), "md5sums")) return {};
  std::string file = (*dir / "md5sums").string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: cannot read", file));
  // Lines go into a local table that replaces the shared one after the whole file has been read
  // without an error.
  std::map<std::string, std::string> sums;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxSumsLine) return Fail(fmt::format("read {}: line too long", file));
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    // "e1<tab>main.flow" leaves "e1" in fields and "main.flow" in rest, which is added after the
    // loop. No tab means no fields, and the line is skipped.
    for (auto tab = rest.find('\t'); tab != std::string_view::npos; tab = rest.find('\t')) {
      fields.push_back(rest.substr(0, tab));
      rest = rest.substr(tab + 1);
    }
    if (fields.empty()) continue;
    fields.push_back(rest);
    // Text after a second tab is ignored, and for a repeated key the last line wins.
    sums[std::string(fields[1])] = std::string(fields[0]);
  }
  if (in.bad()) return Fail(fmt::format("read {}: failed", file));
  std::lock_guard lock(S().mu);
  S().sums = std::move(sums);
  return {};
}

Result<void> writeSums(const std::string& flow_id) {
  auto dir = FlowDir(flow_id);
  if (!dir) return std::unexpected(dir.error());
  std::string text;
  {
    std::lock_guard lock(S().mu);
    // The map is ordered, so the lines come out sorted by key and the same table gives the same
    // file.
    for (const auto& [key, etag] : S().sums) text += etag + "\t" + key + "\n";
  }
  return WriteFileReplacing(*dir / "md5sums", text);
}

Result<std::string> downloadDLC(const std::string& url) {
  auto parsed = ParseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  // The value is decoded before it is split, so "%2e%2e" and "%2F" meet the part checks as ".."
  // and "/".
  auto path = QueryValue(parsed->query, "path");
  if (!path) return Fail("Url does not have 'path' key");

  std::vector<std::string> parts;
  std::string_view rest(*path);
  for (;;) {
    auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  if (parts.size() < 3) return Fail("Invalid path for DLC");
  for (const auto& p : parts)
    if (!ValidPart(p)) return Fail("Invalid path for DLC");
  auto root = utils::CacheDir();
  if (!root) return std::unexpected(root.error());
  fs::path target = fs::path(*root);
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    target /= parts[i];
    // The first two parts place the file but stay out of the key: "flows/f1/images/a.png" is
    // cached under that path with the key "images/a.png".
    if (i < 2) continue;
    if (!key.empty()) key += '/';
    key += parts[i];
  }
  if (!Under(*root, target)) return Fail("Invalid path for DLC");

  if (auto r = MakeDirs(target.parent_path()); !r) return std::unexpected(r.error());
  auto [api, token] = Endpoint();
  // The URL has a "path" value and so already has a query, which lets "&etag=" follow directly.
  // ETags can hold quotes, hence the encoding.
  std::string request = url + "&etag=" + lib::http::PercentEncode(EtagToSend(key, target));
  auto etag = lib::http::DownloadFile(target.string(), request, std::nullopt,
                                      SameOrigin(*parsed, api) ? token : std::string(), Options());
  if (!etag) return std::unexpected(etag.error());
  // An ETag that would break the md5sums line format is not kept.
  if (!etag->empty() && etag->find_first_of("\t\r\n") == std::string::npos) {
    std::lock_guard lock(S().mu);
    // The table changes after a successful download only; a failed one leaves the stored ETag as
    // it was.
    S().sums[key] = *etag;
  }
  return target.string();
}

Result<void> checkDLCs(const std::string& flow_id, nlohmann::ordered_json& flow,
                       const std::string& workspace_id, const std::string& user_id) {
  Merge m{flow_id, workspace_id, user_id, {}};
  // The document is changed in place, so after a failure it may be partly merged.
  if (auto r = Passes(m, flow); !r) return r;
  return writeSums(flow_id);
}

Result<void> handleDLCFile(nlohmann::ordered_json& flow, std::size_t index, std::string_view kind,
                           const std::string& flow_id, const std::string& workspace_id,
                           const std::string& user_id, const std::string& url, const std::string& path,
                           const std::string& bytes) {
  // The chain starts empty, so the check for self-inclusion begins with the file passed in here.
  Merge m{flow_id, workspace_id, user_id, {}};
  return HandleFile(m, flow, index, kind, url, path, bytes);
}

Result<MergedFlow> getFlow(const nlohmann::json& request) {
  if (!request.is_object()) return Fail("run message is not an object");
  std::string ids[3];
  const char* keys[3] = {"userID", "workspaceID", "flowID"};
  for (int i = 0; i < 3; ++i) {
    auto it = request.find(keys[i]);
    if (it == request.end() || !it->is_string())
      return Fail(fmt::format("run message: \"{}\" is not a text", keys[i]));
    ids[i] = it->get<std::string>();
  }
  const std::string& user_id = ids[0];
  const std::string& workspace_id = ids[1];
  const std::string& flow_id = ids[2];
  // Checked before the id reaches the shared state, a path or a URL.
  if (!ValidFlowId(flow_id)) return Fail("run message: \"flowID\" is not a valid flow id");

  {
    std::lock_guard lock(S().mu);
    S().flow_id = flow_id;
  }
  // Must come before the URL is built, because EtagToSend looks into this table.
  if (auto r = readSums(flow_id); !r) return std::unexpected(r.error());
  runtime::SetFlowID(flow_id);

  auto dir = FlowDir(flow_id);
  if (!dir) return std::unexpected(dir.error());
  std::string api = Endpoint().first;
  // The path value makes downloadDLC cache the file as main.flow in the flow's folder. downloadDLC
  // appends its own etag value too, so the request carries it twice.
  std::string url =
      fmt::format("{}/v1/flows.files.get?path=flows/{}/main.flow&etag={}&type=flow", api, flow_id,
                  lib::http::PercentEncode(EtagToSend("main.flow", *dir / "main.flow")));
  auto path = downloadDLC(url);
  if (!path) return std::unexpected(path.error());
  auto text = ReadFile(*path);
  if (!text) return std::unexpected(text.error());
  MergedFlow merged;
  // Unreadable text does not fail getFlow. The document stays null, so checkDLCs merges nothing
  // and just writes md5sums.
  if (auto doc = ParseDocument(*text); doc) {
    merged.doc = std::move(*doc);
  } else {
    merged.unreadable = doc.error();
    merged.text = std::move(*text);
  }
  if (auto r = checkDLCs(flow_id, merged.doc, workspace_id, user_id); !r) return std::unexpected(r.error());
  return merged;
}

}  // namespace kv::flow

// Repository URLs, install folders and the checks on them.
#include "plugins/repository.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "utils/cache_folder.h"

namespace kv::plugins {
namespace {

// substr clamps to the length of s, so a text shorter than start compares unequal and needs no
// length check.
bool StartsWith(std::string_view s, std::string_view start) { return s.substr(0, start.size()) == start; }

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which ParseRepository needs for back(). The
// pieces are views into s and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    auto at = s.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// A piece that can be one folder name below a root without leaving it.
bool SafePiece(std::string_view p) {
  // There is no test for "/" here, so callers split on it first.
  if (p.empty() || p == "." || p == ".." || p.size() > 255) return false;
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // fail the < 0x20 test.
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

// A leading, trailing or doubled slash yields an empty piece and fails the path, as does an empty
// path.
bool SafePath(std::string_view path) {
  for (auto p : Split(path, '/'))
    if (!SafePiece(p)) return false;
  return true;
}

// A host name for the SSH form: letters, digits, "." and "-", not starting with "-".
bool PlainHost(std::string_view h) {
  if (h.empty() || h.front() == '-' || h.front() == '.') return false;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

bool PlainUser(std::string_view u) {
  // A leading "-" could be taken for a command option.
  if (u.empty() || u.front() == '-') return false;
  for (char c : u)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

bool NoControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// Cuts at the last dot, so "a.b.c" gives "a.b"; a name without a dot gives an empty namespace.
std::string NamespaceOf(std::string_view nodeType) {
  auto dot = nodeType.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(nodeType.substr(0, dot));
}

std::string PluginDir() {
  auto home = utils::UserHomeDir();
  return (home ? *home : std::string()) + "/.config/kelvardine/plugins";
}

bool IsArchiveName(std::string_view name) {
  // Keep the array size equal to the list. A larger size would leave empty views at the end, and
  // every name ends with an empty text.
  static constexpr std::array<std::string_view, 23> kEndings = {
      ".zip", ".tar",     ".rar",  ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz",
      ".txz", ".tar.lz4", ".tlz4", ".tar.sz", ".tsz", ".tar.br",  ".tbr",  ".tar.zst",
      ".gz",  ".bz2",     ".xz",   ".lz4",    ".sz",  ".br",      ".zst"};
  for (auto e : kEndings)
    if (name.ends_with(e)) return true;
  return false;
}

bool IsBinaryRepo(std::string_view repo) { return IsArchiveName(repo) || repo.ends_with(".exe"); }

bool isSSHURL(std::string_view url) {
  auto at = url.find('@');
  return at != std::string_view::npos && url.substr(0, at) == "git";
}

// The version becomes the last folder of an install path, so "/" is not among the allowed
// characters.
Result<void> CheckVersion(std::string_view v) {
  auto bad = [] { return Fail("Invalid version"); };
  if (v.empty() || v.size() > 100) return bad();
  // This turns away a leading "-", which could read as an option, and a leading ".".
  if (!std::isalnum(static_cast<unsigned char>(v.front()))) return bad();
  for (char c : v)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '-'))
      return bad();
  // Git refuses these three forms in ref names too.
  if (v.find("..") != std::string_view::npos || v.back() == '.' || v.ends_with(".lock")) return bad();
  return {};
}

Result<void> CheckGitSource(std::string_view url) {
  auto insecure = [] { return Fail("Insecure Repository"); };
  if (!NoControl(url) || url.find(' ') != std::string_view::npos) return insecure();
  if (StartsWith(url, "https://") || StartsWith(url, "ssh://")) return {};
  // The SSH form: user@host:path or user@[host:port]:path, with no scheme and nothing that a transport could
  // read as an option.
  auto at = url.find('@');
  auto colon = url.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon < at) return insecure();
  if (!PlainUser(url.substr(0, at))) return insecure();
  if (url.substr(at + 1, 1) == "[") {
    auto close = url.find("]:", at);
    // In "git@[host:22]:path" the first colon is at 9 and "]:" at 12, so the port is the two
    // characters from 10. Without a port, the first colon is the one after "]", which lies past
    // close and is refused.
    if (close == std::string_view::npos || colon > close) return insecure();
    auto port = url.substr(colon + 1, close - colon - 1);
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!PlainHost(url.substr(at + 2, colon - at - 2)) || !digits) return insecure();
    return {};
  }
  if (!PlainHost(url.substr(at + 1, colon - at - 1))) return insecure();
  return {};
}

Result<void> CheckDownloadSource(std::string_view url) {
  if (!NoControl(url) || url.find(' ') != std::string_view::npos || !StartsWith(url, "https://"))
    return Fail("Insecure Repository");
  return {};
}

Result<std::string> GitHostPath(std::string_view url) {
  std::string hp;
  if (auto at = url.find('@'); at != std::string_view::npos) {
    hp = std::string(url.substr(at + 1));
    if (auto colon = hp.find(':'); colon != std::string::npos) hp[colon] = '/';
  } else {
    auto scheme = url.find("://");
    std::size_t slashes = 0;
    for (char c : url) slashes += c == '/';
    // The slashes of "://" count towards the two; without a scheme, "host/a/b" just passes.
    if (slashes < 2) return Fail("Invalid Repository");
    hp = scheme == std::string_view::npos ? std::string(url) : std::string(url.substr(scheme + 3));
  }
  if (hp.ends_with(".git")) hp.resize(hp.size() - 4);
  if (!SafePath(hp)) return Fail("Invalid Repository");
  return hp;
}

// Only works out the folder; whether the transport is acceptable is decided by CheckGitSource and
// CheckDownloadSource.
Result<RepoPlace> ParseRepository(std::string_view url, std::string_view version) {
  if (auto v = CheckVersion(version); !v) return std::unexpected(v.error());
  if (url.ends_with(".git")) {
    auto hp = GitHostPath(url);
    if (!hp) return std::unexpected(hp.error());
    return RepoPlace{PluginDir() + "/src/" + *hp + "/" + std::string(version), ""};
  }
  static constexpr std::array<std::string_view, 8> kDropped = {
      "http:", "https:", "ftp:", "2.0", "repositories", "downloads", "releases", "packages"};
  auto pieces = Split(url, '/');
  std::string file(pieces.back());
  pieces.pop_back();
  std::string parts;
  for (auto p : pieces) {
    // The "//" after a scheme leaves an empty piece, which is skipped rather than refused.
    if (p.empty() || p == kCloudStorageHost) continue;
    bool dropped = false;
    for (auto d : kDropped) dropped = dropped || p == d;
    if (dropped) continue;
    if (StartsWith(p, "api.")) p.remove_prefix(4);
    if (p.empty()) continue;
    // This must follow the prefix removal, since "api..." turns into ".." only then.
    if (!SafePiece(p)) return Fail("Invalid Repository");
    parts += std::string(p) + "/";
  }
  if (!SafePiece(file)) return Fail("Invalid Repository");
  // The file's name is a folder of its own: archives that share a URL folder are different plug-ins.
  return RepoPlace{parts + file + "/" + std::string(version), file};
}

}  // namespace kv::plugins

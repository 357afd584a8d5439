// Where a plug-in comes from and where it goes: the namespace of a node type, the kinds of repository URL,
// the install folders built from a URL and a version, and the checks that keep outside data from choosing
// a transport or a folder of its own.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::plugins {

// The host of the source-hosting API whose downloads need a log-in, and the public cloud-storage host
// whose name is dropped from install paths.
inline constexpr std::string_view kLoginDownloadHost = "api.bitbucket.org";
inline constexpr std::string_view kCloudStorageHost = "s3.amazonaws.com";

// The node type without its last dotted part: "A.B.c" -> "A.B", "A.b" -> "A", "abc" -> "".
std::string NamespaceOf(std::string_view nodeType);

// $HOME/.config/kelvardine/plugins (the password database's home when HOME is unset).
std::string PluginDir();

// True when the archive extractor knows the name's ending (case-sensitive), single-file forms included.
bool IsArchiveName(std::string_view name);
// True for a name the extractor knows or one ending in ".exe".
bool IsBinaryRepo(std::string_view repo);
// True when the URL contains "@" and the text before the first "@" is exactly "git".
bool isSSHURL(std::string_view url);

// A version that may name a folder and a tag: 1 to 100 bytes of letters, digits, ".", "_", "+" and "-",
// starting with a letter or digit, without "..", not ending in "." or ".lock". Else "Invalid version".
Result<void> CheckVersion(std::string_view version);

// The transports plug-ins are fetched over: a ".git" URL must be "https://...", "ssh://..." or the SSH
// form "user@host:path" (or "user@[host:port]:path"); a prebuilt plug-in must be "https://...". Anything else
// (plain HTTP, git://, file://, local paths, other helpers) fails with "Insecure Repository".
Result<void> CheckGitSource(std::string_view url);
Result<void> CheckDownloadSource(std::string_view url);

// The host and path of a ".git" URL, its final ".git" removed: after the first "@" with the first ":" made
// a "/", else without the scheme and its "//". "Invalid Repository" for a URL without "@" and with fewer
// than two "/", and for a path with an empty, "." or ".." piece, a backslash or a control character.
Result<std::string> GitHostPath(std::string_view url);

struct RepoPlace {
  std::string dir;   // a ".git" URL: the full version folder; otherwise the parts path under bin/
  std::string file;  // the downloaded file's name (empty for ".git")
};

// For a ".git" URL: (PluginDir()/src/<host and path>/<version>, ""). Otherwise the URL split at "/": the
// last piece is the file, the other pieces are kept unless they are a scheme, "2.0", "repositories",
// "downloads", "releases", "packages" or kCloudStorageHost; "api." is cut from the front of a piece; the
// kept pieces and the file's name joined with "/" and the version appended (so two files of one URL folder
// get two install folders). Refuses pieces that could leave the folder ("",
// ".", "..", backslashes, control characters) and a bad version.
Result<RepoPlace> ParseRepository(std::string_view url, std::string_view version);

}  // namespace kv::plugins

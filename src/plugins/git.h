// Installing a git plug-in: the git login prompt, the SSH key, the known-hosts files and the clone of a
// tag into the plug-in's version folder, done by the system's git program as a child process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "utils/cache_folder.h"

namespace kv::plugins {

// Prompts "Git Username" (at least 3 bytes) and "Git Password" (mask "*", at least 8 bytes). A failed prompt
// writes "Git.Login failed: <error>" to the diagnostic log and ends the process with status 1 (ExitProcess);
// when that returns (tests), the prompt's failure is returned.
Result<utils::Credentials> GitLogin();

// The private key file $USERPROFILE/.ssh/id_rsa (relative to the working folder without USERPROFILE),
// checked to be an unencrypted PEM or OpenSSH private key; its path is returned. A read or parse failure is
// written as an error console line with status "failed" and returned.
Result<std::string> GetSSHKey();

// The known-hosts files: those listed (separated by ":") in SSH_KNOWN_HOSTS, else $HOME/.ssh/known_hosts and
// /etc/ssh/ssh_known_hosts.
std::vector<std::string> KnownHostsFiles();

// Clones repository (https, ssh or user@host:path; checked first) into dir and checks out refs/tags/<version>
// as a detached head. Authentication: the SSH key of GetSSHKey for an "git@" URL, else the answers of
// GitLogin as basic credentials (handed to git through an askpass helper, never on a command line). Servers
// are verified: TLS against the system's roots or SSL_CERT_FILE / SSL_CERT_DIR, IP addresses included; SSH
// host keys strictly against KnownHostsFiles(). Only https and ssh are spoken, redirects are not followed,
// hooks do not run, received objects and paths are checked. A transfer that receives nothing for the
// low-speed time (30 s) ends. The working copy is built in a fresh folder beside dir and renamed to dir
// only when complete; a failed or cancelled clone leaves no folder behind. The failure names its cause:
// "authentication failed", "unknown host key ... <fingerprint>", "host key changed ...", "certificate not
// trusted ...", "transfer stalled ...", "reference not found: refs/tags/<version>", or git's own text. On
// failure "error: <text>" in bold red goes to standard output and the failure is returned; the caller ends
// the process, unless the clone was cancelled (Cancelled()).
Result<void> ClonePlugin(const std::string& repository, const std::string& dir, const std::string& version);

// Ends every clone in progress at once (its git programs are killed, its partial folder removed): the
// robot's shut-down, a stop. An install begun before the call counts as cancelled (InstallCancelled).
void CancelClones();

// Marks the start of an install on this thread; InstallCancelled() is then true once CancelClones was
// called after it, until EndInstall (so later calls on the thread, outside an install, are not cancelled).
void BeginInstall();
void EndInstall();
bool InstallCancelled();
// The text of a cancelled install's failure.
inline constexpr std::string_view kCancelled = "cancelled";

// Sets how long a transfer may go without receiving anything (tests; 30 s by default).
void SetLowSpeedTime(std::chrono::seconds t);

}  // namespace kv::plugins

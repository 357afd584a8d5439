// Installing a git plug-in: the git login prompt, the SSH key, the known-hosts check and the clone of a
// tag into the plug-in's version folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "utils/download.h"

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

// True when one of the files lists host (written "[host]:port" for a port other than 22; hashed "|1|" names
// included) with exactly this key type and key (the SSH wire form of the key); false when the host is not
// listed, is listed with another key, or the matching line is marked "@revoked".
bool KnownHostAccepted(const std::vector<std::string>& files, std::string_view host, int port,
                       std::string_view key_type, std::string_view key_blob);

// Clones repository (https, ssh or user@host:path; checked first) into dir and checks out refs/tags/<version>
// as a detached head. Authentication: the SSH key of GetSSHKey for an "git@" URL, else the answers of
// GitLogin as basic credentials. Servers are verified (TLS against the system's roots or SSL_CERT_FILE /
// SSL_CERT_DIR; SSH host keys against KnownHostsFiles()); redirects are not followed. The working copy is
// built in a fresh folder beside dir and renamed to dir only when complete, so a failed clone leaves no
// folder behind. On failure "error: <text>" in bold red goes to standard output and the failure is
// returned; the caller ends the process.
Result<void> ClonePlugin(const std::string& repository, const std::string& dir, const std::string& version);

// Makes a clone in progress give up (the robot's shut-down, a reset); the next ClonePlugin clears it.
void CancelClones();

}  // namespace kv::plugins

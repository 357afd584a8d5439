// Git plug-ins over libgit2.
#include "plugins/git.h"

#include <git2.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "input/rules.h"
#include "input/ui.h"
#include "lib/codec/codec.h"
#include "logging/logging.h"
#include "messaging/diag.h"
#include "plugins/exit.h"
#include "plugins/repository.h"
#include "runtime/log.h"

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_cancel{false};

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t from = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

// One pattern of a known-hosts name list: plain, "[host]:port", or hashed "|1|salt|hash".
bool NameMatches(std::string_view pattern, const std::string& name) {
  if (pattern.substr(0, 3) != "|1|") return pattern == name;
  auto rest = pattern.substr(3);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = lib::codec::Base64Decode(rest.substr(0, bar));
  auto hash = lib::codec::Base64Decode(rest.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len))
    return false;
  return std::string_view(reinterpret_cast<const char*>(mac), len) == *hash;
}

std::string_view RawTypeName(git_cert_ssh_raw_type_t t) {
  switch (t) {
    case GIT_CERT_SSH_RAW_TYPE_RSA:
      return "ssh-rsa";
    case GIT_CERT_SSH_RAW_TYPE_DSS:
      return "ssh-dss";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_256:
      return "ecdsa-sha2-nistp256";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_384:
      return "ecdsa-sha2-nistp384";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_521:
      return "ecdsa-sha2-nistp521";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ED25519:
      return "ssh-ed25519";
    default:
      return "";
  }
}

struct CloneContext {
  bool ssh = false;
  utils::Credentials login;
  std::string key_path;
  int port = 22;
  int auth_calls = 0;
};

int Credentials(git_credential** out, const char*, const char*, unsigned int allowed, void* payload) {
  auto* ctx = static_cast<CloneContext*>(payload);
  // libgit2 asks again after each refused answer; the same answer will not do better.
  if (++ctx->auth_calls > 3) return GIT_EAUTH;
  if (ctx->ssh) {
    if (allowed & GIT_CREDENTIAL_SSH_KEY)
      return git_credential_ssh_key_new(out, "git", nullptr, ctx->key_path.c_str(), nullptr);
    if (allowed & GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, "git");
    return GIT_PASSTHROUGH;
  }
  if (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)
    return git_credential_userpass_plaintext_new(out, ctx->login.Username.c_str(),
                                                 ctx->login.Password.c_str());
  return GIT_PASSTHROUGH;
}

int CheckCertificate(git_cert* cert, int valid, const char* host, void* payload) {
  auto* ctx = static_cast<CloneContext*>(payload);
  if (cert->cert_type == GIT_CERT_X509) return valid ? 0 : GIT_ECERTIFICATE;
  if (cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return GIT_ECERTIFICATE;
  auto* hk = reinterpret_cast<git_cert_hostkey*>(cert);
  if (!(hk->type & GIT_CERT_SSH_RAW) || !hk->hostkey) return GIT_ECERTIFICATE;
  std::string_view type = RawTypeName(hk->raw_type);
  std::string_view blob(hk->hostkey, hk->hostkey_len);
  if (type.empty() || !KnownHostAccepted(KnownHostsFiles(), host ? host : "", ctx->port, type, blob))
    return GIT_ECERTIFICATE;
  return 0;
}

int SidebandProgress(const char* str, int len, void*) {
  runtime::PrintPlain(std::string_view(str, static_cast<std::size_t>(len)));
  return g_cancel.load() ? -1 : 0;
}

int TransferProgress(const git_indexer_progress*, void*) { return g_cancel.load() ? -1 : 0; }

std::string LastGitError(int code) {
  const git_error* e = git_error_last();
  if (e && e->message) return e->message;
  return "git error " + std::to_string(code);
}

// The port of an "ssh://host:port/..." URL; 22 otherwise.
int SshPort(const std::string& url) {
  if (url.rfind("ssh://", 0) != 0) return 22;
  auto rest = url.substr(6);
  if (auto at = rest.find('@'); at != std::string::npos && at < rest.find('/')) rest = rest.substr(at + 1);
  auto colon = rest.find(':');
  auto slash = rest.find('/');
  if (colon == std::string::npos || colon > slash) return 22;
  return std::atoi(rest.substr(colon + 1, slash - colon - 1).c_str());
}

void SetCertificateLocations() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if ((file && *file) || (dir && *dir)) {
    git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file && *file ? file : nullptr,
                     dir && *dir ? dir : nullptr);
    return;
  }
  git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs");
}

Result<void> CloneInto(const std::string& repository, const std::string& into, const std::string& version,
                       CloneContext& ctx) {
  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  opts.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
  opts.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  opts.fetch_opts.callbacks.credentials = Credentials;
  opts.fetch_opts.callbacks.certificate_check = CheckCertificate;
  opts.fetch_opts.callbacks.sideband_progress = SidebandProgress;
  opts.fetch_opts.callbacks.transfer_progress = TransferProgress;
  opts.fetch_opts.callbacks.payload = &ctx;

  git_repository* repo = nullptr;
  if (int rc = git_clone(&repo, repository.c_str(), into.c_str(), &opts); rc != 0)
    return Fail(LastGitError(rc));
  std::unique_ptr<git_repository, void (*)(git_repository*)> hold(repo, git_repository_free);

  git_object* target = nullptr;
  std::string spec = "refs/tags/" + version + "^{commit}";
  if (int rc = git_revparse_single(&target, repo, spec.c_str()); rc != 0)
    return Fail("reference not found: refs/tags/" + version);
  std::unique_ptr<git_object, void (*)(git_object*)> hold_target(target, git_object_free);
  git_checkout_options co;
  git_checkout_options_init(&co, GIT_CHECKOUT_OPTIONS_VERSION);
  co.checkout_strategy = GIT_CHECKOUT_FORCE;
  if (int rc = git_checkout_tree(repo, target, &co); rc != 0) return Fail(LastGitError(rc));
  if (int rc = git_repository_set_head_detached(repo, git_object_id(target)); rc != 0)
    return Fail(LastGitError(rc));
  return {};
}

std::string PartialName(const fs::path& dir) {
  std::random_device rd;
  return "." + dir.filename().string() + ".partial-" + std::to_string(rd()) + std::to_string(rd());
}

}  // namespace

Result<utils::Credentials> GitLogin() {
  auto fail = [](const Failure& f) -> Result<utils::Credentials> {
    messaging::DiagLog("Git.Login failed: " + f.text);
    ExitProcess(1);
    return std::unexpected(f);
  };
  auto user = input::Ui().Prompt("Git Username", 0, input::MinLength("Username", 3));
  if (!user) return fail(user.error());
  auto pass = input::Ui().Prompt("Git Password", U'*', input::MinLength("Password", 8));
  if (!pass) return fail(pass.error());
  return utils::Credentials{*user, *pass};
}

Result<std::string> GetSSHKey() {
  const char* profile = std::getenv("USERPROFILE");
  std::string path = (profile ? std::string(profile) + "/" : std::string()) + ".ssh/id_rsa";
  auto fail = [](std::string text) -> Result<std::string> {
    logging::Error("failed", text);
    return Fail(std::move(text));
  };
  bool ok = false;
  std::string pem = ReadFile(path, ok);
  if (!ok) return fail("open " + path + ": no such file or directory");
  constexpr std::string_view kOpenSsh = "-----BEGIN OPENSSH PRIVATE KEY-----";
  if (auto at = pem.find(kOpenSsh); at != std::string::npos) {
    auto end = pem.find("-----END OPENSSH PRIVATE KEY-----");
    if (end == std::string::npos) return fail("ssh: no key found");
    std::string b64;
    for (char c : pem.substr(at + kOpenSsh.size(), end - at - kOpenSsh.size()))
      if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
    auto blob = lib::codec::Base64Decode(b64);
    constexpr std::string_view kMagic("openssh-key-v1\0\0\0\0\4none", 23);
    if (!blob) return fail("ssh: no key found");
    if (blob->compare(0, kMagic.size(), kMagic) != 0)
      return fail("ssh: this private key is passphrase protected");
    return path;
  }
  std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                           BIO_free_all);
  auto no_pass = [](char*, int, int, void*) -> int { return -1; };
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass, nullptr);
  if (!key) return fail("ssh: no key found");
  EVP_PKEY_free(key);
  return path;
}

std::vector<std::string> KnownHostsFiles() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("SSH_KNOWN_HOSTS"); env && *env) {
    std::string_view list(env);
    std::size_t from = 0;
    while (from <= list.size()) {
      auto colon = list.find(':', from);
      auto one = list.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
      if (!one.empty()) out.emplace_back(one);
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    return out;
  }
  const char* home = std::getenv("HOME");
  out.push_back(std::string(home ? home : "") + "/.ssh/known_hosts");
  out.push_back("/etc/ssh/ssh_known_hosts");
  return out;
}

bool KnownHostAccepted(const std::vector<std::string>& files, std::string_view host, int port,
                       std::string_view key_type, std::string_view key_blob) {
  std::string name = port == 22 ? std::string(host) : "[" + std::string(host) + "]:" + std::to_string(port);
  bool accepted = false;
  for (const auto& f : files) {
    bool ok = false;
    std::string text = ReadFile(f, ok);
    if (!ok) continue;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      auto fields = Fields(line);
      if (fields.empty() || fields[0].front() == '#') continue;
      bool revoked = false;
      if (fields[0].front() == '@') {
        if (fields[0] != "@revoked") continue;  // certificate authorities are not used
        revoked = true;
        fields.erase(fields.begin());
      }
      if (fields.size() < 3) continue;
      bool listed = false;
      std::string_view names = fields[0];
      bool negated = false;
      std::size_t from = 0;
      while (from <= names.size()) {
        auto comma = names.find(',', from);
        auto one =
            names.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        if (!one.empty() && one.front() == '!') {
          if (NameMatches(one.substr(1), name)) negated = true;
        } else if (NameMatches(one, name)) {
          listed = true;
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      if (!listed || negated || fields[1] != key_type) continue;
      auto key = lib::codec::Base64Decode(fields[2]);
      if (!key || *key != key_blob) continue;
      if (revoked) return false;
      accepted = true;
    }
  }
  return accepted;
}

Result<void> ClonePlugin(const std::string& repository, const std::string& dir, const std::string& version) {
  auto fail = [](const std::string& text) -> Result<void> {
    runtime::PrintPlain("\x1b[31;1merror: " + text + "\x1b[0m\n");
    return Fail(text);
  };
  g_cancel = false;
  if (auto ok = CheckGitSource(repository); !ok) return fail(ok.error().text);
  if (auto ok = CheckVersion(version); !ok) return fail(ok.error().text);

  static std::once_flag init;
  std::call_once(init, [] { git_libgit2_init(); });
  SetCertificateLocations();

  CloneContext ctx;
  ctx.ssh = isSSHURL(repository);
  ctx.port = SshPort(repository);
  if (ctx.ssh) {
    auto key = GetSSHKey();
    if (!key) return fail(key.error().text);
    ctx.key_path = *key;
  } else {
    auto login = GitLogin();
    if (!login) return fail(login.error().text);
    ctx.login = *login;
  }

  fs::path target(dir);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  fs::path partial = target.parent_path() / PartialName(target);
  auto cloned = CloneInto(repository, partial.string(), version, ctx);
  if (cloned) {
    fs::rename(partial, target, ec);
    if (ec) cloned = Fail(ec.message());
  }
  if (!cloned) {
    fs::remove_all(partial, ec);
    return fail(cloned.error().text);
  }
  return {};
}

void CancelClones() { g_cancel = true; }

}  // namespace kv::plugins

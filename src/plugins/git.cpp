// Git plug-ins over the system's git program (curl for HTTPS, OpenSSH for SSH), run as a child process
// that a stop or the robot's end kills at once.
#include "plugins/git.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "input/rules.h"
#include "input/ui.h"
#include "lib/codec/codec.h"
#include "logging/diag_log.h"
#include "logging/logging.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/home.h"
#include "platform/system_files.h"
#include "plugins/exit.h"
#include "plugins/repository.h"
#include "runtime/log.h"

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kKeptOutput = 64 * 1024;  // the tail of git's output kept to name a failure

std::atomic<std::uint64_t> g_cancels{0};
std::atomic<long> g_low_speed_seconds{30};
thread_local std::uint64_t t_install_start = 0;
thread_local bool t_installing = false;

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string RandomSuffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// One git program in progress: what a cancel or the stall watch needs to end it.
struct Active {
  std::mutex mu;
  std::condition_variable cv;
  platform::Child* child = nullptr;
  bool cancelled = false;
  bool stalled = false;
  bool done = false;
  std::chrono::steady_clock::time_point last_output = std::chrono::steady_clock::now();
};

std::mutex g_active_mu;
std::set<Active*> g_active;

// A text for /bin/sh that stands for exactly s.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct GitOutcome {
  bool ok = false;
  bool cancelled = false;
  bool stalled = false;
  std::string status;    // the exit status text on failure
  std::string output;    // the tail of standard output and standard error together
  std::string host_key;  // "<type> <fingerprint>" of the SSH server's key, when ssh said it
};

// Relays git's progress and messages as plain text, keeping its tail and the SSH server's key; ssh's
// debug lines (asked for to learn that key) are not relayed.
class OutputSink {
 public:
  explicit OutputSink(GitOutcome& out, bool relay) : out_(out), relay_(relay) {}
  void Feed(std::string_view bytes) {
    line_.append(bytes);
    std::size_t nl;
    while ((nl = line_.find('\n')) != std::string::npos) {
      Line(std::string_view(line_).substr(0, nl + 1));
      line_.erase(0, nl + 1);
    }
    if (line_.size() > kKeptOutput) {
      Line(line_);
      line_.clear();
    }
  }
  void Finish() {
    if (!line_.empty()) Line(line_);
    line_.clear();
  }

 private:
  // git's progress ends its updates with "\r" only, so ssh's lines may follow one on the same line.
  void Line(std::string_view line) {
    while (!line.empty()) {
      auto cr = line.find('\r');
      std::size_t n = cr == std::string_view::npos ? line.size() : cr + 1;
      if (cr != std::string_view::npos && cr + 1 < line.size() && line[cr + 1] == '\n') ++n;
      Segment(line.substr(0, n));
      line.remove_prefix(n);
    }
  }
  void Segment(std::string_view line) {
    constexpr std::string_view kHostKey = "debug1: Server host key: ";
    if (line.rfind("debug", 0) == 0) {
      if (line.rfind(kHostKey, 0) == 0) {
        std::string key(line.substr(kHostKey.size()));
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
        out_.host_key = key;
      }
      return;
    }
    // What ssh says at that level besides its debug lines.
    for (std::string_view chatter : {"OpenSSH_", "Authenticated to ", "Transferred: ", "Bytes per second: "})
      if (line.rfind(chatter, 0) == 0) return;
    if (relay_) runtime::PrintPlain(line);
    out_.output.append(line);
    if (out_.output.size() > kKeptOutput) out_.output.erase(0, out_.output.size() - kKeptOutput);
  }
  GitOutcome& out_;
  bool relay_;
  std::string line_;
};

// Runs git with these arguments and environment additions, its standard error joined to its standard
// output (the platform's child layer discards standard error, so a fixed shell line joins them; every
// outside value is an argument, never part of that line). Ends it (its whole process group) when
// CancelClones is called and, for a step over the network (whose progress git relays, at least once a
// second while bytes come), when it writes nothing for the low-speed time.
GitOutcome RunGit(const std::vector<std::string>& git_args, const std::vector<std::string>& env,
                  const std::string& dir, bool network, bool relay) {
  GitOutcome out;
  std::vector<std::string> args = {"-c", "exec \"$@\" 2>&1", "sh", "env"};
  // Settings of the robot's own environment that would point git elsewhere.
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS",
                        "GIT_CONFIG_COUNT", "GIT_EXEC_PATH", "GIT_TEMPLATE_DIR", "GIT_PROXY_COMMAND",
                        "GIT_SSH", "GIT_SSL_NO_VERIFY", "GIT_CURL_VERBOSE", "GIT_TRACE"}) {
    args.push_back("-u");
    args.push_back(v);
  }
  args.insert(args.end(), env.begin(), env.end());
  args.push_back("git");
  args.insert(args.end(), git_args.begin(), git_args.end());

  Active active;
  {
    std::lock_guard lock(g_active_mu);
    g_active.insert(&active);
  }
  auto forget = [&] {
    std::lock_guard lock(g_active_mu);
    g_active.erase(&active);
  };
  if (InstallCancelled()) {
    forget();
    out.cancelled = true;
    return out;
  }
  auto child = platform::Child::Start({"/bin/sh", args, dir}, true);
  if (!child) {
    forget();
    out.status = child.error().text;
    return out;
  }
  {
    std::lock_guard lock(active.mu);
    active.child = child->get();
  }
  std::thread watch([&] {
    std::unique_lock lock(active.mu);
    while (!active.done) {
      auto limit = std::chrono::seconds(g_low_speed_seconds.load());
      auto deadline = active.last_output + limit;
      if (active.cancelled || (network && std::chrono::steady_clock::now() >= deadline)) {
        if (!active.cancelled) active.stalled = true;
        active.child->Signal(true);
        return;
      }
      if (network) {
        active.cv.wait_until(lock, deadline);
      } else {
        active.cv.wait(lock);
      }
    }
  });

  OutputSink sink(out, relay);
  char buf[8192];
  while (true) {
    long n = (*child)->Read(buf, sizeof buf);
    if (n <= 0) break;
    {
      std::lock_guard lock(active.mu);
      active.last_output = std::chrono::steady_clock::now();
    }
    sink.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  sink.Finish();
  // A cancel may come between the end of the output and the reaping; the group is still addressable.
  auto waited = (*child)->Wait();
  {
    std::lock_guard lock(active.mu);
    active.done = true;
    active.child = nullptr;
    out.cancelled = active.cancelled;
    out.stalled = active.stalled;
    active.cv.notify_all();
  }
  watch.join();
  forget();
  out.ok = waited.has_value() && !out.cancelled && !out.stalled;
  if (!waited) out.status = waited.error().text;
  return out;
}

std::string Between(std::string_view text, std::string_view from, std::string_view to) {
  auto a = text.find(from);
  if (a == std::string_view::npos) return {};
  a += from.size();
  auto b = text.find(to, a);
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(a, b - a));
}

// The last "fatal: " or "error: " line of git's output, else its last line, else the exit status.
std::string GitMessage(const GitOutcome& o) {
  std::istringstream in(o.output);
  std::string last, fatal;
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    auto cr = l.rfind('\r');
    if (cr != std::string::npos) l = l.substr(cr + 1);
    if (l.empty()) continue;
    last = l;
    for (std::string_view p : {"fatal: ", "error: "})
      if (l.rfind(p, 0) == 0) fatal = l.substr(p.size());
  }
  if (!fatal.empty()) return fatal;
  if (!last.empty()) return last;
  return o.status.empty() ? "git failed" : "git: " + o.status;
}

// What went wrong, in the user's terms, from git's, curl's and ssh's own words.
std::string FailureText(const GitOutcome& o) {
  if (o.cancelled) return std::string(kCancelled);
  const std::string& t = o.output;
  std::string key = o.host_key.empty() ? "" : ": " + o.host_key;
  if (o.stalled || t.find("Operation too slow") != std::string::npos ||
      t.find("Operation timed out") != std::string::npos)
    return "transfer stalled: nothing received for " + std::to_string(g_low_speed_seconds.load()) +
           " seconds";
  if (t.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
    std::string host = Between(t, "Host key for ", " has changed");
    return "host key changed for " + (host.empty() ? std::string("the server") : host) + key;
  }
  if (t.find("REVOKED HOST KEY") != std::string::npos || t.find("marked as revoked") != std::string::npos)
    return "host key revoked" + key;
  if (auto host = Between(t, "host key is known for ", " and you have requested strict checking");
      !host.empty())
    return "unknown host key for " + host + key;
  if (t.find("Host key verification failed") != std::string::npos)
    return "host key verification failed" + key;
  if (t.find("Authentication failed") != std::string::npos ||
      t.find("Permission denied") != std::string::npos ||
      t.find("could not read Username") != std::string::npos ||
      t.find("could not read Password") != std::string::npos)
    return "authentication failed";
  if (t.find("certificate") != std::string::npos &&
      (t.find("verification failed") != std::string::npos ||
       t.find("SSL certificate problem") != std::string::npos || t.find("not trusted") != std::string::npos ||
       t.find("issuer") != std::string::npos))
    return "certificate not trusted: " + GitMessage(o);
  return GitMessage(o);
}

// The settings every git run gets: only https and ssh, no redirects, no hooks, no user or system
// configuration, checked objects and paths.
std::vector<std::string> SafeConfig() {
  std::vector<std::string> c;
  for (const char* kv : {"protocol.allow=never", "protocol.https.allow=always", "protocol.ssh.allow=always",
                         "http.followRedirects=false", "core.hooksPath=/dev/null",
                         "transfer.fsckObjects=true", "core.protectNTFS=true", "core.protectHFS=true",
                         "core.symlinks=true", "credential.helper=", "http.lowSpeedLimit=1",
                         "submodule.recurse=false", "core.fsmonitor=false", "safe.directory=*"}) {
    c.push_back("-c");
    c.push_back(kv);
  }
  c.push_back("-c");
  c.push_back("http.lowSpeedTime=" + std::to_string(g_low_speed_seconds.load()));
  return c;
}

// The ssh command git runs for an SSH URL: only the plug-in key, no agent, no passwords, no user
// configuration, the known-hosts files checked strictly and never written, keep-alives that notice a
// vanished server. LogLevel DEBUG1 makes ssh say the server's key, so an unknown key can be shown.
std::string SshCommand(const std::string& key) {
  std::string files;
  for (const auto& f : KnownHostsFiles()) {
    if (!files.empty()) files += ' ';
    files += '"' + f + '"';
  }
  if (files.empty()) files = "none";
  std::string cmd = "ssh -F /dev/null";
  const std::vector<std::string> options = {"BatchMode=yes",
                                            "StrictHostKeyChecking=yes",
                                            "UserKnownHostsFile=" + files,
                                            "GlobalKnownHostsFile=none",
                                            "UpdateHostKeys=no",
                                            "IdentitiesOnly=yes",
                                            "IdentityAgent=none",
                                            "PasswordAuthentication=no",
                                            "KbdInteractiveAuthentication=no",
                                            "ControlPath=none",
                                            "ConnectTimeout=30",
                                            "ServerAliveInterval=10",
                                            "ServerAliveCountMax=3",
                                            "LogLevel=DEBUG1"};
  for (const auto& o : options) cmd += " -o " + ShellQuote(o);
  return cmd + " -i " + ShellQuote(key);
}

// A private folder holding the askpass helper and the answers it gives; removed with the object.
class AskPass {
 public:
  Result<void> Make(const utils::Credentials& login) {
    dir_ = fs::path(platform::TempDir()) / ("kv-askpass-" + RandomSuffix());
    std::error_code ec;
    if (!fs::create_directory(dir_, ec) || ec) return Fail("askpass folder: " + ec.message());
    fs::permissions(dir_, fs::perms::owner_all, ec);
    if (ec) return Fail("askpass folder: " + ec.message());
    auto write = [&](const char* name, const std::string& text, fs::perms mode) -> bool {
      std::ofstream(dir_ / name, std::ios::binary) << text;
      fs::permissions(dir_ / name, mode, ec);
      return !ec && fs::file_size(dir_ / name, ec) == text.size();
    };
    const std::string script =
        "#!/bin/sh\n"
        "d=${0%/*}\n"
        "case \"$1\" in\n"
        "  Username*) cat \"$d/user\" ;;\n"
        "  *) cat \"$d/pass\" ;;\n"
        "esac\n";
    if (!write("user", login.Username, fs::perms::owner_read | fs::perms::owner_write) ||
        !write("pass", login.Password, fs::perms::owner_read | fs::perms::owner_write) ||
        !write("askpass", script, fs::perms::owner_all))
      return Fail("askpass helper: " + ec.message());
    return {};
  }
  std::string Program() const { return (dir_ / "askpass").string(); }
  ~AskPass() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

std::vector<std::string> CertificateEnv() {
  std::vector<std::string> env;
  if (auto f = platform::NonEmptyEnvironmentValue("SSL_CERT_FILE"); !f.empty())
    env.push_back("GIT_SSL_CAINFO=" + f);
  if (auto d = platform::NonEmptyEnvironmentValue("SSL_CERT_DIR"); !d.empty())
    env.push_back("GIT_SSL_CAPATH=" + d);
  return env;
}

Result<void> CloneInto(const std::string& repository, const fs::path& into, const std::string& version,
                       const std::vector<std::string>& env) {
  auto fail = [](const GitOutcome& o) -> Result<void> { return Fail(FailureText(o)); };
  auto git = [&](std::vector<std::string> args, const std::string& dir, bool network, bool relay) {
    std::vector<std::string> all = SafeConfig();
    all.insert(all.end(), args.begin(), args.end());
    return RunGit(all, env, dir, network, relay);
  };
  auto cloned = git({"clone", "--progress", "--no-checkout", "--template=", "--", repository, into.string()},
                    into.parent_path().string(), true, true);
  if (!cloned.ok) return fail(cloned);
  auto tag = git({"rev-parse", "--verify", "--quiet", "refs/tags/" + version + "^{commit}"}, into.string(),
                 false, false);
  if (tag.cancelled) return fail(tag);
  if (!tag.ok) return Fail("reference not found: refs/tags/" + version);
  auto checked = git({"checkout", "-q", "--detach", "refs/tags/" + version + "^{commit}", "--"},
                     into.string(), false, true);
  if (!checked.ok) return fail(checked);
  return {};
}

}  // namespace

Result<utils::Credentials> GitLogin() {
  auto fail = [](const Failure& f) -> Result<utils::Credentials> {
    logging::DiagLog("Git.Login failed: " + f.text);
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
  auto profile = platform::EnvironmentValue("USERPROFILE");
  std::string path = (profile ? *profile + "/" : std::string()) + ".ssh/id_rsa";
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
  if (auto env = platform::NonEmptyEnvironmentValue("SSH_KNOWN_HOSTS"); !env.empty()) {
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
  out.push_back(platform::EnvironmentValue("HOME").value_or("") + "/.ssh/known_hosts");
  out.push_back(platform::SshKnownHostsFile());
  return out;
}

Result<void> ClonePlugin(const std::string& repository, const std::string& dir, const std::string& version) {
  auto fail = [](const std::string& text) -> Result<void> {
    if (text != kCancelled) runtime::PrintPlain("\x1b[31;1merror: " + text + "\x1b[0m\n");
    return Fail(text);
  };
  if (auto ok = CheckGitSource(repository); !ok) return fail(ok.error().text);
  if (auto ok = CheckVersion(version); !ok) return fail(ok.error().text);

  std::vector<std::string> env = {"GIT_TERMINAL_PROMPT=0",       "GIT_CONFIG_NOSYSTEM=1",
                                  "GIT_CONFIG_GLOBAL=/dev/null", "GIT_ALLOW_PROTOCOL=https:ssh",
                                  "GIT_PROTOCOL_FROM_USER=0",    "LC_ALL=C"};
  auto ssl = CertificateEnv();
  env.insert(env.end(), ssl.begin(), ssl.end());
  AskPass askpass;
  if (isSSHURL(repository)) {
    auto key = GetSSHKey();
    if (!key) return fail(key.error().text);
    std::error_code ec;
    env.push_back("GIT_SSH_COMMAND=" + SshCommand(fs::absolute(*key, ec).string()));
    env.push_back("GIT_SSH_VARIANT=ssh");
    env.push_back("GIT_ASKPASS=/bin/false");
    env.push_back("SSH_ASKPASS=/bin/false");
  } else {
    auto login = GitLogin();
    if (!login) return fail(login.error().text);
    if (auto made = askpass.Make(*login); !made) return fail(made.error().text);
    env.push_back("GIT_ASKPASS=" + askpass.Program());
    env.push_back("SSH_ASKPASS=/bin/false");
  }
  if (InstallCancelled()) return fail(std::string(kCancelled));

  fs::path target(dir);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  fs::path partial = target.parent_path() / ("." + target.filename().string() + ".partial-" + RandomSuffix());
  auto cloned = CloneInto(repository, partial, version, env);
  if (cloned && InstallCancelled()) cloned = Fail(std::string(kCancelled));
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

void CancelClones() {
  ++g_cancels;
  std::lock_guard lock(g_active_mu);
  for (Active* a : g_active) {
    std::lock_guard alock(a->mu);
    a->cancelled = true;
    a->cv.notify_all();
  }
}

void BeginInstall() {
  t_installing = true;
  t_install_start = g_cancels.load();
}

void EndInstall() { t_installing = false; }

bool InstallCancelled() { return t_installing && g_cancels.load() != t_install_start; }

void SetLowSpeedTime(std::chrono::seconds t) { g_low_speed_seconds = static_cast<long>(t.count()); }

}  // namespace kv::plugins

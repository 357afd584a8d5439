// The secret store on Linux: one file per entry under ~/.config/kelvardine/secrets/ (folder 0700, files
// 0600). Entries are written to a fresh temporary file in the same folder and renamed into place, and are
// never opened through a symbolic link.
#include "platform/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/home.h"

namespace kv::platform {
namespace {

constexpr std::size_t kMaxEntry = 64 * 1024;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Letters, digits and '-' as they are, every other byte as %XX, so that no name can leave the folder or
// collide with another (service "a.b" account "c" vs service "a" account "b.c").
std::string EncodeName(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Makes `path` a directory owned by the user, not a symbolic link; created with `mode` when missing.
// restrict: also takes group and other access away from an existing folder.
Result<void> EnsureDir(const std::string& path, mode_t mode, bool restrict_mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(ErrnoText("cannot create " + path));
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(ErrnoText("cannot inspect " + path));
  if (!S_ISDIR(st.st_mode)) return Fail(path + " is not a folder");
  if (!restrict_mode) return {};
  if (st.st_uid != geteuid()) return Fail(path + " belongs to another user");
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
    return Fail(ErrnoText("cannot restrict " + path));
  return {};
}

Result<std::string> EntryPath(std::string_view service, std::string_view account, bool create) {
  if (service.empty() || account.empty()) return Fail("secret store: empty service or account");
  auto home = HomeDir();
  if (!home) return std::unexpected(home.error());
  std::string config = *home + "/.config";
  std::string app = config + "/kelvardine";
  std::string dir = app + "/secrets";
  if (create) {
    if (auto r = EnsureDir(config, 0700, false); !r) return std::unexpected(r.error());
    if (auto r = EnsureDir(app, 0700, false); !r) return std::unexpected(r.error());
    if (auto r = EnsureDir(dir, 0700, true); !r) return std::unexpected(r.error());
  } else {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return Fail("secret store: no entry");
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return Fail(dir + " is not the user's folder");
  }
  return dir + "/" + EncodeName(service) + "." + EncodeName(account);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> SecretStoreDir() {
  auto home = HomeDir();
  if (!home) return std::unexpected(home.error());
  return *home + "/.config/kelvardine/secrets";
}

Result<std::string> ReadSecret(std::string_view service, std::string_view account) {
  auto path = EntryPath(service, account, false);
  if (!path) return std::unexpected(path.error());
  int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(errno == ENOENT ? "secret store: no entry" : ErrnoText("cannot open " + *path));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<std::size_t>(st.st_size) > kMaxEntry) {
    close(fd);
    return Fail("secret store: " + *path + " is not a usable entry");
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return Fail(ErrnoText("cannot read " + *path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxEntry) {
      close(fd);
      return Fail("secret store: " + *path + " is too large");
    }
  }
  close(fd);
  return out;
}

Result<void> WriteSecret(std::string_view service, std::string_view account, std::string_view value) {
  if (value.size() > kMaxEntry) return Fail("secret store: value too large");
  auto path = EntryPath(service, account, true);
  if (!path) return std::unexpected(path.error());
  std::string tmp = path->substr(0, path->rfind('/')) + "/.tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // created 0600, exclusively
  if (fd < 0) return Fail(ErrnoText("cannot create a file beside " + *path));
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, value) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // rename replaces whatever sits at the name (a symbolic link too) without following it.
  if (!ok || rename(tmp.c_str(), path->c_str()) != 0) {
    std::string err = ErrnoText("cannot store " + *path);
    unlink(tmp.c_str());
    return Fail(err);
  }
  return {};
}

Result<void> DeleteSecret(std::string_view service, std::string_view account) {
  auto path = EntryPath(service, account, false);
  if (!path) return {};
  if (unlink(path->c_str()) != 0 && errno != ENOENT) return Fail(ErrnoText("cannot remove " + *path));
  return {};
}

}  // namespace kv::platform

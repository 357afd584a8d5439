// Private log folders and files on POSIX: made with the modes wanted (the umask cannot widen them), opened
// with O_NOFOLLOW relative to the folder already checked, and checked by fstat on what was opened.
#include "platform/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kv::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Whether the opened folder is this user's: a folder, owned by us; its group and other bits go.
bool OwnFolder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 0700) != 0) return false;
  return true;
}

// Makes (0700) or opens the folder `name` inside the folder `at` (AT_FDCWD: name is a path); the last step
// is never followed. -1 with errno set (EPERM when it is not a folder of this user) and *op naming the step
// that failed.
int OpenPrivateFolderAt(int at, const char* name, const char** op) {
  *op = "mkdir";
  if (mkdirat(at, name, kFolderMode) != 0 && errno != EEXIST) return -1;
  *op = "open";
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!OwnFolder(fd)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// The parents of path (not path itself) that are missing, made 0700 from the top down.
void MakeParents(const std::string& path) {
  std::vector<std::string> missing;
  std::string p = path;
  while (true) {
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    p.resize(slash);
    struct stat st;
    if (stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)mkdir(it->c_str(), kFolderMode);
}

// The failure of one step: EPERM from the checks above names what was found.
Failure StepError(std::string_view op, const std::string& path, int err, std::string_view what) {
  if (err == EPERM)
    return Failure{std::string(op) + " " + path + ": not a " + std::string(what) + " of this user"};
  return Failure{PathErrorText(op, path, err)};
}

}  // namespace

Result<void> MakePrivateFolder(const std::string& path, bool parents) {
  if (parents) MakeParents(path);
  const char* op = "";
  int fd = OpenPrivateFolderAt(AT_FDCWD, path.c_str(), &op);
  if (fd < 0) return std::unexpected(StepError(op, path, errno, "folder"));
  close(fd);
  return {};
}

Result<std::string> PrivateTempFolder(const std::string& temp, std::string_view name) {
  std::string base = temp + "/" + std::string(name) + "-" + std::to_string(geteuid());
  const char* op = "";
  int fd = OpenPrivateFolderAt(AT_FDCWD, base.c_str(), &op);
  if (fd >= 0) {
    close(fd);
    return base;
  }
  // The name could not be made at all (the temporary folder is missing, say): nor could any other.
  if (std::string_view(op) == "mkdir") return std::unexpected(StepError(op, base, errno, "folder"));
  // Taken by someone or something else: a fresh folder, which mkdtemp makes 0700 and only for us.
  std::string fresh = base + "-XXXXXX";
  if (mkdtemp(fresh.data()) == nullptr) return Fail(PathErrorText("mkdir", fresh, errno));
  return fresh;
}

Result<std::FILE*> OpenPrivateLog(const std::string& folder, const std::string& day,
                                  const std::string& name) {
  const std::string day_path = folder + "/" + day;
  const std::string path = day_path + "/" + name;
  // The folder itself is taken as given (the user's choice may well be a link); the steps below it are not.
  Fd base{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (base.fd < 0) return Fail(PathErrorText("mkdir", day_path, errno));
  const char* op = "";
  Fd dir{OpenPrivateFolderAt(base.fd, day.c_str(), &op)};
  if (dir.fd < 0) return std::unexpected(StepError(op, day_path, errno, "folder"));
  Fd file{openat(dir.fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode)};
  if (file.fd < 0) return Fail(PathErrorText("open", path, errno));
  struct stat st;
  if (fstat(file.fd, &st) != 0) return Fail(PathErrorText("open", path, errno));
  // A file that another user made, or that is linked elsewhere too, is not written into.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
    return std::unexpected(StepError("open", path, EPERM, "file"));
  if ((st.st_mode & 077) != 0 && fchmod(file.fd, kFileMode) != 0)
    return Fail(PathErrorText("open", path, errno));
  std::FILE* f = fdopen(file.fd, "a");
  if (!f) return Fail(PathErrorText("open", path, errno));
  file.release();
  return f;
}

}  // namespace kv::platform

// POSIX file access for the whole-file helpers.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/random.h"

namespace kv::platform {

// Reads, writes, copies, lists and removes files with POSIX calls, turning errno values into texts
// that name the operation and the path. FileReader underlies the whole-file reads.
// AtomicFileWriter gathers data in a temporary file beside the target, and only Commit renames it
// into place, so the calls run Create, Write as often as needed, then Commit. The tree functions
// recurse over ListFolder and treat symbolic links as links rather than following them.
std::string ErrnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Builds texts such as "open /a/b: no such file or directory".
std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += ErrnoText(err);
  return out;
}

// Calls size once before the first piece. Each piece points into the local buffer and is valid
// only during its callback.
Result<void> ReadFilePieces(const std::string& path, const std::function<void(std::uint64_t)>& size,
                            const std::function<void(std::string_view)>& piece) {
  // The reader closes the file however the reading ends, also when a callback throws (memory running out).
  auto file = FileReader::Open(path);
  if (!file) return std::unexpected(std::move(file).error());
  // Pipes and devices have no known size (-1) and report 0. The size is only a hint: reading goes
  // on until read returns 0.
  size(file->size() < 0 ? 0 : static_cast<std::uint64_t>(file->size()));
  char buf[65536];
  for (;;) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) return {};
    piece(std::string_view(buf, *n));
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::string data;
  auto r = ReadFilePieces(
      path, [&](std::uint64_t size) { data.reserve(static_cast<std::size_t>(size)); },
      [&](std::string_view piece) { data.append(piece); });
  if (!r) return std::unexpected(std::move(r).error());
  return data;
}

// Writes in place, so a failure midway leaves the file partly written. failed_at may be null and
// is set only on failure.
Result<void> WriteFile(const std::string& path, std::string_view data, WriteMode mode,
                       WriteStage* failed_at) {
  auto stage = [&](WriteStage st) {
    if (failed_at) *failed_at = st;
  };
  int flags = 0;
  // The umask still applies to these permissions, and they matter only when open creates the file.
  mode_t perm = 0666;
  switch (mode) {
    case WriteMode::kCreateOrEmpty:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case WriteMode::kAppendExisting:
      flags = O_WRONLY | O_APPEND;
      break;
    case WriteMode::kAppendOrCreate:
      flags = O_WRONLY | O_APPEND | O_CREAT;
      perm = 0644;
      break;
    case WriteMode::kTruncateOrCreate:
      flags = O_WRONLY | O_TRUNC | O_CREAT;
      perm = 0644;
      break;
  }
  int fd = open(path.c_str(), flags | O_CLOEXEC, perm);
  if (fd < 0) {
    stage(WriteStage::kOpen);
    return Fail(PathErrorText("open", path, errno));
  }
  // write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      close(fd);
      stage(WriteStage::kWrite);
      return Fail(PathErrorText("write", path, err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) {
    stage(WriteStage::kClose);
    return Fail(PathErrorText("close", path, errno));
  }
  return {};
}

// Nothing at path changes here; the temporary file is created and the facts Commit needs are
// noted.
Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& path, unsigned new_file_mode) {
  AtomicFileWriter w;
  w.path_ = path;
  w.target_ = path;
  struct stat lst {};
  // Resolving the link lets the final rename replace the file it points to and keep the link. If
  // the link dangles, realpath fails and the link itself will be replaced.
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) w.target_ = real;
  }
  struct stat st {};
  w.exists_ = stat(w.target_.c_str(), &st) == 0;
  if (w.exists_ && S_ISDIR(st.st_mode)) return Fail(PathErrorText("open", path, EISDIR));
  // Stays 0 when there is no old file; Commit uses it only if exists_ is set.
  w.mode_ = st.st_mode & 07777;
  auto slash = w.target_.rfind('/');
  // The temporary file must share the target's folder, because rename cannot cross file systems.
  // For "/etc/app.conf" it is "/etc/.app.conf.", twelve hex digits and ".tmp".
  std::string folder = slash == std::string::npos ? "" : w.target_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? w.target_ : w.target_.substr(slash + 1);
  for (int attempt = 0; attempt < 16 && w.fd_ < 0; ++attempt) {
    auto rnd = RandomBytes(6);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                  rnd[5]);
    w.tmp_ = folder + "." + base + "." + suffix + ".tmp";
    w.fd_ = open(w.tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(new_file_mode));
    // O_EXCL refuses a name already in use, and only that case is worth another random suffix.
    if (w.fd_ < 0 && errno != EEXIST) return Fail(PathErrorText("open", path, errno));
  }
  if (w.fd_ < 0) return Fail(PathErrorText("open", path, EEXIST));
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& o) noexcept { *this = std::move(o); }

// Drops this writer's own unfinished file first, then leaves the source without descriptor or
// temporary name, so that its destructor removes nothing.
AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& o) noexcept {
  if (this == &o) return *this;
  Discard();
  path_ = std::move(o.path_);
  target_ = std::move(o.target_);
  tmp_ = std::move(o.tmp_);
  fd_ = std::exchange(o.fd_, -1);
  o.tmp_.clear();
  exists_ = o.exists_;
  mode_ = o.mode_;
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

// May be called repeatedly. After a successful Commit both members are already cleared and it does
// nothing.
void AtomicFileWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) unlink(tmp_.c_str());
  tmp_.clear();
}

// Takes err by value, since the close and unlink in Discard may overwrite errno. After a failure
// the writer is finished: further Write or Commit calls report EBADF.
Result<void> AtomicFileWriter::Failed(std::string_view op, int err) {
  Discard();
  return Fail(PathErrorText(op, path_, err));
}

Result<void> AtomicFileWriter::Write(std::string_view data) {
  if (fd_ < 0) return Fail(PathErrorText("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed("write", errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The order matters: mode and contents must be complete before rename makes the file visible under
// the target name.
Result<void> AtomicFileWriter::Commit() {
  if (fd_ < 0) return Fail(PathErrorText("write", path_, EBADF));
  // The new file takes over the permissions of the one it replaces.
  if (exists_ && fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return Failed("open", errno);
  // Flushing before the rename keeps a crash from leaving the target name on a file whose data
  // never reached the disk.
  if (fsync(fd_) != 0) return Failed("write", errno);
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) return Failed("close", errno);
  if (rename(tmp_.c_str(), target_.c_str()) != 0) return Failed("rename", errno);
  // The temporary name no longer exists, so Discard must not try to unlink it.
  tmp_.clear();
  return {};
}

// On a failed write, the writer has already removed its temporary file and the old contents
// remain.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data) {
  auto w = AtomicFileWriter::Create(path);
  if (!w) return std::unexpected(w.error());
  if (auto r = w->Write(data); !r) return r;
  return w->Commit();
}

Result<FileReader> FileReader::Open(const std::string& path) {
  FileReader r;
  r.path_ = path;
  r.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd_ < 0) return Fail(PathErrorText("open", path, errno));
  struct stat st {};
  if (fstat(r.fd_, &st) != 0) return Fail(PathErrorText("read", path, errno));
  // Opening a folder for reading succeeds on Linux, so it is refused here rather than at the first
  // Read.
  if (S_ISDIR(st.st_mode)) return Fail(PathErrorText("read", path, EISDIR));
  r.size_ = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
  return r;
}

FileReader::FileReader(FileReader&& o) noexcept { *this = std::move(o); }

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this == &o) return *this;
  if (fd_ >= 0) close(fd_);
  path_ = std::move(o.path_);
  fd_ = std::exchange(o.fd_, -1);
  size_ = o.size_;
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

// Returns 0 at the end of the file; a smaller count than n does not mean the end.
Result<std::size_t> FileReader::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(PathErrorText("read", path_, errno));
    return static_cast<std::size_t>(got);
  }
}

// Errors other than ENOENT, such as a folder that may not be searched, count as present. A
// dangling link counts as absent, because stat follows it.
bool PathPresent(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool IsFolderNoFollow(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An existing folder is a success and keeps its permissions; anything else at that path gives
// ENOTDIR.
Result<void> MakeFoldersWith(const std::string& path, mode_t perm) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathErrorText("mkdir", path, ENOTDIR));
  }
  // Parents first, then this one.
  auto end = path.find_last_not_of('/');
  // Trailing slashes are skipped, so "/a/b/" has the parent "/a". The recursion stops at "/a",
  // whose only slash is at position 0, and at a relative name without a slash.
  if (end != std::string::npos) {
    auto slash = path.find_last_of('/', end);
    if (slash != std::string::npos && slash > 0) {
      auto parent = path.substr(0, slash);
      if (auto r = MakeFoldersWith(parent, perm); !r) return r;
    }
  }
  if (mkdir(path.c_str(), perm) != 0) {
    int err = errno;
    // Another process may have made the folder since the first stat, which is just as good.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathErrorText("mkdir", path, err));
  }
  return {};
}

// Gives "a" for "a/b/", "/" for "/a", and an empty string for "a" or "/".
std::string Parent(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  auto slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<void> CopyFileBytes(const std::string& src, const std::string& dst, mode_t perm) {
  if (auto parent = Parent(dst); !parent.empty()) {
    if (auto r = MakeFoldersWith(parent, 0777); !r) return r;
  }
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(PathErrorText("open", src, errno));
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (out < 0) {
    int err = errno;
    close(in);
    return Fail(PathErrorText("open", dst, err));
  }
  auto fail = [&](const char* op, const std::string& p, int err) -> Result<void> {
    close(in);
    close(out);
    return Fail(PathErrorText(op, p, err));
  };
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read", src, errno);
    if (n == 0) break;
    // Tracks the offset within the block, since one write may take only part of it.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("write", dst, errno);
      off += w;
    }
  }
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again here.
  if (fchmod(out, perm) != 0) return fail("chmod", dst, errno);
  close(in);
  if (close(out) != 0) return Fail(PathErrorText("close", dst, errno));
  return {};
}

}  // namespace

Result<void> MakeFolders(const std::string& path) { return MakeFoldersWith(path, 0755); }

Result<void> CreateEmptyFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(PathErrorText("open", path, errno));
  close(fd);
  return {};
}

// Stops at the first failure and leaves what was copied so far. An existing destination folder is
// merged into.
Result<void> CopyTree(const std::string& src, const std::string& dst) {
  struct stat st {};
  if (lstat(src.c_str(), &st) != 0) return Fail(PathErrorText("lstat", src, errno));
  if (S_ISLNK(st.st_mode)) {
    // Some links, such as those in /proc, report size 0, so 4096 is assumed. readlink adds no
    // terminator; its count sets the final length.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return Fail(PathErrorText("readlink", src, errno));
    target.resize(static_cast<std::size_t>(n));
    if (symlink(target.c_str(), dst.c_str()) != 0) {
      return Fail("symlink " + target + " " + dst + ": " + ErrnoText(errno));
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return CopyFileBytes(src, dst, st.st_mode & 07777);
  // The folder starts out writable for its owner and gets the source's mode only after its
  // contents, or a 0555 folder could not be filled.
  if (auto r = MakeFoldersWith(dst, 0755); !r) return r;
  auto entries = ListFolder(src);
  if (!entries) return Fail(entries.error().text);
  for (const auto& e : *entries) {
    if (auto r = CopyTree(src + "/" + e.name, dst + "/" + e.name); !r) return r;
  }
  if (chmod(dst.c_str(), st.st_mode & 07777) != 0) return Fail(PathErrorText("chmod", dst, errno));
  return {};
}

namespace {

// lstat keeps a link to a folder from being entered: only the link goes. A path that is missing,
// or vanishes meanwhile, counts as removed.
Result<void> RemoveAll(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(PathErrorText("lstat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    auto entries = ListFolder(path);
    if (!entries) return Fail(entries.error().text);
    for (const auto& e : *entries) {
      if (auto r = RemoveAll(path + "/" + e.name); !r) return r;
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) return Fail(PathErrorText("unlinkat", path, errno));
    return {};
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathErrorText("unlinkat", path, errno));
  return {};
}

}  // namespace

// Without recursive, a missing path is an error and a folder must be empty.
Result<void> RemovePath(const std::string& path, bool recursive) {
  if (recursive) return RemoveAll(path);
  struct stat st {};
  bool dir = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  int rc = dir ? rmdir(path.c_str()) : unlink(path.c_str());
  if (rc != 0) return Fail(PathErrorText("remove", path, errno));
  return {};
}

// Plain rename would silently replace an empty folder, so an existing destination folder is
// refused with EEXIST. An existing file is still replaced.
Result<void> Rename(const std::string& src, const std::string& dst) {
  auto text = [&](int err) { return "rename " + src + " " + dst + ": " + ErrnoText(err); };
  struct stat dst_st {};
  if (lstat(dst.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) {
    struct stat src_st {};
    if (lstat(src.c_str(), &src_st) != 0) return Fail(text(errno));
    // The same folder under another spelling may pass, such as "Foo" to "foo" where case is
    // ignored; an identical string may not.
    if (src == dst || src_st.st_dev != dst_st.st_dev || src_st.st_ino != dst_st.st_ino)
      return Fail(text(EEXIST));
  }
  if (rename(src.c_str(), dst.c_str()) != 0) return Fail(text(errno));
  return {};
}

Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return Fail(PathErrorText("open", path, errno));
  std::vector<FolderEntry> out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that cannot be examined, for instance because it was just deleted, is left out
    // rather than failing the listing.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The time is in nanoseconds since the epoch: 2 s and 5 ns give 2000000005. A link to a folder
    // is not marked as a folder.
    out.push_back({name, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  closedir(d);
  // readdir has no fixed order; sorting by bytes makes listings repeatable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace kv::platform

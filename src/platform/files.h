// Whole-file reads and writes for nodes that work on the user's files, with failure texts in the form users
// of the robot know: "<operation> <path>: <reason>", the reason in lower case ("open /a/b: no such file or
// directory").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

// The system's reason for an error number, in lower case.
std::string ErrnoText(int err);
// "<op> <path>: <reason of err>".
std::string PathErrorText(std::string_view op, std::string_view path, int err);

// The file's bytes. A folder fails with "read <path>: is a directory".
Result<std::string> ReadWholeFile(const std::string& path);
// Reads the file from its start to its end, handing its bytes to `piece` in order, for callers that keep
// what they make of a file rather than the file itself. `size` is called once first, with the file's size at
// opening (0 for what is not a regular file). Fails as ReadWholeFile does; pieces handed over before a
// read failure stay handed over.
Result<void> ReadFilePieces(const std::string& path, const std::function<void(std::uint64_t)>& size,
                            const std::function<void(std::string_view)>& piece);

enum class WriteMode {
  kCreateOrEmpty,     // opened read-write, created (0666 less the umask) when missing, emptied when present
  kAppendExisting,    // opened write-only for appending; a missing file fails, nothing is created
  kAppendOrCreate,    // opened write-only for appending, created (0644 less the umask) when missing
  kTruncateOrCreate,  // opened write-only and emptied, created (0644 less the umask) when missing
};
enum class WriteStage { kOpen, kWrite, kClose };
// Writes data to path in the given mode; on failure `failed_at` (when given) tells which step failed.
Result<void> WriteFile(const std::string& path, std::string_view data, WriteMode mode,
                       WriteStage* failed_at = nullptr);

// Replaces the file at path with data so that readers see the old content or the new, never a part: the
// data goes to a new file in the same folder (".<name>.<random>.tmp", created exclusively), is flushed to
// disk, and the new file is renamed over path. A new file gets 0666 less the umask; a replaced one keeps
// its permission bits. A symbolic link at path is followed: the file it names is replaced. On any failure
// the temporary file is removed and the old file is untouched. Fails "open <path>: is a directory" for a
// folder, otherwise "<op> <path>: <reason>" naming path (op: open, write, close or rename).
Result<void> WriteFileAtomic(const std::string& path, std::string_view data);

// WriteFileAtomic piece by piece, for data that need not fit in memory: Create makes the temporary file
// (failing as WriteFileAtomic's open step does), Write appends to it, Commit flushes it to disk and renames
// it over path. Destroying or discarding a writer that was not committed removes the temporary file and
// leaves path untouched. A new file gets new_file_mode less the umask; a replaced one keeps its permission
// bits.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> Create(const std::string& path, unsigned new_file_mode = 0666);
  AtomicFileWriter(AtomicFileWriter&& o) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& o) noexcept;
  ~AtomicFileWriter();

  // Fails "write <path>: <reason>"; the writer is discarded then.
  Result<void> Write(std::string_view data);
  // Fails "<op> <path>: <reason>" (write, close or rename); the writer is discarded then.
  Result<void> Commit();
  void Discard();

 private:
  AtomicFileWriter() = default;
  Result<void> Failed(std::string_view op, int err);

  std::string path_;    // as the caller named it, for failure texts
  std::string target_;  // the file that is replaced (a link at path followed)
  std::string tmp_;
  int fd_ = -1;
  bool exists_ = false;
  unsigned mode_ = 0;  // the replaced file's permission bits
};

// A file read piece by piece. Open fails "open <path>: <reason>", and a folder "read <path>: is a directory".
class FileReader {
 public:
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&& o) noexcept;
  ~FileReader();

  // The size when the file was opened; -1 for what is not a plain file (a pipe, a device).
  std::int64_t size() const { return size_; }
  // Up to n bytes into buf; 0 at the end of the file. Fails "read <path>: <reason>".
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  FileReader() = default;
  std::string path_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// Whether something stands at path, following symbolic links: only "no such entry" is absence; any other
// failure to read the status (a folder that may not be searched, a file used as a folder) counts as present.
bool PathPresent(const std::string& path);
// Whether path itself (a symbolic link not followed) is a folder.
bool IsFolderNoFollow(const std::string& path);

// Creates the folder and its missing parents (0755 less the umask); an existing folder is fine.
// Fails "mkdir <path>: <reason>".
Result<void> MakeFolders(const std::string& path);
// Creates an empty file read-write (0666 less the umask), emptying one that exists; parents are not made.
Result<void> CreateEmptyFile(const std::string& path);
// Copies src to dst, dst being the copy itself: a symbolic link is made again (failing when dst exists); a
// file gets dst's missing parents (0777 less the umask), is created or emptied with src's permission bits
// and filled; a folder is created (0755, an existing one is used), its entries copied in ascending name
// order, then given src's permission bits. The first failure stops the copy and is returned.
Result<void> CopyTree(const std::string& src, const std::string& dst);
// Removes a file, link or empty folder ("remove <path>: <reason>"), or with `recursive` everything under
// path too.
Result<void> RemovePath(const std::string& path, bool recursive);
// One rename; fails "rename <src> <dst>: <reason>". A folder at dst is never entered or replaced: the move
// fails with "file exists" (or the source's own lookup failure) without trying.
Result<void> Rename(const std::string& src, const std::string& dst);

struct FolderEntry {
  std::string name;
  bool is_dir = false;    // the entry itself: a link to a folder is not one
  std::int64_t size = 0;  // of the entry itself
  std::int64_t mtime_ns = 0;
};
// The entries of a folder in ascending byte order of their names, each with its own status (links not
// followed); entries that vanish while the folder is read are left out. Fails "open <path>: <reason>".
Result<std::vector<FolderEntry>> ListFolder(const std::string& path);

}  // namespace kv::platform

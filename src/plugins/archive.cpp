// Archive extraction with libarchive.
#include "plugins/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/dynlib.h"
namespace kv::plugins {
namespace {
// libarchive is opened when the first plug-in archive is unpacked rather than at every start of the robot.
constexpr char kLib[] = "libarchive.so.13";
// Unpacks an archive by streaming it, entry by entry, from a libarchive reader into libarchive's
// disk writer, through functions bound to the library named by kLib. Unarchive first turns away
// names that SingleFileForm recognises, then confirms that the library loads, then opens both
// handles. Each entry passes the name, link and type checks before its path is rewritten under the
// target folder and its data copied. The two closers free the handles on every return.
KV_LIBRARY_FUNCTION(kLib, archive_entry_filetype);
KV_LIBRARY_FUNCTION(kLib, archive_entry_hardlink);
KV_LIBRARY_FUNCTION(kLib, archive_entry_pathname);
KV_LIBRARY_FUNCTION(kLib, archive_entry_perm);
KV_LIBRARY_FUNCTION(kLib, archive_entry_set_pathname);
KV_LIBRARY_FUNCTION(kLib, archive_entry_set_perm);
KV_LIBRARY_FUNCTION(kLib, archive_entry_size);
KV_LIBRARY_FUNCTION(kLib, archive_entry_symlink);
KV_LIBRARY_FUNCTION(kLib, archive_error_string);
KV_LIBRARY_FUNCTION(kLib, archive_read_data_block);
KV_LIBRARY_FUNCTION(kLib, archive_read_free);
KV_LIBRARY_FUNCTION(kLib, archive_read_new);
KV_LIBRARY_FUNCTION(kLib, archive_read_next_header);
KV_LIBRARY_FUNCTION(kLib, archive_read_open_filename);
KV_LIBRARY_FUNCTION(kLib, archive_read_support_filter_all);
KV_LIBRARY_FUNCTION(kLib, archive_read_support_format_rar);
KV_LIBRARY_FUNCTION(kLib, archive_read_support_format_rar5);
KV_LIBRARY_FUNCTION(kLib, archive_read_support_format_tar);
KV_LIBRARY_FUNCTION(kLib, archive_read_support_format_zip);
KV_LIBRARY_FUNCTION(kLib, archive_write_close);
KV_LIBRARY_FUNCTION(kLib, archive_write_data_block);
KV_LIBRARY_FUNCTION(kLib, archive_write_disk_new);
KV_LIBRARY_FUNCTION(kLib, archive_write_disk_set_options);
KV_LIBRARY_FUNCTION(kLib, archive_write_finish_entry);
KV_LIBRARY_FUNCTION(kLib, archive_write_free);
KV_LIBRARY_FUNCTION(kLib, archive_write_header);

// The single-file compressed form of a name, or empty when the name is an archive of files.
std::string_view SingleFileForm(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kArchives = {
      ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.lz4", ".tar.sz", ".tar.br", ".tar.zst", ".zip", ".rar"};
  // The double endings must be tried first: "p.tar.gz" also ends in ".gz" and would otherwise be
  // refused as a single file.
  for (auto a : kArchives)
    if (name.ends_with(a)) return {};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kForms = {{{".gz", "Gz"},
                                                                                           {".bz2", "Bz2"},
                                                                                           {".xz", "Xz"},
                                                                                           {".lz4", "Lz4"},
                                                                                           {".sz", "Snappy"},
                                                                                           {".br", "Brotli"},
                                                                                           {".zst", "Zstd"}}};
  for (auto [end, form] : kForms)
    if (name.ends_with(end)) return form;
  // Other names, such as "p.tar" or "p.tgz", also give empty; libarchive then judges them by
  // content.
  return {};
}

// A relative path whose pieces never climb: not absolute, no ".." piece.
bool StaysInside(std::string_view p) {
  // An entry without a name arrives here as an empty string and is refused too.
  if (p.empty() || p.front() == '/') return false;
  std::size_t from = 0;
  // A trailing slash yields an empty last piece: "bin/" gives "bin", then "" at from = 4, and
  // passes.
  while (from <= p.size()) {
    auto slash = p.find('/', from);
    auto piece = p.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    // Whole pieces are compared, so "a..b" passes, while "a/../b" is refused although it would
    // stay inside.
    if (piece == "..") return false;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return true;
}

// Reader and writer share the type archive but need different free functions, hence two deleters.
struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

}  // namespace

// A failure part way leaves the entries unpacked so far in the folder; nothing is rolled back.
Result<void> Unarchive(const std::string& file, const std::string& folder) {
  std::string name = std::filesystem::path(file).filename().string();
  if (auto form = SingleFileForm(name); !form.empty())
    return Fail("format specified by source filename is not an archive format: " + file + " (" +
                std::string(form) + ")");

  // Looking up one symbol first turns a missing library into an ordinary failure; the libarchive
  // calls below have no such error to return.
  if (auto lib = platform::LibrarySymbol(kLib, "archive_read_new"); !lib) return Fail(lib.error().text);
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  // Compression is detected from the data, but only the four formats registered here are
  // recognised, whatever the file is called.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  archive_read_support_format_rar(in.get());
  archive_read_support_format_rar5(in.get());
  if (archive_read_open_filename(in.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open archive");

  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  // The PERM option restores the full mode regardless of the umask, which is why set-id bits are
  // masked off for each entry below. SECURE_SYMLINKS makes the writer refuse to write through a
  // symbolic link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Entry names are checked below and joined to the folder's real path, so that the symbolic-link check
  // only ever sees links made by this archive.
  std::error_code ec;
  // The folder need not exist yet: weakly_canonical resolves the part that does and appends the
  // rest. On an error the path is only tidied as text.
  auto real = std::filesystem::weakly_canonical(folder, ec);
  const std::string root = (ec ? std::filesystem::path(folder).lexically_normal() : real).string();

  archive_entry* e = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // libarchive's error codes are negative and grow more negative with severity, so this lets
    // warnings pass and stops on failed or fatal results.
    if (r < ARCHIVE_WARN) return Fail(archive_error_string(in.get()));
    const char* raw = archive_entry_pathname(e);
    std::string path = raw ? raw : "";
    if (!StaysInside(path)) return Fail("illegal file path in archive: " + path);
    // Tested before the type, because a hard link can report itself as a regular file.
    if (archive_entry_hardlink(e)) return Fail("hard link in archive: " + path);
    auto type = archive_entry_filetype(e);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      // The target is held to the same rule as a name: "plugin" passes, but "../lib" is refused
      // even from a subfolder where it would stay inside.
      if (!target || !StaysInside(target)) return Fail("link out of the folder in archive: " + path);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Fail("special file in archive: " + path);
    }
    archive_entry_set_pathname(e, (root + "/" + path).c_str());
    // For example 06755 becomes 0755: set-user-id, set-group-id and sticky bits are dropped.
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
    if (archive_write_header(out.get(), e) < ARCHIVE_WARN) return Fail(archive_error_string(out.get()));
    // Folders, links and empty files are complete once their header is written.
    if (archive_entry_size(e) > 0 && type == AE_IFREG) {
      const void* buf = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        // The buffer belongs to the reader and holds only until the next read. Passing the offset
        // on keeps the holes of a sparse file in place.
        r = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Fail(archive_error_string(in.get()));
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return Fail(archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return Fail(archive_error_string(out.get()));
  }
  // Closing applies attributes put off until the end, such as folder times and modes. Done
  // explicitly because the deleter discards the result of archive_write_free.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return Fail(archive_error_string(out.get()));
  return {};
}

}  // namespace kv::plugins

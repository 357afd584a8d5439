// Zip reading and writing through libzip, entirely in memory.
#include "lib/xlsx/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/files.h"

namespace kv::lib::xlsx {

namespace {

// Reads a zip file into a list of names and bytes, and builds the bytes of a new archive from such
// a list. Reading walks the entries by index and copies each one out before the archive handle
// closes. Writing gives libzip a memory buffer as its output file, closes the archive into it,
// then reads the buffer back as a string.
constexpr std::uint64_t kMaxTotal = std::uint64_t{1} << 30;

std::string ErrorText(int code) {
  // The message belongs to err, so it is copied before zip_error_fini releases it.
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

std::expected<ZipEntries, ZipReadFailure> ReadZip(const std::string& path) {
  struct stat st {};
  // A folder gets the EISDIR wording here, before libzip opens the path; a failed stat is left for
  // zip_open to report.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(ZipReadFailure{platform::PathErrorText("open", path, EISDIR)});
  }
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> z(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!z) {
    ZipReadFailure f{"open " + path + ": " + ErrorText(code), code == ZIP_ER_NOENT};
    if (code == ZIP_ER_NOENT) f.text = "open " + path + ": no such file or directory";
    return std::unexpected(std::move(f));
  }
  ZipEntries out;
  std::uint64_t total = 0;
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z.get(), i, 0, &st) != 0) continue;
    std::string name = st.name ? st.name : "";
    if (name.empty() || name.back() == '/') continue;
    total += st.size;
    // Checked before the entry's buffer is allocated: entries of 600 MiB and 500 MiB stop at the
    // second, while a sum of exactly 1 GiB passes.
    if (total > kMaxTotal) return std::unexpected(ZipReadFailure{"open " + path + ": archive too large"});
    zip_file_t* f = zip_fopen_index(z.get(), i, 0);
    if (!f) {
      return std::unexpected(ZipReadFailure{"open " + path + ": " + name + ": " + zip_strerror(z.get())});
    }
    std::string data(st.size, '\0');
    zip_int64_t got = st.size ? zip_fread(f, data.data(), st.size) : 0;
    zip_fclose(f);
    if (got < 0 || static_cast<std::uint64_t>(got) != st.size) {
      return std::unexpected(ZipReadFailure{"open " + path + ": " + name + ": read error"});
    }
    out.emplace_back(std::move(name), std::move(data));
  }
  return out;
}

Result<std::string> WriteZip(const ZipEntries& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) return Fail(std::string("zip: ") + zip_error_strerror(&err));
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) {
    std::string text = zip_error_strerror(&err);
    zip_source_free(src);
    return Fail("zip: " + text);
  }
  // Closing or discarding z drops the archive's own reference to src. This extra one keeps the
  // buffer readable after zip_close, and every exit below has to release it.
  zip_source_keep(src);
  for (const auto& [name, data] : entries) {
    // The 0 leaves ownership of the bytes with entries, which must stay unchanged until zip_close
    // has read them.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!s) {
      std::string text = zip_strerror(z);
      zip_discard(z);
      zip_source_free(src);
      return Fail("zip: " + text);
    }
    // On success the archive owns s, so it is freed here only on failure. A repeated name replaces
    // the earlier entry.
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      std::string text = zip_strerror(z);
      zip_source_free(s);
      zip_discard(z);
      zip_source_free(src);
      return Fail("zip: " + text);
    }
    zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, 6);
  }
  // The entries are compressed and written here; a failed close leaves z open, so it still has to
  // be discarded.
  if (zip_close(z) != 0) {
    std::string text = zip_strerror(z);
    zip_discard(z);
    zip_source_free(src);
    return Fail("zip: " + text);
  }
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    zip_source_free(src);
    return Fail("zip: cannot read the archive back");
  }
  out.resize(st.size);
  zip_int64_t got = st.size ? zip_source_read(src, out.data(), st.size) : 0;
  zip_source_close(src);
  zip_source_free(src);
  if (got < 0 || static_cast<std::uint64_t>(got) != st.size) return Fail("zip: cannot read the archive back");
  return out;
}

}  // namespace kv::lib::xlsx

// libgsf's OLE2 reader behind CompoundFile.
#include "lib/xls/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <mutex>

#include "platform/dynlib.h"

namespace kv::lib::xls {

namespace {

// libgsf and the GLib it brings are opened when the first .xls workbook is read: most flows never read one,
// and the two would otherwise be loaded and initialised at every start of the robot.
constexpr char kLib[] = "libgsf-1.so.114";
KV_LIBRARY_FUNCTION(kLib, g_error_free);
KV_LIBRARY_FUNCTION(kLib, g_log_set_handler);
KV_LIBRARY_FUNCTION(kLib, g_object_unref);
KV_LIBRARY_FUNCTION(kLib, gsf_infile_child_by_index);
KV_LIBRARY_FUNCTION(kLib, gsf_infile_msole_new);
KV_LIBRARY_FUNCTION(kLib, gsf_infile_name_by_index);
KV_LIBRARY_FUNCTION(kLib, gsf_infile_num_children);
KV_LIBRARY_FUNCTION(kLib, gsf_input_memory_new);
KV_LIBRARY_FUNCTION(kLib, gsf_input_read);
KV_LIBRARY_FUNCTION(kLib, gsf_input_size);

// libgsf reports damaged containers on standard error as well as in its results; the results are
// what counts here, so its messages are dropped.
void QuietGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"}) {
      g_log_set_handler(
          domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
  });
}

}  // namespace

CompoundFile::~CompoundFile() {
  if (infile_) g_object_unref(static_cast<GsfInfile*>(infile_));
  if (input_) g_object_unref(static_cast<GsfInput*>(input_));
}

Result<std::unique_ptr<CompoundFile>> CompoundFile::Open(std::string_view data) {
  QuietGsf();
  std::unique_ptr<CompoundFile> cf(new CompoundFile());
  cf->file_size_ = data.size();
  GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()),
                                         static_cast<gsf_off_t>(data.size()), FALSE);
  if (!input) return Fail("not a compound file: it cannot be read");
  cf->input_ = input;
  GError* err = nullptr;
  GsfInfile* infile = gsf_infile_msole_new(input, &err);
  if (!infile) {
    std::string why = err && err->message ? err->message : "no OLE2 header";
    if (err) g_error_free(err);
    return Fail("not a compound file: " + why);
  }
  cf->infile_ = infile;
  int n = gsf_infile_num_children(infile);
  for (int i = 0; i < n; ++i) {
    const char* name = gsf_infile_name_by_index(infile, i);
    cf->names_.emplace_back(name ? name : "");
  }
  return cf;
}

Result<std::string> CompoundFile::Stream(std::size_t i) const {
  auto* infile = static_cast<GsfInfile*>(infile_);
  if (i >= names_.size()) return Fail("no such stream");
  GsfInput* child = gsf_infile_child_by_index(infile, static_cast<int>(i));
  if (!child) return Fail("stream " + names_[i] + " cannot be opened");
  gsf_off_t size = gsf_input_size(child);
  if (size < 0 || static_cast<std::size_t>(size) > file_size_) {
    g_object_unref(child);
    return Fail("stream " + names_[i] + " is larger than the file");
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  bool ok =
      size == 0 || gsf_input_read(child, static_cast<size_t>(size), reinterpret_cast<guint8*>(out.data()));
  g_object_unref(child);
  if (!ok) return Fail("stream " + names_[i] + " is cut short");
  return out;
}

}  // namespace kv::lib::xls

// Unpacking prebuilt plug-ins: files, folders and modes arrive; entries that would leave the folder fail.
#include "plugins/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;

// Builds small archives with libarchive's own writer and runs Unarchive on them inside a temporary
// folder. A test lists its contents as Entry values, WriteArchive turns them into a file beside
// "out", and the test then looks at what reached "out" or at the failure. The fixture empties the
// folder before each test, so no result rests on an earlier one.
struct Entry {
  std::string path;
  std::string body;  // a file's text, or a link's target
  int type = AE_IFREG;
  int perm = 0644;
};

// Writes a gzip-compressed tar (or a zip) with the entries.
void WriteArchive(const std::string& file, const std::vector<Entry>& entries, bool zip = false) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    // A tar has no compression of its own and needs the gzip filter around it; a zip compresses
    // inside its format.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_filetype(en, static_cast<unsigned>(e.type));
    archive_entry_set_perm(en, static_cast<mode_t>(e.perm));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.body.c_str());
    // The size must be known before the header is written, since the tar header records it ahead
    // of the data.
    if (e.type == AE_IFREG) archive_entry_set_size(en, static_cast<la_int64_t>(e.body.size()));
    archive_write_header(a, en);
    if (e.type == AE_IFREG) archive_write_data(a, e.body.data(), e.body.size());
    archive_entry_free(en);
  }
  // Closing writes the archive's end and flushes it, so the file is complete before Unarchive
  // reads it.
  archive_write_close(a);
  archive_write_free(a);
}

// A missing file reads as empty text, so comparing with "hello" also fails when the file never
// arrived.
std::string Text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    root_ = fs::path(tmp ? tmp : "/tmp") / "archive-test";
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
  }
  fs::path root_;
};

TEST_F(ArchiveTest, UnpacksFilesFoldersAndModes) {
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    // The zip round must not pass on files that the tar round left behind.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    std::string file = (root_ / (zip ? "p.zip" : "p.tar.gz")).string();
    WriteArchive(file,
                 {{"bin/", "", AE_IFDIR, 0755},
                  {"bin/plugin", "#!/bin/sh\n", AE_IFREG, 06755},
                  {"README", "hello", AE_IFREG, 0644},
                  {"bin/link", "plugin", AE_IFLNK, 0777}},
                 zip);
    auto r = Unarchive(file, (root_ / "out").string());
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(Text(root_ / "out/README"), "hello");
    auto perms = fs::status(root_ / "out/bin/plugin").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    // The entry was packed with 06755, so this holds only if the mode is masked on the way out.
    EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none) << "no set-id bits";
    EXPECT_TRUE(fs::is_symlink(root_ / "out/bin/link"));
  }
}

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolder) {
  // Each archive holds a single bad entry, so a failure can come from that entry alone.
  // "a/../../evil" hides the climb behind a first piece that looks harmless.
  struct Case {
    std::string name;
    Entry entry;
  } cases[] = {
      {"climbing name", {"../evil", "x"}},
      {"climbing inner name", {"a/../../evil", "x"}},
      {"absolute name",
       {(fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "evil").string(), "x"}},
      {"absolute link", {"link", "/etc/passwd", AE_IFLNK}},
      {"climbing link", {"link", "../../evil", AE_IFLNK}},
      {"fifo", {"pipe", "", AE_IFIFO}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = (root_ / "bad.tar.gz").string();
    WriteArchive(file, {c.entry});
    EXPECT_FALSE(Unarchive(file, (root_ / "out").string()).has_value());
    // Both climbing names would resolve from "out" to this path; the absolute name points at the
    // one checked next.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "evil"));
  }
}

TEST_F(ArchiveTest, SingleFileFormsAreNoArchive) {
  std::string file = (root_ / "tool.gz").string();
  // The content is not gzip at all: the refusal must come from the name, before the file is
  // opened.
  std::ofstream(file) << "x";
  auto r = Unarchive(file, (root_ / "out").string());
  ASSERT_FALSE(r.has_value());
  // The whole text is compared, including the form's label, which SingleFileForm takes from its
  // table.
  EXPECT_EQ(r.error().text,
            "format specified by source filename is not an archive format: " + file + " (Gz)");
}

}  // namespace
}  // namespace kv::plugins

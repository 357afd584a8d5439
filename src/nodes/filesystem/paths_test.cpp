// Creating, testing, copying, deleting and moving paths on a real file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include "nodes/filesystem/init.h"
#include "nodes/filesystem/nodes.h"
#include "nodes/filesystem/test_support.h"
#include "runtime/node.h"
#include "runtime/variables.h"

namespace kv::nodes::filesystem {
namespace {

using namespace testing;

// Runs the create, exists, copy, delete and move nodes on real files in the fixture's folder, and
// checks both the reply and what is left on disk. Most tests wrap RunNode in a lambda that takes
// only the values that vary, so each line reads as one operation. Steps within a test build on
// each other, so their order matters. The last two tests cover how failures meet the
// ContinueOnError setting and the order in which the package registers its types.
TEST_F(FsTest, CreateMakesFilesAndFoldersAndReportsThePath) {
  auto make = [&](const std::string& path, const std::string& type) {
    return RunNode<CreateFileOrDirNode, CreateFileOrDirConfig>(
        {{"InPath", Ref(path)}, {"OutPath", Ref("made", "Message")}, {"OptType", type}}, R"({"id":"m"})");
  };
  // Pinned so that the modes are predictable: 022 removes the write bits of group and others,
  // which gives 0755 for folders and 0644 for files. The old mask is restored before any assertion
  // can end the test.
  mode_t old = umask(022);
  // This call comes first because the file on the next line needs the folder "a", which only the
  // directory type creates along the way.
  auto dir = make(P("a/b/c"), "directory");
  auto file = make(P("a/f.txt"), "file");
  umask(old);
  ASSERT_TRUE(dir.has_value()) << dir.error().Message;
  EXPECT_EQ(OutputJson(*dir)["made"], P("a/b/c"));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  // The mode is read from a folder in the middle of the path, so the parents that were made
  // implicitly are covered as well.
  EXPECT_EQ(Mode(P("a/b")), 0755u);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(Slurp(P("a/f.txt")), "");
  EXPECT_EQ(Mode(P("a/f.txt")), 0644u);

  // Any other type creates nothing and still writes the path.
  auto other = make(P("nothing"), "");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(OutputJson(*other)["made"], P("nothing"));
  EXPECT_FALSE(fs::exists(P("nothing")));

  // The existing entry is of the other kind in this check and the next; the message follows the
  // requested type, not what is there.
  ExpectFailure(make(P("a/f.txt"), "directory"), "Core.FileSystem.Create.ErrExists",
                "Directory already exists");
  ExpectFailure(make(P("a/b"), "file"), "Core.FileSystem.Create.ErrExists", "File already exists");
  ExpectFailure(make(P("x"), "_"), "Core.FileSystem.Create.ErrFileType", "File type must be selected");
  ExpectFailure(make("", "file"), "Core.FileSystem.Create.ErrPath", "Path can not be empty");
  ExpectFailure(make(P("no/such/f"), "file"), "Core.FileSystem.Create.ErrCreate",
                "open " + P("no/such/f") + ": no such file or directory");
  // The path lies below a regular file, so looking it up fails for a reason other than "no such
  // entry". That counts as present, hence "already exists".
  ExpectFailure(make(P("a/f.txt/sub"), "directory"), "Core.FileSystem.Create.ErrExists",
                "Directory already exists");

  // Without an output the file is made, then the write fails.
  auto no_out = RunNode<CreateFileOrDirNode, CreateFileOrDirConfig>(
      {{"InPath", Ref(P("late"))}, {"OptType", "file"}}, "{}");
  // The value layer's code arrives unchanged, since the node does not wrap this failure in one of
  // its own.
  ExpectFailure(no_out, "Core.ErrMsgObject", "Empty message object");
  EXPECT_TRUE(fs::exists(P("late")));
}

TEST_F(FsTest, ExistsFollowsLinksAndCountsUnreadableAsPresent) {
  Put("file", "x");
  // The target is never created, so the link exists while the path it leads to does not.
  fs::create_symlink(P("missing-target"), P("dangling"));
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {P("file"), true},
      {P("nope"), false},
      {P("dangling"), false},
      {P("file/below"), true},  // a file used as a folder: not "no such entry"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = RunNode<CheckExistenceNode, CheckExistenceConfig>(
        {{"InPath", Ref(c.path)}, {"OutResult", Ref("r", "Message")}}, "{}");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(OutputJson(*out)["r"], c.want);
  }
  // No output is configured, which does not matter because the empty path is refused before the
  // result would be stored.
  ExpectFailure(RunNode<CheckExistenceNode, CheckExistenceConfig>({{"InPath", Ref("")}}, "{}"),
                "Core.FileSystem.PathExists.ErrPath", "Path can not be empty");
}

TEST_F(FsTest, CopyMergesTreesKeepsModesAndRemakesLinks) {
  Put("src/a.txt", "new a");
  Put("src/sub/b.txt", "b");
  // 0600 is unlike the usual mode of a new file, so finding it on the copy shows that the mode was
  // carried over.
  fs::permissions(P("src/sub/b.txt"), fs::perms(0600));
  // The target is relative, and the copied link must hold the same text "a.txt" and not a resolved
  // path.
  fs::create_symlink("a.txt", P("src/link"));
  // One destination file shares its name with a source file and the other does not, so overwriting
  // and keeping are both covered.
  Put("dst/a.txt", "old a");
  Put("dst/keep.txt", "keep");
  auto copy = [&](const std::string& s, const std::string& d) {
    return RunNode<CopyFileOrDirNode, CopyFileOrDirConfig>({{"InSrcPath", Ref(s)}, {"InDestPath", Ref(d)}},
                                                           R"({"id":"m"})");
  };
  auto out = copy(P("src"), P("dst"));
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  // Copy has no output, so its reply carries no message of its own.
  EXPECT_TRUE(out->is_none());
  EXPECT_EQ(Slurp(P("dst/a.txt")), "new a");
  EXPECT_EQ(Slurp(P("dst/keep.txt")), "keep");
  EXPECT_EQ(Slurp(P("dst/sub/b.txt")), "b");
  EXPECT_EQ(Mode(P("dst/sub/b.txt")), 0600u);
  EXPECT_EQ(fs::read_symlink(P("dst/link")), "a.txt");

  // A file into folders that do not exist yet; a link onto an existing path fails.
  ASSERT_TRUE(copy(P("src/a.txt"), P("deep/er/copy.txt")).has_value());
  EXPECT_EQ(Slurp(P("deep/er/copy.txt")), "new a");
  // The first copy already made dst/link. Regular files are overwritten, but a link is not
  // replaced.
  auto again = copy(P("src/link"), P("dst/link"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Code, "Core.FileSystem.Copy.ErrCopy");
  EXPECT_EQ(again.error().Message, "symlink a.txt " + P("dst/link") + ": file exists");

  ExpectFailure(copy("", P("x")), "Core.FileSystem.Copy.ErrSourcePath", "Source path can not be empty");
  ExpectFailure(copy(P("src"), ""), "Core.FileSystem.Copy.ErrDestPath", "Destination path can not be empty");
  ExpectFailure(copy(P("none"), P("x")), "Core.FileSystem.Copy.ErrNotExist", "Source path does not exist");
}

TEST_F(FsTest, DeleteRemovesOnlyWhatItMay) {
  Put("full/f", "x");
  fs::create_symlink(P("gone"), P("dangling"));
  auto del = [&](const std::string& p, bool recursive) {
    return RunNode<DeleteFileOrDirNode, DeleteFileOrDirConfig>(
        {{"InPath", Ref(p)}, {"OptRecursive", recursive}}, "{}");
  };
  // The folder still holds f, so deletion without the recursive option has to fail, and the next
  // check makes sure that nothing inside was lost.
  ExpectFailure(del(P("full"), false), "Core.FileSystem.Delete.ErrDelete",
                "remove " + P("full") + ": directory not empty");
  EXPECT_TRUE(fs::exists(P("full/f")));
  ASSERT_TRUE(del(P("full"), true).has_value());
  EXPECT_FALSE(fs::exists(P("full")));
  // The link itself is there, but the presence check follows it to a missing target and refuses
  // the path.
  ExpectFailure(del(P("dangling"), false), "Core.FileSystem.Delete.ErrInvalidPath",
                "The specified path is not valid");
  ExpectFailure(del("", false), "Core.FileSystem.Delete.ErrPath", "Path could not be empty");
  Put("single", "x");
  ASSERT_TRUE(del(P("single"), false).has_value());
  EXPECT_FALSE(fs::exists(P("single")));
}

TEST_F(FsTest, MoveRenamesButNeverOntoOrIntoAFolder) {
  Put("a", "A");
  Put("b", "B");
  fs::create_directories(P("folder"));
  auto mv = [&](const std::string& s, const std::string& d) {
    return RunNode<RenameFileOrDirNode, RenameFileOrDirConfig>(
        {{"InSrcPath", Ref(s)}, {"InDestPath", Ref(d)}}, "{}");
  };
  ExpectFailure(mv(P("a"), P("folder")), "Core.FileSystem.RenameFileOrDir.ErrMove",
                "rename " + P("a") + " " + P("folder") + ": file exists");
  // Both ends are wrong here, and the missing source must be reported instead of the existing
  // folder.
  ExpectFailure(mv(P("none"), P("folder")), "Core.FileSystem.RenameFileOrDir.ErrMove",
                "rename " + P("none") + " " + P("folder") + ": no such file or directory");
  // An existing regular file at the destination is replaced: b held "B" and now holds "A".
  ASSERT_TRUE(mv(P("a"), P("b")).has_value());
  EXPECT_EQ(Slurp(P("b")), "A");
  EXPECT_FALSE(fs::exists(P("a")));
  // Move does not create missing parent folders, whereas copy does.
  ExpectFailure(mv(P("b"), P("no/dir/c")), "Core.FileSystem.RenameFileOrDir.ErrMove",
                "rename " + P("b") + " " + P("no/dir/c") + ": no such file or directory");
  ExpectFailure(mv("", P("x")), "Core.FileSystem.RenameFileOrDir.ErrPath", "Path could not be empty");
  ExpectFailure(mv(P("b"), ""), "Core.FileSystem.RenameFileOrDir.ErrPath", "Path could not be empty");
}

TEST_F(FsTest, ParseFailuresIgnoreContinueOnErrorOtherFailuresDoNot) {
  // The message cannot be decoded, so the failure is reported even though ContinueOnError is set.
  auto parse = RunNode<DeleteFileOrDirNode, DeleteFileOrDirConfig>({{"ContinueOnError", true}}, "not json");
  ExpectFailure(parse, "Core.FileSystem.Delete.ErrOnMessage", "Message parse error");
  // The path does not exist, which would normally fail with ErrInvalidPath; with ContinueOnError
  // the run succeeds with an empty reply instead.
  auto dropped = RunNode<DeleteFileOrDirNode, DeleteFileOrDirConfig>(
      {{"ContinueOnError", true}, {"InPath", Ref(P("none"))}}, "{}");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->is_none());
}

TEST(FsInitTest, RegistersItsTypesInOrder) {
  // The comparison is exact and covers all registered types, so it holds only if nothing else in
  // the test process has registered a type before this call.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"fs-list", "fs-create", "fs-exists", "fs-copy", "fs-delete", "fs-read",
                                      "fs-write", "Core.FileSystem.Move", "Core.FileSystem.WaitFile"}));
}

}  // namespace
}  // namespace kv::nodes::filesystem

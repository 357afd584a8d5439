// Listing folders, reading and writing files.
#include <gtest/gtest.h>
#include <sys/time.h>

#include "nodes/filesystem/nodes.h"
#include "nodes/filesystem/test_support.h"
#include "runtime/variables.h"

namespace kv::nodes::filesystem {
namespace {

using namespace testing;

// Runs the list, read and write nodes on real files in the fixture's folder and compares replies,
// failure codes and file contents. Each test lays out its files, then drives a node through
// RunNode with a JSON configuration and a raw message, usually by way of a small lambda. The
// helper below gives a path a fixed time so that the time-based sort orders can be predicted; it
// stamps a symbolic link itself and not the link's target.
void SetMtime(const std::string& p, long seconds) {
  // The first entry is the access time and the second the modification time, both on a whole
  // second.
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(lutimes(p.c_str(), tv), 0);
}

TEST_F(FsTest, ListSortsFiltersAndDescribesEntries) {
  Put("d/b.txt", "bb");
  Put("d/a.log", "a");
  Put("d/c.txt", "");
  fs::create_directories(P("d/sub"));
  fs::create_symlink(P("d/sub"), P("d/link"));
  // The times are all different and out of step with the names, so each of the four sort orders
  // gives its own sequence. From the earliest they run sub 500, b.txt 1000, c.txt 2000, a.log
  // 3000, link 4000.
  SetMtime(P("d/b.txt"), 1000);
  SetMtime(P("d/a.log"), 3000);
  SetMtime(P("d/c.txt"), 2000);
  SetMtime(P("d/sub"), 500);
  // The link is stamped 4000 while its target has 500, so its place at the late end shows that the
  // link's own time is used.
  SetMtime(P("d/link"), 4000);

  auto names = [](const nlohmann::json& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f["Name"]);
    return out;
  };
  struct Case {
    std::string dir, sort, filter;
    std::vector<std::string> want;
  } cases[] = {
      {P("d"), "ascend", "", {"a.log", "b.txt", "c.txt", "link", "sub"}},
      {P("d"), "descend", "", {"sub", "link", "c.txt", "b.txt", "a.log"}},
      {P("d"), "modifiedearlier", "", {"sub", "b.txt", "c.txt", "a.log", "link"}},
      {P("d"), "modifiedlatest", "", {"link", "a.log", "c.txt", "b.txt", "sub"}},
      {"  " + P("d") + " ", "ascend", "txt", {"b.txt", "c.txt"}},  // the folder path is trimmed
      {P("d"), "ascend", "^[ab]", {"a.log", "b.txt"}},
      {P("d"), "ascend", "t$", {"b.txt", "c.txt"}},
  };
  for (const auto& c : cases) {
    // The trace names the sort and filter of the failing case, since all cases share the same
    // assertions.
    SCOPED_TRACE(c.sort + " " + c.filter);
    auto out = RunNode<ListDirectoryNode, ListDirectoryConfig>({{"InDirPath", Ref(c.dir)},
                                                                {"InNameFilter", Ref(c.filter)},
                                                                {"OutFiles", Ref("files", "Message")},
                                                                {"OptSort", c.sort}},
                                                               "{}");
    ASSERT_TRUE(out.has_value()) << out.error().Message;
    EXPECT_EQ(names(OutputJson(*out)["files"]), c.want);
  }

  auto out = RunNode<ListDirectoryNode, ListDirectoryConfig>({{"InDirPath", Ref(P("d"))},
                                                              {"InNameFilter", Ref("")},
                                                              {"OutFiles", Ref("files", "Message")},
                                                              {"OptSort", "ascend"}},
                                                             "{}");
  ASSERT_TRUE(out.has_value());
  auto files = OutputJson(*out)["files"];
  // In ascending order b.txt is at index 1, after a.log, and its size is the two bytes of "bb".
  EXPECT_EQ(files[1], nlohmann::json::parse(R"({"IsDir":false,"Name":"b.txt","Size":2})"));
  EXPECT_EQ(files[3]["IsDir"], false);  // a link to a folder is not a folder
  EXPECT_EQ(files[4]["IsDir"], true);
}

TEST_F(FsTest, ListEdgeCasesAndFailures) {
  fs::create_directories(P("empty"));
  auto list = [&](const std::string& dir, const std::string& sort, const std::string& filter = "",
                  nlohmann::json out = Ref("files", "Message")) {
    return RunNode<ListDirectoryNode, ListDirectoryConfig>(
        {{"InDirPath", Ref(dir)}, {"InNameFilter", Ref(filter)}, {"OutFiles", out}, {"OptSort", sort}}, "{}");
  };
  auto empty = list(P("empty"), "ascend");
  ASSERT_TRUE(empty.has_value());
  // The key is checked separately because operator[] on a mutable nlohmann object adds a missing
  // key as null, so the null check alone would also pass if nothing had been stored.
  EXPECT_TRUE(OutputJson(*empty).contains("files"));
  EXPECT_TRUE(OutputJson(*empty)["files"].is_null());
  Put("full/x", "");
  // "([" does not compile as a pattern. The node still succeeds, but its list is null although the
  // folder holds x.
  auto bad_filter = list(P("full"), "ascend", "([");
  ASSERT_TRUE(bad_filter.has_value());
  EXPECT_TRUE(OutputJson(*bad_filter)["files"].is_null());

  ExpectFailure(list(P("full"), "Ascend"), "Core.FileSystem.List.ErrSortType", "Sort type can not be empty");
  // Both the folder and the sort type are wrong here, and the folder's failure must win.
  ExpectFailure(list(P("none"), "Ascend"), "Core.FileSystem.List.ErrReadDir",
                "open " + P("none") + ": no such file or directory");
  ExpectFailure(list("", "ascend"), "Core.FileSystem.List.ErrDirPath", "Directory path can not be empty");

  // Variables outlive a single node run, so they are cleared before and after use to keep the
  // checks independent of other tests.
  runtime::ResetVariables();
  runtime::AddGlobalVariable("arr", "Array", nlohmann::json::array());
  // The variable exists and even holds an array, yet the listing is refused; the next check shows
  // that an unknown name is reported as missing instead.
  ExpectFailure(list(P("full"), "ascend", "", Ref("arr", "Global")), "Core.ErrVariable",
                "Unsupported value type");
  ExpectFailure(list(P("full"), "ascend", "", Ref("nope", "Global")), "Core.ErrVariable",
                "Variable (nope) does not exist");
  runtime::ResetVariables();
}

TEST_F(FsTest, ReadTakesBytesAsText) {
  // The bytes c3 a9 are a valid two-byte character, while ff can never occur in UTF-8, so only the
  // latter is replaced.
  Put("t.txt", "caf\xc3\xa9 \xff!");
  auto out = RunNode<ReadFileNode, ReadFileConfig>(
      {{"InPath", Ref(P("t.txt"))}, {"OutContent", Ref("c", "Message")}}, R"({"id":"m"})");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(OutputJson(*out)["c"], "caf\xc3\xa9 \xef\xbf\xbd!");  // invalid UTF-8 becomes U+FFFD
  // Only a name with a leading space exists, so asking for "pad" has to fail.
  Put(" pad", "x");
  ExpectFailure(RunNode<ReadFileNode, ReadFileConfig>(
                    {{"InPath", Ref(P("pad"))}, {"OutContent", Ref("c", "Message")}}, "{}"),
                "Core.FileSystem.ReadFile.ErrReadFile", "open " + P("pad") + ": no such file or directory");
  // The file is read successfully; the failure comes from storing the content, as no output is
  // configured.
  ExpectFailure(RunNode<ReadFileNode, ReadFileConfig>({{"InPath", Ref(P("t.txt"))}}, "{}"),
                "Core.FileSystem.ReadFile.SetOutput", "Empty message object");
  ExpectFailure(RunNode<ReadFileNode, ReadFileConfig>({{"InPath", Ref("")}}, "{}"),
                "Core.FileSystem.ReadFile.ErrPath", "Path could not be empty");
  // The message is not JSON, so the failure carries the code that Codes() names for messages and
  // not one from Work.
  ExpectFailure(RunNode<ReadFileNode, ReadFileConfig>({}, "nope"), "Core.Filesystem.ReadFile.ErrOnMessage",
                "Message parse error");
}

TEST_F(FsTest, WriteAppendsOrTruncates) {
  auto write = [&](const std::string& path, const std::string& text, const std::string& mode) {
    return RunNode<WriteFileNode, WriteFileConfig>(
        {{"InPath", Ref(path)}, {"InText", Ref(text)}, {"OptMode", mode}}, "{}");
  };
  // The umask belongs to the whole process. It is pinned so that the 0644 below does not depend on
  // the environment, and put back before the first assertion that could leave the test early.
  mode_t old = umask(022);
  // Appending an empty text still has to create the file.
  auto created = write(P("w.txt"), "", "append");
  umask(old);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(Mode(P("w.txt")), 0644u);
  ASSERT_TRUE(write(P("w.txt"), "one", "append").has_value());
  // The leading space must survive, which shows that the text is not trimmed.
  ASSERT_TRUE(write(P("w.txt"), " two", "append").has_value());
  EXPECT_EQ(Slurp(P("w.txt")), "one two");
  ASSERT_TRUE(write(P("w.txt"), "", "truncate").has_value());
  EXPECT_EQ(Slurp(P("w.txt")), "");
  ExpectFailure(write(P("w.txt"), "x", "Append"), "Core.FileSystem.Write.ErrWriteMode", "Unknown write mode");
  ExpectFailure(write("", "x", "append"), "Core.FileSystem.Write.ErrFilePath", "File path can not be empty");
  // Writing does not create missing parent folders, so the open stage fails.
  ExpectFailure(write(P("no/dir/f"), "x", "truncate"), "Core.FileSystem.WriteFile.ErrOpenFile",
                "open " + P("no/dir/f") + ": no such file or directory");
}

}  // namespace
}  // namespace kv::nodes::filesystem

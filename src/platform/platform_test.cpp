/*
 * Exercises the platform helpers against the real system: a library loaded at run time, the
 * environment, child processes, signals and files. The tests share one process, so what they
 * change in its environment or signal mask can outlast them; ZoneTest clears its time zone again,
 * while HomeTest leaves its variables as set. The file tests start from an empty folder made by
 * FreshDir, and several count its entries to show that no temporary file is left. Failure texts
 * are compared too, so changing their wording breaks tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/machine_id.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "platform/signals.h"
#include "platform/stacktrace.h"

namespace kv::platform {
namespace {

// Stand-ins for zlib's own functions, opened on first call; the test program does not link zlib itself.
KV_LIBRARY_FUNCTION("libz.so.1", compressBound);
KV_LIBRARY_FUNCTION("libz.so.1", zlibVersion);
// Names a library that does not exist, so the failure has to come from the call and not at program
// start; constinit makes the compiler reject any initialisation at run time. The decltype is not
// evaluated, so it needs no link to zlib.
constinit LibraryFunction<decltype(&::zlibVersion)> missing_library{"libkv-no-such-library.so.0",
                                                                    "zlibVersion"};
// Here the library loads and the lookup of the name fails, the second of the two error paths.
constinit LibraryFunction<decltype(&::zlibVersion)> missing_symbol{"libz.so.1", "kvNoSuchFunction"};

TEST(LibraryFunction, CallsTheLibraryUnderItsOwnName) {
  // For 1000 the three divisions all round down to 0, which leaves 1000 + 13.
  EXPECT_EQ(compressBound(1000), 1013u);  // zlib's documented bound: n + n/4096 + n/16384 + n/2^25 + 13
  EXPECT_EQ(std::string(zlibVersion()).substr(0, 2), "1.");
  EXPECT_EQ(compressBound(0), 13u);  // the second call uses the function found by the first
}

TEST(LibraryFunction, ThrowsTheLoadersTextWhenTheLibraryOrSymbolIsMissing) {
  try {
    // A call that returns runs into FAIL, and an exception of another type escapes the handler and
    // fails the test as well. The text is searched for a part, since the loader's own wording may
    // surround it.
    missing_library();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot load libkv-no-such-library.so.0"), std::string::npos)
        << e.what();
  }
  try {
    missing_symbol();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot find kvNoSuchFunction in libz.so.1"), std::string::npos)
        << e.what();
  }
}

// Sets the process's time zone for one test. The C library keeps the zone it has read, so tzset
// must follow each change of TZ. TearDown removes TZ altogether, even one that was set before the
// test.
class ZoneTest : public ::testing::Test {
 protected:
  void SetTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(ZoneTest, Rfc3339CarriesTheLocalOffset) {
  // 2026-07-01T12:00:00Z
  TimePoint t = std::chrono::system_clock::from_time_t(1782907200) + std::chrono::milliseconds(999);
  // The 999 milliseconds are cut off, not rounded up. A zero offset is written as Z, and St.
  // John's covers a negative offset with a half hour: 12:00 less 2:30 is 09:30.
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC", "2026-07-01T12:00:00Z"},
      {"Europe/Berlin", "2026-07-01T14:00:00+02:00"},
      {"America/St_Johns", "2026-07-01T09:30:00-02:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    SetTz(c.tz);
    EXPECT_EQ(Rfc3339Local(t), c.want);
  }
  SetTz("Europe/Berlin");
  // The diagnostic form uses local time as well, but carries no offset.
  EXPECT_EQ(DiagnosticTime(t), "2026/07/01 14:00:00");
}

TEST(HomeTest, HomeComesFromTheEnvironment) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(HomeDir().value(), "/some/where");
  // With this variable unset the log folder falls back to a path under HOME.
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultLogDir().value(), "/some/where/.local/state/kelvardine/logs");
  // An empty TMPDIR counts as unset. It stays empty after this test, a case that FreshDir handles
  // in the same way.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
}

// Where the sanitizers replace malloc, the first call sets the C library's arenas up, and threads that
// made it together crashed inside malloc_trim (most runs of eight threads did). Each child starts from this
// process's state, before any call, and makes its first call from eight threads at once.
TEST(ReturnFreeMemoryTest, ManyThreadsMayMakeTheFirstCallAtOnce) {
  // The crash depends on timing, so twenty fresh children try it. They are forked before any is
  // waited for.
  std::vector<pid_t> children;
  for (int child = 0; child < 20; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
          // The threads spin here until all eight exist, so that their first calls overlap instead
          // of following thread creation one by one.
          while (!go.load()) {
          }
          ReturnFreeMemory();
        });
      }
      go = true;
      for (auto& t : threads) t.join();
      // Leaves without running exit handlers or returning into the test runner, which would go on
      // with the remaining tests in the child.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a crash has not exited normally, so the first condition fails for it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

TEST(RandomTest, BytesDiffer) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(StackTraceTest, NamesFrames) { EXPECT_NE(StackTrace().find("#0"), std::string::npos); }

TEST(MachineIdTest, IsAnUpperCaseUuidAndStable) {
  // The id depends on nothing but the input text: the same text gives the same id, and a change in
  // its last digit gives another. The 36 characters are 32 hex digits and 4 dashes, the first at
  // index 8 and the last at 23.
  std::string id = MachineIdFrom("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, MachineIdFrom("0123456789abcdef0123456789abcdef"));
  EXPECT_NE(id, MachineIdFrom("0123456789abcdef0123456789abcdee"));
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[23], '-');
}

TEST(SignalsTest, ABlockedSignalIsWaitedFor) {
  // Must come before raise, since an unblocked SIGTERM would end the test process. The first wait
  // shows that running out of time gives no value; the raised signal then stays pending until the
  // second wait takes it.
  BlockTerminationSignals();
  EXPECT_FALSE(WaitTerminationSignal(std::chrono::milliseconds(10)).has_value());
  raise(SIGTERM);
  EXPECT_EQ(WaitTerminationSignal(std::chrono::milliseconds(1000)), SIGTERM);
}

// Gives the running test an empty folder named after it. It must be called from inside a test, as
// there is no current test otherwise. What an earlier run left is removed here at the start;
// nothing is removed at the end.
std::filesystem::path FreshDir() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
             ("platform_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WriteFileAtomicTest, ReplacesKeepingModeAndLeavesNoTemporaryFile) {
  auto dir = FreshDir();
  auto path = (dir / "out.csv").string();
  ASSERT_TRUE(WriteFileAtomic(path, "first\n"));
  // Replacing a file by a new one would lose this mode unless it is carried over, which the check
  // below looks for.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "second\n"));
  EXPECT_EQ(*ReadWholeFile(path), "second\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Through a link the file it names is replaced; the link stays.
  auto link = (dir / "link.csv").string();
  // The link's target is relative, so it is resolved from the folder of the link and not from the
  // working folder.
  std::filesystem::create_symlink("out.csv", link);
  ASSERT_TRUE(WriteFileAtomic(link, "third\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(*ReadWholeFile(path), "third\n");
  // The two entries are out.csv and link.csv; a leftover temporary file would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  EXPECT_EQ(WriteFileAtomic(dir.string(), "x").error().text, "open " + dir.string() + ": is a directory");
  EXPECT_EQ(WriteFileAtomic((dir / "none" / "a").string(), "x").error().text,
            "open " + (dir / "none" / "a").string() + ": no such file or directory");
}

// The count includes the descriptor that the iteration itself holds open. It is in both readings,
// so comparing them still works.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(ReadFilePiecesTest, HandsOverTheSizeThenEveryByteInOrder) {
  auto dir = FreshDir();
  auto path = (dir / "big.bin").string();
  std::string data;
  // The pattern repeats every 251 bytes, which fits no power-of-two block size, so a swapped or
  // repeated block would show.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(WriteFileAtomic(path, data));
  std::vector<std::uint64_t> sizes;
  std::string got;
  ASSERT_TRUE(ReadFilePieces(
      path, [&](std::uint64_t size) { sizes.push_back(size); },
      [&](std::string_view piece) {
        // The size must have been handed over, once, before any piece arrives.
        EXPECT_EQ(sizes.size(), 1u);
        got.append(piece);
      }));
  EXPECT_EQ(sizes, std::vector<std::uint64_t>{data.size()});
  EXPECT_EQ(got, data);
  EXPECT_EQ(*ReadWholeFile(path), data);

  // What is not a regular file has no size; a folder fails at its first read.
  sizes.clear();
  ASSERT_TRUE(ReadFilePieces(
      "/dev/null", [&](std::uint64_t size) { sizes.push_back(size); }, [](std::string_view) {}));
  EXPECT_EQ(sizes, std::vector<std::uint64_t>{0});
  auto folder = ReadFilePieces(
      dir.string(), [](std::uint64_t) {}, [](std::string_view) {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "read " + dir.string() + ": is a directory");
  auto missing = ReadWholeFile((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + (dir / "none").string() + ": no such file or directory");

  // A callback that throws (memory running out) leaves no descriptor behind.
  std::size_t before = OpenDescriptors();
  EXPECT_THROW((void)ReadFilePieces(
                   path, [](std::uint64_t) {}, [](std::string_view) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(AtomicFileWriterTest, OnlyACommitReplacesTheFile) {
  auto dir = FreshDir();
  auto path = (dir / "down.bin").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  {
    auto w = AtomicFileWriter::Create(path);
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE(w->Write("new "));
    ASSERT_TRUE(w->Write("part"));
    // Until Commit, readers of the path still get the old content.
    EXPECT_EQ(*ReadWholeFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "the temporary file";
  }  // never committed
  EXPECT_EQ(*ReadWholeFile(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  auto fresh = (dir / "fresh.bin").string();
  auto w = AtomicFileWriter::Create(fresh, 0644);
  ASSERT_TRUE(w);
  // The temporary file must go along with the move: the writing and the commit are done through
  // the new object.
  AtomicFileWriter moved = std::move(*w);
  ASSERT_TRUE(moved.Write(std::string(200000, 'x')));
  ASSERT_TRUE(moved.Commit());
  EXPECT_EQ(ReadWholeFile(fresh)->size(), 200000u);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 077, for
  // example, the expected mode would be 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  EXPECT_EQ(AtomicFileWriter::Create(dir.string()).error().text, "open " + dir.string() + ": is a directory");
}

TEST(FileReaderTest, ReadsInPiecesAndRefusesFolders) {
  auto dir = FreshDir();
  auto path = (dir / "in.bin").string();
  std::string data(150000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFileAtomic(path, data));
  auto r = FileReader::Open(path);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->size(), 150000);
  std::string back;
  char buf[65536];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text;
    // Zero bytes mean the end of the file. The 150000 bytes exceed two buffers of 65536, so at
    // least three reads bring data.
    if (*n == 0) break;
    back.append(buf, *n);
  }
  EXPECT_EQ(back, data);
  // A folder is refused at Open already, though the text says "read"; a missing file gives "open".
  EXPECT_EQ(FileReader::Open(dir.string()).error().text, "read " + dir.string() + ": is a directory");
  EXPECT_EQ(FileReader::Open(path + ".none").error().text,
            "open " + path + ".none: no such file or directory");
}

}  // namespace
}  // namespace kv::platform

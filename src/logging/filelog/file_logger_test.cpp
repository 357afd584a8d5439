/*
 * Runs the file logger against real folders and reads back what it left there: which files a line
 * reaches, when a new file starts, where logs go when the chosen folder cannot be used, and what
 * modes files get. The fixture gives each test a folder tree of its own and a clock that the test
 * moves by hand, so file names and headers are exact. A test prints, then flushes or destroys the
 * logger, because lines stay buffered until then. Cases that end the process or limit it run in a
 * child through EXPECT_EXIT and report by exit status.
 */
#include "logging/filelog/file_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "logging/filelog/filelog.h"
#include "logging/filelog/line.h"
#include "platform/home.h"
#include "platform/peer_user.h"
#include "platform/testing/file_size_limit.h"

namespace kv::logging::filelog {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::seconds;

// 2020-05-04 13:22:01 UTC.
const platform::TimePoint kBase = std::chrono::system_clock::from_time_t(1588598521);

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string,
// so a comparison with expected text fails instead of throwing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file under root, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  // The iterator would throw on a missing root; here that counts as no files. Empty folders do not
  // show in the result either.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

// The fallback folder that the logger makes for this user in a temporary folder.
std::string OwnFolder() { return "kelvardine-logs-" + std::to_string(platform::CurrentUserId()); }

// Looks at the entry itself and does not follow a link. The mask keeps the set-id and sticky bits
// too, so equality with owner_all means 0700 exactly.
fs::perms Mode(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names and headers use local time, so the zone is pinned: kBase then reads 13:22:01. A test
    // may set another zone later, but needs tzset() again for it to take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    root_ = fs::path(platform::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder is named after the test, so a previous run may have left files in it; the logger
    // appends, and old lines would spoil the comparisons.
    fs::remove_all(root_);
    fs::create_directories(root_ / "logs");
    fs::create_directories(root_ / "tmp");
    now_ = kBase;
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // The callbacks capture the fixture, so a logger made from these options must not outlive the
  // test. on_fatal only counts and returns, which lets a test look at the logger after a fatal
  // error.
  Options MakeOptions() {
    Options o;
    o.now = [this] { return now_.load(); };
    o.temp_dir = (root_ / "tmp").string();
    o.diagnostics = [this](std::string_view s) { diagnostics_ += s; };
    o.on_fatal = [this] { ++fatal_; };
    return o;
  }

  fs::path root_;
  // Atomic because the clock callback runs on whichever thread asks for the time, while the test
  // may be moving it.
  std::atomic<platform::TimePoint> now_;
  std::string diagnostics_;
  int fatal_ = 0;
};

// The cases cover zero padding (7 microseconds gives .000007), a lone line feed that is kept
// without adding CR LF, an inner line break that gets no second header, and an empty text.
TEST_F(FileLogTest, LineFormat) {
  struct Case {
    Severity s;
    platform::TimePoint t;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {Severity::kInfo, kBase + microseconds(123456), "abc", "I13:22:01.123456 ] abc\r\n"},
      {Severity::kWarning, kBase + microseconds(7), "abc\n", "W13:22:01.000007 ] abc\n"},
      {Severity::kError, kBase, "two\r\nlines", "E13:22:01.000000 ] two\r\nlines\r\n"},
      {Severity::kFatal, kBase + microseconds(999999), "", "F13:22:01.999999 ] \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(FormatLine(c.s, c.t, c.text), c.want);
  }
  EXPECT_EQ(FileName(Severity::kWarning, kBase), "20200504_132201.WARNING.txt");
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // 22:22:01 local, same day; the header uses local time too.
  EXPECT_EQ(FileName(Severity::kInfo, kBase), "20200504_222201.INFO.txt");
  EXPECT_EQ(FormatLine(Severity::kInfo, kBase, "x"), "I22:22:01.000000 ] x\r\n");
  // 22:22:01 in Tokyo plus two hours is 00:22:01 on the 5th, while in UTC it is still the 4th, so
  // a date taken from UTC would fail here.
  EXPECT_EQ(DayName(kBase + std::chrono::hours(2)), "20200505");
}

TEST_F(FileLogTest, ALineReachesItsOwnAndEveryLowerSeverity) {
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "logs").string());
  log.Print(Severity::kInfo, "first");
  log.Flush();
  EXPECT_EQ(Tree(root_ / "logs"), (std::set<std::string>{"20200504/20200504_132201.INFO.txt"}));

  // Moving the clock between lines makes each file name tell which line created it.
  now_ = kBase + seconds(2);
  log.Print(Severity::kError, "bad");
  now_ = kBase + seconds(3);
  log.Print(Severity::kWarning, "meh");
  log.Flush();
  // The files made for the ERROR line are named by its time; the INFO file stays.
  EXPECT_EQ(Tree(root_ / "logs"),
            (std::set<std::string>{"20200504/20200504_132201.INFO.txt", "20200504/20200504_132203.ERROR.txt",
                                   "20200504/20200504_132203.WARNING.txt"}));
  fs::path day = root_ / "logs" / "20200504";
  // Lines stand in the order they were printed, not by severity. No FATAL file exists, since no
  // line was that severe.
  EXPECT_EQ(Slurp(day / "20200504_132201.INFO.txt"),
            "I13:22:01.000000 ] first\r\nE13:22:03.000000 ] bad\r\nW13:22:04.000000 ] meh\r\n");
  EXPECT_EQ(Slurp(day / "20200504_132203.WARNING.txt"),
            "E13:22:03.000000 ] bad\r\nW13:22:04.000000 ] meh\r\n");
  EXPECT_EQ(Slurp(day / "20200504_132203.ERROR.txt"), "E13:22:03.000000 ] bad\r\n");
  // Once a folder is set, a line that reaches its files leaves nothing in the diagnostics.
  EXPECT_TRUE(diagnostics_.empty());
  EXPECT_FALSE(log.Failed());
}

// The INFO and WARNING files cross midnight at different lines, which shows that each severity
// keeps its own day.
TEST_F(FileLogTest, EachSeverityMovesToTheNewDayAtItsFirstLineAfterMidnight) {
  setenv("TZ", "America/St_Johns", 1);  // UTC-2:30 in summer: a half-hour offset
  tzset();
  // 2020-05-04 23:59:59 local.
  platform::TimePoint before = std::chrono::system_clock::from_time_t(1588598521 + 13 * 3600 + 7 * 60 + 58);
  ASSERT_EQ(FileName(Severity::kInfo, before), "20200504_235959.INFO.txt");
  now_ = before;
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "logs").string());
  log.Print(Severity::kWarning, "late");
  // Now 00:00:01 local. An INFO line touches only the INFO file, so the WARNING file of the 4th
  // stays current and no new one appears yet.
  now_ = before + seconds(2);
  log.Print(Severity::kInfo, "early");
  log.Flush();
  EXPECT_EQ(Tree(root_ / "logs"), (std::set<std::string>{"20200504/20200504_235959.INFO.txt",
                                                         "20200504/20200504_235959.WARNING.txt",
                                                         "20200505/20200505_000001.INFO.txt"}));
  // At 00:00:04 the WARNING file moves as well, while the line's INFO copy goes into the file
  // already opened at 00:00:01.
  now_ = before + seconds(5);
  log.Print(Severity::kWarning, "later");
  log.Flush();
  fs::path logs = root_ / "logs";
  EXPECT_TRUE(fs::exists(logs / "20200505/20200505_000004.WARNING.txt"));
  EXPECT_EQ(Slurp(logs / "20200504/20200504_235959.INFO.txt"), "W23:59:59.000000 ] late\r\n");
  EXPECT_EQ(Slurp(logs / "20200505/20200505_000001.INFO.txt"),
            "I00:00:01.000000 ] early\r\nW00:00:04.000000 ] later\r\n");
}

TEST_F(FileLogTest, RotatesBeforeAFileWouldReachItsLimit) {
  Options o = MakeOptions();
  o.max_file_size = 60;  // each line below is 24 bytes: two fit, a third would make 72
  FileLogger log(o);
  log.SetLogDir((root_ / "logs").string());
  for (int i = 0; i < 5; ++i) {
    // One second per line gives every rotated file a name of its own, as names go no finer than
    // seconds.
    now_ = kBase + seconds(i);
    log.Print(Severity::kInfo, "line " + std::to_string(i));
  }
  log.Flush();
  fs::path day = root_ / "logs" / "20200504";
  EXPECT_EQ(Tree(day), (std::set<std::string>{"20200504_132201.INFO.txt", "20200504_132203.INFO.txt",
                                              "20200504_132205.INFO.txt"}));
  EXPECT_EQ(Slurp(day / "20200504_132201.INFO.txt"),
            "I13:22:01.000000 ] line 0\r\nI13:22:02.000000 ] line 1\r\n");
  EXPECT_EQ(Slurp(day / "20200504_132205.INFO.txt"), "I13:22:05.000000 ] line 4\r\n");
}

TEST_F(FileLogTest, ARestartWithinTheSameSecondKeepsTheEarlierLines) {
  // Both runs have the same clock and so the same file name; the second logger must append to the
  // file rather than truncate it.
  for (std::string text : {"run one", "run two"}) {
    FileLogger log(MakeOptions());
    log.SetLogDir((root_ / "logs").string());
    log.Print(Severity::kInfo, text);
  }  // destruction flushes
  EXPECT_EQ(Slurp(root_ / "logs/20200504/20200504_132201.INFO.txt"),
            "I13:22:01.000000 ] run one\r\nI13:22:01.000000 ] run two\r\n");
}

// The logger does not create the folder it was given. Falling back counts as success, so Failed()
// stays false.
TEST_F(FileLogTest, AMissingLogFolderFallsBackToTheTemporaryFolder) {
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "does-not-exist").string());
  log.Print(Severity::kInfo, "here");
  log.Flush();
  EXPECT_FALSE(fs::exists(root_ / "does-not-exist"));
  // Never straight into the shared temporary folder: into this user's own folder there.
  EXPECT_EQ(Tree(root_ / "tmp"), (std::set<std::string>{OwnFolder() + "/20200504/20200504_132201.INFO.txt"}));
  EXPECT_EQ(Slurp(root_ / "tmp" / OwnFolder() / "20200504/20200504_132201.INFO.txt"),
            "I13:22:01.000000 ] here\r\n");
  EXPECT_EQ(Mode(root_ / "tmp" / OwnFolder()), fs::perms::owner_all);
  EXPECT_FALSE(log.Failed());
}

TEST_F(FileLogTest, FilesAreTheUsersOnlyAndLooserOnesAreTightened) {
  // A day folder and a file from an earlier run, made with the usual modes, are tightened when reused.
  fs::path day = root_ / "logs/20200504";
  fs::create_directories(day);
  fs::permissions(day, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // logger opens the file.
  std::ofstream(day / "20200504_132201.INFO.txt") << "earlier\n";
  fs::permissions(day / "20200504_132201.INFO.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "logs").string());
  log.Print(Severity::kInfo, "kept");
  // The WARNING line is also copied to INFO, so both severities open new files in a new day
  // folder. That checks the modes of fresh entries beside the tightened old ones.
  now_ = kBase + std::chrono::hours(24);
  log.Print(Severity::kWarning, "new day");
  log.Flush();
  EXPECT_EQ(Slurp(day / "20200504_132201.INFO.txt"), "earlier\nI13:22:01.000000 ] kept\r\n");
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* f : {"20200504/20200504_132201.INFO.txt", "20200505/20200505_132201.INFO.txt",
                        "20200505/20200505_132201.WARNING.txt"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Mode(root_ / "logs" / f), file);
  }
  EXPECT_EQ(Mode(day), fs::perms::owner_all);
  EXPECT_EQ(Mode(root_ / "logs/20200505"), fs::perms::owner_all);
}

TEST_F(FileLogTest, NeverWritesThroughALinkOrIntoAFileLinkedElsewhere) {
  // What an intruder may have put where the log will be: the logger falls back to its own folder and
  // the file behind the link is untouched.
  fs::path victim = root_ / "victim";
  struct Case {
    std::string name;
    std::function<void(const fs::path& logs)> plant;
  } cases[] = {
      {"day folder is a link",
       [&](const fs::path& logs) { fs::create_directory_symlink(root_, logs / "20200504"); }},
      {"file is a link",
       [&](const fs::path& logs) {
         // The day folder is real here and only the file in it is planted, so the check on the
         // file is what has to refuse it.
         fs::create_directories(logs / "20200504");
         fs::create_symlink(victim, logs / "20200504/20200504_132201.INFO.txt");
       }},
      {"file is a hard link",
       [&](const fs::path& logs) {
         fs::create_directories(logs / "20200504");
         // A hard link is an ordinary file by type, so looking for symbolic links alone would not
         // catch this case.
         fs::create_hard_link(victim, logs / "20200504/20200504_132201.INFO.txt");
       }},
      {"day folder is a file", [&](const fs::path& logs) { std::ofstream(logs / "20200504") << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty folders, since the one before leaves its planted entry and a
    // fallback log. remove_all deletes a link itself and not its target, so root_ survives the
    // first case.
    fs::remove_all(root_ / "logs");
    fs::remove_all(root_ / "tmp");
    fs::create_directories(root_ / "logs");
    fs::create_directories(root_ / "tmp");
    std::ofstream(victim, std::ios::trunc) << "precious\n";
    c.plant(root_ / "logs");
    {
      FileLogger log(MakeOptions());
      log.SetLogDir((root_ / "logs").string());
      log.Print(Severity::kInfo, "secret");
    }
    EXPECT_EQ(Slurp(victim), "precious\n");
    // In the first case the day folder points at root_, so a log written through it would turn up
    // here.
    EXPECT_FALSE(fs::exists(root_ / "20200504_132201.INFO.txt"));
    EXPECT_EQ(Slurp(root_ / "tmp" / OwnFolder() / "20200504/20200504_132201.INFO.txt"),
              "I13:22:01.000000 ] secret\r\n");
    EXPECT_EQ(fatal_, 0);
  }
}

TEST_F(FileLogTest, ATakenFallbackNameGivesAFolderOfThisProcess) {
  // Something that is not this user's folder stands at the fallback name (a link to a folder elsewhere).
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "tmp" / OwnFolder());
  FileLogger log(MakeOptions());
  // Set-up ends without a folder, so the logger goes straight to its fallback folder.
  log.MarkParsed();
  log.Print(Severity::kInfo, "mine");
  log.Flush();
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  // The part of the name after the dash is not known to the test, so the folder is asked of the
  // logger.
  std::string dir = log.LogDir();
  EXPECT_THAT(dir, ::testing::StartsWith((root_ / "tmp" / OwnFolder()).string() + "-"));
  EXPECT_EQ(Mode(dir), fs::perms::owner_all);
  EXPECT_EQ(Slurp(fs::path(dir) / "20200504/20200504_132201.INFO.txt"), "I13:22:01.000000 ] mine\r\n");
}

TEST_F(FileLogTest, AFullDiskIsSaidOnceAndLeavesNoEmptyFile) {
  // In this style the child starts the test program afresh and runs this test from the top, SetUp
  // included, instead of carrying on from a fork that may have lost other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path logs = root_ / "logs";
  // The child's standard error is a file too, which the limit would cut: the note is checked there and
  // the verdict comes back as the exit status.
  EXPECT_EXIT(
      {
        platform::testing::LimitFileSize(0);  // every write fails, as on a full disk
        std::string notes;
        Options o = MakeOptions();
        o.diagnostics = [&notes](std::string_view s) { notes += s; };
        FileLogger log(o);
        log.SetLogDir(logs.string());
        for (int i = 0; i < 3; ++i) {
          // Three rounds, each with a write that fails, must still give one note. The line goes to
          // both WARNING and INFO, and the expected text stops before the severity, so either may
          // be named. Exit status 1 means a wrong note, 2 a file left behind, 3 a logger that gave
          // up altogether.
          log.Print(Severity::kWarning, "lost");
          log.Flush();
        }
        // One line, naming the first file that could not be written.
        const std::string head = "log: cannot write " + (logs / "20200504/20200504_132201.").string();
        const std::string tail = ".txt: File too large; its lines are lost\n";
        if (!notes.starts_with(head) || !notes.ends_with(tail) ||
            std::count(notes.begin(), notes.end(), '\n') != 1)
          std::exit(1);
        if (!Tree(logs).empty()) std::exit(2);
        std::exit(log.Failed() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileLogTest, NoUsableFolderIsFatal) {
  Options o = MakeOptions();
  // The temporary folder is missing too, so the user's own folder cannot be made inside it and no
  // place is left.
  o.temp_dir = (root_ / "gone-too").string();
  FileLogger log(o);
  log.SetLogDir((root_ / "gone").string());
  log.Print(Severity::kError, "lost");
  // No flush is needed: the files are made while printing, so the error shows at once. The line
  // was bound for three files, yet the handler runs once.
  EXPECT_EQ(fatal_, 1);
  EXPECT_TRUE(log.Failed());
  EXPECT_THAT(diagnostics_, ::testing::StartsWith("log: exiting because of error: log: cannot create log: "));
  EXPECT_THAT(diagnostics_, ::testing::HasSubstr("gone-too/" + OwnFolder() + ": no such file or directory"));
  EXPECT_THAT(diagnostics_, ::testing::EndsWith("\n"));
  // With a handler that returns, the logger lives on but has failed for good: later lines are
  // dropped and the handler is not called again.
  log.Print(Severity::kInfo, "dropped");
  EXPECT_EQ(fatal_, 1);
}

// Leaves the diagnostics and the fatal handler at their defaults: the message must reach standard
// error and Print must not return, or the child would not exit with status 2.
TEST_F(FileLogTest, DefaultFatalEndsTheProcessWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Options o;
        o.temp_dir = (root_ / "gone-too").string();
        FileLogger log(o);
        log.SetLogDir((root_ / "gone").string());
        log.Print(Severity::kInfo, "lost");
      },
      ::testing::ExitedWithCode(2), "log: exiting because of error: log: cannot create log");
}

TEST_F(FileLogTest, BeforeSetUpLinesGoToDiagnosticsOnly) {
  FileLogger log(MakeOptions());
  log.Print(Severity::kWarning, "early");
  EXPECT_EQ(diagnostics_, "ERROR: logging before flag.Parse: W13:22:01.000000 ] early\r\n");
  EXPECT_TRUE(Tree(root_).empty());

  // Cleared so that the later emptiness check speaks only of the line printed after set-up.
  diagnostics_.clear();
  log.MarkParsed();  // set-up without a folder: the temporary folder is used
  log.Print(Severity::kInfo, "parsed");
  log.Flush();
  EXPECT_TRUE(diagnostics_.empty());
  // The early line is absent: it is not held back and replayed once a folder is known.
  EXPECT_EQ(Slurp(root_ / "tmp" / OwnFolder() / "20200504/20200504_132201.INFO.txt"),
            "I13:22:01.000000 ] parsed\r\n");
}

TEST_F(FileLogTest, LinesStayBufferedUntilTheFlushTaskRuns) {
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "logs").string());
  log.Print(Severity::kInfo, "buffered");
  fs::path file = root_ / "logs/20200504/20200504_132201.INFO.txt";
  // The file already exists, or file_size would throw; only its content waits in the buffer.
  EXPECT_EQ(fs::file_size(file), 0u);
  log.StartFlushTask(std::chrono::milliseconds(20));
  // Polls for up to 500 times 10 ms, about five seconds, and stops at the first byte, so a slow
  // machine does not fail the test and a fast one does not wait.
  for (int i = 0; i < 500 && fs::file_size(file) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Slurp(file), "I13:22:01.000000 ] buffered\r\n");
}

TEST_F(FileLogTest, ConcurrentWritersNeverInterleaveWithinALine) {
  FileLogger log(MakeOptions());
  log.SetLogDir((root_ / "logs").string());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i)
        log.Print(Severity::kWarning, std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  log.Flush();
  // The INFO file receives a copy of every WARNING line, and the clock stands still, so the name
  // is known.
  std::ifstream in(root_ / "logs/20200504/20200504_132201.INFO.txt", std::ios::binary);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // getline removes the line feed but leaves the CR, hence the last 1. It asserts, because the
    // next check indexes into the line.
    ASSERT_EQ(line.size(), 19u + 50u + 1u);
    // Each thread writes a single letter, so a body that is not 50 copies of its first letter
    // holds text of two lines.
    EXPECT_EQ(line.substr(19, 50), std::string(50, line[19]));
  }
  // 4 threads times 200 lines: none lost and none split.
  EXPECT_EQ(lines, 800);
}

TEST_F(FileLogTest, TheProcessWideLoggerFlushesAtExit) {
  // The process-wide logger is never destroyed and cannot be reset, so it is used in a child,
  // whose exit also runs the flush under test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path logs = root_ / "logs";
  EXPECT_EXIT(
      {
        SetLogDir(logs.string());
        Print(Severity::kInfo, "at exit");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  std::set<std::string> files = Tree(logs);
  // The child used the real clock, so the file name is unknown; there must be exactly one before
  // begin() is dereferenced.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(Slurp(logs / *files.begin()), ::testing::EndsWith(" ] at exit\r\n"));
}

}  // namespace
}  // namespace kv::logging::filelog

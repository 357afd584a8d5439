// The child-process handler against a stand-in child that prints console lines, reads answers and records
// what it got: arguments, answer lines and the termination signal.
#include "tray/proc_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <memory>
#include <string>
#include <vector>

#include "tray/test_support.h"

namespace kv::tray {
namespace {

using testing::ReadRecord;
using testing::RecordedReads;
using testing::StandInArgs;
using testing::TempPath;
using testing::Terminated;
using testing::WaitFor;

const char kPython[] = "/usr/bin/python3";

// Notes each question it gets. A text question is answered as cancelled, so a password that
// reaches the child can only have come from SetPassword.
class Scripted : public Prompter {
 public:
  QStringList asked;
  QString selection;
  std::optional<QString> AskText(const QString& label, const QString&) override {
    asked << "text:" + label;
    return std::nullopt;
  }
  std::optional<QString> AskSelection(const QString& label, const QStringList& names) override {
    asked << "select:" + label + ":" + names.join(",");
    return selection;
  }
};

// A handler and everything it announces.
struct Fixture {
  // Declared before the handler, which keeps a reference to it: members are destroyed in reverse
  // order, so the handler goes first.
  Scripted prompter;
  // Without a parent the unique_ptr is the only owner, which lets a test destroy the handler early
  // with reset().
  std::unique_ptr<ProcHandler> handler = std::make_unique<ProcHandler>(nullptr, Owner::OwnerRobot, prompter);
  std::vector<Status> statuses;
  QStringList logs;
  QString record = TempPath("record");

  Fixture() {
    // A connection without a receiver object calls the lambda directly on emit, so the list holds
    // the statuses in the order they were announced.
    QObject::connect(handler.get(), &ProcHandler::statusChanged, [this](Status s) { statuses.push_back(s); });
    QObject::connect(handler.get(), &ProcHandler::receivedLog,
                     [this](QString t, QString l, QString m) { logs << t + "|" + l + "|" + m; });
  }
  bool Has(Status s) const { return std::find(statuses.begin(), statuses.end(), s) != statuses.end(); }
  void Run(const QStringList& steps, const QStringList& args = {}) {
    handler->Run(kPython, StandInArgs(record, steps, args));
  }
  // Also true at once when no child was ever started; false when the child still runs after
  // WaitFor's ten seconds.
  bool Ended() {
    return WaitFor([&] { return handler->process().state() == QProcess::NotRunning; });
  }
};

// In a raw string the closing \n is a backslash and an n. The step reaches the child like that,
// and it is the child that has to write a line end for it.
const QString kPasswordPrompt =
    R"(say:{"level":"info","msg":"Password","status":"waiting_input","time":"T"}\n)";
const QString kSelection =
    R"(say:{"items":[{"id":"r-1","name":"Alpha"},{"id":"r-2","name":"Beta"}],"level":"info",)"
    R"("msg":"Select Your Robot","status":"waiting_selection","time":"T"}\n)";
// Carries the time T1 where the prompts carry T, so its log entry can be told from one made by a
// prompt.
const QString kConnected = R"(say:{"level":"info","msg":"Connected","status":"connected","time":"T1"}\n)";

// The child alternates between prompting and reading, so it gets to the connected line only after
// both answers. The password has spaces and a non-ASCII letter to show that it arrives as one
// unchanged line.
TEST(ProcHandler, AnswersTheLoginAndStopsWithTheTerminationSignal) {
  Fixture f;
  f.handler->SetPassword("pa ss wörd");
  f.prompter.selection = "Beta";
  f.Run({kPasswordPrompt, "read", kSelection, "read", kConnected, "wait"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Connected); }));
  // The user picks the name "Beta", but the child must be sent the matching id, r-2.
  EXPECT_EQ(RecordedReads(f.record), (QStringList{"pa ss wörd", "r-2"}));
  EXPECT_EQ(f.statuses,
            (std::vector<Status>{Status::WaitingInput, Status::WaitingSelection, Status::Connected}));
  // Three status lines came in, yet only one gives a log entry: the two prompts are answered and
  // not logged.
  EXPECT_EQ(f.logs, QStringList{"T1|info|Connected"});
  // No "text:" entry, because the password prompt was answered from SetPassword without asking the
  // user.
  EXPECT_EQ(f.prompter.asked, QStringList{"select:Select Your Robot:Alpha,Beta"});
  EXPECT_TRUE(f.handler->isRunning());

  f.handler->Stop();
  ASSERT_TRUE(f.Ended());
  EXPECT_TRUE(Terminated(f.record));
  // A child killed by an unhandled SIGTERM would count as CrashExit; NormalExit shows that it
  // caught the signal and exited by itself.
  EXPECT_EQ(f.handler->process().exitStatus(), QProcess::NormalExit);
  // An end that was asked for is no news.
  EXPECT_FALSE(f.Has(Status::Disconnected));
}

TEST(ProcHandler, PlainTextAndStandardErrorChangeNoStatus) {
  std::vector<QString> debug;
  // A Qt message handler is a plain function pointer, so the lambda cannot capture the local
  // vector; the static pointer gives it a way there.
  static std::vector<QString>* sink = nullptr;
  sink = &debug;
  QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink) sink->push_back(m);
      });
  Fixture f;
  f.Run({R"(say:Usage:\n  connect [flags]\n)", R"(err:boom\n)", "wait"});
  // Standard output and standard error are separate pipes with no fixed order between them, so the
  // wait covers both before the message handler is put back.
  ASSERT_TRUE(WaitFor([&] {
    return f.logs.size() == 2 &&
           std::any_of(debug.begin(), debug.end(), [](const QString& m) { return m.contains("boom"); });
  }));
  qInstallMessageHandler(previous);
  // The vector dies with this test while the static pointer lives on, so the pointer must not keep
  // its address.
  sink = nullptr;
  // The step prints two lines, "Usage:" and "  connect [flags]". Neither is a JSON object, so each
  // gives an entry whose time, level and message are empty: "||".
  EXPECT_EQ(f.logs, (QStringList{"||", "||"}));
  EXPECT_TRUE(f.statuses.empty());
  auto err = std::find_if(debug.begin(), debug.end(), [](const QString& m) { return m.contains("boom"); });
  EXPECT_TRUE(err->startsWith("Error:")) << err->toStdString();
  f.handler->Stop();
  ASSERT_TRUE(f.Ended());
}

TEST(ProcHandler, ALineInPiecesIsReadWhole) {
  Fixture f;
  // Three writes with pauses between them make up one line, with the cuts inside "Run" and
  // "started". The handler has to hold the pieces until the line end arrives.
  f.Run({R"(say:{"level":"info","msg":"Ru)", "sleep:50", R"(say:n","status":"sta)", "sleep:50",
         R"(say:rted","time":"T"}\n)", "wait"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Started); }));
  EXPECT_EQ(f.logs, QStringList{"T|info|Run"});
  f.handler->Stop();
  ASSERT_TRUE(f.Ended());
}

TEST(ProcHandler, AnUnfinishedLineOfAnEndedChildIsNeverRead) {
  Fixture f;
  // The text is a complete object but has no line end, so it must not count as a line even when
  // the child exits.
  f.Run({R"(say:{"level":"info","msg":"x","status":"connected","time":"T"})", "exit:3"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Disconnected); }));
  EXPECT_TRUE(f.logs.isEmpty());
  EXPECT_EQ(f.statuses, std::vector<Status>{Status::Disconnected});
}

TEST(ProcHandler, AFailedStartIsReported) {
  Fixture f;
  // TempPath only makes up a name and creates nothing, so there is no such program to start.
  f.handler->Run(TempPath("no-such-program"), {"connect"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Disconnected); }));
  ASSERT_EQ(f.logs.size(), 1);
  EXPECT_TRUE(f.logs[0].contains("|error|Could not start ")) << f.logs[0].toStdString();
  EXPECT_FALSE(f.handler->isRunning());
}

// After Failed the lines already received wait until the child writes again.
TEST(ProcHandler, LinesAfterAFailureWaitForMoreOutput) {
  Fixture f;
  QString go = TempPath("go");
  // One step writes both lines, so the second can already be with the handler when the first makes
  // it report Failed.
  f.Run({R"(say:{"level":"error","msg":"Login failed","status":"connecting","time":"T"}\n)"
         R"({"level":"info","msg":"held","status":"connected","time":"T"}\n)",
         "await:" + go, R"(say:{"level":"info","msg":"more","status":"started","time":"T"}\n)", "wait"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Failed); }));
  EXPECT_FALSE(f.Has(Status::Connected));
  // Creating the empty file lets the child go on from its await step. Its next output makes the
  // handler take up the held line first and then the new one.
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Started); }));
  // The first line accounts for two statuses: the Connecting it names, then Failed.
  EXPECT_EQ(f.statuses,
            (std::vector<Status>{Status::Connecting, Status::Failed, Status::Connected, Status::Started}));
  EXPECT_EQ(f.logs, (QStringList{"T|error|Login failed", "T|info|held", "T|info|more"}));
  f.handler->Stop();
  ASSERT_TRUE(f.Ended());
}

TEST(ProcHandler, ArgumentsPassUnchanged) {
  Fixture f;
  // The spaces, the semicolon and $(x) would be split or run by a shell; they come through whole
  // only if each argument is passed on directly.
  QStringList args{"connect", "-i", "a user@example.com", "-w", "my ws;$(x)", "--stdin"};
  f.Run({"exit:0"}, args);
  ASSERT_TRUE(f.Ended());
  auto record = ReadRecord(f.record);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0].value("args").toVariant().toStringList(), args);
}

TEST(ProcHandler, RunWhileAChildRunsStartsNothing) {
  Fixture f;
  f.Run({kConnected, "wait"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Connected); }));
  qint64 pid = f.handler->process().processId();
  QString other = TempPath("other");
  // The second child would write to a record of its own, so that file's absence later shows that
  // it never ran.
  f.handler->Run(kPython, StandInArgs(other, {"exit:0"}));
  EXPECT_EQ(f.handler->process().processId(), pid);
  EXPECT_TRUE(f.handler->isRunning());
  f.handler->Stop();
  ASSERT_TRUE(f.Ended());
  EXPECT_FALSE(QFile::exists(other));
  // The process object is reused for the next child once the previous one has ended.
  f.handler->Run(kPython, StandInArgs(other, {"exit:0"}));
  // The file shows that the second child really ran; the state shows that it is also gone before
  // the fixture is destroyed.
  ASSERT_TRUE(
      WaitFor([&] { return QFile::exists(other) && f.handler->process().state() == QProcess::NotRunning; }));
}

TEST(ProcHandler, StopWithoutAChildDoesNothing) {
  Fixture f;
  f.handler->Stop();
  f.handler->OnStop();
  EXPECT_FALSE(f.handler->isRunning());
  EXPECT_TRUE(f.statuses.empty());
}

TEST(ProcHandler, DestroyingTheHandlerLetsTheChildEnd) {
  Fixture f;
  f.Run({kConnected, "wait"});
  ASSERT_TRUE(WaitFor([&] { return f.Has(Status::Connected); }));
  f.handler.reset();
  // Read without waiting: the destructor returns only after the child has ended or its grace time
  // is over, so the record is already complete.
  EXPECT_TRUE(Terminated(f.record));
}

// A value that is not an array gives an empty list, and an entry that is not a number counts as 0.
QList<int> Numbers(const QJsonValue& list) {
  QList<int> numbers;
  for (const QJsonValue& n : list.toArray()) numbers << n.toInt();
  return numbers;
}

// The child starts as from a shell, whatever the tray holds: no descriptor beyond 0-2 (a descriptor the tray
// opened without close-on-exec included), an empty signal mask, the quit signals not ignored, and SIGTERM as
// the death signal tied to the tray.
TEST(ProcHandler, TheChildInheritsNoDescriptorAndDiesWithTheTray) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // With 0-2 already open the new descriptor must be 3 or higher; otherwise it would hide among
  // the ones the child may keep.
  ASSERT_GE(leaked, 3);
  int piped[2];
  ASSERT_EQ(::pipe(piped), 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // A signal mask passes through fork and exec, so the child would start with SIGUSR1 blocked
  // unless the handler clears the mask.
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction ignore {
  }, earlierHup{}, earlierInt{};
  // Ignored signals stay ignored across exec, whereas caught ones go back to the default, so
  // ignoring is the case to test.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &earlierHup);
  sigaction(SIGINT, &ignore, &earlierInt);

  Fixture f;
  f.Run({"inspect"});
  // Kept in a variable and asserted only after the clean-up: an ASSERT here would return and leave
  // the signal settings and descriptors changed for later tests.
  bool ended = f.Ended();
  sigaction(SIGHUP, &earlierHup, nullptr);
  sigaction(SIGINT, &earlierInt, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(leaked);
  ::close(piped[0]);
  ::close(piped[1]);
  ASSERT_TRUE(ended);

  std::vector<QJsonObject> record = ReadRecord(f.record);
  auto seen =
      std::find_if(record.begin(), record.end(), [](const QJsonObject& e) { return e.contains("fds"); });
  ASSERT_NE(seen, record.end());
  EXPECT_EQ(Numbers(seen->value("fds")), (QList<int>{0, 1, 2}));
  EXPECT_EQ(Numbers(seen->value("blocked")), QList<int>{});
  for (int quit : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_FALSE(Numbers(seen->value("ignored")).contains(quit)) << quit;
  EXPECT_EQ(seen->value("deathsig").toInt(), SIGTERM);
}

}  // namespace
}  // namespace kv::tray

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // QProcess and WaitFor depend on Qt's event loop, which needs an application object; the core
  // one is enough as no window is opened here.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

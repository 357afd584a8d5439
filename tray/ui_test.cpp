// The tray's windows under a private X display: the status window's reactions, the connect form driving a
// stand-in robot and agent, the tray object, the prompt dialogs and the start without a system tray.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "platform/testing/xvfb.h"
#include "tray/connect_dialog.h"
#include "tray/dialog_prompter.h"
#include "tray/status_dialog.h"
#include "tray/test_support.h"
#include "tray/tray.h"
#include "tray/ui_test_env.h"

namespace kv::tray {
namespace {

using testing::ReadRecord;
using testing::RecordedReads;
using testing::StandInProgram;
using testing::TempPath;
using testing::Terminated;
using testing::WaitFor;

// Calls `act` on the next application-modal window once it is open.
void OnNextModal(std::function<void(QWidget*)> act) {
  // On the heap because this function returns before any window is open. It has to be called
  // before the code that opens the modal window, since that call blocks; the timer then fires
  // inside the window's own event loop.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Stopped first so that `act` runs once only. The timer is deleted later, not here, because
    // the running lambda belongs to its connection.
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start(10);
}

// Notes the labels it is asked about. Text questions come back as cancelled, so a password in a
// child's record must stem from the form.
class Scripted : public Prompter {
 public:
  QString selection;
  QStringList asked;
  std::optional<QString> AskText(const QString& label, const QString&) override {
    asked << label;
    return std::nullopt;
  }
  std::optional<QString> AskSelection(const QString& label, const QStringList&) override {
    asked << label;
    return selection;
  }
};

// Finds the label by its object name; renaming it in the dialog would make findChild return null
// here.
QString StatusText(StatusDialog& d) { return d.findChild<QLabel*>("statusLabel")->text(); }
QString LogText(StatusDialog& d) { return d.findChild<QPlainTextEdit*>("logs")->toPlainText(); }

// ---- status window ----

TEST(StatusDialog, LabelsFollowTheStatus) {
  // `before` brings a new dialog into the wanted state, then `status` is the one whose label is
  // checked.
  struct Case {
    const char* name;
    std::vector<Status> before;
    Status status;
    const char* label;
  } cases[] = {
      {"connecting", {}, Status::Connecting, "Connecting"},
      {"disconnected", {}, Status::Disconnected, "Disconnected"},
      {"connected", {}, Status::Connected, "Connected"},
      {"failed", {Status::Connected}, Status::Failed, "Failed"},
      {"started", {Status::Connected}, Status::Started, "Running flow"},
      {"stopped", {Status::Started}, Status::Stopped, "Connected"},
      {"input during login", {Status::Connecting}, Status::WaitingInput, "Connecting"},
      {"selection during login", {}, Status::WaitingSelection, "Connecting"},
      {"input once connected", {Status::Connected}, Status::WaitingInput, "Waiting Input"},
      {"selection once connected",
       {Status::Connected, Status::Started},
       Status::WaitingSelection,
       "Waiting Selection"},
      {"a failure ends the connected state",
       {Status::Connected, Status::Failed},
       Status::WaitingInput,
       "Waiting Input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so the connected flag starts out false and no case leans on the
    // one before.
    StatusDialog d;
    // The flag set by Connected decides how a prompt is shown. After Connected and Failed it is
    // still set, which is why the last case expects "Waiting Input" and not "Connecting".
    for (Status s : c.before) d.handleStatusChange(s);
    d.handleStatusChange(c.status);
    EXPECT_EQ(StatusText(d), c.label);
  }
}

TEST(StatusDialog, ConnectedIsAnnouncedBeforeTheFlagIsSet) {
  StatusDialog d;
  int connected = 0, disconnected = 0;
  // Starts as true so that a false afterwards proves both that the slot ran and that it saw the
  // flag unset.
  bool flagDuringSignal = true;
  QObject::connect(&d, &StatusDialog::connected, [&] {
    ++connected;
    flagDuringSignal = d.isConnected();
  });
  QObject::connect(&d, &StatusDialog::disconnected, [&] { ++disconnected; });
  d.handleStatusChange(Status::Connected);
  EXPECT_EQ(connected, 1);
  EXPECT_FALSE(flagDuringSignal);
  EXPECT_TRUE(d.isConnected());
  d.handleStatusChange(Status::Failed);
  EXPECT_EQ(disconnected, 1);

  // Failed left the flag set, so it is clear() that drops it here.
  d.clear();
  EXPECT_FALSE(d.isConnected());
  EXPECT_EQ(StatusText(d), "Failed");  // the label waits for the next status

  d.handleStatusChange(Status::Connected);
  d.findChild<QPushButton*>("disconnectButton")->click();
  // One from the Failed status and one from the button.
  EXPECT_EQ(disconnected, 2);
  EXPECT_FALSE(d.isConnected());
  // The button empties the label; the word "Disconnected" is kept for the status of that name.
  EXPECT_EQ(StatusText(d), "");
}

TEST(StatusDialog, LogLinesArePlainText) {
  StatusDialog d;
  d.handleLog("2024-03-01T10:00:00+01:00", "warning", "Retrying");
  d.handleLog("", "", "");
  d.handleLog("T", "error", "<b>not bold</b> &amp;");
  // The second line is just the two separators of an entry with empty fields, and the tags and
  // &amp; of the third stay as typed.
  EXPECT_EQ(LogText(d), "2024-03-01T10:00:00+01:00 WARNING Retrying\n  \nT ERROR <b>not bold</b> &amp;");
  d.clear();
  EXPECT_EQ(LogText(d), "");
}

// A long session keeps the newest lines only, in order, also while the window is shown.
TEST(StatusDialog, KeepsTheNewestLinesOnly) {
  StatusDialog d;
  d.show();
  // Twice the limit plus 7 makes 10007 lines. With 5000 kept, the first one left is number 5007
  // and the last is 10006.
  const int total = StatusDialog::kMaxLogLines * 2 + 7;
  for (int i = 0; i < total; ++i) d.handleLog("T", "info", QString("line %1").arg(i));
  QStringList lines = LogText(d).split('\n');
  ASSERT_EQ(lines.size(), StatusDialog::kMaxLogLines);
  EXPECT_EQ(lines.front(), QString("T INFO line %1").arg(total - StatusDialog::kMaxLogLines));
  EXPECT_EQ(lines.back(), QString("T INFO line %1").arg(total - 1));
  d.hide();
}

TEST(StatusDialog, LogsOpensTheRobotLogFolderAndHideHides) {
  QString state = TempPath("state");
  // Set before the click, because the folder is worked out when the button is pressed and not when
  // the dialog is built.
  qputenv("XDG_STATE_HOME", state.toUtf8());
  std::vector<QUrl> opened;
  // The opener given here notes the address, so no file browser is started.
  StatusDialog d([&](const QUrl& url) { opened.push_back(url); });
  d.findChild<QPushButton*>("logsButton")->click();
  // Unset ahead of the assertions, so a failing one cannot leave the variable behind for later
  // tests.
  qunsetenv("XDG_STATE_HOME");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(state + "/kelvardine/logs"));
  // The state path is freshly made up, so the folder can only exist because the click created it.
  EXPECT_TRUE(QDir(state + "/kelvardine/logs").exists());

  d.show();
  ASSERT_TRUE(d.isVisible());
  d.findChild<QPushButton*>("hideButton")->click();
  EXPECT_FALSE(d.isVisible());
}

// ---- connect form with a stand-in robot and agent ----

const QString kPasswordPrompt =
    R"(say:{"level":"info","msg":"Password","status":"waiting_input","time":"T"}\n)";
const QString kSelection =
    R"(say:{"items":[{"id":"r-1","name":"Alpha"},{"id":"r-2","name":"Beta"}],"level":"info",)"
    R"("msg":"Select Your Robot","status":"waiting_selection","time":"T"}\n)";
// The times T0 and T1 let the log check tell this entry from that of the connected line.
const QString kConnecting = R"(say:{"level":"info","msg":"Dialing","status":"connecting","time":"T0"}\n)";
const QString kConnected = R"(say:{"level":"info","msg":"Robot is up","status":"connected","time":"T1"}\n)";
// The status field only says "connecting"; the line still ends in Failed, as the handler's own
// test shows with the same text.
const QString kLoginFailed =
    R"(say:{"level":"error","msg":"Login failed","status":"connecting","time":"T"}\n)";

struct Form {
  Scripted prompter;
  QString robotRecord = TempPath("robot");
  QString agentRecord = TempPath("agent");
  std::unique_ptr<ConnectDialog> dialog;

  Form(const QStringList& robotSteps, const QStringList& agentSteps) {
    prompter.selection = "Beta";
    // The dialog takes program paths and supplies the arguments itself, so the steps are packed
    // into scripts that pass those arguments on.
    dialog = std::make_unique<ConnectDialog>(
        ChildPrograms{StandInProgram(robotRecord, robotSteps), StandInProgram(agentRecord, agentSteps)},
        prompter);
  }
  void Fill(const QString& workspace, const QString& user, const QString& password) {
    dialog->findChild<QLineEdit*>("workspaceEdit")->setText(workspace);
    dialog->findChild<QLineEdit*>("usernameEdit")->setText(user);
    dialog->findChild<QLineEdit*>("passwordEdit")->setText(password);
  }
  // Clicks the real button, so the check of the fields and the start run as they do for a user.
  void Connect() { dialog->findChild<QPushButton*>("connectButton")->click(); }
  StatusDialog& status() { return dialog->statusDialog(); }
  QStringList Args(const QString& record) {
    auto r = ReadRecord(record);
    // The first entry holds the arguments. Without a record the list is empty, so a comparison
    // fails instead of reading past the end.
    return r.empty() ? QStringList{} : r[0].value("args").toVariant().toStringList();
  }
  // What both stand-ins recorded and the state of their handlers, for failure messages.
  std::string Describe() {
    std::string out;
    for (const auto& [name, path, handler] : {std::tuple{"robot", robotRecord, &dialog->robotHandler()},
                                              {"agent", agentRecord, &dialog->agentHandler()}}) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      out += std::string(name) + " state " + std::to_string(handler->process().state()) + ": " +
             f.readAll().toStdString() + "\n";
    }
    return out + "status: " + StatusText(status()).toStdString() +
           "\nlog: " + LogText(status()).toStdString();
  }
  // A child that never started counts as ended, so this also serves tests in which the agent is
  // not reached.
  bool BothEnded() {
    return WaitFor([&] {
      return dialog->robotHandler().process().state() == QProcess::NotRunning &&
             dialog->agentHandler().process().state() == QProcess::NotRunning;
    });
  }
};

TEST(ConnectDialog, AnEmptyFieldDoesNothing) {
  // Each row leaves out a different one of the three fields, so every check is hit on its own.
  const char* fields[][3] = {{"", "u", "password1"}, {"ws", "", "password1"}, {"ws", "u", ""}};
  for (auto& f : fields) {
    SCOPED_TRACE(std::string(f[0]) + "/" + f[1] + "/" + f[2]);
    Form form({"wait"}, {"wait"});
    form.dialog->show();
    form.Fill(f[0], f[1], f[2]);
    form.Connect();
    EXPECT_FALSE(form.dialog->isConnecting());
    EXPECT_TRUE(form.dialog->isVisible());
    EXPECT_FALSE(form.status().isVisible());
    EXPECT_EQ(form.dialog->robotHandler().process().state(), QProcess::NotRunning);
  }
}

// The whole way of a connection: the robot logs in with password and selection, its connected line
// starts the agent, the agent logs in with the same password, and one click ends both.
TEST(ConnectDialog, ConnectsTheRobotThenTheAgentAndDisconnectsBoth) {
  Form form({kPasswordPrompt, "read", kSelection, "read", kConnecting, kConnected, "wait"},
            {kPasswordPrompt, "read", "wait"});
  form.dialog->show();
  // The spaces in workspace and user show that each stays a single argument.
  form.Fill("my ws.kelvardine.io", "jane doe@example.com", "correct horse");
  form.Connect();
  EXPECT_TRUE(form.dialog->isConnecting());
  EXPECT_FALSE(form.dialog->isVisible());
  EXPECT_TRUE(form.status().isVisible());
  EXPECT_EQ(form.status().windowTitle(), "Kelvardine Connect ( my ws.kelvardine.io )");

  // The agent's answer is the last step of the chain, so once it is recorded the robot's answers
  // and lines are in as well.
  ASSERT_TRUE(WaitFor([&] { return RecordedReads(form.agentRecord).size() == 1; }));
  // The password is not among the arguments; it shows up only in the lines the children read.
  const QStringList args{"connect", "-i", "jane doe@example.com", "-w", "my ws.kelvardine.io", "--stdin"};
  EXPECT_EQ(form.Args(form.robotRecord), args);
  EXPECT_EQ(form.Args(form.agentRecord), args);
  EXPECT_EQ(RecordedReads(form.robotRecord), (QStringList{"correct horse", "r-2"}));
  EXPECT_EQ(RecordedReads(form.agentRecord), QStringList{"correct horse"});
  // Only the selection went to the user. Both password prompts were answered with the form's text.
  EXPECT_EQ(form.prompter.asked, QStringList{"Select Your Robot"});
  EXPECT_EQ(StatusText(form.status()), "Connected");
  // The prompts came with log text of their own but leave no line here.
  EXPECT_EQ(LogText(form.status()), "T0 INFO Dialing\nT1 INFO Robot is up");

  // Showing the form during a connection brings the status window instead.
  form.status().handleHide();
  form.dialog->show();
  EXPECT_FALSE(form.dialog->isVisible());
  EXPECT_TRUE(form.status().isVisible());

  form.status().findChild<QPushButton*>("disconnectButton")->click();
  // Checked without waiting: the windows change within the click, while the children end later.
  EXPECT_FALSE(form.dialog->isConnecting());
  EXPECT_TRUE(form.dialog->isVisible());
  EXPECT_FALSE(form.status().isVisible());
  ASSERT_TRUE(WaitFor([&] { return Terminated(form.robotRecord) && Terminated(form.agentRecord); }));
  ASSERT_TRUE(form.BothEnded());
  // Still empty after both ends, since an end that was asked for reports no Disconnected.
  EXPECT_EQ(StatusText(form.status()), "");
}

TEST(ConnectDialog, AFailedLoginStopsTheRobotAndShowsTheFormAgain) {
  Form form({kPasswordPrompt, "read", kLoginFailed, "wait"}, {"wait"});
  form.dialog->show();
  form.Fill("ws.kelvardine.io", "jane", "wrong password");
  form.Connect();
  // The form comes back only through the failure, so its being visible marks the point where the
  // robot has been given up.
  ASSERT_TRUE(WaitFor([&] { return form.dialog->isVisible(); }));
  EXPECT_FALSE(form.status().isVisible());
  EXPECT_FALSE(form.dialog->isConnecting());
  // Nothing on the failure path resets the label, so it still tells the user why the form is back.
  EXPECT_EQ(StatusText(form.status()), "Failed");
  // The fields keep their text, which lets the second Connect below go ahead without filling them
  // again.
  EXPECT_EQ(form.dialog->findChild<QLineEdit*>("usernameEdit")->text(), "jane");
  ASSERT_TRUE(WaitFor([&] { return Terminated(form.robotRecord); }));
  ASSERT_TRUE(form.BothEnded());
  // An empty record means that the agent was never started: the robot did not get as far as
  // connected.
  EXPECT_TRUE(ReadRecord(form.agentRecord).empty());

  // The next connection shows "Failed" until the robot's first status line.
  form.Connect();
  EXPECT_TRUE(form.status().isVisible());
  EXPECT_EQ(StatusText(form.status()), "Failed");
  EXPECT_EQ(LogText(form.status()), "");
  // Ends the second attempt without waiting for its outcome; the wait after it keeps the children
  // from outliving the test.
  form.dialog->disconnect();
  ASSERT_TRUE(form.BothEnded());
}

TEST(ConnectDialog, ACancelledRobotSelectionFails) {
  Form form({kSelection, "read", "wait"}, {"wait"});
  // The prompter answers with an empty name here, not with nullopt. It matches neither Alpha nor
  // Beta, so there is no id to send.
  form.prompter.selection = "";
  form.dialog->show();
  form.Fill("ws", "jane", "password1");
  form.Connect();
  // Two things to wait for: the form returns as soon as the failure is seen, the robot's record
  // follows once it has handled the signal.
  ASSERT_TRUE(WaitFor([&] { return form.dialog->isVisible() && Terminated(form.robotRecord); }));
  EXPECT_FALSE(form.dialog->isConnecting());
  EXPECT_EQ(StatusText(form.status()), "Failed");
  ASSERT_TRUE(form.BothEnded());
}

TEST(ConnectDialog, AReconnectLeavesTheRunningAgentAlone) {
  QString go = TempPath("go");
  // The robot reports connected twice, and the file decides when the second report comes, so the
  // test can look at the agent in between.
  Form form({kConnected, "await:" + go, kConnected, "wait"}, {"wait"});
  form.Fill("ws", "jane", "password1");
  form.Connect();
  // The agent's record shows that its process is really up, so the id taken next belongs to a
  // running child.
  ASSERT_TRUE(WaitFor([&] { return !ReadRecord(form.agentRecord).empty(); }));
  qint64 agentPid = form.dialog->agentHandler().process().processId();
  QFile(go).open(QIODevice::WriteOnly);
  // Two log lines show that the second connected line was read; only then does an unchanged
  // process id say anything.
  ASSERT_TRUE(WaitFor([&] { return LogText(form.status()).count("Robot is up") == 2; }));
  EXPECT_EQ(form.dialog->agentHandler().process().processId(), agentPid);
  EXPECT_TRUE(form.dialog->agentHandler().isRunning());
  form.dialog->disconnect();
  ASSERT_TRUE(form.BothEnded());
  EXPECT_EQ(ReadRecord(form.agentRecord).size(), 2u);  // its arguments and the termination signal
}

TEST(ConnectDialog, EachChildGetsThePasswordOfTheMomentItStarts) {
  QString go = TempPath("go");
  // The await step holds the robot between its login and its connected line, leaving time to
  // change the password field before the agent starts.
  Form form({kPasswordPrompt, "read", "await:" + go, kConnected, "wait"}, {kPasswordPrompt, "read", "wait"});
  form.Fill("ws", "jane", "first password");
  form.Connect();
  // The robot must have its answer before the field changes, or it would be unclear which text it
  // was given.
  ASSERT_TRUE(WaitFor([&] { return RecordedReads(form.robotRecord).size() == 1; }));
  form.dialog->findChild<QLineEdit*>("passwordEdit")->setText("second password");
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(WaitFor([&] { return RecordedReads(form.agentRecord).size() == 1; })) << form.Describe();
  EXPECT_EQ(RecordedReads(form.robotRecord), QStringList{"first password"});
  EXPECT_EQ(RecordedReads(form.agentRecord), QStringList{"second password"});
  form.dialog->disconnect();
  ASSERT_TRUE(form.BothEnded());
}

TEST(ConnectDialog, ARobotThatEndsOnItsOwnShowsDisconnected) {
  // The robot exits with code 0, yet nobody asked it to stop, so even a regular exit has to show
  // as Disconnected.
  Form form({kConnected, "exit:0"}, {"wait"});
  form.Fill("ws", "jane", "password1");
  form.Connect();
  ASSERT_TRUE(WaitFor([&] { return StatusText(form.status()) == "Disconnected"; }));
  // Disconnected sends no signal to the form, so the status window stays and the attempt is still
  // open until disconnect() below.
  EXPECT_TRUE(form.status().isVisible());
  form.dialog->disconnect();
  ASSERT_TRUE(form.BothEnded());
}

// ---- tray ----

bool AnyWindowVisible() {
  // The list holds hidden windows too, such as the connect form of a new tray, so each one's
  // visibility is checked.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) return true;
  }
  return false;
}

TEST(Tray, StartsWithTheIconOnly) {
  Scripted prompter;
  // The paths lead nowhere, which is fine as long as nothing is connected: the programs are not
  // started with the tray.
  Tray tray({"/nonexistent/robot", "/nonexistent/agent"}, prompter);
  EXPECT_FALSE(AnyWindowVisible());
  EXPECT_EQ(tray.trayIcon().toolTip(), "Kelvardine");
  EXPECT_FALSE(tray.trayIcon().icon().isNull());
  EXPECT_FALSE(tray.windowIcon().isNull());
  EXPECT_EQ(tray.trayIcon().contextMenu(), &tray.trayMenu());
  auto actions = tray.trayMenu().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1]->text(), "&Quit");
  auto* logo = tray.connectDialog().findChild<QLabel*>("logo");
  EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).size(), QSize(72, 64));

  // Context belongs to the menu and a middle click has no meaning here, so neither may open the
  // form.
  tray.iconActivated(QSystemTrayIcon::Context);
  tray.iconActivated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(AnyWindowVisible());
  tray.iconActivated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(tray.connectDialog().isVisible());
  // Hidden again so that the next check shows the effect of the double click and not of the click
  // before.
  tray.connectDialog().hide();
  tray.iconActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(tray.connectDialog().isVisible());
}

TEST(Tray, ClickWhileConnectedShowsTheStatusAndQuitStopsBoth) {
  Scripted prompter;
  QString robot = TempPath("robot"), agent = TempPath("agent");
  Tray tray({StandInProgram(robot, {kConnected, "wait"}), StandInProgram(agent, {"wait"})}, prompter);
  ConnectDialog& form = tray.connectDialog();
  form.findChild<QLineEdit*>("workspaceEdit")->setText("ws");
  form.findChild<QLineEdit*>("usernameEdit")->setText("jane");
  form.findChild<QLineEdit*>("passwordEdit")->setText("password1");
  tray.iconActivated(QSystemTrayIcon::Trigger);
  form.findChild<QPushButton*>("connectButton")->click();
  // The agent starts only once the robot is connected, so its record stands for a complete
  // connection.
  ASSERT_TRUE(WaitFor([&] { return !ReadRecord(agent).empty(); }));
  // With the status window hidden, the click on the icon has to bring it back in place of the
  // form.
  form.statusDialog().handleHide();
  tray.iconActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.statusDialog().isVisible());

  // Runs as soon as exec() handles events. Quitting before the loop has started would have no
  // effect, and exec() would not return.
  QTimer::singleShot(0, &tray.quitAction(), &QAction::trigger);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(form.isConnecting());
  // Quit only asks the children to stop, so their records are awaited while the tray and its
  // handlers still exist.
  ASSERT_TRUE(WaitFor([&] { return Terminated(robot) && Terminated(agent); }));
}

TEST(Tray, MessageClickedShowsTheInformationBox) {
  Scripted prompter;
  Tray tray({"/nonexistent/robot", "/nonexistent/agent"}, prompter);
  QString title, text;
  // Set up beforehand, as messageClicked() does not return until its box is closed; the click on
  // Ok is what lets the test go on.
  OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  tray.messageClicked();
  EXPECT_EQ(title, "Kelvardine");
  EXPECT_EQ(text, "New Flow Added.\nYou can run it through kelvardine flows");
}

// A private X display has no system tray: the start ends with the message box and status 1.
TEST(RunTray, WithoutASystemTrayShowsAMessageAndEnds) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  Scripted prompter;
  QString title, text;
  OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  // Returns 1 ahead of the event loop and before a Tray is built, so no quit is needed and no
  // window is left.
  EXPECT_EQ(RunTray({"/nonexistent/robot", "/nonexistent/agent"}, prompter), 1);
  EXPECT_EQ(title, "Kelvardine");
  EXPECT_EQ(text, "Kelvardine couldn't detect any system tray on this system.");
  EXPECT_FALSE(AnyWindowVisible());
}

// ---- prompt dialogs ----

TEST(DialogPrompter, AsksForMaskedTextStartingFromTheGivenText) {
  DialogPrompter prompter;
  QString title, label, initial;
  // Starts as Normal so that Password below must have been read from the dialog.
  QLineEdit::EchoMode mode = QLineEdit::Normal;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    label = dialog->labelText();
    initial = dialog->textValue();
    mode = dialog->textEchoMode();
    dialog->setTextValue("the key");
    dialog->accept();
  });
  // The answer is the text set in the dialog, not the "home" it started from.
  EXPECT_EQ(prompter.AskText("Enter 'Main' Vault Secret Key", "home"), QString("the key"));
  EXPECT_EQ(title, "Kelvardine");
  EXPECT_EQ(label, "Enter 'Main' Vault Secret Key");
  EXPECT_EQ(initial, "home");
  EXPECT_EQ(mode, QLineEdit::Password);

  // Cancelling gives nothing at all, even with a starting text, so the caller can tell it from an
  // empty answer.
  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(prompter.AskText("Git Password", "home"), std::nullopt);
}

TEST(DialogPrompter, OffersTheNamesWithTheFirstSelected) {
  DialogPrompter prompter;
  QStringList items;
  QString first;
  // Starts as true; the dialog must turn out not editable, or the user could type a name that is
  // not on offer.
  bool editable = true;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    items = dialog->comboBoxItems();
    first = dialog->textValue();
    editable = dialog->isComboBoxEditable();
    // Picks the second name, so the answer cannot be mistaken for the first one that was
    // pre-selected.
    dialog->setTextValue("Beta");
    dialog->accept();
  });
  EXPECT_EQ(prompter.AskSelection("Select Your Robot", {"Alpha", "Beta"}), QString("Beta"));
  EXPECT_EQ(items, (QStringList{"Alpha", "Beta"}));
  EXPECT_EQ(first, "Alpha");
  EXPECT_FALSE(editable);

  // With a single name a cancel still gives nothing; the name is not taken for granted.
  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(prompter.AskSelection("Select Your Robot", {"Alpha"}), std::nullopt);
}

}  // namespace
}  // namespace kv::tray

int main(int argc, char** argv) {
  // Registers the compiled-in images, which the linker can drop from a static library when nothing
  // refers to them; the icon and logo checks need them.
  Q_INIT_RESOURCE(kelvardine);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
  ::testing::AddGlobalTestEnvironment(new kv::tray::testing::QtApplication);
  // Environments are set up in the order they were added and taken down in reverse, so the X
  // display is there before the Qt application connects to it and goes after it.
  return RUN_ALL_TESTS();
}

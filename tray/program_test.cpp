// The tray program as it starts: the real binary on a display without a system tray, and the start with a
// system tray (Debian's trayer, started by the test on the private display).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/testing/xvfb.h"
#include "tray/test_support.h"
#include "tray/tray.h"
#include "tray/ui_test_env.h"

namespace kv::tray {
namespace {

using testing::WaitFor;

class NoAnswers : public Prompter {
 public:
  std::optional<QString> AskText(const QString&, const QString&) override { return std::nullopt; }
  std::optional<QString> AskSelection(const QString&, const QStringList&) override { return std::nullopt; }
};

QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Without a system tray the program shows its message box and, once it is answered, ends with status 1.
TEST(TrayProgram, WithoutASystemTrayEndsWithStatus1) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  QProcess tray;
  tray.setProcessChannelMode(QProcess::ForwardedChannels);
  tray.start(KV_TRAY_BIN, QStringList{});
  ASSERT_TRUE(tray.waitForStarted(10000));
  QString window =
      RunTool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Kelvardine$"}).section('\n', 0, 0);
  ASSERT_FALSE(window.isEmpty()) << "no message box appeared";
  // Without a window manager the box takes the keyboard once clicked; repeat until the program has ended.
  bool ended = WaitFor(
      [&] {
        if (tray.state() == QProcess::NotRunning) return true;
        RunTool("xdotool", {"mousemove", "--window", window, "5", "5", "click", "1", "key", "Return"});
        return tray.waitForFinished(200);
      },
      20000);
  if (!ended) {
    tray.kill();
    tray.waitForFinished();
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tray.exitCode(), 1);
}

// With a system tray the start shows the icon and no window, and Quit ends the event loop.
TEST(TrayProgram, WithASystemTrayShowsTheIconOnlyUntilQuit) {
  QProcess trayer;
  trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  trayer.start("trayer", {"--edge", "top", "--width", "10"});
  ASSERT_TRUE(trayer.waitForStarted(10000)) << "trayer did not start (is the trayer package installed?)";
  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

  NoAnswers prompter;
  bool iconShown = false, windowShown = true, found = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* t = qobject_cast<Tray*>(w);
      if (!t) continue;
      found = true;
      poll.stop();
      iconShown = t->trayIcon().isVisible();
      // The icon itself is a small window embedded into the tray; the windows of the tray are dialogs.
      windowShown =
          t->isVisible() || t->connectDialog().isVisible() || t->connectDialog().statusDialog().isVisible();
      t->quitAction().trigger();
      return;
    }
  });
  poll.start(10);
  EXPECT_EQ(RunTray({"/nonexistent/robot", "/nonexistent/agent"}, prompter), 0);
  EXPECT_TRUE(found);
  EXPECT_TRUE(iconShown);
  EXPECT_FALSE(windowShown);

  trayer.terminate();
  if (!trayer.waitForFinished(5000)) {
    trayer.kill();
    trayer.waitForFinished();
  }
}

}  // namespace
}  // namespace kv::tray

int main(int argc, char** argv) {
  Q_INIT_RESOURCE(kelvardine);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
  ::testing::AddGlobalTestEnvironment(new kv::tray::testing::QtApplication);
  return RUN_ALL_TESTS();
}

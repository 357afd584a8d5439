// The quit signals reach the event loop as QuitSignals::received and leave the process running; once the
// object is gone each signal has its earlier action again.
#include "tray/unix_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>

#include "tray/test_support.h"

namespace kv::tray {
namespace {

using testing::WaitFor;

// Set by a signal handler and read by the test, hence volatile sig_atomic_t; 0 means Earlier has
// not run.
volatile sig_atomic_t earlierRan = 0;
void Earlier(int signal) { earlierRan = signal; }

TEST(QuitSignals, EachQuitSignalIsReceivedOnTheEventLoopAndTheEarlierActionComesBack) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    struct sigaction mine {
    }, before{};
    mine.sa_handler = Earlier;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(signal, &mine, &before), 0);
    earlierRan = 0;
    {
      // Built after Earlier is installed, so Earlier is the action it saves and later restores.
      QuitSignals quit;
      ASSERT_TRUE(quit.isActive());
      int received = 0;
      QObject::connect(&quit, &QuitSignals::received, [&] { ++received; });
      ASSERT_EQ(raise(signal), 0);
      // raise returns after the handler has run, so both bytes wait in the socket before the loop
      // turns, and one drain may take them together.
      ASSERT_EQ(raise(signal), 0);
      EXPECT_TRUE(WaitFor([&] { return received > 0; }));
      EXPECT_EQ(earlierRan, 0);
    }
    ASSERT_EQ(raise(signal), 0);
    EXPECT_EQ(earlierRan, signal);
    sigaction(signal, &before, nullptr);
  }
}

TEST(QuitSignals, OneObjectAtATime) {
  QuitSignals first;
  ASSERT_TRUE(first.isActive());
  {
    // Finds the socket pair open and stays without a notifier, so its destructor returns early and
    // leaves the first object's handlers in place.
    QuitSignals second;
    EXPECT_FALSE(second.isActive());
  }
  int received = 0;
  QObject::connect(&first, &QuitSignals::received, [&] { ++received; });
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return received > 0; }));
}

}  // namespace
}  // namespace kv::tray

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The socket notifier needs this object's event dispatcher, so it exists before any test runs.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

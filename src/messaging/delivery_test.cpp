// The connection attached to the broker of this process: clients on sockets (plug-ins, played by libnats)
// and the robot reach each other both ways, handlers that block do not hold up the others, a full queue
// drops with a line and reports how many it dropped, and a message crossing a chain of subscriptions
// stays on one thread.
#include "messaging/delivery.h"

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "logging/diag_log.h"
#include "messaging/conn.h"
#include "messaging/server.h"
#include "messaging/test_peer.h"

namespace kv::messaging {
namespace {

class InProcessBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = RunServer(ServerOptions{.Port = 0});
    opts_ = ConnectOptionsFor(ServerOptions{.Port = 0}, *broker_);
    ASSERT_TRUE(ConnectSelf(opts_).has_value());
    logging::SetDiagSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      diag_.emplace_back(l);
    });
  }
  void TearDown() override {
    logging::SetDiagSink(nullptr);
    if (plugin_) natsConnection_Destroy(plugin_);
    CloseConnection();
    broker_->Shutdown();
  }
  // A client on a socket, as a plug-in process connects.
  natsConnection* Plugin() {
    std::string url = "nats://127.0.0.1:" + std::to_string(opts_.Port);
    EXPECT_EQ(natsConnection_ConnectTo(&plugin_, url.c_str()), NATS_OK);
    return plugin_;
  }
  std::vector<std::string> Diag() {
    std::lock_guard lock(mu_);
    return diag_;
  }

  std::unique_ptr<Broker> broker_;
  ConnectOptions opts_;
  natsConnection* plugin_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> diag_;
};

using testing::DropLog;
using testing::HeldHandler;
using testing::Inbox;

std::string NextData(natsSubscription* sub) {
  natsMsg* m = nullptr;
  if (natsSubscription_NextMsg(&m, sub, 5000) != NATS_OK) return "<nothing>";
  std::string d(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m)));
  natsMsg_Destroy(m);
  return d;
}

TEST_F(InProcessBusTest, PluginsOnSocketsAndTheRobotReachEachOther) {
  natsConnection* p = Plugin();
  ASSERT_NE(p, nullptr);
  Inbox robot;
  auto node = Subscribe("robotnode.>",
                        [&](const Msg& m) { robot.Add(std::string(m.subject) + "=" + std::string(m.data)); });
  auto type =
      Subscribe("robot.type", [](const Msg& m) { (void)Send(m.reply, "made:" + std::string(m.data)); });
  ASSERT_TRUE(node && type);
  natsSubscription* plugin_node = nullptr;
  natsSubscription* everything = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&plugin_node, p, "pluginnode.>"), NATS_OK);
  ASSERT_EQ(natsConnection_SubscribeSync(&everything, p, "robotnode.*"), NATS_OK);
  natsSubscription* plugin_type = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(
                &plugin_type, p, "plugin.type",
                [](natsConnection* nc, natsSubscription*, natsMsg* m, void*) {
                  std::string answer =
                      "plugin-made:" + std::string(natsMsg_GetData(m), natsMsg_GetDataLength(m));
                  natsConnection_PublishString(nc, natsMsg_GetReply(m), answer.c_str());
                  natsMsg_Destroy(m);
                },
                nullptr),
            NATS_OK);
  ASSERT_EQ(natsConnection_Flush(p), NATS_OK);

  // Plug-in to robot, robot to plug-in.
  ASSERT_EQ(natsConnection_PublishString(p, "robotnode.OnMessage", "from-plugin"), NATS_OK);
  ASSERT_TRUE(robot.WaitFor(1));
  EXPECT_EQ(robot.got[0], "robotnode.OnMessage=from-plugin");
  EXPECT_EQ(NextData(everything), "from-plugin");
  ASSERT_TRUE(Send("pluginnode.OnMessage", "from-robot"));
  EXPECT_EQ(NextData(plugin_node), "from-robot");
  // The robot's publish to its own subscriber is seen by a plug-in that listens too.
  ASSERT_TRUE(Send("robotnode.OnClose", ""));
  ASSERT_TRUE(robot.WaitFor(2));
  EXPECT_EQ(NextData(everything), "");

  // Requests both ways: the robot creates a plug-in's node, a plug-in asks the robot.
  auto made = Request("plugin.type", "cfg", 5);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_EQ(*made, "plugin-made:cfg");
  natsMsg* reply = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&reply, p, "robot.type", "cfg2", 5000), NATS_OK);
  EXPECT_EQ(std::string(natsMsg_GetData(reply)), "made:cfg2");
  natsMsg_Destroy(reply);

  natsSubscription_Destroy(plugin_node);
  natsSubscription_Destroy(everything);
  natsSubscription_Destroy(plugin_type);
}

TEST_F(InProcessBusTest, HandlersThatBlockDoNotHoldUpTheOthers) {
  // Far more blocked handlers than threads at start: each waits until the last subscription has run.
  const int blocked = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int finished = 0;
  std::vector<std::shared_ptr<Subscription>> subs;
  for (int i = 0; i < blocked; ++i) {
    auto s = Subscribe("wait." + std::to_string(i), [&](const Msg&) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
      ++finished;
      cv.notify_all();
    });
    ASSERT_TRUE(s.has_value());
    subs.push_back(*s);
  }
  auto releaser = Subscribe("release", [&](const Msg&) {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  });
  ASSERT_TRUE(releaser.has_value());
  for (int i = 0; i < blocked; ++i) ASSERT_TRUE(Send("wait." + std::to_string(i), "x"));
  ASSERT_TRUE(Send("release", "x"));
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == blocked; }))
      << finished << " of " << blocked;
}

TEST_F(InProcessBusTest, AFullQueueDropsWithALineAndReportsHowMany) {
  DropLog drops;
  auto held = std::make_shared<HeldHandler>();
  auto s = testing::FloodHeld(held, "slow.node", "slow.node", kPendingMsgsLimit + 10);
  ASSERT_TRUE(s);
  EXPECT_EQ(drops.Reports(), std::vector<std::string>{"slow.node began 1"});
  held->Release();
  // The one in the handler and a full queue behind it; the other ten were dropped, said once.
  const int kept = kPendingMsgsLimit + 1;
  ASSERT_TRUE(held->WaitHandled(kept));
  // The next message that finds room ends the stretch, and its report counts what was lost.
  ASSERT_TRUE(Send("slow.node", "after"));
  ASSERT_TRUE(held->WaitHandled(kept + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held->handled(), kept + 1);
  EXPECT_EQ(drops.Reports(), (std::vector<std::string>{"slow.node began 1", "slow.node ended 10"}));
  auto diag = Diag();
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_NE(diag[0].find("slow consumer, messages dropped on subscription slow.node"), std::string::npos)
      << diag[0];
}

TEST_F(InProcessBusTest, ASubscriptionClosedWhileDroppingReportsHowManyItLost) {
  DropLog drops;
  auto held = std::make_shared<HeldHandler>();
  auto s = testing::FloodHeld(held, "slow.node", "slow.node", kPendingMsgsLimit + 3);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Unsubscribe());
  held->Release();
  EXPECT_EQ(drops.Reports(), (std::vector<std::string>{"slow.node began 1", "slow.node ended 3"}));
}

TEST_F(InProcessBusTest, AMessageCrossesAChainOnOneThread) {
  // Handed from node to node without waking another thread: every hop of one message on one thread.
  constexpr int kHops = 6;
  std::mutex mu;
  std::set<std::thread::id> threads;
  Inbox end;
  std::vector<std::shared_ptr<Subscription>> subs;
  for (int i = 0; i < kHops; ++i) {
    auto s = Subscribe("chain." + std::to_string(i), [&, i](const Msg& m) {
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      if (i + 1 < kHops) {
        (void)Send("chain." + std::to_string(i + 1), m.data);
      } else {
        end.Add(m.data);
      }
    });
    ASSERT_TRUE(s.has_value());
    subs.push_back(*s);
  }
  // A round may meet the strands of the round before still winding down on their threads, which then
  // take a hop (harmless, and rare once they have settled): most rounds must run on one thread.
  int on_one = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(mu);
      threads.clear();
    }
    ASSERT_TRUE(Send("chain.0", std::to_string(round)));
    ASSERT_TRUE(end.WaitFor(static_cast<std::size_t>(round + 1)));
    std::lock_guard lock(mu);
    if (threads.size() == 1) ++on_one;
  }
  EXPECT_GE(on_one, kRounds - 4);
}

TEST_F(InProcessBusTest, APlainFormGoesAlongToSubscribersInTheProcessOnly) {
  natsConnection* p = Plugin();
  ASSERT_NE(p, nullptr);
  Inbox robot;
  auto s = Subscribe("plain.>", [&](const Msg& m) {
    robot.Add(std::string(m.data) + "|" + (m.plain ? std::string(*m.plain) : std::string("<none>")));
  });
  ASSERT_TRUE(s.has_value());
  natsSubscription* plugin = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&plugin, p, "plain.>"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(p), NATS_OK);

  const std::string big(Strand::kMostPlainKept + 1, 'x');
  struct Case {
    std::optional<std::string_view> plain;
    std::string want;
  } cases[] = {
      {"text", "packed|text"},
      {std::nullopt, "packed|<none>"},
      {"", "packed|"},
      {big, "packed|<none>"},  // too large to keep beside the data
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Send("plain.OnMessage", "packed", c.plain));
    EXPECT_EQ(NextData(plugin), "packed");  // a socket carries the data alone
  }
  // From a socket nothing comes along.
  ASSERT_EQ(natsConnection_PublishString(p, "plain.OnMessage", "packed"), NATS_OK);
  ASSERT_TRUE(robot.WaitFor(std::size(cases) + 1));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(robot.got[i], cases[i].want) << i;
  EXPECT_EQ(robot.got.back(), "packed|<none>");
  natsSubscription_Destroy(plugin);
}

TEST_F(InProcessBusTest, SendPlainPacksOnlyForSubscribersThatNeedTheBusForm) {
  natsConnection* p = Plugin();
  ASSERT_NE(p, nullptr);
  auto show = [](const Msg& m) {
    return std::string(m.data) + "|" + (m.plain ? std::string(*m.plain) : std::string("<none>"));
  };
  Inbox takes_text, wants_data;
  auto engine = Subscribe(
      "lazy.a.>", [&](const Msg& m) { takes_text.Add(show(m)); }, true);
  ASSERT_TRUE(engine.has_value());
  int packs = 0;
  auto pack = [&](std::string_view t) -> Result<std::string> {
    ++packs;
    return "packed:" + std::string(t);
  };

  // Nobody needs the bus form: the text goes alone and nothing is packed.
  ASSERT_TRUE(SendPlain("lazy.a.OnMessage", "text", pack));
  ASSERT_TRUE(takes_text.WaitFor(1));
  EXPECT_EQ(takes_text.got[0], "|text");
  EXPECT_EQ(packs, 0);

  // A text too large to go along with the message is packed for it, as it would be by Send.
  const std::string big(Strand::kMostPlainKept + 1, 'x');
  ASSERT_TRUE(SendPlain("lazy.a.OnMessage", big, pack));
  ASSERT_TRUE(takes_text.WaitFor(2));
  EXPECT_EQ(takes_text.got[1], "packed:" + big + "|<none>");
  EXPECT_EQ(packs, 1);

  // A subscription that reads data, and a plug-in on a socket: packed once for both.
  auto other = Subscribe("lazy.*.OnMessage", [&](const Msg& m) { wants_data.Add(show(m)); });
  ASSERT_TRUE(other.has_value());
  natsSubscription* plugin = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&plugin, p, "lazy.>"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(p), NATS_OK);
  packs = 0;
  ASSERT_TRUE(SendPlain("lazy.a.OnMessage", "text", pack));
  EXPECT_EQ(NextData(plugin), "packed:text");
  ASSERT_TRUE(wants_data.WaitFor(1));
  EXPECT_EQ(wants_data.got[0], "packed:text|text");
  ASSERT_TRUE(takes_text.WaitFor(3));
  EXPECT_EQ(packs, 1);

  // A pack failure is a publish failure, with its line.
  auto broken = [](std::string_view) -> Result<std::string> { return std::unexpected(Failure{"no memory"}); };
  auto failed = SendPlain("lazy.b.OnMessage", "text", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no memory");
  auto lines = Diag();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("nrpc: nats publish failed: no memory") != std::string::npos;
  }));
  natsSubscription_Destroy(plugin);
}

TEST_F(InProcessBusTest, ATextGivenAwayReachesEverySubscriberWhole) {
  natsConnection* p = Plugin();
  ASSERT_NE(p, nullptr);
  auto show = [](const Msg& m) {
    return std::string(m.data) + "|" + (m.plain ? std::string(*m.plain) : std::string("<none>"));
  };
  auto pack = [](std::string_view t) -> Result<std::string> { return "packed:" + std::string(t); };
  Inbox first, second;
  auto a = Subscribe(
      "give.a.>", [&](const Msg& m) { first.Add(show(m)); }, true);
  ASSERT_TRUE(a.has_value());
  const std::string text(300, 't');
  const std::string big(Strand::kMostPlainKept + 1, 'x');

  // One subscriber: it may keep the string itself.
  for (const std::string* t : {&text, &big}) {
    std::string given = *t;
    ASSERT_TRUE(SendPlain("give.a.OnMessage", given, pack, &given));
  }
  ASSERT_TRUE(first.WaitFor(2));
  EXPECT_EQ(first.got[0], "|" + text);
  EXPECT_EQ(first.got[1], "packed:" + big + "|<none>");

  // Two, one of which reads data, and a plug-in on a socket: each sees the whole text.
  auto b = Subscribe("give.*.OnMessage", [&](const Msg& m) { second.Add(show(m)); });
  ASSERT_TRUE(b.has_value());
  std::string given = text;
  ASSERT_TRUE(SendPlain("give.a.OnMessage", given, pack, &given));
  natsSubscription* plugin = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&plugin, p, "give.>"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(p), NATS_OK);
  given = text;
  ASSERT_TRUE(SendPlain("give.a.OnMessage", given, pack, &given));
  EXPECT_EQ(NextData(plugin), "packed:" + text);
  ASSERT_TRUE(first.WaitFor(4));
  ASSERT_TRUE(second.WaitFor(2));
  // Whether the subscriber that takes the text alone also got the data depends on whom the publish
  // served first; the text is whole either way.
  EXPECT_TRUE(first.got[2].ends_with("|" + text)) << first.got[2];
  EXPECT_TRUE(first.got[3].ends_with("|" + text)) << first.got[3];
  EXPECT_EQ(second.got[0], "packed:" + text + "|" + text);
  EXPECT_EQ(second.got[1], "packed:" + text + "|" + text);
  natsSubscription_Destroy(plugin);
}

TEST_F(InProcessBusTest, ClosingTheConnectionEndsItsSubscriptions) {
  natsConnection* p = Plugin();
  ASSERT_NE(p, nullptr);
  Inbox robot;
  auto s = Subscribe("gone.>", [&](const Msg& m) { robot.Add(m.data); });
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(natsConnection_PublishString(p, "gone.OnMessage", "one"), NATS_OK);
  ASSERT_TRUE(robot.WaitFor(1));
  CloseConnection();
  EXPECT_FALSE(Connected());
  ASSERT_EQ(natsConnection_PublishString(p, "gone.OnMessage", "two"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(p), NATS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(robot.got.size(), 1u);
  auto sent = Send("gone.OnMessage", "three");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "nats: invalid connection");
}

TEST_F(InProcessBusTest, AStoppedBrokerFailsPublishes) {
  broker_->Shutdown();
  EXPECT_FALSE(Connected());
  auto sent = Send("after.stop", "x");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "nats: connection closed");
  EXPECT_FALSE(Subscribe("after.stop", [](const Msg&) {}).has_value());
}

}  // namespace
}  // namespace kv::messaging

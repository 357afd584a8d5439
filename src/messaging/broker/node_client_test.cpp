// The npm client, as a plug-in would use it, against the broker.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/broker/server.h"

namespace kv::messaging::broker {
namespace {

// Checks that the broker serves a Node client running as a child process, with this test as the
// host on a libnats connection. Each side answers a request of the other, the host publishes a few
// subjects, and the child prints what it received. That output, read through a pipe, is compared
// line by line.
std::string ReadLine(FILE* f) {
  // A line longer than 511 characters would come back in pieces.
  char buf[512];
  if (!std::fgets(buf, sizeof buf, f)) return "<eof>";
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void Answer(natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
  std::string body = "host:" + std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  natsConnection_PublishString(nc, natsMsg_GetReply(msg), body.c_str());
  natsMsg_Destroy(msg);
}

TEST(NodeClient, SubscribesWithWildcardsAndAnswersRequests) {
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE((*server)->WaitReady(std::chrono::seconds(10)));
  const std::string src = std::getenv("KV_SOURCE_DIR");
  // `timeout` ends a child that hangs after 30 seconds, so reading its output cannot block for
  // good.
  std::string cmd = "NODE_PATH=" + src + "/testing/node/node_modules timeout 30 node " + src +
                    "/src/messaging/broker/testdata/plugin_peer.js " + std::to_string((*server)->port()) +
                    " 2>&1";
  FILE* peer = popen(cmd.c_str(), "r");
  ASSERT_TRUE(peer);
  // Nothing is sent to the child before it has printed this.
  ASSERT_EQ(ReadLine(peer), "READY");

  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  std::string url = "nats://127.0.0.1:" + std::to_string((*server)->port());
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_DisableNoResponders(opts, true);
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_Connect(&nc, opts), NATS_OK);
  natsOptions_Destroy(opts);
  natsSubscription* host = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&host, nc, "host.echo", Answer, nullptr), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);

  natsMsg* reply = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&reply, nc, "svc.echo", "hi", 5000), NATS_OK);
  EXPECT_EQ(std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), "echo:hi");
  natsMsg_Destroy(reply);
  natsConnection_PublishString(nc, "plug.a.in", "1");
  natsConnection_PublishString(nc, "plug.b.c", "2");
  natsConnection_PublishString(nc, "plug.a.out", "3");
  natsConnection_PublishString(nc, "plug.stop", "4");
  natsConnection_Flush(nc);

  std::vector<std::string> lines;
  // Runs until the child closes its output, so the child has to exit by itself.
  for (std::string l = ReadLine(peer); l != "<eof>"; l = ReadLine(peer)) lines.push_back(l);
  // A child that failed or was stopped by `timeout` gives a nonzero status.
  EXPECT_EQ(pclose(peer), 0);
  // Sorted by text and not in publish order: "plug.a.out 3" stands before "plug.b.c 2".
  EXPECT_EQ(lines, (std::vector<std::string>{"reply host:from-node", "star plug.a.in 1", "tail plug.a.in 1",
                                             "tail plug.a.out 3", "tail plug.b.c 2", "tail plug.stop 4"}));
  natsSubscription_Destroy(host);
  natsConnection_Destroy(nc);
}

}  // namespace
}  // namespace kv::messaging::broker

// Broker throughput and request latency, ours against Debian's nats-server, with the same C client in
// the same run. Prints msgs/s per case and the ratio ours / nats-server. Ends by itself well within a
// minute.
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/broker/server.h"
#include "platform/home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Debian's nats-server on a loopback port, configured like our broker.
class Reference {
 public:
  explicit Reference(int port) : port_(port) {
    dir_ = kv::platform::TempDir() + "/broker-bench-" + std::to_string(port);
    std::system(("mkdir -p " + dir_).c_str());
    std::ofstream(dir_ + "/nats.conf") << "listen: 127.0.0.1:" << port << "\nmax_control_line: 256\n"
                                       << "pid_file: \"" << dir_ << "/nats.pid\"\n";
    std::system(("timeout 120 nats-server -c " + dir_ + "/nats.conf >" + dir_ + "/nats.log 2>&1 &").c_str());
  }
  ~Reference() { std::system(("kill $(cat " + dir_ + "/nats.pid 2>/dev/null) 2>/dev/null").c_str()); }

 private:
  int port_;
  std::string dir_;
};

// SendAsap: the client writes each message at once instead of batching in its flusher.
natsConnection* Connect(int port, bool asap = false) {
  std::string url = "nats://127.0.0.1:" + std::to_string(port);
  for (int attempt = 0; attempt < 100; ++attempt) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetURL(opts, url.c_str());
    natsOptions_DisableNoResponders(opts, true);
    natsOptions_SetTimeout(opts, 5000);
    natsOptions_SetSendAsap(opts, asap);
    natsConnection* nc = nullptr;
    natsStatus s = natsConnection_Connect(&nc, opts);
    natsOptions_Destroy(opts);
    if (s == NATS_OK) return nc;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "cannot connect to 127.0.0.1:%d\n", port);
  std::exit(1);
}

struct Counter {
  std::atomic<long> n{0};
  long want = 0;
  std::mutex mu;
  std::condition_variable cv;
  static void On(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* c = static_cast<Counter*>(closure);
    natsMsg_Destroy(msg);
    if (++c->n == c->want) {
      std::lock_guard lock(c->mu);
      c->cv.notify_all();
    }
  }
};

// Publishes `count` messages of `size` bytes to `subscribers` subscriptions (one connection each);
// returns published messages per second, measured until every subscriber has all of them.
double Throughput(int port, std::size_t size, int subscribers, long count, bool asap = false) {
  std::vector<natsConnection*> subs_conns;
  std::vector<natsSubscription*> subs;
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < subscribers; ++i) {
    natsConnection* nc = Connect(port);
    auto c = std::make_unique<Counter>();
    c->want = count;
    natsSubscription* sub = nullptr;
    natsConnection_Subscribe(&sub, nc, "bench.data", Counter::On, c.get());
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_Flush(nc);
    subs_conns.push_back(nc);
    subs.push_back(sub);
    counters.push_back(std::move(c));
  }
  natsConnection* pub = Connect(port, asap);
  std::string payload(size, 'p');
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    natsConnection_Publish(pub, "bench.data", payload.data(), static_cast<int>(payload.size()));
  }
  natsConnection_Flush(pub);
  auto deadline = start + std::chrono::seconds(4);
  for (auto& c : counters) {
    std::unique_lock lock(c->mu);
    c->cv.wait_until(lock, deadline, [&] { return c->n.load() >= count; });
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  long received = count;
  for (auto& c : counters) received = std::min(received, c->n.load());
  for (auto* s : subs) natsSubscription_Destroy(s);
  for (auto* nc : subs_conns) natsConnection_Destroy(nc);
  natsConnection_Destroy(pub);
  if (received < count) std::fprintf(stderr, "  (only %ld of %ld messages arrived)\n", received, count);
  return static_cast<double>(received) / secs;
}

void Respond(natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
  natsConnection_Publish(nc, natsMsg_GetReply(msg), natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  natsMsg_Destroy(msg);
}

struct Latency {
  double per_second = 0;
  double p50_us = 0, p99_us = 0;
};

Latency RequestReply(int port, int count, bool asap) {
  natsConnection* server = Connect(port, asap);
  natsConnection* client = Connect(port, asap);
  natsSubscription* sub = nullptr;
  natsConnection_Subscribe(&sub, server, "bench.svc", Respond, nullptr);
  natsConnection_Flush(server);
  // Warm up: the client's reply subscription is made on the first request.
  for (int i = 0; i < 200; ++i) {
    natsMsg* r = nullptr;
    if (natsConnection_RequestString(&r, client, "bench.svc", "ping", 2000) == NATS_OK) natsMsg_Destroy(r);
  }
  std::vector<double> us;
  us.reserve(count);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    natsMsg* r = nullptr;
    if (natsConnection_RequestString(&r, client, "bench.svc", "ping-pong-16byte", 2000) != NATS_OK) continue;
    natsMsg_Destroy(r);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(client);
  natsConnection_Destroy(server);
  Latency l;
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  l.per_second = static_cast<double>(us.size()) / secs;
  l.p50_us = us[us.size() / 2];
  l.p99_us = us[us.size() * 99 / 100];
  return l;
}

int SparePort() {
  auto probe = kv::messaging::broker::Server::Start({.port = 0, .check_peer_user = false});
  if (!probe) return 14999;
  return (*probe)->port();
}

}  // namespace

int main(int argc, char** argv) {
  // "broker_bench ours SIZE SUBSCRIBERS COUNT" runs one throughput case against our broker only, for a
  // profiler (callgrind counts instructions, which stays comparable on a loaded machine).
  if (argc == 5 && std::string(argv[1]) == "ours") {
    auto server = kv::messaging::broker::Server::Start({.port = 0});
    if (!server || !(*server)->WaitReady(std::chrono::seconds(10))) return 2;
    double rate = Throughput((*server)->port(), std::stoul(argv[2]), std::stoi(argv[3]), std::stol(argv[4]));
    std::printf("%.0f msgs/s\n", rate);
    return 0;
  }
  // However slow the machine, the run ends by itself.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(55));
    std::fprintf(stderr, "benchmark stopped after 55 s\n");
    std::_Exit(1);
  }).detach();
  auto ours = kv::messaging::broker::Server::Start({.port = 0});
  if (!ours || !(*ours)->WaitReady(std::chrono::seconds(10))) {
    std::fprintf(stderr, "our broker did not start\n");
    return 2;
  }
  const int ref_port = SparePort();
  Reference reference(ref_port);
  natsConnection_Destroy(Connect(ref_port));  // waits until it listens
  const int our_port = (*ours)->port();

  struct Case {
    const char* name;
    std::size_t size;
    int subscribers;
    long count;
    bool asap;
  } cases[] = {
      {"pub/sub 16 B, 1 subscriber", 16, 1, 400000, false},
      {"pub/sub 16 B, 4 subscribers", 16, 4, 200000, false},
      {"pub/sub 1 KiB, 1 subscriber", 1024, 1, 100000, false},
      {"pub/sub 1 KiB, 4 subscribers", 1024, 4, 50000, false},
      {"SendAsap 16 B, 1 subscriber", 16, 1, 100000, true},
      {"SendAsap 16 B, 4 subscribers", 16, 4, 50000, true},
      {"SendAsap 1 KiB, 1 subscriber", 1024, 1, 50000, true},
      {"SendAsap 1 KiB, 4 subscribers", 1024, 4, 25000, true},
  };
  bool ok = true;
  std::printf("%-32s %14s %14s %7s\n", "case", "ours msgs/s", "nats msgs/s", "ratio");
  for (const auto& c : cases) {
    // Best of two runs each, alternating, so neither side gets the warmer machine.
    double o = 0, r = 0;
    for (int run = 0; run < 2; ++run) {
      o = std::max(o, Throughput(our_port, c.size, c.subscribers, c.count, c.asap));
      r = std::max(r, Throughput(ref_port, c.size, c.subscribers, c.count, c.asap));
    }
    std::printf("%-32s %14.0f %14.0f %7.2f\n", c.name, o, r, o / r);
    ok = ok && o / r >= 1.0;
  }
  for (bool asap : {false, true}) {
    Latency o, r;
    for (int run = 0; run < 2; ++run) {
      Latency a = RequestReply(our_port, 3000, asap), b = RequestReply(ref_port, 3000, asap);
      if (a.per_second > o.per_second) o = a;
      if (b.per_second > r.per_second) r = b;
    }
    const char* mode = asap ? "SendAsap " : "";
    std::printf("%-32s %14.0f %14.0f %7.2f\n", (std::string(mode) + "request/reply round trips").c_str(),
                o.per_second, r.per_second, o.per_second / r.per_second);
    std::printf("%-32s %14.1f %14.1f %7.2f\n", (std::string(mode) + "request p50 latency (us)").c_str(),
                o.p50_us, r.p50_us, o.p50_us / r.p50_us);
    std::printf("%-32s %14.1f %14.1f %7.2f\n", (std::string(mode) + "request p99 latency (us)").c_str(),
                o.p99_us, r.p99_us, o.p99_us / r.p99_us);
    ok = ok && o.p50_us <= r.p50_us && o.p99_us <= r.p99_us;
  }
  std::printf("%s\n", ok ? "targets met: every throughput ratio >= 1.0, p50 and p99 no worse than nats-server"
                          : "targets NOT met");
  return 0;
}

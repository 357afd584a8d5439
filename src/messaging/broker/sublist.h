// The subscription index: a token trie with "*" and ">" branches, plus a cache of match results by
// published subject.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::messaging::broker {

class Connection;
class LocalSink;

struct Subscription {
  Connection* conn = nullptr;  // the client that subscribed over a socket (or null, see local)

  std::string subject;
  std::string queue;  // empty: not in a queue group
  std::string sid;
  std::uint64_t max = 0;  // 0: no limit
  std::uint64_t delivered = 0;
  bool removed = false;  // server thread only; an in-process subscription's sink keeps its own state
  std::shared_ptr<LocalSink> local;  // a subscriber inside this process
};

// Hashes subjects kept as std::string and looked up by std::string_view.
struct SubjectHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct MatchResult {
  std::vector<Subscription*> plain;
  std::vector<std::vector<Subscription*>> queues;  // one entry per queue group
};

class Sublist {
 public:
  Sublist();
  ~Sublist();
  Sublist(const Sublist&) = delete;
  Sublist& operator=(const Sublist&) = delete;

  // False when the subject is not a valid subscription subject.
  bool Insert(Subscription* sub);
  // Removing a subscription that is not present does nothing.
  void Remove(Subscription* sub);

  // The subscriptions interested in a published subject; a subject with an empty token matches
  // nothing. The result stays valid while the caller holds it, even if the index changes.
  std::shared_ptr<const MatchResult> Match(std::string_view subject);

  std::size_t size() const { return count_; }
  // Changes whenever a subscription is added or removed, that is whenever a match may change. It may be
  // read without the lock that guards the rest: a reader that sees the value it saw before knows that no
  // change has finished since.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Node;
  struct Level;
  static void Collect(const Level* level, const std::vector<std::string_view>& tokens, std::size_t i,
                      MatchResult& out, std::unordered_map<std::string, std::size_t>& queue_index);

  std::unique_ptr<Level> root_;
  std::size_t count_ = 0;
  std::atomic<std::uint64_t> generation_{1};
  std::unordered_map<std::string, std::shared_ptr<const MatchResult>, SubjectHash, std::equal_to<>> cache_;
};

}  // namespace kv::messaging::broker

// Subscription trie and match cache.
#include "messaging/broker/sublist.h"

#include <algorithm>

#include "messaging/broker/subject.h"

namespace kv::messaging::broker {

// Keeps subscriptions in a trie with one level per subject token and finds those that a published
// subject reaches. Insert and Remove follow the same path through the tokens, and each change they
// make empties the match cache and raises the generation, so no cache entry outlives the set it
// was computed from. Match answers from that cache or lets Collect walk the trie. The trie holds
// plain pointers and does not own the subscriptions, so each must be removed before it is
// destroyed.
struct Sublist::Level {
  std::unordered_map<std::string, std::unique_ptr<Node>, SubjectHash, std::equal_to<>> nodes;
  std::unique_ptr<Node> pwc;  // "*"
  std::unique_ptr<Node> fwc;  // ">"
  bool empty() const { return nodes.empty() && !pwc && !fwc; }
};

// Holds the subscriptions whose subject ends at this token. Insert gives even the last node of a
// path a next level, so empty() has to look inside that level instead of testing the pointer
// alone.
struct Sublist::Node {
  std::unique_ptr<Level> next;
  std::vector<Subscription*> plain;
  std::vector<std::pair<std::string, std::vector<Subscription*>>> queues;
  bool empty() const { return plain.empty() && queues.empty() && (!next || next->empty()); }
};

namespace {

constexpr std::size_t kMaxCache = 4096;

// The views point into s, which must outlive them. The result has at least one token: "" gives a
// single empty one.
std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

Sublist::Sublist() : root_(std::make_unique<Level>()) {}
Sublist::~Sublist() = default;

bool Sublist::Insert(Subscription* sub) {
  if (!IsValidSubscribeSubject(sub->subject)) return false;
  Level* level = root_.get();
  Node* node = nullptr;
  for (std::string_view tok : Tokens(sub->subject)) {
    std::unique_ptr<Node>* slot;
    if (tok == "*") {
      slot = &level->pwc;
    } else if (tok == ">") {
      slot = &level->fwc;
    } else {
      auto it = level->nodes.find(tok);
      if (it == level->nodes.end()) it = level->nodes.emplace(std::string(tok), nullptr).first;
      slot = &it->second;
    }
    if (!*slot) *slot = std::make_unique<Node>();
    node = slot->get();
    if (!node->next) node->next = std::make_unique<Level>();
    level = node->next.get();
  }
  if (sub->queue.empty()) {
    node->plain.push_back(sub);
  } else {
    auto q = std::find_if(node->queues.begin(), node->queues.end(),
                          [&](auto& e) { return e.first == sub->queue; });
    if (q == node->queues.end()) {
      node->queues.emplace_back(sub->queue, std::vector<Subscription*>{});
      q = node->queues.end() - 1;
    }
    q->second.push_back(sub);
  }
  ++count_;
  cache_.clear();
  ++generation_;
  return true;
}

// Finds the entry by pointer, so subject and queue must still be what they were at Insert. An
// unknown subscription changes nothing, not even the generation.
void Sublist::Remove(Subscription* sub) {
  auto tokens = Tokens(sub->subject);
  // Walk down remembering the path so empty branches can be pruned on the way back.
  std::vector<std::pair<Level*, std::unique_ptr<Node>*>> path;
  Level* level = root_.get();
  for (std::string_view tok : tokens) {
    std::unique_ptr<Node>* slot = nullptr;
    if (tok == "*") {
      slot = &level->pwc;
    } else if (tok == ">") {
      slot = &level->fwc;
    } else {
      auto it = level->nodes.find(tok);
      if (it == level->nodes.end()) return;
      slot = &it->second;
    }
    if (!*slot) return;
    path.emplace_back(level, slot);
    level = (*slot)->next.get();
    if (!level) return;
  }
  if (path.empty()) return;
  Node* node = path.back().second->get();
  bool found = false;
  if (sub->queue.empty()) {
    auto it = std::find(node->plain.begin(), node->plain.end(), sub);
    if (it != node->plain.end()) node->plain.erase(it), found = true;
  } else {
    auto q = std::find_if(node->queues.begin(), node->queues.end(),
                          [&](auto& e) { return e.first == sub->queue; });
    if (q != node->queues.end()) {
      auto it = std::find(q->second.begin(), q->second.end(), sub);
      if (it != q->second.end()) q->second.erase(it), found = true;
      // A group left without members has to go, or Collect would report an empty group and the
      // node would never count as empty.
      if (q->second.empty()) node->queues.erase(q);
    }
  }
  if (!found) return;
  --count_;
  cache_.clear();
  ++generation_;
  // Prunes from the deepest node up and stops at the first still in use, since its ancestors then
  // are too. Removing "a.b.c" while "a.b" is subscribed drops only the node for "c".
  for (std::size_t i = path.size(); i-- > 0;) {
    auto [lvl, slot] = path[i];
    if (!(*slot)->empty()) break;
    if (slot == &lvl->pwc || slot == &lvl->fwc) {
      slot->reset();
    } else {
      lvl->nodes.erase(lvl->nodes.find(tokens[i]));
    }
  }
}

// queue_index maps a queue name to its place in out.queues, so members of one queue that
// subscribed through different patterns, such as "a.*" and "a.b", end up in a single group.
void Sublist::Collect(const Level* level, const std::vector<std::string_view>& tokens, std::size_t i,
                      MatchResult& out, std::unordered_map<std::string, std::size_t>& queue_index) {
  auto add = [&](const Node* n) {
    out.plain.insert(out.plain.end(), n->plain.begin(), n->plain.end());
    for (const auto& [name, members] : n->queues) {
      auto [it, fresh] = queue_index.emplace(name, out.queues.size());
      if (fresh) out.queues.emplace_back();
      auto& group = out.queues[it->second];
      group.insert(group.end(), members.begin(), members.end());
    }
  };
  // ">" matches one or more remaining tokens.
  if (level->fwc) add(level->fwc.get());
  const bool last = i + 1 == tokens.size();
  const Node* literal = nullptr;
  if (auto it = level->nodes.find(tokens[i]); it != level->nodes.end()) literal = it->second.get();
  for (const Node* n : {static_cast<const Node*>(level->pwc.get()), literal}) {
    if (!n) continue;
    if (last) {
      add(n);
    } else if (n->next) {
      Collect(n->next.get(), tokens, i + 1, out, queue_index);
    }
  }
}

// Writes the cache even though it only answers a question, so calls need the same exclusion as
// Insert and Remove.
std::shared_ptr<const MatchResult> Sublist::Match(std::string_view subject) {
  if (auto it = cache_.find(subject); it != cache_.end()) return it->second;
  auto result = std::make_shared<MatchResult>();
  auto tokens = Tokens(subject);
  bool valid = std::none_of(tokens.begin(), tokens.end(), [](std::string_view t) { return t.empty(); });
  // A subject with an empty token matches nothing, not even ">"; that empty result is cached as
  // well.
  if (valid && count_ > 0) {
    std::unordered_map<std::string, std::size_t> queue_index;
    Collect(root_.get(), tokens, 0, *result, queue_index);
  }
  // A full cache is dropped whole; results already handed out survive through their shared
  // pointers.
  if (cache_.size() >= kMaxCache) cache_.clear();
  cache_.emplace(std::string(subject), result);
  return result;
}

}  // namespace kv::messaging::broker

// The pending-conversation table, guarded by respMutex.
#include "nodes/assistant/conversations.h"

#include <map>

namespace kv::nodes::assistant {
namespace {

// Passes one reply from the answering side to the thread waiting in a conversation. The table
// finds the shared channel by id, and the channel's own mutex and condition variable do the rest,
// so respMutex is held for table access only and never during a wait.
std::mutex respMutex;
std::map<std::string, std::shared_ptr<ReplyChannel>>& respChans() {
  // Never deleted, so the map stays usable while static objects are destroyed at exit.
  static auto* t = new std::map<std::string, std::shared_ptr<ReplyChannel>>;
  return *t;
}

}  // namespace

bool ReplyChannel::Put(std::string reply) {
  std::lock_guard lock(mu_);
  if (closed_ || reply_) return false;
  reply_ = std::move(reply);
  cv_.notify_all();
  return true;
}

std::optional<std::string> ReplyChannel::Wait() {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so a reply put earlier is returned at once.
  cv_.wait(lock, [&] { return closed_ || reply_.has_value(); });
  return reply_;
}

std::optional<std::string> ReplyChannel::WaitFor(std::chrono::milliseconds limit, bool* timed_out) {
  std::unique_lock lock(mu_);
  bool ended = cv_.wait_for(lock, limit, [&] { return closed_ || reply_.has_value(); });
  *timed_out = !ended;
  // The lock is held again here, so no Put can come between the time-out and the closing.
  if (!ended) closed_ = true;  // a reply coming later is refused, not lost silently
  return reply_;
}

void ReplyChannel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void PutResponseChannel(const std::string& id, std::shared_ptr<ReplyChannel> ch) {
  std::lock_guard lock(respMutex);
  respChans()[id] = std::move(ch);
}

std::shared_ptr<ReplyChannel> FindResponseChannel(const std::string& id) {
  std::lock_guard lock(respMutex);
  auto it = respChans().find(id);
  return it == respChans().end() ? nullptr : it->second;
}

void RemoveResponseChannel(const std::string& id, const std::shared_ptr<ReplyChannel>& ch) {
  std::lock_guard lock(respMutex);
  auto it = respChans().find(id);
  if (it != respChans().end() && it->second == ch) respChans().erase(it);
}

void CloseResponseChannels() {
  std::map<std::string, std::shared_ptr<ReplyChannel>> pending;
  {
    // Swapped out first and closed after the lock is released, so respMutex is not held while a
    // channel's mutex is taken.
    std::lock_guard lock(respMutex);
    pending.swap(respChans());
  }
  for (auto& [id, ch] : pending) ch->Close();
}

}  // namespace kv::nodes::assistant

// The package's table of pending Slack conversations: message id to the reply channel of the conversation
// waiting for its answer. A channel holds at most one reply, so putting one never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::nodes::assistant {

class ReplyChannel {
 public:
  // False when a reply is already there or the channel is closed; the reply is then dropped.
  bool Put(std::string reply);
  // Waits for a reply or the channel's closing; nullopt when closed without reply.
  std::optional<std::string> Wait();
  // Wait, bounded: also nullopt when limit passed first; *timed_out then says so and the channel is closed,
  // so that a late Put fails.
  std::optional<std::string> WaitFor(std::chrono::milliseconds limit, bool* timed_out);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> reply_;
  bool closed_ = false;
};

// Stores ch under id (respMutex), replacing an entry of the same id.
void PutResponseChannel(const std::string& id, std::shared_ptr<ReplyChannel> ch);
// The channel under id; null when there is none.
std::shared_ptr<ReplyChannel> FindResponseChannel(const std::string& id);
// Removes id's entry only while it still holds ch (a newer entry of the same id stays).
void RemoveResponseChannel(const std::string& id, const std::shared_ptr<ReplyChannel>& ch);
// Closes every pending conversation and empties the table.
void CloseResponseChannels();

}  // namespace kv::nodes::assistant

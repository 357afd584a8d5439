// A queue without capacity between the senders of one WebSocket client and its single writer task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kv::websocket {

class Handoff {
 public:
  // Waits until the writer has taken the frame; false when the queue is closed first (the frame is then
  // dropped). Returns false at once on a closed queue. A sender whose `drop` holds when the slot is free
  // for it (looked at under the queue's lock, and again whenever Wake is called) gives up without offering
  // the frame: a frame offered before that moment goes out ahead of any offered after it.
  bool Send(std::string frame, const std::function<bool()>& drop = {});
  // Waits for the next frame; nothing once the queue is closed (a frame still on offer is dropped).
  std::optional<std::string> Take();
  // Wakes every sender and the writer; idempotent.
  void Close();
  // Makes waiting senders look at their `drop` again.
  void Wake();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;
  std::uint64_t offered_ = 0;  // frames put into the slot so far
  std::uint64_t taken_ = 0;    // frames the writer took so far
  bool closed_ = false;
};

}  // namespace kv::websocket

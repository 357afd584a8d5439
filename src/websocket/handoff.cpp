// A queue without capacity between senders and one writer.
#include "websocket/handoff.h"

#include <utility>

namespace kv::websocket {

bool Handoff::Send(std::string frame, const std::function<bool()>& drop) {
  std::unique_lock lock(mu_);
  auto dropped = [&] { return drop && drop(); };
  // A closed queue, a free slot or a true drop ends the wait. The next line tests close and drop
  // again, so only a sender that found the slot free goes on.
  cv_.wait(lock, [&] { return closed_ || !slot_ || dropped(); });
  if (closed_ || dropped()) return false;
  slot_ = std::move(frame);
  // Numbers the frame so that its sender waits for its own delivery: another sender may refill the
  // slot before this one wakes. Frame 3 is delivered once taken_ reaches 3.
  std::uint64_t mine = ++offered_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return closed_ || taken_ >= mine; });
  // Looked at before the close is: a frame taken just before Close still counts as sent.
  if (taken_ >= mine) return true;
  slot_.reset();
  return false;
}

std::optional<std::string> Handoff::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || slot_.has_value(); });
  if (closed_) return std::nullopt;
  std::optional<std::string> out = std::move(slot_);
  // A moved-from optional still holds a value, so without the reset the slot would look full.
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return out;
}

void Handoff::Wake() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void Handoff::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Handoff::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace kv::websocket

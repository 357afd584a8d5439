// Delivery of the subscriptions of the robot's in-process bus client. Each subscription is a strand: its
// messages are handled one at a time, in arrival order, while different subscriptions run in parallel on
// a small pool of threads. A strand that a handler makes runnable while its own strand has nothing more
// to do runs next on the same thread, so a message crossing a chain of nodes is handed from node to node
// without waking another thread. The pool grows while every thread is busy and the queue of runnable
// strands makes no progress (handlers that block), and shrinks again once threads stay idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "messaging/broker/server.h"
#include "messaging/conn.h"

namespace kv::messaging {

class Strand : public broker::LocalSink, public std::enable_shared_from_this<Strand> {
 public:
  Strand(std::string subject, std::function<void(const Msg&)> handler, bool takes_plain_alone = false);

  // Queues one message (copied) and makes the strand runnable. Beyond kPendingMsgsLimit messages or
  // kPendingBytesLimit bytes of data queued, further messages are dropped, with a line on the diagnostic
  // log and a report to the drop sink when dropping begins, and a report with their number when it ends.
  // A plain form is kept with the message up to kMostPlainKept bytes (larger ones are left out, so that
  // what a queue holds stays near its data). After Close it does nothing.
  void Deliver(std::string_view subject, std::string_view reply, std::string_view data,
               std::optional<std::string_view> plain) override;
  // As Deliver; a plain form it keeps is moved out of `plain` rather than copied.
  void DeliverTaking(std::string_view subject, std::string_view reply, std::string_view data,
                     std::string& plain) override;
  static constexpr std::size_t kMostPlainKept = 64 << 10;
  // A message that comes with its plain form alone is counted at that form's size.
  bool TakesPlainAlone(std::size_t plain_size) const override {
    return takes_plain_alone_ && plain_size <= kMostPlainKept;
  }

  // No further handler call begins and what is queued is discarded; a call under way finishes, and the
  // handler is released after it (at once when none is under way). Safe from inside the handler.
  void Close();

  // Waits, at most `most`, until no handler call is under way; at once when called from this strand's
  // own handler. For the close of the connection at shut-down.
  void WaitIdle(std::chrono::milliseconds most);

  // Worker side: handles up to `most` messages; whether more are queued (the strand stays scheduled).
  bool Run(int most);
  // Whether messages are waiting behind the one being handled.
  bool HasMore();

 private:
  struct Item {
    std::string bytes;  // subject, reply, data and the plain form, one after the other
    std::string plain;  // or the plain form apart, as the publisher gave it away (plain_apart)
    std::size_t subject_size;
    std::size_t reply_size;
    std::size_t data_size;
    std::size_t counted;  // what it adds to queued_bytes_
    bool has_plain;
    bool plain_apart = false;
  };
  void Queue(Item&& item);

  const std::string subject_;
  const bool takes_plain_alone_;
  std::mutex mu_;
  std::function<void(const Msg&)> handler_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool scheduled_ = false;  // in the run queue, in a next slot or being run
  bool running_ = false;    // a handler call is under way
  bool closed_ = false;
  std::uint64_t dropped_ = 0;  // dropped since the queue last took a message
};

// Makes a strand runnable (used by Strand::Deliver).
void ScheduleStrand(std::shared_ptr<Strand> strand);

}  // namespace kv::messaging

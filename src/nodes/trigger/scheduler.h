// Runs jobs at the points of their schedules (see cron.h), each due run on a thread of its own.
// One timer thread sleeps on a condition variable until the earliest due point, so nothing polls, and
// Stop ends it at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "nodes/trigger/cron.h"
#include "platform/result.h"

namespace kv::nodes::trigger {

class Scheduler {
 public:
  // A job receives a token that Stop requests, so that a job that waits can end early.
  using Job = std::function<void(std::stop_token)>;

  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();  // Stop()

  // Adds a job under a schedule text; fails with the parser's text when the text does not parse.
  // A job added while running is planned at once; its first run is its first point after now.
  kv::Result<void> Add(std::string_view spec, Job job);

  // Starts the timer thread; a second Start, or a Start after Stop, does nothing.
  void Start();

  // Ends the timer thread, requests stop from the running jobs and waits for them to return. No job starts
  // afterwards. Safe to call more than once and before Start; must not be called from inside a job.
  void Stop();

  bool Running() const;

 private:
  struct Entry {
    Schedule schedule;
    std::shared_ptr<Job> job;
    std::optional<TimePoint> next;
  };
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Loop(std::stop_token stop);
  void Launch(std::shared_ptr<Job> job);  // under mu_
  void Reap(bool all);                    // joins finished runs (all runs when `all`)

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Entry> entries_;
  std::list<Run> runs_;
  std::stop_source jobs_stop_;
  std::uint64_t generation_ = 0;  // counts changes of entries_, to wake the timer thread
  bool started_ = false;
  bool stopped_ = false;
  std::jthread timer_;
};

}  // namespace kv::nodes::trigger

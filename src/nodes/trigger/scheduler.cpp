// The timer thread and the threads of due runs.
#include "nodes/trigger/scheduler.h"

#include <atomic>
#include <system_error>

namespace kv::nodes::trigger {

Scheduler::~Scheduler() { Stop(); }

kv::Result<void> Scheduler::Add(std::string_view spec, Job job) {
  auto schedule = Schedule::Parse(spec);
  if (!schedule) return std::unexpected(schedule.error());
  std::lock_guard lock(mu_);
  Entry e{*schedule, std::make_shared<Job>(std::move(job)), std::nullopt};
  e.next = e.schedule.Next(std::chrono::system_clock::now());
  entries_.push_back(std::move(e));
  ++generation_;
  cv_.notify_all();
  return {};
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopped_) return;
  started_ = true;
  timer_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
  jobs_stop_.request_stop();
  Reap(true);
}

bool Scheduler::Running() const {
  std::lock_guard lock(mu_);
  return started_ && !stopped_;
}

void Scheduler::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    std::optional<TimePoint> earliest;
    for (const Entry& e : entries_) {
      if (e.next && (!earliest || *e.next < *earliest)) earliest = e.next;
    }
    const auto seen = generation_;
    auto changed = [&] { return generation_ != seen; };
    if (!earliest) {
      cv_.wait(lock, stop, changed);
      continue;
    }
    if (cv_.wait_until(lock, stop, *earliest, changed)) continue;
    if (stop.stop_requested() || stopped_) break;
    const TimePoint now = std::chrono::system_clock::now();
    for (Entry& e : entries_) {
      if (!e.next || *e.next > now) continue;
      Launch(e.job);
      // Planned from now, not from the missed point, so a late wake-up (a suspended machine) runs a job
      // once rather than once per missed point.
      e.next = e.schedule.Next(now);
    }
    lock.unlock();
    Reap(false);
    lock.lock();
  }
}

void Scheduler::Launch(std::shared_ptr<Job> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::stop_token token = jobs_stop_.get_token();
  try {
    std::thread t([job = std::move(job), token, done] {
      try {
        (*job)(token);
      } catch (...) {
        // A job's failure ends only that run.
      }
      done->store(true);
    });
    runs_.push_back(Run{std::move(t), done});
  } catch (const std::system_error&) {
    // No thread could be made: this point is skipped; the next one tries again.
  }
}

void Scheduler::Reap(bool all) {
  std::list<Run> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (all || it->done->load()) {
        auto next = std::next(it);
        finished.splice(finished.end(), runs_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (Run& r : finished) {
    if (r.thread.joinable()) r.thread.join();
  }
}

}  // namespace kv::nodes::trigger

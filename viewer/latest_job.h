// SPDX-License-Identifier: MIT
// One worker thread that runs the latest job posted to it: a job posted
// while another waits replaces it (a filter typed on, a zoom turned on).
// The window's thread posts; what a job hands back it sends by a queued call.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace trel::viewer {

class LatestJob {
 public:
  LatestJob() = default;
  ~LatestJob() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
      worker_.join();
    }
  }
  LatestJob(const LatestJob&) = delete;
  LatestJob& operator=(const LatestJob&) = delete;

  void Post(std::function<void()> job) {
    {
      const std::lock_guard lock(mutex_);
      job_ = std::move(job);
      if (!worker_.joinable()) {
        worker_ = std::thread([this] { Run(); });
      }
    }
    wake_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
        if (stop_) {
          return;
        }
        job = std::move(*job_);
        job_.reset();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::function<void()>> job_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace trel::viewer

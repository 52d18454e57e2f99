// SPDX-License-Identifier: MIT
// Threads that write the text of a file's pieces at once, for a caller that
// hands the pieces on in order: a thread takes the next piece only while it
// is at most `ahead` pieces past the last one handed on, a caller that adds
// pieces as it finds them waits for room (WaitForRoom), and the pieces
// handed on are let go, so that what is held stays within a bound however
// large the file is.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/datafile/threads.h"

namespace trel {

// Piece: a `std::string text` that Render writes, and a `bool done`.
// Worker: what one thread writes with (a writer and where it writes).
// Pieces may be added while the threads write those before them.
template <typename Piece, typename Worker>
class PieceCrew {
 public:
  using Render = std::function<void(Piece&, Worker&)>;

  PieceCrew(std::size_t ahead, Render render) : ahead_(ahead), render_(std::move(render)) {}
  PieceCrew(const PieceCrew&) = delete;
  PieceCrew& operator=(const PieceCrew&) = delete;
  ~PieceCrew() { Stop(); }

  // A thread for each worker (fewer where threads cannot be had).
  void Start(std::vector<Worker>& workers) {
    for (Worker& worker : workers) {
      try {
        threads_.emplace_back([this, &worker] { Work(worker); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // A piece more, after the others, as `setUp` sets it up.
  template <typename SetUp>
  void Add(const SetUp& setUp) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      setUp(pieces_.emplace_back());
    }
    changed_.notify_all();
  }
  // No piece is added after these.
  void Finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // No piece is taken from now on; the pieces being written are finished.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    threads_.clear();
  }

  // For a caller that adds pieces while threads write them: waits until
  // fewer than `most` pieces stand added and not yet handed on. False once
  // no piece is wanted any more (Stop).
  bool WaitForRoom(std::size_t most) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || Added() < written_ + most; });
    return !cancelled_;
  }

  // Piece k, written: by a thread, or here with `here` where none runs
  // (then every piece is added first); none once the pieces ran out. Valid
  // until two more pieces are handed on.
  Piece* Get(std::size_t k, Worker& here) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
      if (k >= Added()) {
        return nullptr;
      }
      Piece& piece = At(k);
      piece.text = Spare();
      lock.unlock();
      render_(piece, here);
      return &piece;
    }
    changed_.wait(lock, [&] { return (k < Added() && At(k).done) || (finished_ && k >= Added()); });
    return k < Added() ? &At(k) : nullptr;
  }

  // `count` pieces are handed on; `text` held the last one's, and its room
  // goes to a piece still to be written (most pieces then write to memory
  // already in use). The pieces before the last one handed on are let go.
  void Written(std::size_t count, std::string&& text) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      written_ = count;
      text.clear();
      spare_.push_back(std::move(text));
      while (first_ + 1 < written_ && !pieces_.empty()) {
        pieces_.pop_front();
        ++first_;
      }
    }
    changed_.notify_all();
  }

 private:
  std::string Spare() {
    if (spare_.empty()) {
      return {};
    }
    std::string text = std::move(spare_.back());
    spare_.pop_back();
    return text;
  }

  // Pieces added so far, those let go included.
  [[nodiscard]] std::size_t Added() const { return first_ + pieces_.size(); }
  Piece& At(std::size_t k) { return pieces_[k - first_]; }

  void Work(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return cancelled_ || (next_ < Added() && next_ < written_ + ahead_) ||
               (finished_ && next_ >= Added());
      });
      if (cancelled_ || next_ >= Added()) {
        return;
      }
      Piece& piece = At(next_++);
      piece.text = Spare();
      lock.unlock();
      render_(piece, worker);
      lock.lock();
      piece.done = true;
      changed_.notify_all();
    }
  }

  const std::size_t ahead_;
  const Render render_;
  std::deque<Piece> pieces_;  // a piece stays in place as others are added
  std::size_t first_ = 0;     // the index of pieces_.front()
  std::vector<std::string> spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::vector<std::thread> threads_;
};

// How many threads write a large file's pieces: `asked`, or the usable
// cores, 8 at most: the text of more comes faster than the one thread that
// hands it on can take it, and a thread held up holds up the rest.
inline unsigned PieceThreads(unsigned asked) {
  constexpr unsigned kMost = 8;
  return PoolThreads(asked, kMost);
}

}  // namespace trel

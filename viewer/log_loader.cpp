// SPDX-License-Identifier: MIT
#include "viewer/log_loader.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include "platform/posix_files.h"

namespace trel::viewer {

namespace {
// Loads a log in a worker thread and publishes it piece by piece in the loader's own thread. Load
// opens the file and starts the worker, which posts each chunk to Deliver and its last result to
// Finish. Both just store what they get and start the timer; Drain then appends the chunks to the
// log and, once none wait, adds the result and emits finished. A generation number, raised by each
// Close, marks posts that belong to an earlier load.
constexpr qint64 kDrainMs = 4;
}  // namespace

LogLoader::LogLoader(QObject* parent) : QObject(parent), log_(std::make_unique<LoadedLog>()) {
  log_->complete = true;
  // An interval of 0 fires whenever the event loop has handled its pending events, so draining
  // gives way to input and painting.
  drain_.setInterval(0);
  connect(&drain_, &QTimer::timeout, this, &LogLoader::Drain);
}

LogLoader::~LogLoader() { Stop(); }

// The flag must be set before the join, or the join would wait for the whole file. The worker
// posts without waiting for this thread, so joining here cannot deadlock. Does nothing when no
// worker runs.
void LogLoader::Stop() {
  if (cancel_) {
    cancel_->store(true);
  }
  if (worker_.joinable()) {
    worker_.join();
  }
  cancel_.reset();
}

void LogLoader::Close() {
  Stop();
  // Raised after the worker has ended: calls it posted earlier may still be in the event queue and
  // now fail the generation test.
  ++generation_;
  waiting_.clear();
  result_.reset();
  drain_.stop();
  log_ = std::make_unique<LoadedLog>();
  log_->complete = true;
}

void LogLoader::Load(const QString& path) {
  Close();
  log_->path = path;
  log_->complete = false;
  const std::uint64_t generation = generation_;
  PosixFileSystem files;
  std::unique_ptr<InputFile> forWalk;
  try {
    // Two handles on one file: the worker's walk moves the position of its own, while the log's
    // handle stays free for this thread.
    forWalk = files.OpenRead(path.toStdString());
    log_->file = files.OpenRead(path.toStdString());
  } catch (const PlatformError& e) {
    log_->error = QString::fromStdString(e.what());
    log_->complete = true;
    // Posted, not emitted, so finished arrives after Load has returned, as it does for a load that
    // succeeds.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == generation_) {
            emit finished();
          }
        },
        Qt::QueuedConnection);
    return;
  }
  const auto size = static_cast<std::uint64_t>(QFileInfo(path).size());
  // No record but a filler is shorter than 15 bytes: the entries never
  // outgrow this, and pages reserved but not written cost no memory.
  const std::size_t most = static_cast<std::size_t>(size / 15 + 4);
  log_->entries.reserve(most);
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The loader outlives the worker: its destructor joins it. Queued calls
  // to a loader that has moved on to another file are dropped by generation.
  worker_ = std::thread([this, generation, size, most, cancel = cancel_,
                         input = std::shared_ptr<InputFile>(std::move(forWalk))] {
    // What the time order and the timeline need of each entry.
    std::vector<std::uint64_t> keys;
    std::vector<RecordFamily> families;
    std::vector<StatusSample> samples;
    keys.reserve(most);
    families.reserve(most);
    IndexCallbacks callbacks;
    callbacks.cancel = cancel.get();
    callbacks.chunk = [&](IndexChunk&& chunk) {
      // Keys and families are taken before the chunk is moved away below.
      for (const IndexEntry& e : chunk.entries) {
        keys.push_back(TimeKey(e));
        families.push_back(e.family);
      }
      samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
      chunk.samples.clear();
      auto shared = std::make_shared<IndexChunk>(std::move(chunk));
      QMetaObject::invokeMethod(
          this, [this, generation, shared] { Deliver(generation, shared); }, Qt::QueuedConnection);
    };
    auto result = std::make_shared<Result>();
    try {
      result->summary = BuildIndex(*input, size, callbacks);
      // A cancelled build looks like a normal end in its summary, so the flag decides whether
      // sorting and the timeline are worth doing.
      if (!cancel->load()) {
        result->order = TimeOrderOfKeys(keys);
        if (result->summary.anyTime) {
          result->timeline = std::make_shared<const TimelineData>(BuildTimeline(
              keys, families, samples, result->summary.firstTime, result->summary.lastTime));
        }
      }
    } catch (const PlatformError& e) {
      // The summary keeps its defaults here, but chunks already posted still reach the log.
      result->error = QString::fromStdString(e.what());
    }
    // Posted after the last chunk; Qt delivers posted calls to one object in order, so Finish runs
    // after every Deliver.
    QMetaObject::invokeMethod(
        this, [this, generation, result] { Finish(generation, result); }, Qt::QueuedConnection);
  });
}

void LogLoader::Deliver(std::uint64_t generation, const std::shared_ptr<IndexChunk>& chunk) {
  if (generation != generation_) {
    return;
  }
  waiting_.push_back(chunk);
  drain_.start();
}

void LogLoader::Finish(std::uint64_t generation, const std::shared_ptr<Result>& result) {
  if (generation != generation_) {
    return;
  }
  result_ = result;
  drain_.start();
}

void LogLoader::Drain() {
  if (!waiting_.empty()) {
    // Chunks for a few milliseconds at most, then the other events.
    QElapsedTimer busy;
    busy.start();
    std::size_t first = log_->entries.size();
    // The time is checked between chunks, so one large chunk may run past the limit.
    while (!waiting_.empty() && busy.elapsed() < kDrainMs) {
      const std::shared_ptr<IndexChunk> chunk = std::move(waiting_.front());
      waiting_.pop_front();
      log_->entries.insert(log_->entries.end(), chunk->entries.begin(), chunk->entries.end());
    }
    if (log_->entries.size() > first) {
      // One signal for the whole slice: chunks of 512 and 32768 taken together at the start give
      // first 0 and count 33280.
      emit entriesAdded(first, log_->entries.size() - first);
    }
    return;
  }
  // Nothing waits, so the timer rests until Deliver or Finish starts it again.
  drain_.stop();
  if (!result_) {
    return;
  }
  // Moved out before the signal, so a slot that starts another load finds no old result.
  const std::shared_ptr<Result> result = std::move(result_);
  log_->summary = result->summary;
  log_->timeOrder = std::move(result->order);
  log_->timeline = result->timeline;
  log_->error = result->error;
  log_->complete = true;
  emit finished();
}

}  // namespace trel::viewer

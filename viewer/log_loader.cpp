// SPDX-License-Identifier: MIT
#include "viewer/log_loader.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <cerrno>
#include <cstring>

#include "platform/posix_files.h"
#include "viewer/log_union.h"

namespace trel::viewer {

namespace {
// The limit is checked between blocks, so one slow append can overrun it; a block is not split.
constexpr qint64 kDrainMs = 4;
}  // namespace

// A new loader already holds an empty log marked complete, so log() is not null and busy() is
// false before the first Load. The zero interval makes the timer fire on each pass of the event
// loop, and it stays stopped until Deliver or Finish starts it.
LogLoader::LogLoader(QObject* parent) : QObject(parent), log_(std::make_unique<LoadedLog>()) {
  log_->complete = true;
  drain_.setInterval(0);
  connect(&drain_, &QTimer::timeout, this, &LogLoader::Drain);
}

LogLoader::~LogLoader() { Stop(); }

// Raises the flag before joining, so that the wait lasts only until the worker next looks at it.
// The calling thread is blocked meanwhile. The join is required: assigning to or destroying a
// std::thread that is still joinable ends the program.
void LogLoader::Stop() {
  if (cancel_) {
    cancel_->store(true);
  }
  if (worker_.joinable()) {
    worker_.join();
  }
  cancel_.reset();
}

// Stop comes first so that nothing more can be posted. Calls the worker posted before it ended may
// still sit in the event queue; they run only after Close has returned, find the number raised and
// are dropped. The old log is destroyed here, so pointers from log() do not survive it.
void LogLoader::Close() {
  Stop();
  ++generation_;
  waiting_.clear();
  result_.reset();
  drain_.stop();
  log_ = std::make_unique<LoadedLog>();
  log_->complete = true;
}

namespace {

// Only a regular file is read: a named pipe would block the reader for good,
// a device such as /dev/zero never ends, and a folder holds no records.
// Empty when `path` names a regular file (after links); else why not.
QString NotARegularFile(const QString& path, std::uint64_t& size) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  // stat looks at the target without opening it, which matters because opening a named pipe can
  // itself block. `size` is written only for a regular file.
  if (::stat(native.constData(), &st) != 0) {
    return QStringLiteral("Cannot open file %1: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
  }
  const QString what = S_ISDIR(st.st_mode)    ? QStringLiteral("a folder")
                       : S_ISFIFO(st.st_mode) ? QStringLiteral("a named pipe")
                       : S_ISSOCK(st.st_mode) ? QStringLiteral("a socket")
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                           ? QStringLiteral("a device")
                           : QStringLiteral("not a regular file");
  return QStringLiteral("Cannot open %1: it is %2, not a data file").arg(path, what);
}

}  // namespace

void LogLoader::Load(const QString& path) {
  Close();
  log_->path = path;
  log_->complete = false;
  // The worker carries its own copy of the number: generation_ itself is read and written only on
  // the loader's thread and needs no lock.
  const std::uint64_t generation = generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The loader outlives the worker: its destructor joins it. Queued calls
  // to a loader that has moved on to another file are dropped by generation.
  // The file is opened here too, never on the window's thread.
  worker_ = std::thread([this, generation, path, cancel = cancel_] {
    auto result = std::make_shared<Result>();
    // Each way out of the worker must post a result exactly once, failures included, or the log
    // would stay incomplete and finished() would not be emitted.
    const auto finish = [&] {
      QMetaObject::invokeMethod(
          this, [this, generation, result] { Finish(generation, result); }, Qt::QueuedConnection);
    };
    std::uint64_t size = 0;
    result->error = NotARegularFile(path, size);
    if (!result->error.isEmpty()) {
      finish();
      return;
    }
    PosixFileSystem files;
    std::unique_ptr<InputFile> input;
    std::shared_ptr<std::unique_ptr<InputFile>> forRows;
    try {
      // Two separate readers on the same file: the worker walks with one while the window's thread
      // reads rows with the other, so neither is shared between threads. The shared_ptr around the
      // second lets the queued lambda be copied and still give the unique_ptr away.
      input = files.OpenRead(path.toStdString());
      forRows = std::make_shared<std::unique_ptr<InputFile>>(files.OpenRead(path.toStdString()));
    } catch (const PlatformError& e) {
      result->error = QString::fromStdString(e.what());
      finish();
      return;
    }
    // Handed over before the first chunk: the rows shown read from it.
    QMetaObject::invokeMethod(
        this,
        [this, generation, forRows] {
          if (generation == generation_ && !log_->file) {
            log_->file = std::move(*forRows);
          }
        },
        Qt::QueuedConnection);
    // The worker reads the same blocks for the time order and the timeline:
    // they are never changed once handed on, so nothing is copied.
    EntryIndex walked;
    IndexCallbacks callbacks;
    callbacks.cancel = cancel.get();
    // Runs on the worker for each block. Posted calls reach the loader in the order they were
    // posted, so blocks arrive in file order and the result comes after the last of them.
    callbacks.chunk = [&](std::shared_ptr<const EntryBlock> block) {
      walked.Append(block);
      QMetaObject::invokeMethod(
          this, [this, generation, block] { Deliver(generation, block); }, Qt::QueuedConnection);
    };
    try {
      result->summary = BuildIndex(*input, size, callbacks);
      // A cancelled walk leaves only part of the index, and its result will be dropped, so the
      // sorting and binning are skipped to let Stop return sooner.
      if (!cancel->load()) {
        result->order = std::make_shared<const TimeOrdering>(MakeTimeOrdering(walked));
        if (result->summary.anyTime) {
          result->timeline = std::make_shared<const TimelineData>(
              BuildTimeline(walked, result->summary.firstTime, result->summary.lastTime));
        }
      }
    } catch (const PlatformError& e) {
      // Blocks handed on before the read error stay in the log. The summary keeps its defaults,
      // and with no order set Drain leaves the log's empty TimeOrdering, which stands for file
      // order.
      result->error = QString::fromStdString(e.what());
    }
    finish();
  });
}

void LogLoader::LoadTogether(const QStringList& paths) {
  // A single path takes the ordinary way: its rows show during the walk and `sources` stays empty.
  if (paths.size() == 1) {
    Load(paths.first());
    return;
  }
  Close();
  log_->path = paths.value(0);
  log_->sources = paths;
  log_->complete = false;
  const std::uint64_t generation = generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  worker_ = std::thread([this, generation, paths, cancel = cancel_] {
    auto result = std::make_shared<Result>();
    const auto finish = [&] {
      QMetaObject::invokeMethod(
          this, [this, generation, result] { Finish(generation, result); }, Qt::QueuedConnection);
    };
    PosixFileSystem files;
    std::vector<std::unique_ptr<InputFile>> walk;
    std::vector<std::unique_ptr<InputFile>> rows;
    std::vector<UnionSource> sources;
    // A file's number is held in the top bits of its entries' positions.
    if (static_cast<std::uint64_t>(paths.size()) > (kPosMask >> 32)) {
      result->error = QStringLiteral("Too many files to open together (%1)").arg(paths.size());
      finish();
      return;
    }
    try {
      // One path that cannot be used ends the whole load. No block has been posted by then, so the
      // log stays without entries and only the error is shown.
      for (const QString& path : paths) {
        std::uint64_t size = 0;
        result->error = NotARegularFile(path, size);
        if (!result->error.isEmpty()) {
          finish();
          return;
        }
        walk.push_back(files.OpenRead(path.toStdString()));
        rows.push_back(files.OpenRead(path.toStdString()));
        // The source holds a plain pointer owned by `walk`. Growing the vector moves the
        // unique_ptrs but not the files they own, so earlier pointers stay valid.
        sources.push_back({walk.back().get(), size});
      }
      const std::unique_ptr<UnionIndex> index = BuildUnionIndex(sources, cancel.get());
      if (!index) {
        finish();
        return;
      }
      auto forRows = std::make_shared<std::unique_ptr<InputFile>>(
          std::make_unique<UnionInput>(std::move(rows)));
      QMetaObject::invokeMethod(
          this,
          [this, generation, forRows] {
            if (generation == generation_ && !log_->file) {
              log_->file = std::move(*forRows);
            }
          },
          Qt::QueuedConnection);
      // Unlike in Load, the first block is posted only when the whole union is built. The blocks
      // are shared, so they outlive `index` when the worker ends, and the time order can be made
      // from them while the window reads them.
      for (const auto& block : index->entries.blocks()) {
        QMetaObject::invokeMethod(
            this, [this, generation, block] { Deliver(generation, block); }, Qt::QueuedConnection);
      }
      result->summary = index->summary;
      result->heldTwice = index->heldTwice;
      result->unlogged = index->unlogged;
      result->order = std::make_shared<const TimeOrdering>(MakeTimeOrdering(index->entries));
      if (result->summary.anyTime) {
        result->timeline = std::make_shared<const TimelineData>(
            BuildTimeline(index->entries, result->summary.firstTime, result->summary.lastTime));
      }
    } catch (const PlatformError& e) {
      result->error = QString::fromStdString(e.what());
    }
    finish();
  });
}

// Only queues the block. Appending is left to Drain, so a burst of posted blocks cannot hold up
// the window for long.
void LogLoader::Deliver(std::uint64_t generation, std::shared_ptr<const EntryBlock> block) {
  if (generation != generation_) {
    return;
  }
  waiting_.push_back(std::move(block));
  drain_.start();
}

void LogLoader::Finish(std::uint64_t generation, const std::shared_ptr<Result>& result) {
  if (generation != generation_) {
    return;
  }
  result_ = result;
  drain_.start();
}

// Runs on the loader's thread at each tick. Blocks go first and the result is taken only on a tick
// that finds none waiting, so finished() cannot overtake entriesAdded(). When the queue is empty
// and no result is there yet, the timer stops until Deliver or Finish starts it again.
void LogLoader::Drain() {
  if (!waiting_.empty()) {
    // Chunks for a few milliseconds at most, then the other events.
    QElapsedTimer busy;
    busy.start();
    std::size_t first = log_->entries.size();
    while (!waiting_.empty() && busy.elapsed() < kDrainMs) {
      log_->entries.Append(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (log_->entries.size() > first) {
      // One signal covers all blocks of this tick: with 1000 entries held and two blocks of 512
      // appended, it is entriesAdded(1000, 1024). Nothing is touched afterwards, so a slot may
      // replace the log.
      emit entriesAdded(first, log_->entries.size() - first);
    }
    return;
  }
  drain_.stop();
  if (!result_) {
    return;
  }
  // Moving the pointer out leaves result_ null, so the same result is not applied twice.
  const std::shared_ptr<Result> result = std::move(result_);
  log_->summary = result->summary;
  if (result->order) {
    log_->timeOrder = std::move(result->order);
  }
  log_->timeline = result->timeline;
  log_->error = result->error;
  log_->heldTwice = result->heldTwice;
  log_->unlogged = result->unlogged;
  // Set before the signal, so that slots already see busy() as false.
  log_->complete = true;
  emit finished();
}

}  // namespace trel::viewer

// SPDX-License-Identifier: MIT
// Opens a data file and builds its index in a worker thread. The entries
// arrive in chunks on the thread that owns the loader (the window's), so the
// first rows show while the rest of the file is still being walked; the
// summary and the time order follow when the walk is over.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "core/datafile/io.h"
#include "viewer/log_index.h"
#include "viewer/timeline_data.h"

namespace trel::viewer {

// The index of one open file, as far as it has been built.
struct LoadedLog {
  QString path;
  EntryIndex entries;
  std::shared_ptr<const TimeOrdering> timeOrder = std::make_shared<TimeOrdering>();
  IndexSummary summary;
  std::shared_ptr<const TimelineData> timeline;  // binned in the worker
  bool complete = false;
  QString error;  // the file could not be read
  // Files opened together (path is then the first): the records of all, each
  // logged record once (log_union.h); empty for one file.
  QStringList sources;
  std::size_t heldTwice = 0;  // records an earlier file held, left out
  std::size_t unlogged = 0;   // stop rows and cut-off records left out
  // The file, open for the rows shown; read only on the window's thread.
  std::unique_ptr<InputFile> file;
};

class LogLoader : public QObject {
  Q_OBJECT
 public:
  explicit LogLoader(QObject* parent = nullptr);
  ~LogLoader() override;
  LogLoader(const LogLoader&) = delete;
  LogLoader& operator=(const LogLoader&) = delete;

  // Starts loading `path` (a build still running is cancelled first). The
  // log is filled as chunks arrive; it lives until the next Load or Close.
  void Load(const QString& path);
  // Loads several files as one index in time order (log_union.h).
  void LoadTogether(const QStringList& paths);
  void Close();
  [[nodiscard]] LoadedLog* log() const { return log_.get(); }
  [[nodiscard]] bool busy() const { return worker_.joinable() && !log_->complete; }

 signals:
  // `count` entries were appended from `first` on.
  void entriesAdded(std::size_t first, std::size_t count);
  // The walk is over: summary, time order and timeline are in place (also
  // after an error, which log()->error names).
  void finished();

 private:
  void Stop();
  void Deliver(std::uint64_t generation, std::shared_ptr<const EntryBlock> block);
  // Takes one waiting chunk (or the result after the last one): the
  // window's thread handles its timers between two chunks.
  void Drain();
  struct Result {
    IndexSummary summary;
    std::shared_ptr<const TimeOrdering> order;
    std::shared_ptr<const TimelineData> timeline;
    QString error;
    std::size_t heldTwice = 0;
    std::size_t unlogged = 0;
  };
  void Finish(std::uint64_t generation, const std::shared_ptr<Result>& result);

  std::unique_ptr<LoadedLog> log_;
  std::deque<std::shared_ptr<const EntryBlock>> waiting_;
  std::shared_ptr<Result> result_;  // arrived, waits for the chunks before it
  QTimer drain_;
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::uint64_t generation_ = 0;
};

}  // namespace trel::viewer

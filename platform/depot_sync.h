// SPDX-License-Identifier: MIT
// One depot's sync with the central database: every stored file under the
// upload root that the server has not acknowledged, each in a transaction
// of its own, acknowledged in the depot's outbox only once the server's
// COMMIT has returned. A server that cannot be reached leaves the files
// pending for the next sync.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/archive_files.h"

namespace trel {

struct DepotSyncResult {
  bool found = false;              // ROOT/UploadData exists
  std::string uploadData;          // ROOT/UploadData, as it was looked for
  std::uint64_t sent = 0;          // files the server committed in this run
  std::uint64_t rows = 0;          // their rows
  std::uint64_t fresh = 0;         // logged records no file on the server held before
  std::uint64_t acknowledged = 0;  // files acknowledged before this run
  std::uint64_t pending = 0;       // files left to send (lost only)
  bool lost = false;               // the server could not be reached, or the connection broke
  bool failed = false;             // a file or folder could not be read, or the server refused
};

class DepotSync {
 public:
  DepotSync(std::string root, std::string conninfo, std::string depot)
      : root_(std::move(root)), conninfo_(std::move(conninfo)), depot_(std::move(depot)) {}

  // Each message for standard error (never the connection string).
  std::function<void(const std::string& message)> onError;
  // For tests: called inside a file's COPY after each piece of rows sent.
  std::function<void(int backendPid, std::uint64_t rowsSent)> duringCopy;
  // Stops taking further files when set; those stay pending.
  const std::atomic<bool>* cancel = nullptr;
  // For tests: asked before each folder of the archive is opened.
  FolderGate folderGate;

  DepotSyncResult Run();

 private:
  std::string root_;
  std::string conninfo_;
  std::string depot_;
};

// The host's name: the depot's name when none is given.
std::string DefaultDepotName();

// Syncs on a thread of its own whenever asked (a download stored a file),
// so that the downloads never wait for the server. While the server cannot
// be reached it tries again after 5 s, then twice as long each time, up to
// 5 minutes; a new request tries at once.
class SyncWorker {
 public:
  // `report` gets each message and each run's outcome line, on the
  // worker's thread.
  SyncWorker(std::string root, std::string conninfo, std::string depot,
             std::function<void(const std::string& line)> report,
             std::chrono::milliseconds firstRetry = std::chrono::seconds(5),
             std::chrono::milliseconds lastRetry = std::chrono::minutes(5));
  ~SyncWorker();  // ends after the file being sent
  SyncWorker(const SyncWorker&) = delete;
  SyncWorker& operator=(const SyncWorker&) = delete;

  void Request();

 private:
  void Loop();
  std::string root_;
  std::string conninfo_;
  std::string depot_;
  std::function<void(const std::string&)> report_;
  std::chrono::milliseconds firstRetry_;
  std::chrono::milliseconds lastRetry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

// The outcome line of a sync: "sent N files (M rows, R new records), K
// already acknowledged".
std::string SyncOutcomeLine(const DepotSyncResult& result);

}  // namespace trel

// SPDX-License-Identifier: MIT
#include "platform/depot_sync.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/archive_files.h"
#include "platform/central_db.h"
#include "platform/outbox.h"
#include "platform/posix_files.h"
#include "platform/sha256.h"

namespace trel {
namespace {

// Connections a sync sends on at once, each taking a unit's files in turn:
// the server's work on a file is most of a sync's, and it runs on a core
// of its own per connection.
constexpr std::size_t kSendConnections = 4;

// The path with every symbolic link and "." taken out, as the central
// database keeps it.
std::string Resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) {
    throw PlatformError("Cannot open file " + path);
  }
  return resolved.string();
}

}  // namespace

std::string DefaultDepotName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
    return "depot";
  }
  return name.data();
}

DepotSyncResult DepotSync::Run() {
  DepotSyncResult result;
  const auto error = [&](const std::string& message) {
    if (onError) {
      onError(message);
    }
  };
  const ArchiveScan scan = FindArchiveFiles(root_, true, folderGate);
  result.found = scan.found;
  result.uploadData = scan.uploadData;
  // The files of a folder that can't be listed are neither sent nor
  // counted pending: the sync must not end as though it had them all.
  for (const SkippedFolder& folder : scan.skipped) {
    error("cannot open folder " + folder.path + ": " + folder.why);
    result.failed = true;
  }
  if (!scan.found) {
    return result;
  }
  // What a download stores; a ".tmp" is a download still running or cut
  // off, and is not sent.
  std::vector<ArchiveFile> files;
  for (const ArchiveFile& file : scan.files) {
    if (file.kind != ArchiveKind::Tmp) {
      files.push_back(file);
    }
  }
  try {
    Outbox outbox(Outbox::PathIn(root_));
    // Files not known to be acknowledged by `server`, from `from` on.
    const auto countPending = [&](const std::string& server, std::size_t from) {
      std::uint64_t n = 0;
      for (std::size_t i = from; i < files.size(); ++i) {
        const std::optional<std::string> digest =
            outbox.KnownDigest(files[i].path, files[i].bytes, files[i].mtimeNs);
        if (!digest || server.empty() || !outbox.Acknowledged(server, *digest)) {
          ++n;
        }
      }
      return n;
    };
    std::unique_ptr<CentralDatabase> central;
    try {
      central = std::make_unique<CentralDatabase>(conninfo_, depot_);
    } catch (const pg::Error& e) {
      error(e.what());
      if (e.lost()) {
        result.lost = true;
        result.pending = countPending(outbox.LastServer(), 0);
      } else {
        result.failed = true;
      }
      return result;
    }
    const std::string server = central->ServerId();
    outbox.SetLastServer(server);
    // The files by unit, each unit's in the archive's order: its downloads
    // one after the other, so that a record counts as first seen in the
    // earlier one. Units go on several connections at once.
    std::vector<std::vector<std::size_t>> units;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i == 0 || files[i].unit != files[i - 1].unit) {
        units.emplace_back();
      }
      units.back().push_back(i);
    }
    std::mutex mutex;  // the outbox, the result and the messages
    std::atomic<std::size_t> nextUnit{0};
    std::atomic<bool> stop{false};
    const auto stopped = [&] { return stop.load() || (cancel != nullptr && cancel->load()); };
    const auto lostOrFailed = [&](const pg::Error& e) {
      const std::lock_guard<std::mutex> lock(mutex);
      error(e.what());
      if (e.lost()) {
        result.lost = true;
        stop = true;
      } else {
        result.failed = true;
      }
    };
    const auto sendUnits = [&](CentralDatabase& db) {
      if (duringCopy) {
        const int pid = db.BackendPid();
        db.duringCopy = [this, pid](std::uint64_t rows) { duringCopy(pid, rows); };
      }
      PosixFileSystem posix;
      const SystemClock clock;
      for (std::size_t u = nextUnit++; u < units.size() && !stopped(); u = nextUnit++) {
        // The unit's latest file the server holds: the next download of a
        // unit not cleared begins with its records.
        std::optional<CentralDatabase::Earlier> earlier;
        for (const std::size_t i : units[u]) {
          if (stopped()) {
            return;
          }
          const ArchiveFile& file = files[i];
          try {
            std::optional<std::string> digest;
            {
              const std::lock_guard<std::mutex> lock(mutex);
              digest = outbox.KnownDigest(file.path, file.bytes, file.mtimeNs);
            }
            if (!digest) {
              const std::unique_ptr<InputFile> input = posix.OpenRead(file.path);
              digest = Sha256OfFile(*input);
              const std::lock_guard<std::mutex> lock(mutex);
              outbox.NoteDigest(file.path, file.bytes, file.mtimeNs, *digest);
            }
            {
              const std::lock_guard<std::mutex> lock(mutex);
              if (outbox.Acknowledged(server, *digest)) {
                ++result.acknowledged;
                earlier = CentralDatabase::Earlier{file.path, *digest};
                continue;
              }
            }
            const CentralDatabase::Outcome outcome = db.Send(
                file, Resolved(file.path), *digest, posix, clock, earlier ? &*earlier : nullptr);
            earlier = CentralDatabase::Earlier{file.path, *digest};
            // The server's COMMIT has returned: only now is it acknowledged.
            const std::lock_guard<std::mutex> lock(mutex);
            outbox.Acknowledge(server, *digest);
            ++result.sent;
            result.rows += outcome.rows;
            result.fresh += outcome.newRecords;
          } catch (const pg::Error& e) {
            lostOrFailed(e);
          } catch (const PlatformError& e) {
            const std::lock_guard<std::mutex> lock(mutex);
            error(e.what());
            result.failed = true;
          }
        }
      }
    };
    std::vector<std::thread> more;
    for (std::size_t n = 1; n < std::min(kSendConnections, units.size()); ++n) {
      more.emplace_back([&] {
        try {
          CentralDatabase db(conninfo_, depot_);
          sendUnits(db);
        } catch (const pg::Error& e) {
          lostOrFailed(e);
        }
      });
    }
    sendUnits(*central);
    for (std::thread& t : more) {
      t.join();
    }
    if (result.lost || (cancel != nullptr && cancel->load())) {
      result.pending = countPending(server, 0);
    }
  } catch (const PlatformError& e) {
    error(e.what());
    result.failed = true;
  }
  return result;
}

std::string SyncOutcomeLine(const DepotSyncResult& result) {
  return "sent " + std::to_string(result.sent) + " files (" + std::to_string(result.rows) +
         " rows, " + std::to_string(result.fresh) + " new records), " +
         std::to_string(result.acknowledged) + " already acknowledged";
}

SyncWorker::SyncWorker(std::string root, std::string conninfo, std::string depot,
                       std::function<void(const std::string& line)> report,
                       std::chrono::milliseconds firstRetry, std::chrono::milliseconds lastRetry)
    : root_(std::move(root)),
      conninfo_(std::move(conninfo)),
      depot_(std::move(depot)),
      report_(std::move(report)),
      firstRetry_(firstRetry),
      lastRetry_(lastRetry),
      thread_([this] { Loop(); }) {}

SyncWorker::~SyncWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cancel_ = true;
  wake_.notify_all();
  thread_.join();
}

void SyncWorker::Request() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

void SyncWorker::Loop() {
  std::chrono::milliseconds retry{0};  // 0: none due
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto due = [&] { return stopping_ || requested_; };
    if (retry.count() == 0) {
      wake_.wait(lock, due);
    } else {
      wake_.wait_for(lock, retry, due);
    }
    if (stopping_) {
      return;
    }
    const bool asked = requested_;
    requested_ = false;
    lock.unlock();
    DepotSync sync(root_, conninfo_, depot_);
    sync.cancel = &cancel_;
    sync.onError = report_;
    const DepotSyncResult result = sync.Run();
    if (result.found) {
      std::string line = "sync: " + SyncOutcomeLine(result);
      if (result.lost) {
        line += "; " + std::to_string(result.pending) + " files pending";
      }
      report_(line);
    }
    lock.lock();
    if (result.lost && !stopping_) {
      // A request that came meanwhile tries at once; otherwise the wait
      // grows.
      retry = asked || retry.count() == 0 ? firstRetry_ : std::min(retry * 2, lastRetry_);
      report_("sync: trying again in " + (retry.count() % 1000 == 0
                                              ? std::to_string(retry.count() / 1000) + " s"
                                              : std::to_string(retry.count()) + " ms"));
    } else {
      retry = std::chrono::seconds{0};
    }
  }
}

}  // namespace trel

// SPDX-License-Identifier: MIT
// The fleet database: data files imported into SQLite, each file once
// whatever its path (known by the SHA-256 of its bytes), each logged record
// once whatever file it came in (`logged`), with every file's rows kept for
// provenance (`records`, `unlogged`); each file in a transaction of its
// own. docs/export.md describes the schema and the rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datafile/archive.h"
#include "core/datafile/io.h"

struct sqlite3;

namespace trel {

// The database's file or its disk is full: every further import would fail
// alike.
class DatabaseFull : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// The ArchiveFile of a path given by hand: its kind from its extension
// (".err", ".tmp", anything else as ".dat"), its size and modification time
// from the file system. Throws PlatformError when it cannot stat it.
ArchiveFile ArchiveFileOfPath(const std::string& path);

// A record time as the databases write it (YYYY-MM-DDThh:mm:ssZ); "" where
// there is none.
std::string UtcText(const std::optional<std::uint32_t>& t);
// The system clock's time now, in the same form: when a row was written.
std::string NowUtc();

// The schema's DDL (version 2), as docs/export.md shows it.
const char* FleetSchemaSql();

// A path as text that every reader takes: the path itself where it is valid
// UTF-8, else with each byte that is not replaced by U+FFFD.
std::string PathText(const std::string& path);

class FleetDatabase {
 public:
  // Opens or creates the database and its schema, and upgrades a version 1
  // database in place (its files read again where they still are). Throws
  // PlatformError, before anything in the file is changed, when it cannot
  // open it, or when it was written by another program or a newer version.
  explicit FleetDatabase(const std::string& path);
  ~FleetDatabase();
  FleetDatabase(const FleetDatabase&) = delete;
  FleetDatabase& operator=(const FleetDatabase&) = delete;

  struct Outcome {
    bool imported = false;    // false: skipped (see sameAs)
    std::uint64_t rows = 0;   // the file's rows written (`records` and `unlogged`)
    std::uint64_t fresh = 0;  // logged records no file imported before held
    // Skipped because a file of the same bytes was imported under this path.
    std::string sameAs;
    // That path is no more: the file's row took the new one.
    bool moved = false;
  };
  // Imports one file, under its resolved path: skipped when a file of that
  // path was imported with the same size and modification time, or with the
  // same bytes, or when a file of the same bytes was imported under another
  // path (which the row takes over when nothing stands at the old one any
  // more); otherwise its rows replace what was there, all in one transaction.
  // Throws PlatformError when the file cannot be read or the database cannot
  // be written (nothing of the file is kept then).
  Outcome Import(const ArchiveFile& file, FileSystem& fs, const Clock& clock);

  // The units' names (from the configuration): replaces `units` whole.
  void SetUnitNames(const std::map<std::uint32_t, std::string>& names);

  // For tests: called inside the transaction after each row written.
  std::function<void(std::uint64_t rowsOfFile)> afterRow;

 private:
  Outcome ImportHere(const ArchiveFile& file, FileSystem& fs, const Clock& clock);
  void UpgradeFromVersion1(const std::string& path);
  void DropFile(std::int64_t id);
  bool Unchanged(const ArchiveFile& file);

  sqlite3* db_ = nullptr;
  std::vector<bool> usedOld_;             // ids of older logged rows the file holds
  std::vector<std::int64_t> usedOldIds_;  // to clear usedOld_ after the file
};

}  // namespace trel

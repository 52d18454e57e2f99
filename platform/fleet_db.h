// SPDX-License-Identifier: MIT
// The fleet database: data files imported into SQLite, one row per file in
// `files` and one per export row in `records`, each file in a transaction
// of its own. docs/export.md describes the schema.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/datafile/archive.h"
#include "core/datafile/io.h"

struct sqlite3;

namespace trel {

// The ArchiveFile of a path given by hand: its kind from its extension
// (".err", ".tmp", anything else as ".dat"), its size and modification time
// from the file system. Throws PlatformError when it cannot stat it.
ArchiveFile ArchiveFileOfPath(const std::string& path);

class FleetDatabase {
 public:
  // Opens or creates the database and its schema. Throws PlatformError when
  // it cannot, or when the database carries another schema version.
  explicit FleetDatabase(const std::string& path);
  ~FleetDatabase();
  FleetDatabase(const FleetDatabase&) = delete;
  FleetDatabase& operator=(const FleetDatabase&) = delete;

  struct Outcome {
    bool imported = false;   // false: skipped, unchanged since it was imported
    std::uint64_t rows = 0;  // rows written to `records`
  };
  // Imports one file: skipped when a file of that path was imported with
  // the same size and modification time; otherwise its rows replace what
  // was there, all in one transaction. Throws PlatformError when the file
  // cannot be read or the database cannot be written (nothing of the file
  // is kept then).
  Outcome Import(const ArchiveFile& file, FileSystem& fs, const Clock& clock);

  // For tests: called inside the transaction after each row written.
  std::function<void(std::uint64_t rowsOfFile)> afterRow;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace trel

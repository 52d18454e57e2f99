// SPDX-License-Identifier: MIT
// The central fleet database on PostgreSQL, which every depot feeds: the
// fleet database's schema, plus the depots that send. Each file goes in a
// transaction of its own, its rows sent with COPY into a staging table and
// taken from there into the tables, a record already there left as it is.
// docs/export.md describes the schema.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/datafile/archive.h"
#include "core/datafile/io.h"
#include "platform/pg.h"

namespace trel {

class CentralDatabase {
 public:
  // Connects (the connection string as libpq reads it), creates the
  // schema when the database has none (two depots doing so at once wait
  // for each other), and names the depot. Throws pg::Error: lost() when
  // the server cannot be reached; otherwise (a newer schema, tables of
  // another program, no right to create them) why.
  CentralDatabase(const std::string& conninfo, const std::string& depot);
  ~CentralDatabase();
  CentralDatabase(const CentralDatabase&) = delete;
  CentralDatabase& operator=(const CentralDatabase&) = delete;

  // The database's own identifier, made when its schema was: what the
  // outbox keeps acknowledgements under (never the address).
  [[nodiscard]] const std::string& ServerId() const { return serverId_; }
  [[nodiscard]] std::string Target() const { return conn_->Target(); }
  [[nodiscard]] int BackendPid() const { return conn_->BackendPid(); }

  struct Outcome {
    bool stored = false;           // false: the server held the file already
    std::uint64_t rows = 0;        // the file's rows sent
    std::uint64_t newRecords = 0;  // logged records the server did not hold yet
    std::uint64_t linked = 0;      // logged records linked to the earlier file's, not sent
  };
  // A file of the same unit that the server holds (it has acknowledged
  // these bytes), downloaded before the one sent: a unit that was not
  // cleared hands over its log again, so the file sent begins with the
  // records of this one.
  struct Earlier {
    std::string path;  // as `fs` opens it
    std::string sha256;
  };
  // Sends one file whose SHA-256 is `sha256`, in one transaction; when
  // this returns the server has committed it. `path` is the file's
  // resolved path. With `earlier`, the records the file shares with it
  // from the start (the same records, each where it stood) are linked on
  // the server to those it holds of that file rather than sent; the rest
  // go as without it, and the outcome is the same. Throws pg::Error
  // (nothing of the file kept) or PlatformError when the file cannot be
  // read (the earlier file's being unreadable only means its records are
  // sent).
  Outcome Send(const ArchiveFile& file, const std::string& path, const std::string& sha256,
               FileSystem& fs, const Clock& clock, const Earlier* earlier = nullptr);

  // For tests: called inside the file's COPY after each piece of rows sent.
  std::function<void(std::uint64_t rowsSent)> duringCopy;

 private:
  Outcome SendOnce(const ArchiveFile& file, const std::string& path, const std::string& sha256,
                   FileSystem& fs, const Clock& clock, const Earlier* earlier);
  std::unique_ptr<pg::Connection> conn_;
  std::string serverId_;
  std::int64_t depotId_ = 0;
};

}  // namespace trel

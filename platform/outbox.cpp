// SPDX-License-Identifier: MIT
#include "platform/outbox.h"

#include <sqlite3.h>

#include <ctime>

#include "core/datafile/io.h"
#include "platform/fleet_db.h"

namespace trel {
namespace {

// Keeps in one SQLite file the digests last noted for paths, the digests each server has
// acknowledged, and the server synced with last. The constructor opens the database, refuses one
// it does not recognise and creates the tables. After that each query or write prepares its own
// Statement on the shared handle, binds values, steps once and finalises on return, so no
// statement is open when the destructor closes the handle. No transaction is opened, so each write
// commits by itself. SQLite errors leave as PlatformError through Fail.
constexpr int kOutboxVersion = 1;

// Runs at each accepted open, hence IF NOT EXISTS. Acknowledgements are keyed by digest and not by
// path, so a renamed file still counts as acknowledged, separately for each server.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS digests (
  path TEXT PRIMARY KEY,
  bytes INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS acknowledged (
  server TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  acknowledged_at TEXT NOT NULL,
  PRIMARY KEY (server, sha256)
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// sqlite3_errmsg describes the handle's most recent call, so call this before anything else uses
// the handle.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw PlatformError("Outbox: " + what + ": " +
                      (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// A prepared statement, values bound, finalised when it goes.
class Statement {
 public:
  // A throw here skips the destructor, but SQLite leaves stmt_ null when preparing fails, so
  // nothing leaks.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      Fail(db, "cannot prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as NowUtc()'s result may be
  // bound.
  void Text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // True means a row is ready to read, false that the statement has finished. Any other result
  // throws, including a lock still held when the busy timeout runs out.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc != SQLITE_DONE) {
      Fail(db_, "cannot write");
    }
    return false;
  }
  std::int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
  // Columns count from 0, while bound parameters count from 1. The text belongs to the statement
  // and is copied out here; NULL becomes an empty string.
  std::string ColumnText(int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return text != nullptr
               ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
               : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::string Outbox::PathIn(const std::string& root) { return root + "/SyncOutbox.sqlite"; }

Outbox::Outbox(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is copied first
    // because closing that handle frees it.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw PlatformError("Cannot open the outbox " + path + ": " + why);
  }
  try {
    // Two syncs of one depot at once wait for each other here.
    sqlite3_busy_timeout(db_, 30000);
    std::int64_t found = 0;
    {
      // The enclosing block finalises this statement, ending its read before the journal mode is
      // changed below.
      Statement version(db_, "PRAGMA user_version");
      version.Step();
      found = version.ColumnInt(0);
    }
    if (found != 0 && found != kOutboxVersion) {
      throw PlatformError("The outbox " + path + " has version " + std::to_string(found) +
                          "; this program keeps version " + std::to_string(kOutboxVersion));
    }
    // Version 0 is what a new file reports, but also any database that never set one. A new file
    // has an empty sqlite_master and counts 0; a table named, say, orders makes the count at least
    // 1, and the file is refused before anything is written to it.
    if (found == 0) {
      Statement tables(db_,
                       "SELECT count(*) FROM sqlite_master WHERE name NOT IN "
                       "('digests', 'acknowledged', 'settings')");
      tables.Step();
      if (tables.ColumnInt(0) != 0) {
        throw PlatformError("The outbox " + path + " is a database of another program");
      }
    }
    // An acknowledgement lost to a power cut only sends its file again,
    // which the server takes once: no fsync per file.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, ("PRAGMA user_version=" + std::to_string(kOutboxVersion)).c_str(),
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The calls run in order and stop at the first failure. The version is stamped last, after
      // the tables exist.
      Fail(db_, "cannot create " + path);
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Outbox::~Outbox() { sqlite3_close(db_); }

std::optional<std::string> Outbox::KnownDigest(const std::string& path, std::uint64_t bytes,
                                               std::int64_t mtimeNs) const {
  Statement find(db_,
                 "SELECT sha256 FROM digests WHERE path = ?1 AND bytes = ?2 AND mtime_ns = ?3");
  find.Text(1, path);
  // SQLite integers are signed. NoteDigest casts the same way, so equal sizes still compare equal.
  find.Int(2, static_cast<std::int64_t>(bytes));
  find.Int(3, mtimeNs);
  if (find.Step()) {
    return find.ColumnText(0);
  }
  return std::nullopt;
}

void Outbox::NoteDigest(const std::string& path, std::uint64_t bytes, std::int64_t mtimeNs,
                        const std::string& sha256) {
  // One row per path: a changed file's new size, time and digest replace the old ones.
  Statement put(db_,
                "INSERT INTO digests (path, bytes, mtime_ns, sha256) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (path) DO UPDATE SET bytes = ?2, mtime_ns = ?3, sha256 = ?4");
  put.Text(1, path);
  put.Int(2, static_cast<std::int64_t>(bytes));
  put.Int(3, mtimeNs);
  put.Text(4, sha256);
  put.Step();
}

bool Outbox::Acknowledged(const std::string& server, const std::string& sha256) const {
  Statement find(db_, "SELECT 1 FROM acknowledged WHERE server = ?1 AND sha256 = ?2");
  find.Text(1, server);
  find.Text(2, sha256);
  return find.Step();
}

void Outbox::Acknowledge(const std::string& server, const std::string& sha256) {
  // A repeated acknowledgement is ignored and the first acknowledged_at stays.
  Statement put(db_,
                "INSERT OR IGNORE INTO acknowledged (server, sha256, acknowledged_at) "
                "VALUES (?1, ?2, ?3)");
  put.Text(1, server);
  put.Text(2, sha256);
  put.Text(3, NowUtc());
  put.Step();
}

std::string Outbox::LastServer() const {
  Statement find(db_, "SELECT value FROM settings WHERE key = 'last_server'");
  return find.Step() ? find.ColumnText(0) : std::string();
}

void Outbox::SetLastServer(const std::string& server) {
  Statement put(db_,
                "INSERT INTO settings (key, value) VALUES ('last_server', ?1) "
                "ON CONFLICT (key) DO UPDATE SET value = ?1");
  put.Text(1, server);
  put.Step();
}

}  // namespace trel

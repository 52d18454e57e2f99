// SPDX-License-Identifier: MIT
#include "platform/fleet_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <string_view>

#include "core/datafile/export.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

// Stores archive files and their records in an SQLite database, one transaction per file. The
// constructor opens the database and either creates this schema in an empty file or checks the
// version it finds. Import then skips a file whose size and modification time match its stored
// row; otherwise it surveys the file, writes its row in files, and has ExportFile feed the records
// through RecordRows into records. Transaction and Statement undo and release their work when they
// go out of scope, so an exception on the way leaves the earlier content of the database in place.
constexpr const char* kSchema = R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  unit_id INTEGER,
  downloaded TEXT,
  state TEXT NOT NULL,
  verdict TEXT,
  bytes INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  records INTEGER NOT NULL,
  first_time_utc TEXT,
  last_time_utc TEXT,
  duress INTEGER NOT NULL,
  imported_at TEXT NOT NULL
);
CREATE TABLE records (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  offset INTEGER NOT NULL,
  code INTEGER,
  code_hex TEXT,
  family TEXT,
  timestamp INTEGER,
  time_utc TEXT,
  date TEXT,
  time TEXT,
  name TEXT,
  duress INTEGER,
  digital_in INTEGER,
  digital_out INTEGER,
  digital_in_latched INTEGER,
  status_4 INTEGER,
  crossing_1 INTEGER,
  crossing_2 INTEGER,
  note TEXT
);
CREATE INDEX records_file_id ON records(file_id);
CREATE INDEX records_timestamp ON records(timestamp);
CREATE INDEX files_unit_id ON files(unit_id);
CREATE VIEW events AS
  SELECT files.unit_id AS unit_id, files.path AS path, records.*
  FROM records JOIN files ON files.id = records.file_id;
)sql";

// The message is built before the throw unwinds anything, so the rollback that follows cannot
// replace SQLite's error text.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw PlatformError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(db, "Database error");
  }
}

// A prepared statement, finalised when it goes. Values are always bound,
// never written into the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      Fail(db, "Database error");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }
  void Text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass
    // temporaries or reuse their buffer before Step.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  template <class T>
  void IntOrNull(int i, const std::optional<T>& v) {
    if (v) {
      Int(i, static_cast<std::int64_t>(*v));
    } else {
      Null(i);
    }
  }
  void TextOrNull(int i, std::string_view v) {
    if (v.empty()) {
      Null(i);
    } else {
      Text(i, v);
    }
  }
  // True while a row comes back.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc != SQLITE_DONE) {
      Fail(db_, "Database error");
    }
    return false;
  }
  // sqlite3_reset alone keeps the old bindings. Clearing them makes each parameter NULL until it
  // is bound again, which RecordRows::Record relies on for the fields a row lacks.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Column(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// No time gives an empty string, which TextOrNull then stores as NULL.
std::string UtcText(const std::optional<std::uint32_t>& t) {
  std::string s;
  if (t) {
    AppendUtcText(s, *t);
  }
  return s;
}

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Writes export rows to `records` for one file.
class RecordRows final : public ExportModule {
 public:
  // The insert is prepared once and reused for each row. afterRow is kept by reference, so the
  // function must outlive this object.
  RecordRows(sqlite3* db, std::int64_t fileId, const std::function<void(std::uint64_t)>& afterRow)
      : insert_(db,
                "INSERT INTO records (file_id, offset, code, code_hex, family, timestamp, "
                "time_utc, date, time, name, duress, digital_in, digital_out, "
                "digital_in_latched, status_4, crossing_1, crossing_2, note) VALUES "
                "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                "?18)"),
        fileId_(fileId),
        afterRow_(afterRow) {}

  void Record(const ExportRow& row) override {
    insert_.Int(1, fileId_);
    insert_.Int(2, row.offset);
    insert_.IntOrNull(3, row.code);
    if (row.code) {
      text_ = "0x";
      AppendHex(text_, *row.code, 4);
      insert_.Text(4, text_);
    }
    if (row.family) {
      insert_.Text(5, FamilyName(*row.family));
    }
    insert_.IntOrNull(6, row.timestamp);
    if (row.timestamp) {
      text_.clear();
      AppendUtcText(text_, *row.timestamp);
      insert_.Text(7, text_);
      text_.clear();
      AppendDateText(text_, *row.timestamp);
      insert_.Text(8, text_);
      text_.clear();
      AppendTimeText(text_, *row.timestamp);
      insert_.Text(9, text_);
    }
    // The name is stored only for a row with a code and no note; otherwise the column stays NULL.
    if (row.code && row.note.empty()) {
      insert_.Text(10, row.name);
    }
    insert_.IntOrNull(11, row.duress);
    for (int i = 0; i < 4; ++i) {
      if (row.status) {
        // The four status values fill parameters 12 to 15 in column order, so i = 3 lands in
        // status_4. The two crossing values follow the same way at 16 and 17.
        insert_.Int(12 + i, (*row.status)[static_cast<std::size_t>(i)]);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (row.crossing) {
        insert_.Int(16 + i, (*row.crossing)[static_cast<std::size_t>(i)]);
      }
    }
    insert_.TextOrNull(18, row.note);
    insert_.Step();
    insert_.Reset();
    ++rows_;
    // Called after the row is inserted but before the commit, so an exception thrown from it rolls
    // back the whole file.
    if (afterRow_) {
      afterRow_(rows_);
    }
  }

  [[nodiscard]] std::uint64_t rows() const { return rows_; }

 private:
  Statement insert_;
  std::int64_t fileId_;
  const std::function<void(std::uint64_t)>& afterRow_;
  std::string text_;
  std::uint64_t rows_ = 0;
};

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot be
  // changed by another connection before it writes.
  explicit Transaction(sqlite3* db) : db_(db) { Exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) {
      // Calls sqlite3_exec directly because Exec throws, and a throw from a destructor during
      // unwinding would end the program. A failed COMMIT also comes here, since done_ is set only
      // after it succeeds.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    Exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

ArchiveFile ArchiveFileOfPath(const std::string& path) {
  ArchiveFile file;
  file.path = path;
  const std::size_t slash = path.rfind('/');
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The length test comes first: for a name shorter than the extension the unsigned subtraction
  // would wrap around.
  const auto endsWith = [&](std::string_view ext) {
    return file.name.size() >= ext.size() &&
           file.name.compare(file.name.size() - ext.size(), ext.size(), ext) == 0;
  };
  file.kind = endsWith(".err")   ? ArchiveKind::Err
              : endsWith(".tmp") ? ArchiveKind::Tmp
                                 : ArchiveKind::Dat;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw PlatformError("Cannot open file " + path);
  }
  file.bytes = static_cast<std::uint64_t>(st.st_size);
  // Widened to 64 bits before multiplying; 5 s and 7 ns give 5000000007. Import compares this
  // value exactly.
  file.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return file;
}

FleetDatabase::FleetDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the error text, so the
    // text is copied before the handle is closed.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw PlatformError("Cannot open database " + path + ": " + why);
  }
  try {
    // Waits up to ten seconds for another connection's lock. Set first so that the statements
    // below already benefit from it.
    sqlite3_busy_timeout(db_, 10000);
    // A write-ahead log keeps each file's transaction whole when the
    // import is killed, and commits cheaply.
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=NORMAL");
    Exec(db_, "PRAGMA foreign_keys=ON");
    Transaction setup(db_);
    Statement version(db_, "PRAGMA user_version");
    version.Step();
    const std::int64_t found = version.Column(0);
    version.Reset();
    // A new database file reports user_version 0. So does one made by another program that never
    // set it, hence the count of existing tables.
    if (found == 0) {
      Statement tables(db_, "SELECT count(*) FROM sqlite_master");
      tables.Step();
      if (tables.Column(0) != 0) {
        throw PlatformError("Database " + path + " holds tables of its own; give a new file");
      }
      Exec(db_, kSchema);
      Exec(db_, ("PRAGMA user_version=" + std::to_string(kExportSchemaVersion)).c_str());
    } else if (found != kExportSchemaVersion) {
      throw PlatformError("Database " + path + " has schema version " + std::to_string(found) +
                          "; this program writes version " + std::to_string(kExportSchemaVersion));
    }
    setup.Commit();
  } catch (...) {
    // The locals of the try block are gone by now, so the statements are finalised and the
    // transaction rolled back; sqlite3_close refuses while statements remain. The destructor does
    // not run after a throwing constructor, so the handle is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

FleetDatabase::~FleetDatabase() { sqlite3_close(db_); }

FleetDatabase::Outcome FleetDatabase::Import(const ArchiveFile& file, FileSystem& fs,
                                             const Clock& clock) {
  Outcome outcome;
  Transaction transaction(db_);
  std::optional<std::int64_t> id;
  {
    Statement find(db_, "SELECT id, bytes, mtime_ns FROM files WHERE path = ?1");
    find.Text(1, file.path);
    if (find.Step()) {
      // Kept even when the file has changed: the row is then updated under its old id instead of
      // inserted again, which the UNIQUE path would reject.
      id = find.Column(0);
      if (find.Column(1) == static_cast<std::int64_t>(file.bytes) &&
          find.Column(2) == file.mtimeNs) {
        return outcome;  // unchanged: the transaction rolls back, nothing written
      }
    }
  }
  const std::unique_ptr<InputFile> input = fs.OpenRead(file.path);
  const ArchiveEntry entry = SurveyFile(file, *input, clock);
  if (id) {
    // The files row is updated, not deleted, so the cascade does not fire and the old records must
    // be removed explicitly.
    Statement drop(db_, "DELETE FROM records WHERE file_id = ?1");
    drop.Int(1, *id);
    drop.Step();
  }
  {
    // Both statements number their first twelve parameters alike, so one set of binds serves both;
    // only the update has a thirteenth, the id.
    Statement put(db_,
                  id ? "UPDATE files SET path = ?1, unit_id = ?2, downloaded = ?3, state = ?4, "
                       "verdict = ?5, bytes = ?6, mtime_ns = ?7, records = ?8, "
                       "first_time_utc = ?9, last_time_utc = ?10, duress = ?11, "
                       "imported_at = ?12 WHERE id = ?13"
                     : "INSERT INTO files (path, unit_id, downloaded, state, verdict, bytes, "
                       "mtime_ns, records, first_time_utc, last_time_utc, duress, "
                       "imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                       "?12)");
    put.Text(1, file.path);
    put.IntOrNull(2, entry.unitId);
    put.TextOrNull(3, entry.downloaded);
    put.Text(4, ArchiveStateName(entry.state));
    if (entry.sound) {
      put.Text(5, *entry.sound ? "sound" : "damaged");
    } else {
      put.Null(5);
    }
    put.Int(6, static_cast<std::int64_t>(file.bytes));
    put.Int(7, file.mtimeNs);
    put.Int(8, static_cast<std::int64_t>(entry.records));
    put.TextOrNull(9, UtcText(entry.firstTime));
    put.TextOrNull(10, UtcText(entry.lastTime));
    put.Int(11, static_cast<std::int64_t>(entry.duress));
    put.Text(12, NowUtc());
    if (id) {
      put.Int(13, *id);
    }
    put.Step();
  }
  if (!id) {
    // Must be read before any record is inserted, because each of those inserts changes the last
    // rowid.
    id = sqlite3_last_insert_rowid(db_);
  }
  RecordRows rows(db_, *id, afterRow);
  ExportFile(*input, ExportSource{file.path, entry.unitId}, rows);
  // Comes after the last record, so other connections see the file's row and its records change
  // together.
  transaction.Commit();
  outcome.imported = true;
  outcome.rows = rows.rows();
  return outcome;
}

}  // namespace trel

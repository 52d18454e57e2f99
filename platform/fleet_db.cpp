// SPDX-License-Identifier: MIT
#include "platform/fleet_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string_view>

#include "core/datafile/export.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"
#include "platform/posix_files.h"
#include "platform/sha256.h"

namespace trel {
namespace {

// Marks the file as ours: "TrHv".
constexpr std::int64_t kApplicationId = 0x54724876;

// Version 2. Every logged record once in `logged`, known by its identity
// (unit, time, code, occurrence in its file, bytes); each file's rows in
// `records` (pointing at `logged`) and `unlogged` (rows that are no logged
// record: where a walk stopped, a record cut short). Quoted "offset" and
// BIGINT where a value passes 31 bits keep the text close to what other SQL
// engines take; docs/export.md says what differs there.
constexpr const char* kSchema = R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  unit_id BIGINT,
  downloaded TEXT,
  state TEXT NOT NULL,
  verdict TEXT,
  bytes BIGINT NOT NULL,
  mtime_ns BIGINT NOT NULL,
  records BIGINT NOT NULL,
  first_time_utc TEXT,
  last_time_utc TEXT,
  duress BIGINT NOT NULL,
  imported_at TEXT NOT NULL,
  sha256 TEXT UNIQUE,
  path_bytes BLOB NOT NULL UNIQUE,
  new_records BIGINT NOT NULL
);
CREATE INDEX files_unit_id ON files(unit_id);
CREATE INDEX files_path ON files(path);
CREATE TABLE units (
  unit_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE logged (
  id INTEGER PRIMARY KEY,
  unit_id BIGINT NOT NULL,
  timestamp BIGINT NOT NULL,
  code INTEGER NOT NULL,
  raw BLOB NOT NULL,
  occurrence INTEGER NOT NULL,
  file_id INTEGER NOT NULL REFERENCES files(id),
  "offset" BIGINT NOT NULL,
  code_hex TEXT NOT NULL,
  family TEXT NOT NULL,
  time_utc TEXT NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL,
  name TEXT,
  duress BIGINT,
  digital_in INTEGER,
  digital_out INTEGER,
  digital_in_latched INTEGER,
  status_4 INTEGER,
  crossing_1 INTEGER,
  crossing_2 INTEGER
);
CREATE UNIQUE INDEX logged_identity ON logged(unit_id, time_utc, code, occurrence, raw);
CREATE INDEX logged_duress ON logged(time_utc) WHERE duress IS NOT NULL;
CREATE TABLE records (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  "offset" BIGINT NOT NULL,
  logged_id INTEGER NOT NULL REFERENCES logged(id),
  PRIMARY KEY (file_id, "offset")
) WITHOUT ROWID;
CREATE TABLE unlogged (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  "offset" BIGINT NOT NULL,
  code INTEGER,
  code_hex TEXT,
  family TEXT,
  timestamp BIGINT,
  time_utc TEXT,
  date TEXT,
  time TEXT,
  name TEXT,
  duress BIGINT,
  digital_in INTEGER,
  digital_out INTEGER,
  digital_in_latched INTEGER,
  status_4 INTEGER,
  crossing_1 INTEGER,
  crossing_2 INTEGER,
  note TEXT
);
CREATE INDEX unlogged_file_id ON unlogged(file_id);
CREATE INDEX unlogged_time ON unlogged(time_utc);
CREATE VIEW events AS
  SELECT logged.unit_id AS unit_id, files.path AS path, logged.file_id AS file_id,
         logged."offset" AS "offset", logged.code AS code, logged.code_hex AS code_hex,
         logged.family AS family, logged.timestamp AS timestamp, logged.time_utc AS time_utc,
         logged.date AS date, logged.time AS time, logged.name AS name,
         logged.duress AS duress, logged.digital_in AS digital_in,
         logged.digital_out AS digital_out, logged.digital_in_latched AS digital_in_latched,
         logged.status_4 AS status_4, logged.crossing_1 AS crossing_1,
         logged.crossing_2 AS crossing_2, NULL AS note
  FROM logged JOIN files ON files.id = logged.file_id
  UNION ALL
  SELECT files.unit_id, files.path, unlogged.file_id, unlogged."offset", unlogged.code,
         unlogged.code_hex, unlogged.family, unlogged.timestamp, unlogged.time_utc,
         unlogged.date, unlogged.time, unlogged.name, unlogged.duress, unlogged.digital_in,
         unlogged.digital_out, unlogged.digital_in_latched, unlogged.status_4,
         unlogged.crossing_1, unlogged.crossing_2, unlogged.note
  FROM unlogged JOIN files ON files.id = unlogged.file_id;
)sql";

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  const std::string text = what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  if (db != nullptr && (sqlite3_errcode(db) & 0xFF) == SQLITE_FULL) {
    throw DatabaseFull(text);
  }
  throw PlatformError(text);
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
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Blob(int i, std::span<const std::uint8_t> v) {
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                      static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Blob(int i, std::string_view v) {
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
  }
  // Values that stay put until the statement has been stepped: not copied.
  void StaticText(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void StaticBlob(int i, std::span<const std::uint8_t> v) {
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                      static_cast<int>(v.size()), SQLITE_STATIC);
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
      sqlite3_reset(stmt_);
      Fail(db_, "Database error");
    }
    return false;
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // For a statement whose every value is bound again before each step.
  void ResetKeepingValues() { sqlite3_reset(stmt_); }
  std::int64_t Column(int i) { return sqlite3_column_int64(stmt_, i); }
  bool IsNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string ColumnText(int i) {
    const auto* text = sqlite3_column_blob(stmt_, i);
    return text != nullptr ? std::string(static_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                           : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

std::int64_t OneInt(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  return s.Step() ? s.Column(0) : 0;
}

// The file's path with no "." or "..", no symlinks, from the root.
std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    throw PlatformError("Cannot open file " + path);
  }
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
  return out;
}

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

// Writes one file's rows: each walked record to `logged` (when no file
// held it before) and `records`, every other row to `unlogged`.
class RowWriter final : public ExportModule {
 public:
  RowWriter(sqlite3* db, std::int64_t fileId, std::vector<bool>& usedOld,
            std::vector<std::int64_t>& usedOldIds,
            const std::function<void(std::uint64_t)>& afterRow)
      : db_(db),
        find_(db,
              "SELECT id FROM logged WHERE unit_id = ?1 AND time_utc = ?2 AND code = ?3 "
              "AND occurrence = ?4 AND raw = ?5"),
        log_(db,
             "INSERT INTO logged (unit_id, time_utc, code, occurrence, raw, timestamp, file_id, "
             "\"offset\", code_hex, family, date, time, name, duress, digital_in, digital_out, "
             "digital_in_latched, status_4, crossing_1, crossing_2) VALUES (?1, ?2, ?3, ?4, ?5, "
             "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
             "ON CONFLICT DO NOTHING"),
        record_(db, "INSERT INTO records (file_id, \"offset\", logged_id) VALUES (?1, ?2, ?3)"),
        records_(db, RecordsInsert(kBatch).c_str()),
        unlogged_(db,
                  "INSERT INTO unlogged (file_id, \"offset\", code, code_hex, family, timestamp, "
                  "time_utc, date, time, name, duress, digital_in, digital_out, "
                  "digital_in_latched, status_4, crossing_1, crossing_2, note) VALUES "
                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                  "?18)"),
        fileId_(fileId),
        firstNew_(OneInt(db, "SELECT COALESCE(MAX(id), 0) + 1 FROM logged")),
        usedOld_(usedOld),
        usedOldIds_(usedOldIds),
        afterRow_(afterRow) {}

  void Record(const ExportRow& row) override {
    if (row.isRecord() && row.unitId && row.code && row.timestamp && !row.bytes.empty()) {
      Logged(row);
    } else {
      Unlogged(row);
    }
    ++rows_;
    if (afterRow_) {
      afterRow_(rows_);
    }
  }

  // Writes the rows of `records` still held back; the file's rows are then
  // all in.
  void EndFile(int /*result*/) override {
    for (const auto& [offset, logged] : pending_) {
      record_.Int(1, fileId_);
      record_.Int(2, offset);
      record_.Int(3, logged);
      record_.Step();
      record_.ResetKeepingValues();
    }
    pending_.clear();
  }

  [[nodiscard]] std::uint64_t rows() const { return rows_; }
  [[nodiscard]] std::uint64_t fresh() const { return fresh_; }

 private:
  // The same record twice in one file is two records: the n-th time it
  // stands there is its occurrence n - 1. A row of `logged` that this file
  // already points at (every row made during this file, and older ones
  // marked in usedOld_) is thus an earlier occurrence.
  bool Used(std::int64_t id) const {
    return id >= firstNew_ || (static_cast<std::size_t>(id) < usedOld_.size() &&
                               usedOld_[static_cast<std::size_t>(id)]);
  }
  void MarkUsed(std::int64_t id) {
    if (id >= firstNew_) {
      return;
    }
    const auto at = static_cast<std::size_t>(id);
    if (usedOld_.size() <= at) {
      usedOld_.resize(static_cast<std::size_t>(firstNew_), false);
    }
    usedOld_[at] = true;
    usedOldIds_.push_back(id);
  }

  void BindIdentity(Statement& s, const ExportRow& row, std::int64_t occurrence) {
    s.Int(1, *row.unitId);
    s.StaticText(2, timeUtc_);
    s.Int(3, *row.code);
    s.Int(4, occurrence);
    s.StaticBlob(5, row.bytes);
  }

  // Adds the row to `logged`; false when its identity is there already.
  // Every value is bound each time, none copied.
  bool Add(const ExportRow& row, std::int64_t occurrence, std::int64_t& id) {
    BindIdentity(log_, row, occurrence);
    log_.Int(6, *row.timestamp);
    log_.Int(7, fileId_);
    log_.Int(8, static_cast<std::int64_t>(row.offset));
    codeHex_ = "0x";
    AppendHex(codeHex_, *row.code, 4);
    log_.StaticText(9, codeHex_);
    log_.StaticText(10, row.family ? FamilyName(*row.family) : std::string_view());
    date_.clear();
    AppendDateText(date_, *row.timestamp);
    log_.StaticText(11, date_);
    time_.clear();
    AppendTimeText(time_, *row.timestamp);
    log_.StaticText(12, time_);
    if (row.name.empty()) {
      log_.Null(13);
    } else {
      log_.StaticText(13, row.name);
    }
    log_.IntOrNull(14, row.duress);
    for (int i = 0; i < 4; ++i) {
      if (row.status) {
        log_.Int(15 + i, (*row.status)[static_cast<std::size_t>(i)]);
      } else {
        log_.Null(15 + i);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (row.crossing) {
        log_.Int(19 + i, (*row.crossing)[static_cast<std::size_t>(i)]);
      } else {
        log_.Null(19 + i);
      }
    }
    log_.Step();
    log_.ResetKeepingValues();
    if (sqlite3_changes(db_) == 0) {
      return false;
    }
    id = sqlite3_last_insert_rowid(db_);
    ++fresh_;
    return true;
  }

  std::optional<std::int64_t> Find(const ExportRow& row, std::int64_t occurrence) {
    BindIdentity(find_, row, occurrence);
    std::optional<std::int64_t> id;
    if (find_.Step()) {
      id = find_.Column(0);
    }
    find_.ResetKeepingValues();
    return id;
  }

  void Logged(const ExportRow& row) {
    timeUtc_.clear();
    AppendUtcText(timeUtc_, *row.timestamp);
    std::int64_t id = 0;
    for (std::int64_t occurrence = 0;; ++occurrence) {
      // Where the last record was known already (an overlapping download),
      // look first; where it was new, insert first: one index walk for most.
      if (lookFirst_) {
        if (const std::optional<std::int64_t> found = Find(row, occurrence)) {
          if (Used(*found)) {
            continue;
          }
          id = *found;
          MarkUsed(id);
          break;
        }
        if (!Add(row, occurrence, id)) {
          Fail(db_, "Database error");  // found neither way: not ours to guess
        }
        lookFirst_ = false;
        break;
      }
      if (Add(row, occurrence, id)) {
        break;
      }
      lookFirst_ = true;
      const std::optional<std::int64_t> found = Find(row, occurrence);
      if (!found) {
        Fail(db_, "Database error");
      }
      if (Used(*found)) {
        continue;
      }
      id = *found;
      MarkUsed(id);
      break;
    }
    pending_.push_back({static_cast<std::int64_t>(row.offset), id});
    if (pending_.size() == kBatch) {
      int i = 1;
      for (const auto& [offset, logged] : pending_) {
        records_.Int(i++, fileId_);
        records_.Int(i++, offset);
        records_.Int(i++, logged);
      }
      records_.Step();
      records_.ResetKeepingValues();
      pending_.clear();
    }
  }

  void Unlogged(const ExportRow& row) {
    unlogged_.Int(1, fileId_);
    unlogged_.Int(2, static_cast<std::int64_t>(row.offset));
    unlogged_.IntOrNull(3, row.code);
    if (row.code) {
      text_ = "0x";
      AppendHex(text_, *row.code, 4);
      unlogged_.Text(4, text_);
    }
    if (row.family) {
      unlogged_.Text(5, FamilyName(*row.family));
    }
    unlogged_.IntOrNull(6, row.timestamp);
    if (row.timestamp) {
      text_.clear();
      AppendUtcText(text_, *row.timestamp);
      unlogged_.Text(7, text_);
      text_.clear();
      AppendDateText(text_, *row.timestamp);
      unlogged_.Text(8, text_);
      text_.clear();
      AppendTimeText(text_, *row.timestamp);
      unlogged_.Text(9, text_);
    }
    if (row.code && row.note.empty()) {
      unlogged_.Text(10, row.name);
    }
    unlogged_.IntOrNull(11, row.duress);
    for (int i = 0; i < 4; ++i) {
      if (row.status) {
        unlogged_.Int(12 + i, (*row.status)[static_cast<std::size_t>(i)]);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (row.crossing) {
        unlogged_.Int(16 + i, (*row.crossing)[static_cast<std::size_t>(i)]);
      }
    }
    unlogged_.TextOrNull(18, row.note);
    unlogged_.Step();
    unlogged_.Reset();
  }

  sqlite3* db_;
  Statement find_;
  Statement log_;
  Statement record_;
  // A file's rows of `records` go in kBatch to a statement: one step of a
  // statement costs more than the row it writes.
  static constexpr std::size_t kBatch = 64;
  static std::string RecordsInsert(std::size_t rows) {
    std::string sql = "INSERT INTO records (file_id, \"offset\", logged_id) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
      sql += i == 0 ? "(?, ?, ?)" : ", (?, ?, ?)";
    }
    return sql;
  }
  Statement records_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pending_;
  Statement unlogged_;
  std::int64_t fileId_;
  std::int64_t firstNew_;
  std::vector<bool>& usedOld_;
  std::vector<std::int64_t>& usedOldIds_;
  const std::function<void(std::uint64_t)>& afterRow_;
  std::string text_;
  std::string timeUtc_;
  std::string codeHex_;
  std::string date_;
  std::string time_;
  bool lookFirst_ = false;
  std::uint64_t rows_ = 0;
  std::uint64_t fresh_ = 0;
};

// The tables, view and indexes version 1 wrote, and nothing else.
bool IsVersion1(sqlite3* db) {
  Statement s(db, "SELECT type, name FROM sqlite_master ORDER BY type, name");
  std::string seen;
  while (s.Step()) {
    seen += s.ColumnText(0) + " " + s.ColumnText(1) + ";";
  }
  return seen ==
         "index files_unit_id;index records_file_id;index records_timestamp;index "
         "sqlite_autoindex_files_1;table files;table records;view events;";
}

}  // namespace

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

const char* FleetSchemaSql() { return kSchema; }

std::string PathText(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    std::uint32_t cp = ok ? (c & (0x7Fu >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out.append(path, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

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
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw PlatformError("Cannot open database " + path + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, 10000);
    // Whose file it is, read before anything is written: a file of another
    // program, or of a newer version, stays exactly as it is.
    std::int64_t app = 0;
    std::int64_t found = 0;
    std::int64_t objects = 0;
    try {
      app = OneInt(db_, "PRAGMA application_id");
      found = OneInt(db_, "PRAGMA user_version");
      objects = OneInt(db_, "SELECT count(*) FROM sqlite_master");
    } catch (const PlatformError&) {
      throw PlatformError("Database " + path + " cannot be read: " + sqlite3_errmsg(db_));
    }
    enum class Start { Ready, Create, Upgrade } start = Start::Ready;
    if (app == kApplicationId) {
      if (found != kExportSchemaVersion) {
        throw PlatformError("Database " + path + " has schema version " + std::to_string(found) +
                            "; this program writes version " +
                            std::to_string(kExportSchemaVersion));
      }
    } else if (app != 0) {
      throw PlatformError("Database " + path + " belongs to another program; give a new file");
    } else if (found == 0 && objects == 0) {
      start = Start::Create;
    } else if (found == 1 && IsVersion1(db_)) {
      start = Start::Upgrade;
    } else if (found == 0) {
      throw PlatformError("Database " + path + " holds tables of its own; give a new file");
    } else {
      throw PlatformError("Database " + path + " has schema version " + std::to_string(found) +
                          "; this program writes version " + std::to_string(kExportSchemaVersion));
    }
    // A write-ahead log keeps each file's transaction whole when the
    // import is killed, and commits cheaply.
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=NORMAL");
    // The keys between the tables are the writer's own work (DropFile): a
    // check of each on every row would cost a tenth of the import.
    Exec(db_, "PRAGMA foreign_keys=OFF");
    // The identity index is walked for every record: keep it in memory.
    Exec(db_, "PRAGMA cache_size=-262144");
    if (start == Start::Create) {
      Transaction setup(db_);
      if (OneInt(db_, "SELECT count(*) FROM sqlite_master") != 0) {
        throw PlatformError("Database " + path + " holds tables of its own; give a new file");
      }
      Exec(db_, kSchema);
      Exec(db_, ("PRAGMA user_version=" + std::to_string(kExportSchemaVersion)).c_str());
      Exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
      setup.Commit();
    } else if (start == Start::Upgrade) {
      UpgradeFromVersion1(path);
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

FleetDatabase::~FleetDatabase() { sqlite3_close(db_); }

// Version 1 kept each file's rows as they were, under the path as given.
// Each file that still stands where it was, unchanged, is imported again
// (so that its records get their identity, and a file imported under two
// spellings becomes one); the rows of one that does not are kept as they
// were, in `unlogged`. All in one transaction: a killed upgrade leaves
// version 1.
void FleetDatabase::UpgradeFromVersion1(const std::string& path) {
  Transaction upgrade(db_);
  Exec(db_,
       "DROP VIEW events; DROP INDEX records_file_id; DROP INDEX records_timestamp; "
       "DROP INDEX files_unit_id; ALTER TABLE records RENAME TO v1_records; "
       "ALTER TABLE files RENAME TO v1_files;");
  Exec(db_, kSchema);
  PosixFileSystem posix;
  const SystemClock clock;
  Statement old(db_,
                "SELECT id, path, unit_id, downloaded, state, verdict, bytes, mtime_ns, records, "
                "first_time_utc, last_time_utc, duress, imported_at FROM v1_files ORDER BY id");
  while (old.Step()) {
    const std::string oldPath = old.ColumnText(1);
    bool again = false;
    try {
      ArchiveFile file = ArchiveFileOfPath(oldPath);
      if (file.bytes == static_cast<std::uint64_t>(old.Column(6)) &&
          file.mtimeNs == old.Column(7)) {
        // The state as the archive saw it: from the kind of the file.
        Exec(db_, "SAVEPOINT v1_file");
        try {
          ImportHere(file, posix, clock);
          Exec(db_, "RELEASE v1_file");
          again = true;
        } catch (const PlatformError&) {
          Exec(db_, "ROLLBACK TO v1_file");
          Exec(db_, "RELEASE v1_file");
        }
      }
    } catch (const PlatformError&) {
      // gone: kept as it was
    }
    if (again) {
      continue;
    }
    Statement keep(db_,
                   "INSERT INTO files (path, unit_id, downloaded, state, verdict, bytes, "
                   "mtime_ns, records, first_time_utc, last_time_utc, duress, imported_at, "
                   "sha256, path_bytes, new_records) SELECT ?1, unit_id, downloaded, state, "
                   "verdict, bytes, mtime_ns, records, first_time_utc, last_time_utc, duress, "
                   "imported_at, NULL, ?2, 0 FROM v1_files WHERE id = ?3");
    keep.Text(1, PathText(oldPath));
    keep.Blob(2, oldPath);
    keep.Int(3, old.Column(0));
    keep.Step();
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement rows(db_,
                   "INSERT INTO unlogged SELECT ?1, offset, code, code_hex, family, timestamp, "
                   "time_utc, date, time, name, duress, digital_in, digital_out, "
                   "digital_in_latched, status_4, crossing_1, crossing_2, note FROM v1_records "
                   "WHERE file_id = ?2 ORDER BY rowid");
    rows.Int(1, id);
    rows.Int(2, old.Column(0));
    rows.Step();
  }
  old.Reset();
  Exec(db_, "DROP TABLE v1_records; DROP TABLE v1_files;");
  Exec(db_, ("PRAGMA user_version=" + std::to_string(kExportSchemaVersion)).c_str());
  Exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
  (void)path;
  upgrade.Commit();
}

// Takes a file and its rows out. A logged record it was the first to hold
// stays where another file holds it too (it then counts as first seen
// there), and goes where none does.
void FleetDatabase::DropFile(std::int64_t id) {
  Exec(db_,
       "CREATE TEMP TABLE IF NOT EXISTS moved (logged_id INTEGER PRIMARY KEY, file_id INTEGER, "
       "\"offset\" INTEGER); DELETE FROM temp.moved;");
  {
    Statement s(db_, "DELETE FROM records WHERE file_id = ?1");
    s.Int(1, id);
    s.Step();
  }
  {
    Statement s(db_,
                "INSERT INTO temp.moved SELECT r.logged_id, MIN(r.file_id), r.\"offset\" "
                "FROM records r JOIN logged l ON l.id = r.logged_id WHERE l.file_id = ?1 "
                "GROUP BY r.logged_id");
    s.Int(1, id);
    s.Step();
  }
  Exec(db_,
       "UPDATE logged SET file_id = m.file_id, \"offset\" = m.\"offset\" FROM temp.moved m "
       "WHERE m.logged_id = logged.id");
  for (const char* sql :
       {"DELETE FROM logged WHERE file_id = ?1", "DELETE FROM unlogged WHERE file_id = ?1",
        "DELETE FROM files WHERE id = ?1"}) {
    Statement s(db_, sql);
    s.Int(1, id);
    s.Step();
  }
  // The counts of first-seen records of the files that took some over.
  Exec(db_,
       "UPDATE files SET new_records = (SELECT COUNT(*) FROM logged WHERE logged.file_id = "
       "files.id) WHERE id IN (SELECT DISTINCT file_id FROM temp.moved)");
}

namespace {

// From this size on a file is written through a rollback journal: the
// write-ahead log would take each of its many pages twice (into the log,
// then into the database), and its one commit gains nothing from the log.
constexpr std::uint64_t kLargeFile = std::uint64_t{16} << 20;

// Switches the journal for one large file; back to the write-ahead log when
// it goes. Where another connection keeps the log in use the switch does not
// happen, and the file goes through the log.
class RollbackJournal {
 public:
  explicit RollbackJournal(sqlite3* db) : db_(db) {
    Statement mode(db_, "PRAGMA journal_mode=DELETE");
    switched_ = mode.Step() && mode.ColumnText(0) == "delete";
  }
  ~RollbackJournal() {
    if (switched_) {
      sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
  }
  RollbackJournal(const RollbackJournal&) = delete;
  RollbackJournal& operator=(const RollbackJournal&) = delete;

 private:
  sqlite3* db_;
  bool switched_ = false;
};

}  // namespace

FleetDatabase::Outcome FleetDatabase::Import(const ArchiveFile& file, FileSystem& fs,
                                             const Clock& clock) {
  std::optional<RollbackJournal> journal;
  if (file.bytes >= kLargeFile && !Unchanged(file)) {
    journal.emplace(db_);
  }
  Transaction transaction(db_);
  Outcome outcome = ImportHere(file, fs, clock);
  transaction.Commit();
  return outcome;
}

bool FleetDatabase::Unchanged(const ArchiveFile& file) {
  char* resolved = ::realpath(file.path.c_str(), nullptr);
  if (resolved == nullptr) {
    return false;  // ImportHere says why
  }
  const std::string path(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
  Statement find(db_, "SELECT 1 FROM files WHERE path_bytes = ?1 AND bytes = ?2 AND mtime_ns = ?3");
  find.Blob(1, path);
  find.Int(2, static_cast<std::int64_t>(file.bytes));
  find.Int(3, file.mtimeNs);
  return find.Step();
}

FleetDatabase::Outcome FleetDatabase::ImportHere(const ArchiveFile& given, FileSystem& fs,
                                                 const Clock& clock) {
  Outcome outcome;
  ArchiveFile file = given;
  file.path = ResolvedPath(given.path);
  std::optional<std::int64_t> id;
  std::string knownSha;
  {
    Statement find(db_, "SELECT id, bytes, mtime_ns, sha256 FROM files WHERE path_bytes = ?1");
    find.Blob(1, file.path);
    if (find.Step()) {
      id = find.Column(0);
      knownSha = find.ColumnText(3);
      if (find.Column(1) == static_cast<std::int64_t>(file.bytes) &&
          find.Column(2) == file.mtimeNs) {
        return outcome;  // unchanged: nothing written
      }
    }
  }
  const std::unique_ptr<InputFile> input = fs.OpenRead(file.path);
  const std::string sha = Sha256OfFile(*input);
  input->Seek(0);
  if (id && sha == knownSha) {
    // Touched, not changed: the new time spares the next run the hash.
    Statement touch(db_, "UPDATE files SET mtime_ns = ?1 WHERE id = ?2");
    touch.Int(1, file.mtimeNs);
    touch.Int(2, *id);
    touch.Step();
    return outcome;
  }
  {
    Statement copy(db_, "SELECT id, path, path_bytes FROM files WHERE sha256 = ?1");
    copy.Text(1, sha);
    if (copy.Step()) {
      outcome.sameAs = copy.ColumnText(1);
      const std::int64_t other = copy.Column(0);
      const std::string otherPath = copy.ColumnText(2);
      if (id) {
        DropFile(*id);  // the file here now holds what another holds
      }
      struct stat st {};
      if (::lstat(otherPath.c_str(), &st) != 0 && errno == ENOENT) {
        // Where it was imported from, it is no more (the archive moved, a
        // .tmp became a .dat): the row follows the file.
        const ArchiveEntry entry = SurveyFile(file, *input, clock);
        Statement move(db_,
                       "UPDATE files SET path = ?1, path_bytes = ?2, state = ?3, verdict = ?4, "
                       "bytes = ?5, mtime_ns = ?6 WHERE id = ?7");
        move.Text(1, PathText(file.path));
        move.Blob(2, file.path);
        move.Text(3, ArchiveStateName(entry.state));
        if (entry.sound) {
          move.Text(4, *entry.sound ? "sound" : "damaged");
        } else {
          move.Null(4);
        }
        move.Int(5, static_cast<std::int64_t>(file.bytes));
        move.Int(6, file.mtimeNs);
        move.Int(7, other);
        move.Step();
        outcome.moved = true;
      }
      return outcome;
    }
  }
  if (id) {
    DropFile(*id);
  }
  const ArchiveEntry entry = SurveyFile(file, *input, clock);
  {
    Statement put(db_,
                  "INSERT INTO files (id, path, unit_id, downloaded, state, verdict, bytes, "
                  "mtime_ns, records, first_time_utc, last_time_utc, duress, imported_at, "
                  "sha256, path_bytes, new_records) VALUES (?13, ?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                  "?8, ?9, ?10, ?11, ?12, ?14, ?15, 0)");
    put.Text(1, PathText(file.path));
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
    put.IntOrNull(13, id);  // a changed file keeps its id
    put.Text(14, sha);
    put.Blob(15, file.path);
    put.Step();
  }
  const std::int64_t fileId = sqlite3_last_insert_rowid(db_);
  input->Seek(0);
  RowWriter rows(db_, fileId, usedOld_, usedOldIds_, afterRow);
  try {
    ExportFile(*input, ExportSource{file.path, entry.unitId}, rows);
    rows.EndFile(0);
  } catch (...) {
    for (const std::int64_t used : usedOldIds_) {
      usedOld_[static_cast<std::size_t>(used)] = false;
    }
    usedOldIds_.clear();
    throw;
  }
  for (const std::int64_t used : usedOldIds_) {
    usedOld_[static_cast<std::size_t>(used)] = false;
  }
  usedOldIds_.clear();
  {
    Statement count(db_, "UPDATE files SET new_records = ?1 WHERE id = ?2");
    count.Int(1, static_cast<std::int64_t>(rows.fresh()));
    count.Int(2, fileId);
    count.Step();
  }
  outcome.imported = true;
  outcome.rows = rows.rows();
  outcome.fresh = rows.fresh();
  return outcome;
}

void FleetDatabase::SetUnitNames(const std::map<std::uint32_t, std::string>& names) {
  Transaction transaction(db_);
  Exec(db_, "DELETE FROM units");
  Statement put(db_, "INSERT INTO units (unit_id, name) VALUES (?1, ?2)");
  for (const auto& [unit, name] : names) {
    put.Int(1, unit);
    put.Text(2, PathText(name));
    put.Step();
    put.Reset();
  }
  transaction.Commit();
}

}  // namespace trel

// SPDX-License-Identifier: MIT
// The fleet database: what it holds equals what the export writes, a second
// import skips what is unchanged, a changed file is replaced, a killed
// import leaves whole files only, and the queries of docs/export.md answer
// as the files say.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "platform/archive_files.h"
#include "platform/fleet_db.h"
#include "platform/posix_files.h"
#include "tests/datafile/fixtures.h"
#include "tests/support/files.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::Frame;

// Writes small archives into a temporary folder, imports them with FleetDatabase and reads the
// result back through a separate read-only SQLite connection. The expected numbers come from
// ExportDataFile run on the same files, so the database and the CSV export are held to each other
// and not to fixed counts. Put and SmallArchive create the files, ImportAll scans and imports
// them, Query and One turn rows into text. One test lets a forked child do the import and die in
// the middle of it.
std::uint32_t Utc(int year, int month, int day, int hour) {
  std::tm t{};
  // tm counts years from 1900 and months from 0: November 2026 is year 126, month 10.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine,
  // as mktime's would.
  return static_cast<std::uint32_t>(timegm(&t));
}

// Overwrites the first four bytes with the unit number, lowest byte first: unit 7 becomes 07 00 00
// 00. The file must have at least four bytes; the caller's copy stays as it was.
Bytes ForUnit(Bytes file, std::uint32_t unit) {
  for (int i = 0; i < 4; ++i) {
    file[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unit >> (8 * i));
  }
  return file;
}

// Rows of a query as text, fields joined by "|", NULL as "-".
std::vector<std::string> Query(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened read-only, so a missing database is a failure here and is not created by the query.
  EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n"
      << sql;
  // After a failed prepare stmt is null, so the test fails above and the result is simply empty.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (i > 0) {
        row += '|';
      }
      // SQLite converts numbers to text here; a null pointer stands for NULL.
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "-";
    }
    rows.push_back(row);
  }
  // The statement must go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The first row, or "" when there is none; a row with one empty field looks the same.
std::string One(const std::string& dbPath, const std::string& sql) {
  const std::vector<std::string> rows = Query(dbPath, sql);
  return rows.empty() ? "" : rows.front();
}

class FleetDb : public ::testing::Test {
 protected:
  std::string Put(const std::string& relative, const Bytes& bytes) {
    const fs::path path = tmp_ / ("UploadData/" + relative);
    fs::create_directories(path.parent_path());
    return test::WriteFile(path, bytes);
  }
  // A small archive: two units, sound files of generated logs, an .err, a
  // .tmp, and a file whose name needs quoting in SQL.
  void SmallArchive() {
    Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 6000), 4711));
    Put("4711/2026/1102080000.err", gen::DamagedFile(gen::Damage::BadE1Code, 2));
    Put("815/2026/1103080000.tmp", gen::FrameLog(gen::SoundLog(3, 3000), 815));
    Put("815/2026/1104080000.dat", gen::FrameLog(gen::SoundLog(4, 9000), 815));
  }
  ArchiveScan Scan() { return FindArchiveFiles(tmp_.path().string()); }
  // Scans the archive afresh and imports what it finds through one FleetDatabase. Returns the
  // number of files really imported and the rows written for them; the tests expect a skipped file
  // to add nothing to either.
  std::pair<std::uint64_t, std::uint64_t> ImportAll(const std::string& db) {
    FleetDatabase fleet(db);
    PosixFileSystem files;
    const SystemClock clock;
    std::uint64_t imported = 0;
    std::uint64_t rows = 0;
    for (const ArchiveFile& f : Scan().files) {
      const FleetDatabase::Outcome o = fleet.Import(f, files, clock);
      imported += o.imported ? 1 : 0;
      rows += o.rows;
    }
    return {imported, rows};
  }
  // The export's lines of one file, the header left out.
  static std::size_t ExportRows(const std::string& path) {
    PosixFileSystem files;
    const std::unique_ptr<InputFile> in = files.OpenRead(path);
    fixture::LineRecorder out;
    ExportDataFile(*in, ExportFormat::Csv, out);
    // Needs at least the header line in the recorder, since the subtraction is unsigned.
    return out.lines.size() - 1;
  }

  // Declared before db_, whose initializer uses it.
  test::TempDir tmp_{"trel-fleet"};
  std::string db_ = (tmp_ / "fleet.db").string();
};

TEST_F(FleetDb, HoldsWhatTheExportWritesAndARerunImportsNothing) {
  SmallArchive();
  Put("4711/2026/1105080000.dat", gen::FrameLog(gen::SoundLog(5, 2000), 4711));
  // Moved out of UploadData, so the scan does not see it and only four files are imported; it is
  // imported by its path further down.
  fs::rename(tmp_ / "UploadData/4711/2026/1105080000.dat", tmp_ / "it's.dat");
  const auto [imported, rows] = ImportAll(db_);
  EXPECT_EQ(imported, 4u);
  std::uint64_t expected = 0;
  for (const ArchiveFile& f : Scan().files) {
    const std::size_t n = ExportRows(f.path);
    expected += n;
    // The path is pasted into the SQL, which works because no scanned path has a quote in it.
    EXPECT_EQ(
        One(db_, "SELECT COUNT(*) FROM records JOIN files ON files.id = file_id WHERE path = '" +
                     f.path + "'"),
        std::to_string(n))
        << f.path;
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM records"), std::to_string(expected));
  // The same version that the error text in RefusesAnotherSchemaVersion names.
  EXPECT_EQ(One(db_, "PRAGMA user_version"), "1");
  // files.records counts the rows without a note; the archive agrees.
  EXPECT_EQ(Query(db_,
                  "SELECT path, state, verdict, records = (SELECT COUNT(*) FROM records "
                  "WHERE file_id = files.id AND note IS NULL) FROM files ORDER BY id"),
            (std::vector<std::string>{
                (tmp_ / "UploadData/815/2026/1103080000.tmp").string() + "|incomplete|sound|1",
                (tmp_ / "UploadData/815/2026/1104080000.dat").string() + "|sound|sound|1",
                (tmp_ / "UploadData/4711/2026/1101080000.dat").string() + "|sound|sound|1",
                (tmp_ / "UploadData/4711/2026/1102080000.err").string() + "|damaged|damaged|1",
            }));
  // The code is held twice, as a number and as hex text: 0xE003 is 57347.
  EXPECT_EQ(One(db_, "SELECT code, code_hex FROM records WHERE code_hex = '0xE003' LIMIT 1"),
            "57347|0xE003");

  // Nothing on disk has changed since the first import, so no file may be read into the database
  // again and the row count must stand.
  const auto again = ImportAll(db_);
  EXPECT_EQ(again.first, 0u);
  EXPECT_EQ(again.second, 0u);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM records"), std::to_string(expected));

  // A path with a quote goes in as a value, not as SQL.
  {
    FleetDatabase fleet(db_);
    PosixFileSystem files;
    const SystemClock clock;
    EXPECT_TRUE(
        fleet.Import(ArchiveFileOfPath((tmp_ / "it's.dat").string()), files, clock).imported);
  }
  // The doubled quote is SQL's way to write one quote inside a literal.
  EXPECT_EQ(One(db_, "SELECT state FROM files WHERE path LIKE '%it''s.dat'"), "sound");
}

TEST_F(FleetDb, AChangedFileHasItsRowsReplaced) {
  const std::string path = Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 6000)));
  ImportAll(db_);
  // Kept to show that the changed file keeps its row in files and does not get a new id.
  const std::string id = One(db_, "SELECT id FROM files");
  // The same length as the first version with one byte different, so the file size alone cannot
  // show the change.
  Bytes damaged = gen::FrameLog(gen::SoundLog(1, 6000));
  damaged[272] = 0x7F;  // the first record becomes a bad code
  test::WriteFile(path, damaged);
  const auto [imported, rows] = ImportAll(db_);
  EXPECT_EQ(imported, 1u);
  // Reading stops at the bad code, so a single row takes the place of all the earlier ones. It has
  // a note, and files.records therefore says 0.
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(Query(db_, "SELECT id, state, verdict, records FROM files"),
            (std::vector<std::string>{id + "|damaged|damaged|0"}));
  EXPECT_EQ(Query(db_, "SELECT offset, code_hex, note FROM records"),
            (std::vector<std::string>{"0|0x007F|Bad code detected"}));
}

TEST_F(FleetDb, AKilledImportKeepsWholeFilesOnly) {
  SmallArchive();
  // Units come in the order of their numbers, 815 before 4711, so files[2] is
  // 4711/2026/1101080000.dat.
  const std::vector<ArchiveFile> files = Scan().files;
  ASSERT_EQ(files.size(), 4u);
  // The parent has no database open at this point; an SQLite connection must not be carried over a
  // fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed in the middle of the third file, after 25 of its rows.
    FleetDatabase fleet(db_);
    PosixFileSystem posix;
    const SystemClock clock;
    std::size_t index = 0;
    // The hook holds index by reference and so sees which file the loop below has reached.
    fleet.afterRow = [&](std::uint64_t rows) {
      if (index == 2 && rows == 25) {
        ::raise(SIGKILL);
      }
    };
    for (; index < files.size(); ++index) {
      fleet.Import(files[index], posix, clock);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the hook never fired, the child would leave through _exit(0) and this check would fail.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The third file had 25 rows written when the child died, but neither it nor the fourth may be
  // listed.
  EXPECT_EQ(Query(db_, "SELECT path FROM files ORDER BY id"),
            (std::vector<std::string>{files[0].path, files[1].path}));
  for (const ArchiveFile& f : {files[0], files[1]}) {
    EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events WHERE path = '" + f.path + "'"),
              std::to_string(ExportRows(f.path)));
  }
  // No rows of the half-imported file may be left behind without their file.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM records WHERE file_id NOT IN (SELECT id FROM files)"),
            "0");
  // Run again: the two whole files are skipped, the rest imported.
  EXPECT_EQ(ImportAll(db_).first, 2u);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM files"), "4");
}

TEST_F(FleetDb, RefusesAnotherSchemaVersion) {
  {
    sqlite3* db = nullptr;
    // Creates the file, so that FleetDatabase meets an existing database with a foreign version.
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  try {
    FleetDatabase fleet(db_);
    FAIL() << "opened";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Database " + db_ + " has schema version 7; this program writes version 1");
  }
}

// The ```sql blocks of docs/export.md, in order.
std::vector<std::string> DocumentedQueries() {
  std::ifstream in(std::string(TREL_SOURCE_DIR) + "/docs/export.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  std::vector<std::string> queries;
  // A block ends at the first backtick, so a documented query must not contain one.
  const std::regex block("```sql\n([^`]*)```");
  for (std::sregex_iterator it(doc.begin(), doc.end(), block), end; it != end; ++it) {
    queries.push_back((*it)[1]);
  }
  return queries;
}

TEST_F(FleetDb, TheDocumentedQueriesAnswerAsTheFilesSay) {
  // The times lie on both sides of November: 31 October 23:00 is the last hour before it, 1
  // December 00:00 the first moment after it.
  const std::uint32_t nov5 = Utc(2026, 11, 5, 8);
  const std::uint32_t nov30 = Utc(2026, 11, 30, 23);
  const std::uint32_t dec1 = Utc(2026, 12, 1, 0);
  const std::uint32_t oct31 = Utc(2026, 10, 31, 23);
  // Unit 7: a duress receipt on 5 and 30 November, one on 1 December, one
  // record without a receipt. Unit 3: one in October, one in November.
  Put("7/2026/1201090000.dat",
      ForUnit(Frame(Cat({EventRec(0xE003, nov5, 2, 11), EventRec(0xE002, nov5 + 60, 2),
                         EventRec(0xE001, nov30, 0, 12), EventRec(0xE003, dec1, 2, 13)})),
              7));
  Put("3/2026/1115090000.dat",
      ForUnit(Frame(Cat({EventRec(0xE001, oct31, 0, 31), EventRec(0xE201, nov5, 0, 32)})), 3));
  // The second record's code is bad, so this file counts as damaged, but its first record with
  // receipt 33 is still imported.
  Bytes bad = ForUnit(Frame(Cat({EventRec(0xE001, nov5, 0, 33), fixture::Rec(0xE105, 0, 30)})), 3);
  Put("3/2026/1116090000.dat", bad);
  ImportAll(db_);

  const std::vector<std::string> queries = DocumentedQueries();
  // Also catches a document that could not be read, which gives no queries at all.
  ASSERT_EQ(queries.size(), 3u);
  // Receipts 31 (October) and 13 (December) must be missing, and so must the record without a
  // receipt.
  EXPECT_EQ(
      Query(db_, queries[0]),
      (std::vector<std::string>{
          "3|2026-11-05T08:00:00Z|Unused|32", "3|2026-11-05T08:00:00Z|Broadcast|33",
          "7|2026-11-05T08:00:00Z|Speeding start|11", "7|2026-11-30T23:00:00Z|Broadcast|12"}));
  // The fixture header's date-time is 2.0: 1 January 1900.
  EXPECT_EQ(Query(db_, queries[1]),
            (std::vector<std::string>{"3|1900-01-01T00:00:00|2|1", "7|1900-01-01T00:00:00|1|0"}));
  // Unit 7 has two records on 5 November, E003 and the E002 a minute later, and so comes first.
  EXPECT_EQ(Query(db_, queries[2]),
            (std::vector<std::string>{"7|2026-11-05|2", "3|2026-10-31|1", "3|2026-11-05|1",
                                      "7|2026-11-30|1", "7|2026-12-01|1"}));
}

}  // namespace
}  // namespace trel

// SPDX-License-Identifier: MIT
// The fleet database: what it holds equals what the export writes, each
// file once whatever its path, each logged record once whatever download it
// came in, a changed file is replaced, a killed import leaves whole files
// only, version 1 is upgraded, a database not ours is left alone, and the
// queries of docs/export.md answer as the files say, on their indexes.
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
#include "platform/sha256.h"
#include "tests/datafile/fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::ForUnit;
using fixture::Frame;
using fixture::Utc;

// Rows of a query as text, fields joined by "|", NULL as "-".
std::vector<std::string> Query(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened read-only, so a check can neither create a missing database nor change the one under
  // test.
  EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n"
      << sql;
  // stmt stays null when the statement could not be prepared. The failure is already recorded, and
  // the query then gives no rows.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite converts numbers to text here, which is why counts are compared as strings
      // throughout. The pointer is valid only until the next step, so the text is copied into the
      // row at once.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (i > 0) {
        row += '|';
      }
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "-";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Gives the first row with all its columns, as in "4|4", and an empty string when there is none,
// so a missing row fails the comparison and does not crash.
std::string One(const std::string& dbPath, const std::string& sql) {
  const std::vector<std::string> rows = Query(dbPath, sql);
  return rows.empty() ? "" : rows.front();
}

// Rows a file has in the database: its logged records and its other rows.
std::string RowsOfFile(const std::string& dbPath, const std::string& path) {
  // The path is placed between quotes in the SQL as it is, so it must not hold a quote itself. An
  // unknown path gives an empty string, not "0".
  return One(dbPath,
             "SELECT (SELECT COUNT(*) FROM records WHERE file_id = f.id) + (SELECT COUNT(*) FROM "
             "unlogged WHERE file_id = f.id) FROM files f WHERE path = '" +
                 path + "'");
}

// The database stores canonical paths, and the temporary folder may itself lie behind a link, so
// expected paths go through the same step. The path must exist, or fs::canonical throws.
std::string Canonical(const fs::path& path) { return fs::canonical(path).string(); }

// Gives each test a temporary archive and a database path beside it. Tests write files with Put,
// import with ImportAll and look at the result through a connection of their own, so they check
// what was committed.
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
    // Each file has content of its own, so no record occurs in two of them and the events can be
    // compared with the plain sum of the files' rows.
    Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 6000), 4711));
    Put("4711/2026/1102080000.err", gen::DamagedFile(gen::Damage::BadE1Code, 2));
    Put("815/2026/1103080000.tmp", gen::FrameLog(gen::SoundLog(3, 3000), 815));
    Put("815/2026/1104080000.dat", gen::FrameLog(gen::SoundLog(4, 9000), 815));
  }
  ArchiveScan Scan() { return FindArchiveFiles(tmp_.path().string()); }
  std::pair<std::uint64_t, std::uint64_t> ImportAll(const std::string& db) {
    // The database lives only for this call. It is closed when the function returns, so each
    // ImportAll also tests opening an existing one.
    FleetDatabase fleet(db);
    PosixFileSystem files;
    const SystemClock clock;
    std::uint64_t imported = 0;
    std::uint64_t rows = 0;
    for (const ArchiveFile& f : Scan().files) {
      // A skipped file adds nothing to either sum, so a rerun over an unchanged archive returns
      // {0, 0}.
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
    return out.lines.size() - 1;
  }

  test::TempDir tmp_{"trel-fleet"};
  // Built from tmp_, so it has to be declared after it.
  std::string db_ = (tmp_ / "fleet.db").string();
};

TEST_F(FleetDb, HoldsWhatTheExportWritesAndARerunImportsNothing) {
  SmallArchive();
  Put("4711/2026/1105080000.dat", gen::FrameLog(gen::SoundLog(5, 2000), 4711));
  // Moved out of UploadData, where the scan does not pick it up: the archive still counts four
  // files, and this one is imported by its path further down.
  fs::rename(tmp_ / "UploadData/4711/2026/1105080000.dat", tmp_ / "it's.dat");
  const auto [imported, rows] = ImportAll(db_);
  EXPECT_EQ(imported, 4u);
  std::uint64_t expected = 0;
  for (const ArchiveFile& f : Scan().files) {
    const std::size_t n = ExportRows(f.path);
    expected += n;
    // Compared file by file as well as in total, so rows filed under the wrong file do not cancel
    // out.
    EXPECT_EQ(RowsOfFile(db_, Canonical(f.path)), std::to_string(n)) << f.path;
  }
  EXPECT_EQ(rows, expected);
  // Four logs of their own: every row once in events.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events"), std::to_string(expected));
  EXPECT_EQ(One(db_, "PRAGMA user_version"), "2");
  EXPECT_EQ(One(db_, "PRAGMA application_id"), std::to_string(0x54724876));
  // files.records counts the file's records; all of them were new.
  const std::string root = Canonical(tmp_.path());
  // Ids are given in order of import, so this order is the scan's. State and verdict are separate:
  // the .tmp counts as incomplete though its content is sound. The comparisons give 1 when they
  // hold, which keeps the expected text free of counts.
  EXPECT_EQ(Query(db_,
                  "SELECT path, state, verdict, records = (SELECT COUNT(*) FROM records "
                  "WHERE file_id = files.id), new_records = records, length(sha256) "
                  "FROM files ORDER BY id"),
            (std::vector<std::string>{
                root + "/UploadData/815/2026/1103080000.tmp|incomplete|sound|1|1|64",
                root + "/UploadData/815/2026/1104080000.dat|sound|sound|1|1|64",
                root + "/UploadData/4711/2026/1101080000.dat|sound|sound|1|1|64",
                root + "/UploadData/4711/2026/1102080000.err|damaged|damaged|1|1|64",
            }));
  // The code is stored twice, as a number and as text: 0xE003 is 57347.
  EXPECT_EQ(One(db_, "SELECT code, code_hex FROM events WHERE code_hex = '0xE003' LIMIT 1"),
            "57347|0xE003");

  // Nothing changed on disk, so each file is recognised and skipped, and the events stay the same
  // in number.
  const auto again = ImportAll(db_);
  EXPECT_EQ(again.first, 0u);
  EXPECT_EQ(again.second, 0u);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events"), std::to_string(expected));

  // A path with a quote goes in as a value, not as SQL.
  {
    FleetDatabase fleet(db_);
    PosixFileSystem files;
    const SystemClock clock;
    EXPECT_TRUE(
        fleet.Import(ArchiveFileOfPath((tmp_ / "it's.dat").string()), files, clock).imported);
  }
  // In SQL a quote inside a string is written twice, so this looks for a path ending in it's.dat.
  EXPECT_EQ(One(db_, "SELECT state FROM files WHERE path LIKE '%it''s.dat'"), "sound");
}

TEST_F(FleetDb, AChangedFileHasItsRowsReplaced) {
  const std::string path = Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 6000)));
  // Made from the same log at half the size, so its records also occur in the longer file. After
  // the first import they count as first seen there.
  const std::string copy = Put("4711/2026/1102080000.dat", gen::FrameLog(gen::SoundLog(1, 3000)));
  ImportAll(db_);
  // The id is kept to show later that the file's row is updated in place and not deleted and added
  // again.
  const std::string id = One(db_, "SELECT id FROM files WHERE path = '" + Canonical(path) + "'");
  const std::string records = One(db_, "SELECT COUNT(*) FROM logged");
  Bytes damaged = gen::FrameLog(gen::SoundLog(1, 6000));
  damaged[272] = 0x7F;  // the first record becomes a bad code
  test::WriteFile(path, damaged);
  const auto [imported, rows] = ImportAll(db_);
  // Only the changed file is read in again; the copy is skipped although its records change owner.
  EXPECT_EQ(imported, 1u);
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(Query(db_, "SELECT id, state, verdict, records FROM files WHERE id = " + id),
            (std::vector<std::string>{id + "|damaged|damaged|0"}));
  // The bad code is reported at offset 0, the start of the log, which lies 272 bytes into the
  // file. Reading stops there, so this one row is all the file gives, and it goes to unlogged
  // because it is no record.
  EXPECT_EQ(Query(db_, "SELECT \"offset\", code_hex, note FROM unlogged"),
            (std::vector<std::string>{"0|0x007F|Bad code detected"}));
  // What the shorter log shares with the changed file now counts as first
  // seen there; nothing else of the old bytes is left.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM logged"), One(db_, "SELECT COUNT(*) FROM records"));
  EXPECT_EQ(One(db_, "SELECT COUNT(DISTINCT file_id) FROM logged"), "1");
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM logged WHERE file_id = " + id), "0");
  // The records that only the longer log held are gone, so fewer remain than before the change.
  EXPECT_LT(std::stoi(One(db_, "SELECT COUNT(*) FROM logged")), std::stoi(records));
  EXPECT_EQ(
      One(db_, "SELECT new_records = records FROM files WHERE path = '" + Canonical(copy) + "'"),
      "1");
}

TEST_F(FleetDb, AKilledImportKeepsWholeFilesOnly) {
  SmallArchive();
  const std::vector<ArchiveFile> files = Scan().files;
  ASSERT_EQ(files.size(), 4u);
  // The import has to die as a process would, so it runs in a child. The child leaves by the
  // signal or by _exit and never returns into GoogleTest, which would run the remaining tests
  // twice and delete the temporary folder under the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed in the middle of the third file, after 25 of its rows.
    FleetDatabase fleet(db_);
    PosixFileSystem posix;
    const SystemClock clock;
    std::size_t index = 0;
    // Called with the number of rows written for the current file. It captures index by reference,
    // so it knows which file the loop below has reached.
    fleet.afterRow = [&](std::uint64_t rows) {
      // SIGKILL cannot be caught, so no destructor and no rollback runs in the child; the database
      // has to be whole without them.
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
  // Had the condition never been met, the child would have ended by _exit and the test would stop
  // here, not pass without a kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // Each file is one transaction: the first two were committed, and the third left nothing, not
  // even its row in files.
  EXPECT_EQ(Query(db_, "SELECT path FROM files ORDER BY id"),
            (std::vector<std::string>{Canonical(files[0].path), Canonical(files[1].path)}));
  for (const ArchiveFile& f : {files[0], files[1]}) {
    EXPECT_EQ(RowsOfFile(db_, Canonical(f.path)), std::to_string(ExportRows(f.path)));
  }
  // Looks for rows whose file is missing, which the counts per file above would not show.
  for (const char* table : {"records", "unlogged", "logged"}) {
    EXPECT_EQ(One(db_, std::string("SELECT COUNT(*) FROM ") + table +
                           " WHERE file_id NOT IN (SELECT id FROM files)"),
              "0")
        << table;
  }
  // Run again: the two whole files are skipped, the rest imported.
  EXPECT_EQ(ImportAll(db_).first, 2u);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM files"), "4");
}

TEST_F(FleetDb, AKilledImportOfALargeFileKeepsNothingOfIt) {
  const std::string small = Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(4, 3000)));
  const std::string big =
      Put("4711/2026/1102080000.dat", gen::FrameLog(gen::WorkingWeekLog(5, std::size_t{17} << 20)));
  const std::vector<ArchiveFile> files = Scan().files;
  // The hook below counts on the large file being the second, and the scan must find both.
  ASSERT_EQ(files.size(), 2u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed deep in the large file, its rows past what the cache holds.
    FleetDatabase fleet(db_);
    PosixFileSystem posix;
    const SystemClock clock;
    std::size_t index = 0;
    fleet.afterRow = [&](std::uint64_t rows) {
      // 400000 rows are far more than the 25 of the test before, so part of the unfinished file
      // has already been written to disk when the process dies.
      if (index == 1 && rows == 400000) {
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
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    // Needed before the queries: they open the database read-only, and SQLite cannot roll back a
    // leftover journal through such a connection.
    FleetDatabase reopened(db_);  // rolls back what the large file left
  }
  EXPECT_EQ(One(db_, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(db_, "SELECT path FROM files"), (std::vector<std::string>{Canonical(small)}));
  // All logged records belong to the small file, so the large one left none behind.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM logged"), RowsOfFile(db_, Canonical(small)));
  // The small file is skipped and the large one imported from its beginning; the next line shows
  // that it is then complete.
  EXPECT_EQ(ImportAll(db_).first, 1u);
  EXPECT_EQ(RowsOfFile(db_, Canonical(big)), std::to_string(ExportRows(big)));
}

// The records of a working-week log from `from` (inclusive) to `to`
// (exclusive) seconds after its start, framed as a download of unit 4711.
Bytes Weeks(const gen::Log& log, std::uint32_t from, std::uint32_t to) {
  Bytes raw;
  for (const gen::Record& r : log.records) {
    // Filler is left out, as it is no event and has no time to sort it by.
    if (r.family == gen::Family::Filler) {
      continue;
    }
    // A code above 0xFF takes two bytes and a smaller one takes one; the time follows directly.
    const std::size_t at = r.start + (r.code > 0xFF ? 2 : 1);
    std::uint32_t t = 0;
    // The time is stored with its lowest byte first, so it is read from the last byte back: 01 02
    // 03 04 gives 0x04030201.
    for (int i = 3; i >= 0; --i) {
      t = (t << 8) | log.bytes[at + static_cast<std::size_t>(i)];
    }
    // The start belongs to the range and the end does not, so neighbouring weeks share no record
    // and leave none out.
    if (t >= gen::kWorkingWeekStart + from && t < gen::kWorkingWeekStart + to) {
      raw.insert(raw.end(), log.bytes.begin() + r.start, log.bytes.begin() + r.start + r.length);
    }
  }
  return gen::FrameLog(raw, 4711);
}

TEST_F(FleetDb, OverlappingDownloadsCountEachRecordOnce) {
  constexpr std::uint32_t kWeek = 7 * 86400;
  // Asks for 120000 records over three weeks. All files below are cut from this one log, so a
  // record that occurs in two of them is the same byte for byte.
  const gen::Log log = gen::WorkingWeekWithRecords(3, 3 * 40000);
  const std::string w1 = Put("4711/2003/0719080000.dat", Weeks(log, 0, kWeek));
  // Not cleared: the second download hands over week 1 again.
  const std::string w12 = Put("4711/2003/0726080000.dat", Weeks(log, 0, 2 * kWeek));
  // Cleared after it: the third holds week 3 only.
  const std::string w3 = Put("4711/2003/0802080000.dat", Weeks(log, 2 * kWeek, 3 * kWeek));
  // This file and the next lie outside UploadData, so the import does not see them. One gives the
  // size of week 2 alone, the other the expected result of all three weeks.
  const std::string w2 = (tmp_ / "week2.dat").string();
  test::WriteFile(w2, Weeks(log, kWeek, 2 * kWeek));
  const std::string all = (tmp_ / "all.dat").string();
  test::WriteFile(all, Weeks(log, 0, 3 * kWeek));
  const std::size_t n1 = ExportRows(w1);
  const std::size_t n2 = ExportRows(w2);
  const std::size_t n3 = ExportRows(w3);
  ASSERT_GT(n1, 100u);
  ASSERT_GT(n2, 100u);
  ASSERT_GT(n3, 100u);
  // The weeks must add up to the whole, or the sums below would prove nothing.
  ASSERT_EQ(ExportRows(all), n1 + n2 + n3);

  const auto [imported, rows] = ImportAll(db_);
  EXPECT_EQ(imported, 3u);
  // Rows counts what each file holds, with week 1 in both the first and the second, while events
  // counts each record once. With 100 records a week that would be 400 rows and 300 events.
  EXPECT_EQ(rows, n1 + (n1 + n2) + n3);
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events"), std::to_string(n1 + n2 + n3));
  // The second file holds weeks 1 and 2 but counts only week 2 as new. The file names begin with
  // the date, so sorting by path gives the order of the downloads.
  EXPECT_EQ(Query(db_, "SELECT new_records FROM files ORDER BY path"),
            (std::vector<std::string>{std::to_string(n1), std::to_string(n2), std::to_string(n3)}));
  // Week 1's records are first seen in the first download.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events WHERE path = '" + Canonical(w1) + "'"),
            std::to_string(n1));
  // The events equal those of one file holding the three weeks.
  const std::string single = (tmp_ / "single.db").string();
  {
    FleetDatabase fleet(single);
    PosixFileSystem files;
    const SystemClock clock;
    fleet.Import(ArchiveFileOfPath(all), files, clock);
  }
  // Path and file id are left out because they differ between the two databases. The rows are
  // sorted by their content, since the order of import differs too.
  const std::string columns =
      "SELECT unit_id, code, timestamp, name, duress, digital_in, crossing_1 FROM events "
      "ORDER BY timestamp, code, duress, digital_in";
  EXPECT_EQ(Query(db_, columns), Query(single, columns));
}

TEST_F(FleetDb, ALargeFileIsImportedWholeAndTheLogStaysOn) {
  // Past the size from which a file goes through a rollback journal.
  const std::string big =
      Put("4711/2026/1101080000.dat", gen::FrameLog(gen::WorkingWeekLog(4, std::size_t{17} << 20)));
  const std::string small = Put("4711/2026/1102080000.dat", gen::FrameLog(gen::SoundLog(4, 3000)));
  // One import takes the large file first and the small one after it, so it shows that the change
  // of journal for the first does not disturb the second.
  EXPECT_EQ(ImportAll(db_).first, 2u);
  EXPECT_EQ(RowsOfFile(db_, Canonical(big)), std::to_string(ExportRows(big)));
  EXPECT_EQ(RowsOfFile(db_, Canonical(small)), std::to_string(ExportRows(small)));
  // The write-ahead log must be on again afterwards; the journal mode is stored in the database,
  // so another connection can read it.
  EXPECT_EQ(One(db_, "PRAGMA journal_mode"), "wal");
}

TEST_F(FleetDb, TheSameRecordTwiceInOneLogStaysTwo) {
  // One fixed time for all records here, so that they are equal in every byte.
  const std::uint32_t t = Utc(2026, 11, 5, 8);
  const Bytes twice = Cat({EventRec(0xE003, t, 2, 7), EventRec(0xE003, t, 2, 7)});
  // One file with the record twice, one with it once, one three times.
  Put("7/2026/1101080000.dat", ForUnit(Frame(twice), 7));
  // Equal records are numbered within their file from 0. This file has only number 0, which the
  // first already brought, so it adds nothing new.
  Put("7/2026/1102080000.dat", ForUnit(Frame(EventRec(0xE003, t, 2, 7)), 7));
  Put("7/2026/1103080000.dat", ForUnit(Frame(Cat({twice, EventRec(0xE003, t, 2, 7)})), 7));
  // Another unit logging the same bytes is another record.
  Put("8/2026/1101080000.dat", ForUnit(Frame(EventRec(0xE003, t, 2, 7)), 8));
  ImportAll(db_);
  // Three records for unit 7, the most that one file holds, and not the six that all its files
  // hold together. Unit 8 has its own number 0.
  EXPECT_EQ(Query(db_, "SELECT unit_id, occurrence FROM logged ORDER BY unit_id, occurrence"),
            (std::vector<std::string>{"7|0", "7|1", "7|2", "8|0"}));
  // The first file brings numbers 0 and 1, the second nothing and the third only number 2; the
  // last 1 is unit 8's.
  EXPECT_EQ(Query(db_, "SELECT new_records FROM files ORDER BY unit_id, path"),
            (std::vector<std::string>{"2", "0", "1", "1"}));
}

TEST_F(FleetDb, OneFileUnderThreeSpellingsAndACopyIsImportedOnce) {
  SmallArchive();
  // The working folder belongs to the whole process, so it is saved here and put back once the
  // relative paths have been used.
  const fs::path before = fs::current_path();
  fs::current_path(tmp_.path());
  std::vector<FleetDatabase::Outcome> outcomes;
  {
    FleetDatabase fleet(db_);
    PosixFileSystem files;
    const SystemClock clock;
    fs::create_directory("fl");
    fs::rename("UploadData", "fl/UploadData");
    fs::create_directory_symlink("fl", "link");
    // Relative, with a dot, absolute, through the link and back, and through the link itself: all
    // five lead to the same four files, and the first import must be the only one.
    for (const std::string& root :
         std::vector<std::string>{"fl", "./fl", Canonical("fl"), "link/../fl", "link"}) {
      for (const ArchiveFile& f : FindArchiveFiles(root).files) {
        outcomes.push_back(fleet.Import(f, files, clock));
      }
    }
    // The same bytes at another path. The content decides here, so the copy is not imported.
    fs::copy_file("fl/UploadData/815/2026/1104080000.dat", "copy.dat");
    outcomes.push_back(fleet.Import(ArchiveFileOfPath("copy.dat"), files, clock));
  }
  fs::current_path(before);
  // Five roots with four files each and the copy make 21 calls.
  ASSERT_EQ(outcomes.size(), 21u);
  std::size_t imported = 0;
  for (const FleetDatabase::Outcome& o : outcomes) {
    imported += o.imported ? 1 : 0;
  }
  EXPECT_EQ(imported, 4u);
  // The outcome names the file already held, by its canonical path and not by the spelling last
  // used.
  EXPECT_EQ(outcomes.back().sameAs, Canonical(tmp_ / "fl/UploadData/815/2026/1104080000.dat"));
  EXPECT_EQ(One(db_, "SELECT COUNT(*), COUNT(DISTINCT sha256) FROM files"), "4|4");
  // No stored path may go through the link or the other spellings, since later imports compare
  // against it.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM files WHERE path NOT LIKE '" +
                         Canonical(tmp_ / "fl/UploadData") + "/%'"),
            "0");

  // The archive moves: its rows follow it, and nothing is imported again.
  const std::string events = One(db_, "SELECT COUNT(*) FROM events");
  // The link would point to nothing after the rename.
  fs::remove(tmp_ / "link");
  fs::rename(tmp_ / "fl", tmp_ / "moved");
  {
    FleetDatabase fleet(db_);
    PosixFileSystem files;
    const SystemClock clock;
    for (const ArchiveFile& f : FindArchiveFiles((tmp_ / "moved").string()).files) {
      const FleetDatabase::Outcome o = fleet.Import(f, files, clock);
      // The content is known and the old path no longer exists, so the row gets the new path. This
      // sets a move apart from the copy above, where the old file was still there.
      EXPECT_FALSE(o.imported);
      EXPECT_TRUE(o.moved) << f.path;
    }
  }
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM files WHERE path LIKE '" +
                         Canonical(tmp_ / "moved/UploadData") + "/%'"),
            "4");
  // A move changes only paths, so the number of events must not change.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events"), events);
}

TEST_F(FleetDb, APathThatIsNotUtf8ReadsBackInPython) {
  // The bytes FF and E9 do not form valid UTF-8, though Linux allows them in a file name.
  const std::string path = (tmp_ / "caf\xFF\xE9.dat").string();
  test::WriteFile(path, gen::FrameLog(gen::SoundLog(2, 3000), 4711));
  {
    FleetDatabase fleet(db_);
    PosixFileSystem files;
    const SystemClock clock;
    ASSERT_TRUE(fleet.Import(ArchiveFileOfPath(path), files, clock).imported);
  }
  // The check goes through Python because its sqlite3 module decodes text as UTF-8 and raises an
  // error when it cannot. So path must hold replacement characters, and path_bytes the name as it
  // is on disk.
  const fs::path script = tmp_ / "read.py";
  test::WriteFile(script, std::string(R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
path, raw = db.execute("SELECT path, path_bytes FROM files").fetchone()
rows = db.execute("SELECT path, code_hex FROM events").fetchall()
print(path.endswith("caf\ufffd\ufffd.dat"), raw.endswith(b"caf\xff\xe9.dat"),
      len(rows) > 0 and all(r[0] == path for r in rows))
)py"));
  const test::RunResult r =
      test::Run({"/usr/bin/env", "python3", script.string(), db_}, tmp_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  // Three results: the readable path, the raw bytes, and the same readable path on each row of
  // events.
  EXPECT_EQ(r.out, "True True True\n");
}

// Version 1's schema, as that version created it.
constexpr const char* kVersion1 = R"sql(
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
PRAGMA journal_mode=WAL;
PRAGMA user_version=1;
)sql";

// Creates the database when it does not exist. The assertion only leaves this function, so the
// calling test goes on after a failed open.
void Exec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  // SQLite allocates the message, so it is released with sqlite3_free, which accepts null when
  // there was no error.
  sqlite3_free(error);
  sqlite3_close(db);
}

// A version 1 row of a file: path as given, and its rows as version 1 wrote
// them (one per export row, from the CSV export's fields).
std::string Version1Rows(int id, const std::string& path) {
  // Size and time are read from the file itself, so the row describes the file as it is on disk.
  // For a relative path the working folder must be set before this call.
  const ArchiveFile f = ArchiveFileOfPath(path);
  std::string sql = "INSERT INTO files VALUES (" + std::to_string(id) + ", '" + path +
                    "', 4711, '2003-07-14T09:05:33', 'sound', 'sound', " + std::to_string(f.bytes) +
                    ", " + std::to_string(f.mtimeNs) +
                    ", 0, NULL, NULL, 0, '2026-12-01T10:00:00Z');\n";
  PosixFileSystem files;
  const std::unique_ptr<InputFile> in = files.OpenRead(path);
  fixture::LineRecorder out;
  ExportDataFile(*in, ExportFormat::Csv, out);
  // Starts at 1 to pass over the header.
  for (std::size_t i = 1; i < out.lines.size(); ++i) {
    // file,unit_id,offset,code,... : keep offset, time_utc and name.
    std::vector<std::string> field;
    std::stringstream line(out.lines[i]);
    // Splits at each comma and knows no quoting, which does as long as no field up to the name
    // holds a comma.
    for (std::string part; std::getline(line, part, ',');) {
      field.push_back(part);
    }
    // Empty fields go in as empty strings, not as NULL, and columns not listed stay NULL.
    sql += "INSERT INTO records (file_id, offset, code_hex, time_utc, name) VALUES (" +
           std::to_string(id) + ", " + field[2] + ", '" + field[3] + "', '" + field[6] + "', '" +
           field[9] + "');\n";
  }
  return sql;
}

TEST_F(FleetDb, UpgradesAVersion1DatabaseInPlace) {
  const std::string a = Put("4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 3000)));
  const std::string gone = Put("4711/2026/1102080000.dat", gen::FrameLog(gen::SoundLog(2, 2000)));
  Exec(db_, kVersion1);
  // Version 1 took `a` under two spellings: twice.
  const fs::path before = fs::current_path();
  // The second spelling is relative, so it can be resolved only from this folder, both when its
  // row is made and when the upgrade looks for the file.
  fs::current_path(tmp_.path());
  // One transaction around all the inserts; without it SQLite would commit each row by itself,
  // which is much slower.
  Exec(db_, "BEGIN;" + Version1Rows(1, a) +
                Version1Rows(2, "./UploadData/4711/2026/1101080000.dat") + Version1Rows(3, gone) +
                "COMMIT;");
  const std::size_t goneRows = ExportRows(gone);
  // Removed only now, because its rows were made by reading it. The upgrade then finds a row whose
  // file is gone.
  fs::remove(gone);
  // Shows the starting point: the rows of the first file are counted twice before the upgrade.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events"), std::to_string(2 * ExportRows(a) + goneRows));
  {
    FleetDatabase fleet(db_);  // upgrades, the working folder as version 1 had it
  }
  fs::current_path(before);
  EXPECT_EQ(One(db_, "PRAGMA user_version"), "2");
  EXPECT_EQ(One(db_, "PRAGMA application_id"), std::to_string(0x54724876));
  // The two spellings have become one row with a digest. The missing file cannot be read, so its
  // digest is NULL, and its path is compared as written because fs::canonical fails on a missing
  // file.
  EXPECT_EQ(Query(db_, "SELECT path, sha256 IS NULL FROM files ORDER BY id"),
            (std::vector<std::string>{Canonical(a) + "|0", gone + "|1"}));
  // `a` once, read again; the gone file's rows as version 1 kept them.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events WHERE path = '" + Canonical(a) + "'"),
            std::to_string(ExportRows(a)));
  // These rows have no source left on disk, so an upgrade that dropped them would lose them for
  // good.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM events WHERE path = '" + gone + "'"),
            std::to_string(goneRows));
  // No table or index with a v1_ name may be left in the schema after the upgrade.
  EXPECT_EQ(One(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'v1_%'"), "0");
  // And it imports on as version 2.
  EXPECT_EQ(ImportAll(db_).first, 0u);
}

// Files the program must leave alone, byte for byte.
TEST_F(FleetDb, RefusesADatabaseNotOursBeforeChangingIt) {
  struct Case {
    const char* name;
    const char* sql;  // run on a new database; nullptr: not a database at all
    std::string error;
  };
  // The number 1416775798 is 0x54724876, the id this program writes, so the first case differs
  // only in its version. The second has the right version but another id. The fourth claims
  // version 1 without its tables, so a version number alone is not enough.
  const std::vector<Case> cases = {
      {"newer", "CREATE TABLE t (a); PRAGMA application_id=1416775798; PRAGMA user_version=3;",
       "has schema version 3; this program writes version 2"},
      {"other program", "CREATE TABLE t (a); PRAGMA application_id=7; PRAGMA user_version=2;",
       "belongs to another program; give a new file"},
      {"tables of its own", "CREATE TABLE t (a); INSERT INTO t VALUES (1);",
       "holds tables of its own; give a new file"},
      {"version 1 of someone else", "CREATE TABLE t (a); PRAGMA user_version=1;",
       "has schema version 1; this program writes version 2"},
      {"not a database", nullptr, "cannot be read: file is not a database"},
  };
  for (const Case& c : cases) {
    const std::string path = (tmp_ / (std::string(c.name) + ".db")).string();
    if (c.sql != nullptr) {
      Exec(path, c.sql);
    } else {
      // Long enough to be read as a database page, but without the header SQLite looks for.
      test::WriteFile(path, std::string(4096, 'x'));
    }
    // Read before the open, so that the comparison after it covers any change, even one made
    // before the error was thrown.
    const Bytes bytes = test::ReadBytes(path);
    try {
      FleetDatabase fleet(path);
      // Records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": opened";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()), "Database " + path + " " + c.error) << c.name;
    }
    EXPECT_EQ(test::ReadBytes(path), bytes) << c.name;
  }
}

TEST_F(FleetDb, UnitNamesReplaceThoseBefore) {
  {
    FleetDatabase fleet(db_);
    fleet.SetUnitNames({{7, "Van 7"}, {815, "Reefer 'north'"}});
    // The second call gives the whole new list: unit 7 is no longer in it and disappears, and 815
    // gets its new name. The quotes in the first name also show that names go in as values.
    fleet.SetUnitNames({{815, "Reefer north"}, {4711, "Tractor"}});
  }
  EXPECT_EQ(Query(db_, "SELECT unit_id, name FROM units ORDER BY unit_id"),
            (std::vector<std::string>{"815|Reefer north", "4711|Tractor"}));
}

TEST(Sha256, GivesTheStandardDigests) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 hash;
    // In uneven pieces, as a file's reads come.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.input.data());
    // 4093 is not a multiple of SHA-256's block of 64 bytes, so pieces end inside a block and the
    // rest must be carried over to the next call. For the empty input the loop does not run, and
    // the digest is that of nothing added.
    for (std::size_t at = 0; at < c.input.size(); at += 4093) {
      hash.Add(std::span<const std::uint8_t>(bytes + at,
                                             std::min<std::size_t>(4093, c.input.size() - at)));
    }
    EXPECT_EQ(hash.Hex(), c.digest) << c.name;
    // Hex also resets the object, so a second call gives the digest of empty input, the first
    // case's.
    EXPECT_EQ(hash.Hex(), cases[0].digest) << c.name << ": starts again";
  }
}

// The ```sql blocks of docs/export.md, in order.
std::vector<std::string> DocumentedQueries() {
  std::ifstream in(std::string(TREL_SOURCE_DIR) + "/docs/export.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  std::vector<std::string> queries;
  // Takes the text up to the next backquote, so a documented query must not contain one.
  const std::regex block("```sql\n([^`]*)```");
  for (std::sregex_iterator it(doc.begin(), doc.end(), block), end; it != end; ++it) {
    // Group 1 is the query without the fence lines around it.
    queries.push_back((*it)[1]);
  }
  return queries;
}

std::string DocumentedSchema() {
  std::ifstream in(std::string(TREL_SOURCE_DIR) + "/docs/export.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  std::smatch m;
  const std::regex block("### Schema\n\n```\n([^`]*)```");
  // An empty string when the heading or the block is missing, so the comparison with the schema
  // fails visibly.
  return std::regex_search(doc, m, block) ? m[1].str() : "";
}

TEST_F(FleetDb, TheDocumentedQueriesAnswerAsTheFilesSayOnTheirIndexes) {
  // The schema text begins with a character the documented block does not have, so the first one
  // is dropped; from there on the two must be equal to the letter.
  EXPECT_EQ(DocumentedSchema(), std::string(FleetSchemaSql()).substr(1));
  // The times lie close to both ends of November: 23:00 on 30 November belongs to the month,
  // midnight on 1 December and 23:00 on 31 October do not.
  const std::uint32_t nov5 = Utc(2026, 11, 5, 8);
  const std::uint32_t nov30 = Utc(2026, 11, 30, 23);
  const std::uint32_t dec1 = Utc(2026, 12, 1, 0);
  const std::uint32_t oct31 = Utc(2026, 10, 31, 23);
  // Unit 7: a duress receipt on 5 and 30 November, one on 1 December, one
  // record without a receipt; downloaded twice without a clear. Unit 3: one
  // in October, one in November.
  const Bytes unit7 = Cat({EventRec(0xE003, nov5, 2, 11), EventRec(0xE002, nov5 + 60, 2),
                           EventRec(0xE001, nov30, 0, 12), EventRec(0xE003, dec1, 2, 13)});
  const std::string file7 = Put("7/2026/1201090000.dat", ForUnit(Frame(unit7), 7));
  // The second download repeats all four records and adds one, so a query that counted the repeats
  // would give too many.
  Put("7/2026/1202090000.dat", ForUnit(Frame(Cat({unit7, EventRec(0xE001, dec1 + 60, 0, 14)})), 7));
  Put("3/2026/1115090000.dat",
      ForUnit(Frame(Cat({EventRec(0xE001, oct31, 0, 31), EventRec(0xE201, nov5, 0, 32)})), 3));
  Bytes bad = ForUnit(Frame(Cat({EventRec(0xE001, nov5, 0, 33), fixture::Rec(0xE105, 0, 30)})), 3);
  Put("3/2026/1116090000.dat", bad);
  ImportAll(db_);

  std::vector<std::string> queries = DocumentedQueries();
  // The queries are used by position below, so the test stops if the document has more or fewer.
  ASSERT_EQ(queries.size(), 4u);
  // The document shows a path under /srv as an example; it is replaced by the path of a file that
  // exists here.
  queries[3] =
      std::regex_replace(queries[3], std::regex("'/srv/[^']*'"), "'" + Canonical(file7) + "'");
  // Receipts 11 and 12 appear once each though two files hold them. Receipts 31 and 13 lie outside
  // November, and the record without a receipt is left out.
  EXPECT_EQ(
      Query(db_, queries[0]),
      (std::vector<std::string>{
          "3|2026-11-05T08:00:00Z|Unused|32", "3|2026-11-05T08:00:00Z|Broadcast|33",
          "7|2026-11-05T08:00:00Z|Speeding start|11", "7|2026-11-30T23:00:00Z|Broadcast|12"}));
  // The fixture header's date-time is 2.0: 1 January 1900.
  EXPECT_EQ(Query(db_, queries[1]),
            (std::vector<std::string>{"3|1900-01-01T00:00:00|2|1", "7|1900-01-01T00:00:00|2|0"}));
  EXPECT_EQ(Query(db_, queries[2]), (std::vector<std::string>{"7|2026-11-05|2", "7|2026-11-30|1"}));
  // The first column is the offset in the log, so its steps are the lengths of the records: 24, 24
  // and 22 bytes.
  EXPECT_EQ(Query(db_, queries[3]),
            (std::vector<std::string>{
                "0|0xE003|2026-11-05T08:00:00Z|1", "24|0xE002|2026-11-05T08:01:00Z|1",
                "48|0xE001|2026-11-30T23:00:00Z|1", "70|0xE003|2026-12-01T00:00:00Z|1"}));

  // None of them reads the whole of a table that grows with the records.
  for (const std::string& q : queries) {
    // SQLite describes here how it would run the query. A line with SCAN goes through a whole
    // table or index, while SEARCH goes straight to the matching rows.
    const std::vector<std::string> plan = Query(db_, "EXPLAIN QUERY PLAN " + q);
    std::string text;
    for (const std::string& line : plan) {
      text += line + "\n";
    }
    EXPECT_EQ(text.find("SCAN logged"), std::string::npos) << q << text;
    EXPECT_EQ(text.find("SCAN records"), std::string::npos) << q << text;
    EXPECT_EQ(text.find("SCAN unlogged"), std::string::npos) << q << text;
    // The queries that use these indexes are recognised by a piece of their text, so rewording
    // them in the document would skip the check without a failure.
    if (q.find("duress IS NOT NULL") != std::string::npos) {
      EXPECT_NE(text.find("logged_duress"), std::string::npos) << q << text;
    }
    if (q.find("unit_id = 7") != std::string::npos) {
      EXPECT_NE(text.find("logged_identity"), std::string::npos) << q << text;
    }
  }
}

}  // namespace
}  // namespace trel

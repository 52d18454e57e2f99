// SPDX-License-Identifier: MIT
// The central database on a real server: each file once whatever depot
// sends it, each logged record once across overlapping downloads, nothing
// of a file kept when its connection drops mid-COPY, files left pending
// while the server cannot be reached, depots sending at once, a newer
// schema refused, hostile names kept as data, and the connection string
// never shown. Each test has a database of its own; without a server
// (the environment's PG* variables say where) every test skips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "platform/archive_files.h"
#include "platform/central_db.h"
#include "platform/depot_sync.h"
#include "platform/fleet_db.h"
#include "platform/pg.h"
#include "platform/posix_files.h"
#include "platform/sha256.h"
#include "tests/datafile/fixtures.h"
#include "tests/support/files.h"
#include "tests/support/memory_files.h"
#include "tests/support/process.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::Bytes;
using fixture::Cat;
using fixture::EventRec;
using fixture::ForUnit;
using fixture::Frame;
using fixture::Status;
using fixture::Utc;

// Goes into connection strings as the password, so a test can search the program's output for this
// exact text. It has to be a string that no ordinary message would contain, or the search would
// find it by chance.
constexpr const char* kSecret = "Sekr1tPassw0rd";

// The log of week `n` (from 2 November 2026): a status and two events a
// day, one with a duress receipt number.
Bytes Week(int n) {
  // Week n starts on day 2 + 7n of November, so the day number runs past the month's end: Week(9)
  // ends on day 2 + 63 + 6 = 71. The weeks must not share a time, because the tests count distinct
  // records by adding up weeks.
  Bytes log;
  for (int day = 0; day < 7; ++day) {
    const std::uint32_t t = Utc(2026, 11, 2 + 7 * n + day, 8);
    // Week 2 gives receipts 200 to 206. Week 0 begins with receipt 0, which still counts as a
    // duress number: the overlap test expects 7 a week, 21 over three weeks.
    const auto receipt = static_cast<std::uint32_t>(100 * n + day);
    log = Cat({log, Status(0x9C, t, {1, 2, 3, 4}), EventRec(0xE002, t + 60, 2),
               EventRec(0xE003, t + 120, 2, receipt)});
  }
  return log;
}
// Seven days of three records. It must change together with Week(), and so must the sums written
// out as text further down, such as "21 rows" and "42 new records".
constexpr int kRecordsPerWeek = 21;

// A port on which nothing listens.
int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind() lets the kernel pick a free one. getsockname() then reads
  // back which it was. The socket never listens and is closed before the return, so a connection
  // to that port is refused at once instead of waiting for the timeout.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  // The kernel reports the port in network byte order, and the callers print it as a decimal
  // number.
  return ntohs(addr.sin_port);
}

// Gives a test its own database and its own upload roots under a temporary folder. Sync() runs the
// real command line program against them, and Query() and One() then look at what the server holds
// over a separate connection. Tests that need a hook inside the sync use DepotSync or
// CentralDatabase directly instead.
class Central : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      // Names no host, user or database, so those come from the environment or the library's
      // defaults. The same holds for conninfo_, which adds just the database name.
      admin_ = std::make_unique<pg::Connection>("connect_timeout=5", "trel tests");
    } catch (const pg::Error& e) {
      // A skip here keeps the test's body from running, but TearDown() still runs, with admin_
      // null and db_ empty.
      GTEST_SKIP() << "no PostgreSQL server: " << e.what();
    }
    std::random_device random;
    // Ours, digits only: safe to name in a statement.
    db_ = "trel_test_" + std::to_string(random()) + std::to_string(::getpid());
    // db_ is set before this statement, so TearDown() also covers a creation that failed half way;
    // its IF EXISTS makes dropping a missing database no error.
    admin_->Exec("CREATE DATABASE " + db_);
    conninfo_ = "dbname=" + db_ + " connect_timeout=5";
  }
  void TearDown() override {
    if (admin_ && !db_.empty()) {
      // FORCE ends the sessions still open on the database. It is needed because db, a member, is
      // destroyed after TearDown() and would otherwise block the drop.
      admin_->Exec("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
      for (const std::string& more : more_) {
        admin_->Exec("DROP DATABASE IF EXISTS " + more + " WITH (FORCE)");
      }
    }
  }
  // Another database of the test's own: its connection string.
  std::string MoreDb() {
    // The size is taken before the push, so the names end in _0, _1 and so on. The name is
    // recorded before the database is created, so that TearDown() knows of it whatever happens
    // next.
    more_.push_back(db_ + "_" + std::to_string(more_.size()));
    admin_->Exec("CREATE DATABASE " + more_.back());
    return "dbname=" + more_.back() + " connect_timeout=5";
  }

  std::string Put(const std::string& root, const std::string& relative, const Bytes& bytes) {
    // Put("north", "7/2026/1109080000.dat", ...) writes north/UploadData/7/2026/1109080000.dat
    // under the temporary folder. `root` is what --upload-root gets, without the UploadData part.
    // A root stands for one depot's disk, so two roots share nothing but the server.
    const fs::path path = tmp_ / root / "UploadData" / relative;
    fs::create_directories(path.parent_path());
    return test::WriteFile(path, bytes);
  }
  std::vector<std::string> SyncArgs(const std::string& root, const std::string& depot,
                                    const std::string& conninfo) {
    return {TRELHARVO_CLI,          "sync",    "--postgres", conninfo, "--upload-root",
            (tmp_ / root).string(), "--depot", depot};
  }
  test::RunResult Sync(const std::string& root, const std::string& depot,
                       std::string conninfo = {}) {
    // A new folder for each run (run0, run1, ...), so a second sync in one test does not write
    // over the output of the first.
    const fs::path dir = tmp_ / ("run" + std::to_string(runs_++));
    fs::create_directories(dir);
    // An empty conninfo means the test's own database. Tests pass another one to send the same
    // upload root to a server that does not answer.
    return test::Run(SyncArgs(root, depot, conninfo.empty() ? conninfo_ : conninfo), dir);
  }
  // Opened at the first query and then kept. It cannot be admin_, since a PostgreSQL session
  // belongs to one database and admin_ was connected before this one existed.
  pg::Connection& Db() {
    if (!db) {
      db = std::make_unique<pg::Connection>(conninfo_, "trel tests");
    }
    return *db;
  }
  // Rows of a query, fields joined by "|", NULL as "-".
  std::vector<std::string> Query(const std::string& sql) { return Query(Db(), sql); }
  static std::vector<std::string> Query(pg::Connection& conn, const std::string& sql) {
    const pg::Result r = conn.Exec(sql);
    std::vector<std::string> rows;
    for (int i = 0; i < r.Rows(); ++i) {
      std::string row;
      for (int c = 0; c < r.Columns(); ++c) {
        // Two columns 3 and NULL give "3|-". A text "-" would look the same as NULL, so queries
        // whose answer could be either need an IS NULL of their own.
        row += (c > 0 ? "|" : "") + (r.IsNull(i, c) ? std::string("-") : r.Text(i, c));
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::string One(const std::string& sql) {
    const std::vector<std::string> rows = Query(sql);
    // The first row, or an empty string if there is none. An expected "0" therefore does not match
    // a query that returned no rows.
    return rows.empty() ? "" : rows.front();
  }
  // A file of `files` as the archive finds it.
  static ArchiveFile InMemory(const test::MemoryFileSystem& files, const std::string& path) {
    ArchiveFile f;
    f.path = path;
    f.name = path;
    f.bytes = files.files.at(path).size();
    return f;
  }
  // The rows the export writes for a file, its header left out.
  static std::size_t ExportRows(const std::string& path) {
    PosixFileSystem files;
    const std::unique_ptr<InputFile> in = files.OpenRead(path);
    fixture::LineRecorder out;
    ExportDataFile(*in, ExportFormat::Csv, out);
    return out.lines.size() - 1;
  }

  std::unique_ptr<pg::Connection> admin_;
  // The connection behind Db(), null until the first query.
  std::unique_ptr<pg::Connection> db;
  std::string db_;
  std::string conninfo_;
  // Databases made by MoreDb(), dropped in TearDown() after the main one.
  std::vector<std::string> more_;
  test::TempDir tmp_{"trel-central"};
  int runs_ = 0;
};

TEST_F(Central, HoldsWhatTheExportWritesAndASecondSyncSendsNothing) {
  const std::string a =
      Put("north", "4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(1, 6000)));
  const std::string b =
      Put("north", "4711/2026/1102080000.err", gen::DamagedFile(gen::Damage::BadE1Code, 2));
  // Written but not counted: the sync below must report three files although four lie in the
  // folder. This .tmp file is the one left out, of the sums in `rows` as well.
  Put("north", "815/2026/1103080000.tmp", gen::FrameLog(gen::SoundLog(3, 3000), 815));
  // Some 200 KiB of one record over and over: each one a record of its own.
  const std::string same = Put("north", "815/2026/1104080000.dat", fixture::ManyOldStatusRecords());
  const test::RunResult first = Sync("north", "north");
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  // The expected total comes from the export and not from a fixed number, so the test compares the
  // two ways of reading a file, damaged one included.
  const std::size_t rows = ExportRows(a) + ExportRows(b) + ExportRows(same);
  // Equal records of one file are told apart by `occurrence`, counted from 0. With n copies the
  // highest is n - 1, so count and maximum + 1 agree; if copies were merged, the count would fall
  // below the export's rows.
  EXPECT_EQ(One("SELECT count(*), max(occurrence) + 1 FROM logged JOIN files ON files.id = "
                "file_id WHERE files.path LIKE '%1104080000.dat'"),
            std::to_string(ExportRows(same)) + "|" + std::to_string(ExportRows(same)));
  // Rows and new records are two numbers here: a row that is not a logged record goes to
  // `unlogged` and adds to the rows alone. The new records must equal `logged`, as the database
  // was empty before.
  EXPECT_EQ(first.out, "sent 3 files (" + std::to_string(rows) + " rows, " +
                           One("SELECT count(*) FROM logged") +
                           " new records), 0 already "
                           "acknowledged\n");
  EXPECT_EQ(One("SELECT count(*) FROM events"), std::to_string(rows));
  // Every exported row is in one of the two tables, so together they give the total that the
  // events view shows.
  EXPECT_EQ(One("SELECT (SELECT count(*) FROM records) + (SELECT count(*) FROM unlogged)"),
            std::to_string(rows));
  EXPECT_EQ(One("SELECT count(*) FROM files WHERE state = 'incomplete'"), "0");

  const test::RunResult second = Sync("north", "north");
  EXPECT_EQ(second.code, 0) << second.err;
  // The acknowledged files are not sent again, and the .tmp file is still not counted among them.
  EXPECT_EQ(second.out, "sent 0 files (0 rows, 0 new records), 3 already acknowledged\n");
  EXPECT_EQ(One("SELECT count(*) FROM events"), std::to_string(rows));
}

TEST_F(Central, OneFileFromTwoDepotsAndItsCopyIsStoredOnce) {
  const Bytes file = ForUnit(Frame(Week(0)), 7);
  Put("north", "7/2026/1109080000.dat", file);
  Put("north", "7/2026/1109090000.dat", file);  // a copy under another name
  Put("south", "7/2026/1109080000.dat", file);
  EXPECT_EQ(Sync("north", "north").code, 0);
  const test::RunResult south = Sync("south", "south");
  EXPECT_EQ(south.code, 0) << south.err;
  // The file counts as sent, since this depot had not delivered it before, yet it adds no rows:
  // the server already has those bytes from north.
  EXPECT_EQ(south.out, "sent 1 files (0 rows, 0 new records), 0 already acknowledged\n");
  EXPECT_EQ(One("SELECT count(*) FROM files"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(kRecordsPerWeek));
  EXPECT_EQ(One("SELECT count(*) FROM records"), std::to_string(kRecordsPerWeek));
  // One row for each depot and file. North's copy under the other name has the same bytes, so it
  // gives no second row for north.
  EXPECT_EQ(Query("SELECT depots.name FROM depot_files JOIN depots ON depots.id = depot_id "
                  "ORDER BY 1"),
            (std::vector<std::string>{"north", "south"}));
}

TEST_F(Central, OverlappingDownloadsAcrossDepotsCountOnce) {
  // Week 1 at one depot; weeks 1 and 2 (the unit not cleared) at another;
  // week 3, after a clear, at the first. Week 1 holds one record twice,
  // which stays two.
  const Bytes twice = EventRec(0xE002, Utc(2026, 11, 3, 12), 2);
  const Bytes week1 = Cat({Week(0), twice, twice});
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(week1), 7));
  Put("south", "7/2026/1116080000.dat", ForUnit(Frame(Cat({week1, Week(1)})), 7));
  Put("north", "7/2026/1123080000.dat", ForUnit(Frame(Week(2)), 7));
  // North goes first, so its 21 + 2 + 21 = 44 records are new there. South's file then has 23 + 21
  // = 44 rows, of which the 23 of week 1 are known and the 21 of week 2 are new.
  EXPECT_EQ(Sync("north", "north").code, 0);
  const test::RunResult south = Sync("south", "south");
  EXPECT_EQ(south.code, 0) << south.err;
  EXPECT_EQ(south.out, "sent 1 files (" + std::to_string(2 * kRecordsPerWeek + 2) + " rows, " +
                           std::to_string(kRecordsPerWeek) +
                           " new records), 0 already "
                           "acknowledged\n");
  // Three weeks of 21 and the two equal records: 65.
  const int distinct = 3 * kRecordsPerWeek + 2;
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(distinct));
  EXPECT_EQ(One("SELECT count(*) FROM events WHERE unit_id = 7"), std::to_string(distinct));
  EXPECT_EQ(One("SELECT sum(new_records) FROM files"), std::to_string(distinct));
  EXPECT_EQ(One("SELECT count(*) FROM events WHERE duress IS NOT NULL"), "21");
  // `records` has a row for each record of each file, so the shared ones appear twice: 23 and 21
  // from north and 44 from south are 88, which is 65 + 21 + 2.
  EXPECT_EQ(One("SELECT count(*) FROM records"), std::to_string(distinct + kRecordsPerWeek + 2));
  // The second of the two equal records. South's file holds the pair too, but its copies match
  // occurrences 0 and 1 already there and do not become 2 and 3.
  EXPECT_EQ(One("SELECT count(*) FROM logged WHERE occurrence = 1"), "1");
}

// A download of a unit not cleared begins with the records of the one
// before, which the server holds: they are linked there to that file's
// rather than sent, and the server then holds exactly what it holds when
// every record is sent. Where the two part, the rest is sent; where a
// linked record comes again later, where the earlier file's bytes are no
// longer those the server holds or it lacks their rows, all of it is.
TEST_F(Central, ADownloadThatBeginsWithTheOneBeforeIsLinkedToItAndHoldsTheSame) {
  const Bytes twice = EventRec(0xE002, Utc(2026, 11, 3, 12), 2);
  const auto unit7 = [](std::initializer_list<Bytes> weeks) {
    return ForUnit(Frame(Cat(weeks)), 7);
  };
  // What happens to the earlier file, on the disk or on the server, between its own sending and
  // that of the file that follows it.
  enum class Then : std::uint8_t { Nothing, FileChanged, FileGone, RowsGone };
  const struct {
    const char* name;
    Bytes earlier;
    Bytes file;
    Then then;
    // How many records the second sending must link. Zero means it falls back to sending them all,
    // which has to leave the same content on the server.
    std::uint64_t linked;
  } cases[] = {
      {"a longer download", unit7({Week(0)}), unit7({Week(0), Week(1)}), Then::Nothing,
       kRecordsPerWeek},
      {"the same start, then others", unit7({Week(0), Week(1)}), unit7({Week(0), Week(2)}),
       Then::Nothing, kRecordsPerWeek},
      {"a longer download that stops at a bad code", unit7({Week(0)}),
       unit7({Week(0), Week(1), fixture::CodeBytes(0x7777), Week(2)}), Then::Nothing,
       kRecordsPerWeek},
      {"the same records twice", unit7({Week(0), twice, twice}),
       unit7({Week(0), twice, twice, Week(1)}), Then::Nothing, kRecordsPerWeek + 2},
      {"a linked record again later", unit7({Week(0), twice}),
       unit7({Week(0), twice, Week(1), twice}), Then::Nothing, 0},
      {"the unit cleared between", unit7({Week(0)}), unit7({Week(1)}), Then::Nothing, 0},
      {"another unit's file", ForUnit(Frame(Week(0)), 8), unit7({Week(0), Week(1)}), Then::Nothing,
       0},
      // Now as long as what the server holds, record for record.
      {"the earlier file changed on the disk", unit7({Week(0)}), unit7({Week(5), Week(6)}),
       Then::FileChanged, 0},
      {"the earlier file gone from the disk", unit7({Week(0)}), unit7({Week(0), Week(1)}),
       Then::FileGone, 0},
      {"the server without its rows", unit7({Week(0)}), unit7({Week(0), Week(1)}), Then::RowsGone,
       0},
  };
  const SystemClock clock;
  const auto digest = [](const Bytes& bytes) {
    Sha256 sha;
    sha.Add(bytes);
    return sha.Hex();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server sent the file with the earlier one named, one without.
    std::vector<std::string> held[2];
    CentralDatabase::Outcome outcome[2];
    // Two databases for each case, filled by the same steps; the sole difference is whether the
    // second Send() is told of the earlier file. Whatever the link saves must not show in the
    // result.
    for (int linking = 0; linking < 2; ++linking) {
      const std::string conninfo = MoreDb();
      test::MemoryFileSystem files;
      files.files["e.dat"] = c.earlier;
      files.files["f.dat"] = c.file;
      const auto file = [&](const std::string& path) { return InMemory(files, path); };
      CentralDatabase central(conninfo, "north");
      // The digest is taken from the original bytes, before a case changes or removes the file,
      // just as a depot would remember it from the first sending.
      const CentralDatabase::Earlier earlier{"e.dat", digest(c.earlier)};
      central.Send(file("e.dat"), "/x/e.dat", earlier.sha256, files, clock);
      pg::Connection db(conninfo, "trel tests");
      if (c.then == Then::FileChanged) {
        // Week(5) also has 21 records, and the new file begins with them. A check of the number of
        // records, or of the bytes on the disk alone, would link week 0's rows as the start of
        // this file; the digest is what tells them apart.
        files.files["e.dat"] = unit7({Week(5)});
      } else if (c.then == Then::FileGone) {
        files.files.erase("e.dat");
      } else if (c.then == Then::RowsGone) {
        // The rows of `files` and `logged` stay, so the server still knows the earlier file but no
        // longer has the list of its records to link to. Done in both rounds, so that the two
        // databases remain comparable.
        db.Exec("DELETE FROM records");
      }
      outcome[linking] = central.Send(file("f.dat"), "/x/f.dat", digest(c.file), files, clock,
                                      linking == 1 ? &earlier : nullptr);
      // Files are named by their sha256 and records by their offset, not by id, since ids may be
      // handed out differently in the two databases. The ORDER BY makes the lists comparable line
      // by line. lf is the file that first brought a logged record.
      for (const char* sql : {
               "SELECT f.sha256, r.\"offset\", l.unit_id, l.time_utc, l.code, l.occurrence, "
               "encode(l.raw, 'hex'), lf.sha256, l.\"offset\" FROM records r "
               "JOIN files f ON f.id = r.file_id JOIN logged l ON l.id = r.logged_id "
               "JOIN files lf ON lf.id = l.file_id ORDER BY 1, 2",
               "SELECT sha256, records, new_records FROM files ORDER BY 1",
               "SELECT f.sha256, u.\"offset\", u.note FROM unlogged u "
               "JOIN files f ON f.id = u.file_id ORDER BY 1, 2",
               "SELECT count(*) FROM logged",
           }) {
        const std::vector<std::string> rows = Query(db, sql);
        held[linking].insert(held[linking].end(), rows.begin(), rows.end());
      }
    }
    EXPECT_EQ(outcome[1].linked, c.linked);
    EXPECT_EQ(outcome[0].linked, 0u);
    // Linked records count as rows of the file like the sent ones, so the totals reported to the
    // user do not depend on the link.
    EXPECT_EQ(outcome[1].rows, outcome[0].rows);
    EXPECT_EQ(outcome[1].newRecords, outcome[0].newRecords);
    EXPECT_EQ(held[1], held[0]);
  }
}

// The keys of `records` are checked once a statement, not by declared
// keys: they refuse what a declared key refuses, and a deleted file takes
// its rows along.
TEST_F(Central, TheKeysOfRecordsHoldAsDeclaredKeysWould) {
  const Bytes week1 = Week(0);
  Put("north", "7/2026/1116080000.dat", ForUnit(Frame(Cat({week1, Week(1)})), 7));
  Put("south", "7/2026/1109080000.dat", ForUnit(Frame(week1), 7));
  // North must go first: its file then brings all 42 logged records and south's brings none. The
  // deletion at the end relies on that, as it picks south's file by new_records = 0.
  ASSERT_EQ(Sync("north", "north").code, 0);
  ASSERT_EQ(Sync("south", "south").code, 0);
  const std::string logged = One("SELECT count(*) FROM logged");
  const std::string records = One("SELECT count(*) FROM records");
  const struct {
    const char* name;
    const char* sql;
    // 23503 is a foreign key violation, for a row that points at nothing; 23001 is a restrict
    // violation, for taking away or changing something still pointed at. These are the codes that
    // declared keys would give.
    const char* sqlstate;
  } refused[] = {
      {"no such logged record",
       "INSERT INTO records (file_id, \"offset\", logged_id) "
       "SELECT min(id), 999999, (SELECT max(id) + 1 FROM logged) FROM files",
       "23503"},
      {"no such file",
       "INSERT INTO records (file_id, \"offset\", logged_id) "
       "SELECT (SELECT max(id) + 1 FROM files), 0, min(id) FROM logged",
       "23503"},
      {"a record moved to no logged record",
       "UPDATE records SET logged_id = -1 WHERE \"offset\" = (SELECT min(\"offset\") FROM records)",
       "23503"},
      {"a logged record deleted", "DELETE FROM logged WHERE id = (SELECT max(id) FROM logged)",
       "23001"},
      {"logged emptied", "TRUNCATE logged CASCADE", "23001"},
      {"a file's id changed", "UPDATE files SET id = id + 1000", "23001"},
  };
  for (const auto& c : refused) {
    // Each statement has to throw. One that is accepted is reported by name and the rest still
    // run, so a single run shows every key that fails to hold.
    try {
      Db().Exec(c.sql);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const pg::Error& e) {
      EXPECT_EQ(e.sqlstate(), c.sqlstate) << c.name << ": " << e.what();
    }
  }
  // A refused statement must also have changed nothing: 42 logged records and 42 + 21 = 63 rows in
  // `records`, as before.
  EXPECT_EQ(One("SELECT count(*) FROM logged"), logged);
  EXPECT_EQ(One("SELECT count(*) FROM records"), records);
  // South's file brought nothing new: deleting it takes its rows only.
  Db().Exec("DELETE FROM files WHERE new_records = 0");
  // 63 less the 21 rows of south's file. North's rows for the same logged records stay.
  EXPECT_EQ(One("SELECT count(*) FROM records"), std::to_string(2 * kRecordsPerWeek));
  EXPECT_EQ(One("SELECT count(*) FROM records r WHERE NOT EXISTS (SELECT 1 FROM files f WHERE "
                "f.id = r.file_id)"),
            "0");
  EXPECT_EQ(One("SELECT count(*) FROM logged"), logged);
}

TEST_F(Central, AConnectionDroppedMidCopyKeepsNothingOfTheFileAndTheNextSyncSendsIt) {
  // A long log, so that the COPY goes out in pieces and duringCopy is called while the file is
  // only partly sent.
  const std::string path =
      Put("north", "4711/2026/1101080000.dat", gen::FrameLog(gen::SoundLog(5, 600000)));
  Put("north", "4711/2026/1102080000.dat", gen::FrameLog(gen::SoundLog(6, 3000)));
  // Run inside the test and not as a program, because the hook needs to be set and needs admin_ to
  // end the session from outside.
  DepotSync sync((tmp_ / "north").string(), conninfo_, "north");
  int terminated = 0;
  sync.duringCopy = [&](int pid, std::uint64_t /*rows*/) {
    // Only the first call ends the session. The counter still goes up afterwards, so a later COPY
    // would run undisturbed and show up as a file sent.
    if (terminated++ == 0) {
      // Waits until the server process has gone.
      admin_->Exec("SELECT pg_terminate_backend($1, 10000)", {pid});
    }
  };
  std::vector<std::string> errors;
  sync.onError = [&](const std::string& e) { errors.push_back(e); };
  const DepotSyncResult cut = sync.Run();
  // A lost connection ends the run: the second file is not tried and counts as pending with the
  // first, and there is one message for the loss, not one for each file.
  EXPECT_TRUE(cut.lost);
  EXPECT_EQ(cut.sent, 0u);
  EXPECT_EQ(cut.pending, 2u);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(One("SELECT count(*) FROM files"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM logged"), "0");

  const test::RunResult next = Sync("north", "north");
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(One("SELECT count(*) FROM files"), "2");
  // The rows present must equal the number the file's own entry claims, which shows that the
  // second sending was complete. The path is resolved first because the server holds the resolved
  // one, and the temporary folder may lie behind a symbolic link.
  EXPECT_EQ(One("SELECT count(*) FROM records JOIN files ON files.id = file_id WHERE path = '" +
                fs::canonical(path).string() + "'"),
            One("SELECT records FROM files WHERE path = '" + fs::canonical(path).string() + "'"));
}

// A file whose read fails part way through the rows (a failing disk) is
// refused with nothing of it kept, and the connection takes the next file.
TEST_F(Central, AFileThatFailsToReadMidCopyKeepsNothingAndTheNextOneGoes) {
  // Reads well until one and a half times the file's size has been handed out, then throws. Send()
  // reads a file through before it copies the rows, so the failure falls in the later pass: for
  // 600 bytes, at the first read after more than 900.
  class FailsOnSecondPass final : public InputFile {
   public:
    explicit FailsOnSecondPass(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(std::span<std::uint8_t> into) override {
      if (total_ > bytes_.size() * 3 / 2) {
        throw PlatformError("read error");
      }
      // The inner minimum keeps the subtraction from wrapping below zero when the position lies
      // past the end. At the end n is 0, which tells the reader that there is no more.
      const std::size_t n = std::min(into.size(), bytes_.size() - std::min(at_, bytes_.size()));
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
      at_ += n;
      total_ += n;
      return n;
    }
    // Moves the position but leaves total_ alone. The failure depends on the bytes read over all
    // passes, so going back to the start must not reset it.
    void Seek(std::uint64_t offset) override { at_ = offset; }

   private:
    Bytes bytes_;
    std::size_t at_ = 0;
    std::size_t total_ = 0;
  };
  // Serves one path through the failing reader and everything else from memory, so that both files
  // go through the same CentralDatabase object.
  class Files final : public test::MemoryFileSystem {
   public:
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
      if (path == "failing.dat") {
        return std::make_unique<FailsOnSecondPass>(files.at(path));
      }
      return MemoryFileSystem::OpenRead(path);
    }
  };
  Files files;
  files.files["failing.dat"] = gen::FrameLog(gen::SoundLog(5, 600000));
  files.files["sound.dat"] = ForUnit(Frame(Week(0)), 7);
  CentralDatabase central(conninfo_, "north");
  int pieces = 0;
  central.duringCopy = [&](std::uint64_t /*rows*/) { ++pieces; };
  const SystemClock clock;
  const auto file = [&](const std::string& path) { return InMemory(files, path); };
  EXPECT_THROW(central.Send(file("failing.dat"), "/x/failing.dat", "aa", files, clock),
               PlatformError);
  // Without this the test could pass on a failure before the COPY began, where there would be
  // nothing to undo.
  EXPECT_GE(pieces, 1);  // it failed inside the COPY
  // Uses the same object on purpose. A COPY left open, or a transaction not rolled back, would
  // make this second Send() fail.
  const CentralDatabase::Outcome next =
      central.Send(file("sound.dat"), "/x/sound.dat", "bb", files, clock);
  EXPECT_TRUE(next.stored);
  EXPECT_EQ(One("SELECT count(*) FROM files"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(kRecordsPerWeek));
}

TEST_F(Central, AServerOutOfReachLeavesEveryFilePendingUntilItAnswers) {
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  Put("north", "7/2026/1116080000.dat", ForUnit(Frame(Week(1)), 7));
  const std::string away = "host=127.0.0.1 port=" + std::to_string(ClosedPort()) +
                           " connect_timeout=5 password=" + kSecret + " dbname=" + db_;
  const test::RunResult down = Sync("north", "north", away);
  // Exit code 3 means that the server could not be reached and the files wait for the next run; a
  // refusal, as in the schema test, gives 1.
  EXPECT_EQ(down.code, 3);
  EXPECT_NE(down.out.find("not sent: 2 files pending"), std::string::npos) << down.out;
  EXPECT_NE(down.err.find("Cannot reach the central database (host 127.0.0.1"), std::string::npos)
      << down.err;

  EXPECT_EQ(Sync("north", "north").code, 0);
  EXPECT_EQ(One("SELECT count(*) FROM files"), "2");
  // A new download while the server is away: only it is pending.
  Put("north", "7/2026/1123080000.dat", ForUnit(Frame(Week(2)), 7));
  // The two files sent before are not counted as pending although the server cannot be asked. The
  // depot knows by itself what was acknowledged, even when the connection string differs from the
  // one used then.
  const test::RunResult again = Sync("north", "north", away);
  EXPECT_EQ(again.code, 3);
  EXPECT_NE(again.out.find("not sent: 1 files pending"), std::string::npos) << again.out;
  const test::RunResult back = Sync("north", "north");
  EXPECT_EQ(back.code, 0);
  EXPECT_EQ(back.out, "sent 1 files (21 rows, 21 new records), 2 already acknowledged\n");
}

// A real server stopped and started again: one of the test's own, so that
// the server the other tests use stays up. Every file of the run while it
// is down stays pending (exit 3), and the sync after its restart sends
// them.
TEST_F(Central, AStoppedServerLeavesEveryFilePendingAndTheSyncAfterItsRestartSendsThem) {
  const char* createcluster = "/usr/bin/pg_createcluster";
  // The Debian cluster tools must run as root to make and start a server for the postgres user, so
  // the test skips elsewhere.
  if (::geteuid() != 0 || !fs::exists(createcluster)) {
    GTEST_SKIP() << "a cluster of its own needs root and postgresql-common";
  }
  const std::string name = "trel_stop_" + std::to_string(::getpid());
  const std::string port = std::to_string(ClosedPort());
  const auto cluster = [&](const std::vector<std::string>& args) {
    return test::Run(args, tmp_.path()).code;
  };
  // What follows the lone "--" goes to initdb: trust lets the root user of the test log in as
  // postgres without a password. The cluster is of version 15, which the later commands name as
  // well.
  ASSERT_EQ(cluster({createcluster, "15", name, "-p", port, "--start", "--", "--auth=trust"}), 0);
  // Drops the cluster when the test leaves, including through a failed ASSERT, which returns
  // early. It is declared after the creation succeeded and after `cluster`, so the lambda it calls
  // still exists when it runs.
  struct Dropped {
    std::function<void()> drop;
    ~Dropped() { drop(); }
  } dropped{[&] { cluster({"/usr/bin/pg_dropcluster", "--stop", "15", name}); }};
  // Connects through the Unix socket folder. The port still matters there, as it is part of the
  // socket's name and tells this server from the one the other tests use.
  const std::string conninfo =
      "host=/var/run/postgresql port=" + port + " user=postgres dbname=postgres connect_timeout=5";
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  Put("north", "8/2026/1109080000.dat", ForUnit(Frame(Week(1)), 8));
  const test::RunResult up = Sync("north", "north", conninfo);
  EXPECT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(up.out, "sent 2 files (42 rows, 42 new records), 0 already acknowledged\n");

  ASSERT_EQ(cluster({"/usr/bin/pg_ctlcluster", "15", name, "stop"}), 0);
  Put("north", "7/2026/1116080000.dat", ForUnit(Frame(Week(1)), 7));
  Put("north", "8/2026/1116080000.dat", ForUnit(Frame(Week(2)), 8));
  // Four files are in the folder, two of them acknowledged before the stop, so two are pending.
  const test::RunResult down = Sync("north", "north", conninfo);
  EXPECT_EQ(down.code, 3);
  EXPECT_NE(down.out.find("not sent: 2 files pending"), std::string::npos) << down.out;
  EXPECT_NE(down.err.find("Cannot reach the central database"), std::string::npos) << down.err;

  ASSERT_EQ(cluster({"/usr/bin/pg_ctlcluster", "15", name, "start"}), 0);
  const test::RunResult back = Sync("north", "north", conninfo);
  EXPECT_EQ(back.code, 0) << back.err;
  // All 42 are new although unit 8 already sent its week 1: the same week from unit 7 belongs to
  // another unit and is a record of its own.
  EXPECT_EQ(back.out, "sent 2 files (42 rows, 42 new records), 2 already acknowledged\n");
}

// A unit folder the depot can't list: the sync says so and fails, sends
// the rest, and sends that unit's files once the folder can be listed.
TEST_F(Central, AFolderThatCannotBeListedFailsTheSyncUntilItsFilesAreSent) {
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  Put("north", "8/2026/1109080000.dat", ForUnit(Frame(Week(1)), 8));
  DepotSync sync((tmp_ / "north").string(), conninfo_, "north");
  const std::string refused = (tmp_ / "north" / "UploadData" / "8").string();
  // Returns an errno value, or 0 to let the folder be opened. Taking away the folder's permissions
  // instead would not stop a test that runs as root.
  sync.folderGate = [&](const std::string& folder) { return folder == refused ? EACCES : 0; };
  std::vector<std::string> errors;
  sync.onError = [&](const std::string& e) { errors.push_back(e); };
  const DepotSyncResult cut = sync.Run();
  // Failed but not lost: the connection held, so unit 7's file went through in the same run. The
  // run must still not look like a success, since unit 8's files were never seen and cannot be
  // counted as pending.
  EXPECT_TRUE(cut.failed);
  EXPECT_FALSE(cut.lost);
  EXPECT_EQ(cut.sent, 1u);
  EXPECT_EQ(errors,
            std::vector<std::string>{"cannot open folder " + refused + ": Permission denied"});

  // This run has no hook, so unit 8's folder can be listed. Unit 7's file is the one already
  // acknowledged.
  const test::RunResult next = Sync("north", "north");
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, "sent 1 files (21 rows, 21 new records), 1 already acknowledged\n");
}

TEST_F(Central, FourDepotsSyncingAtOnceGiveExactCounts) {
  // For each of three units, depot k holds weeks k and k+1 in one file
  // (overlapping its neighbours'), week k alone, and one file all four
  // hold. Each depot sends its units on connections of their own.
  constexpr int kUnits = 3;
  for (int unit = 7; unit < 7 + kUnits; ++unit) {
    const std::string folder = std::to_string(unit) + "/2026/";
    const Bytes shared = ForUnit(Frame(Week(9)), static_cast<std::uint32_t>(unit));
    for (int k = 0; k < 4; ++k) {
      const std::string root = "depot" + std::to_string(k);
      // Depot 2 writes 1112080000.dat with weeks 2 and 3 and 1122080000.dat with week 2. Week 3 is
      // also in depot 3's files, so two depots may try to store the same records at the same
      // moment.
      Put(root, folder + "11" + std::to_string(10 + k) + "080000.dat",
          ForUnit(Frame(Cat({Week(k), Week(k + 1)})), static_cast<std::uint32_t>(unit)));
      Put(root, folder + "11" + std::to_string(20 + k) + "080000.dat",
          ForUnit(Frame(Week(k)), static_cast<std::uint32_t>(unit)));
      Put(root, folder + "1130080000.dat", shared);
    }
  }
  // All four are started before the first is waited for, otherwise they would run one after the
  // other and never meet.
  std::vector<std::unique_ptr<test::Process>> depots;
  for (int k = 0; k < 4; ++k) {
    const std::string root = "depot" + std::to_string(k);
    depots.push_back(std::make_unique<test::Process>(
        SyncArgs(root, root, conninfo_), tmp_ / (root + ".out"), tmp_ / (root + ".err")));
  }
  for (int k = 0; k < 4; ++k) {
    const std::optional<int> code =
        depots[static_cast<std::size_t>(k)]->Wait(std::chrono::minutes(2));
    // Wait() gives an empty value if the time runs out, which does not equal 0, so a deadlock
    // between depots fails here and not by hanging.
    EXPECT_EQ(code, 0) << test::ReadText(tmp_ / ("depot" + std::to_string(k) + ".err"));
  }
  // For each unit: four files of two weeks, four of one week, and the one all share, which is
  // stored once. That makes 9, while depot_files has 4 depots times 3 files, 12.
  EXPECT_EQ(One("SELECT count(*) FROM files"), std::to_string(9 * kUnits));
  EXPECT_EQ(One("SELECT count(*) FROM depots"), "4");
  EXPECT_EQ(One("SELECT count(*) FROM depot_files"), std::to_string(12 * kUnits));
  // The pairs cover weeks 0 to 4 and the shared file adds week 9, so there are 6 distinct weeks: 6
  // * 21 * 3 = 378 records.
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(6 * kRecordsPerWeek * kUnits));
  // The depots' own counts must add up to the same number. If two of them both claimed a record as
  // new, the sum would be larger than the table.
  EXPECT_EQ(One("SELECT sum(new_records) FROM files"),
            std::to_string(6 * kRecordsPerWeek * kUnits));
  // Weeks counted once for each file that holds them: 4 * 2 in the pairs, 4 alone and 1 shared, 13
  // for each unit.
  EXPECT_EQ(One("SELECT count(*) FROM records"), std::to_string(13 * kRecordsPerWeek * kUnits));
}

TEST_F(Central, ANewerSchemaOrTablesOfAnotherProgramAreRefusedUntouched) {
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  EXPECT_EQ(Sync("north", "north").code, 0);
  // Stands for a database that a later program has changed. The sync has to refuse before it
  // writes anything, so the file and depot counts below stay at 1.
  Db().Exec("UPDATE schema_info SET version = 3");
  Put("north", "7/2026/1116080000.dat", ForUnit(Frame(Week(1)), 7));
  const test::RunResult newer = Sync("north", "north");
  // 1 and not 3: the server answered, and trying again later would not help.
  EXPECT_EQ(newer.code, 1);
  EXPECT_NE(newer.err.find("has schema version 3; this program writes version 2"),
            std::string::npos)
      << newer.err;
  EXPECT_EQ(One("SELECT count(*) FROM files"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM depots"), "1");

  Db().Exec("DROP VIEW events");
  // The view goes first because it reads these tables. Naming them all in one statement lets
  // PostgreSQL drop them whatever keys run between them.
  Db().Exec("DROP TABLE depot_files, depots, records, unlogged, logged, units, files, schema_info");
  Db().Exec("CREATE TABLE files (name TEXT)");
  const test::RunResult foreign = Sync("north", "north");
  EXPECT_EQ(foreign.code, 1);
  EXPECT_NE(foreign.err.find("tables of another program"), std::string::npos) << foreign.err;
  // No schema_info means that the sync did not begin to set up its own tables beside the foreign
  // one. to_regclass gives NULL for a missing table where a plain name would raise an error.
  EXPECT_EQ(One("SELECT to_regclass('schema_info') IS NULL"), "t");
}

TEST_F(Central, HostilePathsAndNamesAreStoredAsData) {
  // A quote, a tab, a backslash, a line break and a byte that is no UTF-8
  // in the upload root; SQL in the depot's name.
  const std::string root = "it's\t\\ x\n\xff'); DROP TABLE files; --";
  // Ends in \N and a tab, which in COPY's text format mean NULL and the next column. If either
  // went out unescaped, the name would come back cut or missing.
  const std::string depot = "d'); DROP TABLE depots; --\\N\t";
  Put(root, "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  const test::RunResult run = Sync(root, depot);
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string resolved =
      fs::canonical(tmp_ / root).string() + "/UploadData/7/2026/1109080000.dat";
  // The path is stored twice: the exact bytes, from which the file can be found again, and a text
  // for people, which must be valid UTF-8.
  const pg::Result r = Db().Exec("SELECT path_bytes, path FROM files");
  ASSERT_EQ(r.Rows(), 1);
  std::string hex = "\\x";
  for (const char c : resolved) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The cast matters for the byte 0xFF: as a signed char it is -1, and the shift would index
    // before the table. As unsigned it gives "ff".
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  EXPECT_EQ(r.Text(0, 0), hex);
  // The byte that is no UTF-8 has become U+FFFD, written EF BF BD; the quote, tab, backslash and
  // line break are as they were.
  EXPECT_NE(r.Text(0, 1).find("it's\t\\ x\n\xEF\xBF\xBD'); DROP TABLE files; --"),
            std::string::npos);
  const pg::Result name = Db().Exec("SELECT name FROM depots");
  EXPECT_EQ(name.Text(0, 0), depot);
  // Counting here also shows that neither DROP TABLE was carried out as a statement.
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(kRecordsPerWeek));
}

TEST_F(Central, TheConnectionStringIsNeverShown) {
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  const std::string port = std::to_string(ClosedPort());
  struct Case {
    const char* name;
    std::string conninfo;
    int code;
  };
  const std::vector<Case> cases = {
      {"malformed", std::string("password=") + kSecret + " dbname", 1},
      {"wrong password", conninfo_ + " password=" + kSecret, 3},
      {"closed port", "host=127.0.0.1 port=" + port + " password=" + kSecret, 3},
      {"uri", "postgresql://someone:" + std::string(kSecret) + "@127.0.0.1:" + port + "/x", 3},
  };
  for (const Case& c : cases) {
    const test::RunResult run = Sync("north", "north", c.conninfo);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out.find(kSecret), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.err.find(kSecret), std::string::npos) << c.name << "\n" << run.err;
    // The program must still say what went wrong. Without this check, printing nothing would also
    // pass the two searches above.
    EXPECT_FALSE(run.err.empty()) << c.name;
  }
}

// The ```sql blocks of docs/export.md, in order.
std::vector<std::string> DocumentedQueries() {
  std::ifstream in(std::string(TREL_SOURCE_DIR) + "/docs/export.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  std::vector<std::string> queries;
  // Takes the text between the fences. It stops at a backtick, so a documented query that contains
  // one would not be found. If the document cannot be opened the list is empty, and the caller's
  // check for four queries fails.
  const std::regex block("```sql\n([^`]*)```");
  for (std::sregex_iterator it(doc.begin(), doc.end(), block), end; it != end; ++it) {
    queries.push_back((*it)[1]);
  }
  return queries;
}

// Rows of a query on the SQLite fleet database, as Query() gives them.
std::vector<std::string> SqliteQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  std::vector<std::string> rows;
  // EXPECT does not stop the function, so after a failed prepare stmt is still null here; the loop
  // is then skipped and the calls below accept null.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Null for an SQL NULL, which becomes "-" as in Query(), so the rows of both databases can
      // be compared as strings.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += (i > 0 ? "|" : "") +
             (text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "-");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The documented queries run unchanged on both databases and answer alike
// for the same files (PostgreSQL's true and false are SQLite's 1 and 0).
TEST_F(Central, TheDocumentedQueriesAnswerOnBothDatabasesAlike) {
  const std::uint32_t nov5 = Utc(2026, 11, 5, 8);
  // The times lie close to the edges of November, an hour before it in unit 3's file and at
  // midnight after it here, so a query that treats a month's bounds differently on one database
  // gives another answer.
  const Bytes unit7 = Cat({EventRec(0xE003, nov5, 2, 11), EventRec(0xE002, nov5 + 60, 2),
                           EventRec(0xE001, Utc(2026, 11, 30, 23), 0, 12),
                           EventRec(0xE003, Utc(2026, 12, 1, 0), 2, 13)});
  const std::string file7 = Put("north", "7/2026/1201090000.dat", ForUnit(Frame(unit7), 7));
  // The same records and one more, as from a unit not cleared. Both databases must count the
  // shared four once for the answers to agree.
  Put("north", "7/2026/1202090000.dat",
      ForUnit(Frame(Cat({unit7, EventRec(0xE001, Utc(2026, 12, 1, 1), 0, 14)})), 7));
  Put("north", "3/2026/1115090000.dat",
      ForUnit(Frame(Cat({EventRec(0xE001, Utc(2026, 10, 31, 23), 0, 31),
                         EventRec(0xE201, nov5, 0, 32), fixture::Rec(0xE105, 0, 30)})),
              3));
  ASSERT_EQ(Sync("north", "north").code, 0);
  const std::string sqlite = (tmp_ / "fleet.sqlite").string();
  {
    // The inner block closes the fleet database before SqliteQuery() opens the file a second time.
    FleetDatabase fleet(sqlite);
    PosixFileSystem files;
    const SystemClock clock;
    for (const ArchiveFile& f : FindArchiveFiles((tmp_ / "north").string()).files) {
      fleet.Import(f, files, clock);
    }
  }
  std::vector<std::string> queries = DocumentedQueries();
  // An ASSERT, since the next line takes the fourth query by its index.
  ASSERT_EQ(queries.size(), 4u);
  // The document names an example file under /srv. It is replaced by a file of this test, with its
  // path resolved as both databases store it; otherwise the query would find nothing.
  queries[3] = std::regex_replace(queries[3], std::regex("'/srv/[^']*'"),
                                  "'" + fs::canonical(file7).string() + "'");
  for (const std::string& sql : queries) {
    std::vector<std::string> central = Query(sql);
    for (std::string& row : central) {
      // "$011" is group 01 followed by the digit 1; "$11" would be read as group 11. "7|t" becomes
      // "7|1". Just the last column is changed, so a boolean anywhere else in a query would not
      // match SQLite's.
      row = std::regex_replace(row, std::regex("(^|\\|)t$"), "$011");
      row = std::regex_replace(row, std::regex("(^|\\|)f$"), "$010");
    }
    // Two empty answers would be equal and prove nothing.
    EXPECT_FALSE(central.empty()) << sql;
    EXPECT_EQ(central, SqliteQuery(sqlite, sql)) << sql;
  }
}

// The sync beside the downloads: a server out of reach is tried again after
// a wait that doubles up to its cap; a reachable one gets the files.
TEST_F(Central, TheSyncWorkerRetriesWithGrowingWaitsAndSendsWhenAsked) {
  Put("north", "7/2026/1109080000.dat", ForUnit(Frame(Week(0)), 7));
  // report() is called from the worker's thread while the test reads the lines. Both are declared
  // before the workers, which use them through report() and so must be destroyed first.
  std::mutex mutex;
  std::vector<std::string> lines;
  const auto report = [&](const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  };
  const auto count = [&](const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  {
    const std::string away = "host=127.0.0.1 port=" + std::to_string(ClosedPort());
    // The first wait is 20 ms and the cap 80 ms, short enough to see the doubling reach the cap
    // and stay there within the test.
    SyncWorker worker((tmp_ / "north").string(), away, "north", report,
                      std::chrono::milliseconds(20), std::chrono::milliseconds(80));
    worker.Request();
    // The second wait of 80 ms shows that the cap holds. By then four rounds have failed, with
    // waits of 20, 40, 80 and 80 ms, hence the four outcome lines expected below.
    ASSERT_TRUE(test::WaitUntil([&] { return count("trying again in 80 ms") >= 2; }, 20s));
  }
  EXPECT_GE(count("sync: sent 0 files (0 rows, 0 new records), 0 already acknowledged; 1 files "
                  "pending"),
            4);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(lines.size(), 8u);
    // A refusal, the outcome, the wait: 20, 40, 80, 80 ms.
    EXPECT_NE(lines[2].find("trying again in 20 ms"), std::string::npos) << lines[2];
    EXPECT_NE(lines[5].find("trying again in 40 ms"), std::string::npos) << lines[5];
    EXPECT_NE(lines[8].find("trying again in 80 ms"), std::string::npos) << lines[8];
    lines.clear();
  }
  // Keeps the default waits. The server answers this time, so the first request sends the file
  // without one.
  SyncWorker worker((tmp_ / "north").string(), conninfo_, "north", report);
  worker.Request();
  ASSERT_TRUE(test::WaitUntil([&] { return count("sync: sent 1 files") == 1; }, 20s));
  EXPECT_EQ(One("SELECT count(*) FROM logged"), std::to_string(kRecordsPerWeek));
}

// watch --sync: a unit plugged in is downloaded, and its file reaches the
// central database without a sync of its own.
TEST_F(Central, WatchSendsEachStoredFile) {
  const fs::path devices = tmp_ / "devices";
  fs::create_directories(devices);
  const fs::path root = tmp_ / "north";
  fs::create_directories(root / "UploadData");
  const std::string logFile = test::WriteFile(tmp_ / "unit.log", gen::SoundLog(7, 5000));
  const std::string config =
      test::WriteFile(tmp_ / "trelharvo.conf", "[trelharvo]\ndepot = North\n");
  test::Process unit(
      {TRELHARVO_CLI, "simulate", "--unit-id", "4711", "--log", logFile, "--pace", "230400"},
      tmp_ / "unit.out", tmp_ / "unit.err");
  // The simulated unit prints the name of its port on the first line. Waiting for the line break
  // makes sure the whole name has been written before it is read.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::ReadText(tmp_ / "unit.out").find('\n') != std::string::npos; }, 10s));
  // The link appearing in the watched folder is what plugging in a unit looks like to the program.
  fs::create_symlink(test::Lines(test::ReadText(tmp_ / "unit.out")).at(0),
                     devices / "usb-Trel_Unit_4711-if00-port0");
  // The password in the connection string, where the server takes one.
  const char* password = std::getenv("PGPASSWORD");
  // Empty when no password is set; the searches at the end are then left out, because an empty
  // string is found in any text.
  const std::string secret = password != nullptr && *password != '\0' ? password : "";
  test::Process watch({TRELHARVO_CLI, "watch", "--devices", devices.string(), "--upload-root",
                       root.string(), "--format", "jsonl", "--config", config, "--sync",
                       conninfo_ + (secret.empty() ? "" : " password=" + secret)},
                      tmp_ / "watch.out", tmp_ / "watch.err");
  const auto sent = [&] {
    return test::ReadText(tmp_ / "watch.err").find("sync: sent 1 files") != std::string::npos;
  };
  ASSERT_TRUE(test::WaitUntil(sent, 60s)) << test::ReadText(tmp_ / "watch.err");
  watch.Signal(SIGTERM);
  // Ended by SIGTERM, the program must finish in order and return 0, not die of the signal.
  EXPECT_EQ(watch.Wait(20s), 0);
  EXPECT_EQ(One("SELECT count(*) FROM files WHERE unit_id = 4711"), "1");
  // With a capital, as in the configuration file. The upload root's folder is called "north", so
  // the name cannot have come from there.
  EXPECT_EQ(One("SELECT name FROM depots"), "North");
  if (!secret.empty()) {
    EXPECT_EQ(test::ReadText(tmp_ / "watch.err").find(secret), std::string::npos);
    EXPECT_EQ(test::ReadText(tmp_ / "watch.out").find(secret), std::string::npos);
  }
  // sync takes the upload root and the depot's name from the same file.
  const std::string upload = test::WriteFile(
      tmp_ / "sync.conf", "[trelharvo]\ndepot = North\nupload-root = " + root.string() + "\n");
  fs::create_directories(tmp_ / "again");
  const test::RunResult again = test::Run(
      {TRELHARVO_CLI, "sync", "--postgres", conninfo_, "--config", upload}, tmp_ / "again");
  // The sync finds the file acknowledged, so `watch` left the same record of what was sent that
  // `sync` reads. The depot keeps its single entry, as the name is the same.
  EXPECT_EQ(again.out, "sent 0 files (0 rows, 0 new records), 1 already acknowledged\n")
      << again.err;
  EXPECT_EQ(One("SELECT count(*) FROM depots"), "1");
}

// The wrapper itself: COPY's text escaping and bound values, both through
// the server and back.
TEST_F(Central, CopyAndParametersCarryEveryByte) {
  Db().Exec("CREATE TABLE t (id INTEGER, s TEXT, b BYTEA)");
  // "\\N" is the two characters that COPY uses for NULL and must come back as text. The others
  // hold what the format escapes (tab, line break, carriage return, backslash), an empty string, a
  // letter of two bytes and a quote.
  const std::vector<std::string> texts = {
      "tab\there", "back\\slash", "line\nbreak", "cr\rhere", "\\N", "", "\xc3\xbc", "'; --"};
  Bytes every;
  for (int i = 0; i < 256; ++i) {
    every.push_back(static_cast<std::uint8_t>(i));
  }
  // PostgreSQL's hex form for binary values: \x and two digits a byte. It is bound as text below
  // and cast, which gives the server a second copy of the bytes that did not pass through COPY.
  std::string everyHex = "\\x";
  for (const std::uint8_t v : every) {
    static constexpr char kHex[] = "0123456789abcdef";
    everyHex += kHex[v >> 4];
    everyHex += kHex[v & 0xF];
  }
  std::string data;
  pg::CopyLine line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    line.Int(static_cast<std::int64_t>(i));
    line.Text(texts[i]);
    line.Bytes(every);
    // Ends the line and appends it to `data`; the same CopyLine is then used for the next row. All
    // nine rows go to the server in one piece.
    line.EndTo(data);
  }
  line.Int(99);
  line.Null();
  line.Null();
  line.EndTo(data);
  Db().CopyBegin("COPY t (id, s, b) FROM STDIN");
  Db().CopyData(data);
  Db().CopyEnd();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The bytes are compared on the server, so a fault in reading binary values back could not
    // hide one in sending them.
    const pg::Result r = Db().Exec("SELECT s, b = $2::bytea FROM t WHERE id = $1",
                                   {static_cast<std::int64_t>(i), everyHex});
    ASSERT_EQ(r.Rows(), 1);
    EXPECT_EQ(r.Text(0, 0), texts[i]) << i;
    EXPECT_EQ(r.Text(0, 1), "t") << i;
    // The same text bound as a value comes back as it went.
    EXPECT_EQ(Db().Exec("SELECT $1::text", {texts[i]}).Text(0, 0), texts[i]);
  }
  EXPECT_EQ(One("SELECT s IS NULL AND b IS NULL FROM t WHERE id = 99"), "t");
  // A COPY line the server refuses fails the statement, and the connection
  // goes on.
  Db().CopyBegin("COPY t (id, s, b) FROM STDIN");
  Db().CopyData("not a number\tx\t\\N\n");
  // The bad number is reported when the COPY ends, not when the data is handed over. CopyEnd()
  // must be called in any case, or the connection would stay in the COPY.
  EXPECT_THROW(Db().CopyEnd(), pg::Error);
  // The eight texts and row 99. The refused COPY added nothing, and the query itself shows that
  // the connection can still be used.
  EXPECT_EQ(One("SELECT count(*) FROM t"), "9");
}

}  // namespace
}  // namespace trel

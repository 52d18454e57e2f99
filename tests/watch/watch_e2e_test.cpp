// SPDX-License-Identifier: MIT
// `trelharvo-cli watch` over real pseudo-terminals: simulated units whose
// links come and go in a folder of the test's own, in one table of cases.
// Every case reads the watch's JSON lines, each of which must parse as one
// object with every field.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gen::Bytes;
using test::Lines;
using test::Process;
using test::ReadBytes;
using test::ReadText;
using test::WaitUntil;

constexpr std::size_t kHeader = 268;
constexpr std::size_t kBlock = 231;
// As the download's tests: fast, yet within what the tick and the receive
// FIFO take; and a real unit's pace where the test acts mid-transfer.
constexpr const char* kFastPace = "230400";
constexpr const char* kUnitPace = "19200";
constexpr auto kDeadline = 60s;

const QStringList kFields = {"time_utc",  "event",   "port",      "device", "unit_id",
                             "unit_name", "bytes",   "announced", "file",   "state",
                             "verdict",   "cleared", "reason"};

struct Unit {
  std::uint32_t id = 0;
  Bytes log;
  std::string port;  // the pseudo-terminal
  fs::path link;     // its name in the devices folder
  fs::path received;
  std::unique_ptr<Process> process;
};

class WatchE2E : public ::testing::Test {
 protected:
  // Starts a simulated unit; `linked`: its link is in the folder at once.
  Unit& StartUnit(std::uint32_t id, const Bytes& log, const char* pace, bool linked = true,
                  std::vector<std::string> extra = {}) {
    auto unit = std::make_unique<Unit>();
    unit->id = id;
    unit->log = log;
    const std::string name = "unit-" + std::to_string(id);
    const fs::path logFile = dir_ / (name + ".log");
    std::ofstream(logFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    unit->received = dir_ / (name + ".received");
    std::vector<std::string> argv = {
        TREL_CLI_PATH,    "simulate", "--unit-id", std::to_string(id), "--log",
        logFile.string(), "--pace",   pace,        "--record",         unit->received.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const fs::path out = dir_ / (name + ".out");
    unit->process = std::make_unique<Process>(argv, out, dir_ / (name + ".err"));
    EXPECT_TRUE(WaitUntil([&] { return ReadText(out).find('\n') != std::string::npos; }, 10s));
    unit->port = Lines(ReadText(out)).at(0);
    unit->link = devices_ / ("usb-Trel_Unit_" + std::to_string(id) + "-if00-port0");
    if (linked) {
      Plug(*unit);
    }
    units_.push_back(std::move(unit));
    return *units_.back();
  }
  static void Plug(const Unit& unit) { fs::create_symlink(unit.port, unit.link); }
  static void Unplug(const Unit& unit) { fs::remove(unit.link); }

  Process& StartWatch(std::vector<std::string> extra = {}, const fs::path& root = {},
                      const std::string& name = "watch") {
    std::vector<std::string> argv = {TREL_CLI_PATH,   "watch",
                                     "--devices",     devices_.string(),
                                     "--upload-root", (root.empty() ? root_ : root).string(),
                                     "--format",      "jsonl",
                                     "--config",      config_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    watches_.push_back(
        std::make_unique<Process>(argv, dir_ / (name + ".jsonl"), dir_ / (name + ".err")));
    return *watches_.back();
  }

  // The watch's events so far; each line must be one object with every field.
  std::vector<QJsonObject> Events(const std::string& name = "watch") const {
    std::vector<QJsonObject> events;
    const std::string text = ReadText(dir_ / (name + ".jsonl"));
    for (const std::string& line : Lines(text)) {
      if (line.empty() && &line == &Lines(text).back()) {
        continue;
      }
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_TRUE(doc.isObject()) << line << ": " << error.errorString().toStdString();
      const QJsonObject o = doc.object();
      EXPECT_EQ(o.keys().size(), kFields.size()) << line;
      for (const QString& field : kFields) {
        EXPECT_TRUE(o.contains(field)) << field.toStdString() << " in " << line;
      }
      events.push_back(o);
    }
    return events;
  }
  // The events of one kind (and one unit's link, when given).
  std::vector<QJsonObject> Of(const std::string& kind, const Unit* unit = nullptr,
                              const std::string& name = "watch") const {
    std::vector<QJsonObject> found;
    for (const QJsonObject& e : Events(name)) {
      if (e["event"].toString().toStdString() == kind &&
          (unit == nullptr || e["device"].toString().toStdString() == unit->link.string())) {
        found.push_back(e);
      }
    }
    return found;
  }
  bool AwaitEvents(const std::string& kind, std::size_t count, const Unit* unit = nullptr,
                   const std::string& name = "watch") const {
    const bool ok = WaitUntil([&] { return Of(kind, unit, name).size() >= count; }, kDeadline);
    EXPECT_TRUE(ok) << "waiting for " << count << " " << kind << "\n"
                    << ReadText(dir_ / (name + ".jsonl")) << ReadText(dir_ / (name + ".err"));
    return ok;
  }
  // Ends the watch as a service manager would; it must exit 0.
  void Stop(Process& watch) const {
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Wait(20s), 0) << ReadText(dir_ / "watch.err");
  }

  std::vector<fs::path> Stored(const Unit& unit, const std::string& ext,
                               const fs::path& root = {}) const {
    std::vector<fs::path> found;
    const fs::path folder = (root.empty() ? root_ : root) / "UploadData" / std::to_string(unit.id);
    if (fs::exists(folder)) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && e.path().extension() == ext) {
          found.push_back(e.path());
        }
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  bool TmpHolds(const Unit& unit, std::size_t blocks) const {
    return WaitUntil(
        [&] {
          const std::vector<fs::path> tmp = Stored(unit, ".tmp");
          std::error_code ec;
          return tmp.size() == 1 && fs::file_size(tmp[0], ec) > kHeader + blocks * (kBlock + 4);
        },
        30s);
  }
  static bool Cleared(const Unit& unit) {
    const std::vector<std::string> commands = Lines(ReadText(unit.received));
    return std::find(commands.begin(), commands.end(), "@c1") != commands.end();
  }
  // A sound .dat of the unit's whole log: as `download` stores it.
  static void ExpectWholeLog(const fs::path& file, const Unit& unit) {
    const Bytes bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), kHeader);
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24,
              static_cast<int>(unit.id));
    Bytes padded = unit.log;
    padded.resize((unit.log.size() + kBlock - 1) / kBlock * kBlock, 0);
    EXPECT_EQ(gen::UnframeFile(bytes), padded);
  }

  void SetUp() override {
    fs::create_directories(devices_);
    test::WriteFile(config_, "[units]\n4711 = Reefer HX-12\n");
  }
  void TearDown() override {
    watches_.clear();
    units_.clear();
  }

  test::TempDir tmp_{"trel-watch"};
  fs::path dir_ = tmp_.path();
  fs::path devices_ = dir_ / "by-id";
  fs::path root_ = dir_ / "root";
  fs::path config_ = dir_ / "trelharvo.conf";
  std::vector<std::unique_ptr<Unit>> units_;
  std::vector<std::unique_ptr<Process>> watches_;
};

class Watch;
struct WatchCase {
  const char* name;
  void (*run)(Watch&);
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class Watch : public WatchE2E, public ::testing::WithParamInterface<WatchCase> {
 public:
  // The table's cases reach the fixture through these.
  using WatchE2E::AwaitEvents;
  using WatchE2E::Cleared;
  using WatchE2E::dir_;
  using WatchE2E::Events;
  using WatchE2E::ExpectWholeLog;
  using WatchE2E::Of;
  using WatchE2E::Plug;
  using WatchE2E::root_;
  using WatchE2E::StartUnit;
  using WatchE2E::StartWatch;
  using WatchE2E::Stop;
  using WatchE2E::Stored;
  using WatchE2E::TmpHolds;
  using WatchE2E::Unplug;
};

TEST_P(Watch, Case) { GetParam().run(*this); }

// Four units present at the start, downloaded at once: four sound .dat
// files, each the whole log byte for byte; a fifth downloaded by `download`
// from the same log stores the same bytes after its header.
void FourAtOnce(Watch& t) {
  const Bytes log = gen::SoundLog(7, 5000);
  std::vector<Unit*> units;
  for (std::uint32_t id : {4711u, 4712u, 4713u, 4714u}) {
    units.push_back(&t.StartUnit(id, log, kFastPace));
  }
  Unit& single = t.StartUnit(4799, log, kFastPace, false);
  Process& watch = t.StartWatch();
  fs::create_directories(t.dir_ / "single-out");
  const test::RunResult download =
      test::Run({TREL_CLI_PATH, "download", "--port", single.port, "--upload-root",
                 (t.dir_ / "single").string(), "--clear", "no"},
                t.dir_ / "single-out");
  ASSERT_EQ(download.code, 0) << download.out << download.err;
  ASSERT_TRUE(t.AwaitEvents("finished", 4));
  t.Stop(watch);
  const std::vector<fs::path> reference = t.Stored(single, ".dat", t.dir_ / "single");
  ASSERT_EQ(reference.size(), 1u);
  const Bytes expected = ReadBytes(reference[0]);
  for (const Unit* unit : units) {
    const std::vector<fs::path> dat = t.Stored(*unit, ".dat");
    ASSERT_EQ(dat.size(), 1u) << unit->id;
    t.ExpectWholeLog(dat[0], *unit);
    const Bytes got = ReadBytes(dat[0]);
    EXPECT_EQ(Bytes(got.begin() + kHeader, got.end()),
              Bytes(expected.begin() + kHeader, expected.end()));
    const std::vector<QJsonObject> finished = t.Of("finished", unit);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["unit_id"].toInt(), static_cast<int>(unit->id));
    EXPECT_EQ(finished[0]["state"].toString(), "sound");
    EXPECT_EQ(finished[0]["verdict"].toString(), "sound");
    EXPECT_EQ(finished[0]["bytes"].toInt(), 5000);
    EXPECT_EQ(finished[0]["announced"].toInt(), 5000);
    EXPECT_EQ(finished[0]["cleared"].toBool(true), false);
    EXPECT_EQ(finished[0]["file"].toString().toStdString(), dat[0].string());
    EXPECT_EQ(finished[0]["port"].toString().toStdString(), unit->port);
    EXPECT_EQ(t.Of("started", unit).size(), 1u);
  }
  // The configuration file's name for 4711, none for the others.
  EXPECT_EQ(t.Of("finished", units[0])[0]["unit_name"].toString(), "Reefer HX-12");
  EXPECT_TRUE(t.Of("finished", units[1])[0]["unit_name"].isNull());
}

// One unit unplugged mid-transfer: its download ends as Cancel does, the
// .tmp kept; the other's is untouched by it.
void UnpluggedMidTransfer(Watch& t) {
  Unit& pulled = t.StartUnit(4711, gen::SoundLog(17, 16000), kUnitPace);
  Unit& other = t.StartUnit(4712, gen::SoundLog(5, 3000), kFastPace);
  Process& watch = t.StartWatch();
  ASSERT_TRUE(t.TmpHolds(pulled, 2));
  t.Unplug(pulled);
  pulled.process.reset();
  ASSERT_TRUE(t.AwaitEvents("vanished", 1, &pulled));
  ASSERT_TRUE(t.AwaitEvents("failed", 1, &pulled));
  ASSERT_TRUE(t.AwaitEvents("finished", 1, &other));
  t.Stop(watch);
  EXPECT_EQ(t.Stored(pulled, ".tmp").size(), 1u);
  EXPECT_TRUE(t.Stored(pulled, ".dat").empty());
  EXPECT_EQ(t.Of("failed", &pulled)[0]["state"].toString(), "incomplete");
  ASSERT_EQ(t.Stored(other, ".dat").size(), 1u);
  t.ExpectWholeLog(t.Stored(other, ".dat")[0], other);
}

// A unit left plugged in is downloaded once, not again and again.
void LeftPluggedIn(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(3, 2000), kFastPace);
  Process& watch = t.StartWatch();
  ASSERT_TRUE(t.AwaitEvents("finished", 1));
  EXPECT_FALSE(WaitUntil([&] { return t.Of("started").size() > 1; }, 4s));
  t.Stop(watch);
  EXPECT_EQ(t.Stored(unit, ".dat").size(), 1u);
  EXPECT_EQ(t.Of("started").size(), 1u);
}

// A link removed and made again: a second download into a second file,
// the first left as it was.
void ReplugGivesASecondFile(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(3, 2000), kFastPace);
  Process& watch = t.StartWatch();
  ASSERT_TRUE(t.AwaitEvents("finished", 1));
  const fs::path first = t.Stored(unit, ".dat").at(0);
  const Bytes before = ReadBytes(first);
  t.Unplug(unit);
  ASSERT_TRUE(t.AwaitEvents("vanished", 1));
  t.Plug(unit);
  ASSERT_TRUE(t.AwaitEvents("finished", 2));
  t.Stop(watch);
  const std::vector<fs::path> dat = t.Stored(unit, ".dat");
  ASSERT_EQ(dat.size(), 2u);
  EXPECT_EQ(ReadBytes(first), before);
  t.ExpectWholeLog(dat[1], unit);
}

// SIGTERM mid-download: every download ends as Cancel does and the watch
// exits 0 once the ports are closed; the .tmp stays.
void SigtermMidDownload(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(17, 16000), kUnitPace);
  Process& watch = t.StartWatch();
  ASSERT_TRUE(t.TmpHolds(unit, 1));
  t.Stop(watch);
  EXPECT_EQ(t.Stored(unit, ".tmp").size(), 1u);
  EXPECT_TRUE(t.Stored(unit, ".dat").empty());
  const std::vector<std::string> commands = Lines(ReadText(unit.received));
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "");  // the closing command went out
}

// Killed outright, then started again: the .tmp left behind is reported as
// incomplete and left as it is.
void KilledAndRestarted(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(17, 16000), kUnitPace);
  Process& first = t.StartWatch();
  ASSERT_TRUE(t.TmpHolds(unit, 1));
  first.Signal(SIGKILL);
  first.Wait(10s);
  t.Unplug(unit);
  const fs::path tmp = t.Stored(unit, ".tmp").at(0);
  const Bytes left = ReadBytes(tmp);
  Process& second = t.StartWatch({}, {}, "again");
  ASSERT_TRUE(t.AwaitEvents("failed", 1, nullptr, "again"));
  const QJsonObject e = t.Of("failed", nullptr, "again")[0];
  EXPECT_EQ(e["state"].toString(), "incomplete");
  EXPECT_EQ(e["file"].toString().toStdString(), tmp.string());
  t.Stop(second);
  EXPECT_EQ(ReadBytes(tmp), left);
}

// Two watches on one folder: each unit is downloaded by one of them, and
// the other says the port is busy.
void TwoWatchesOneFolder(Watch& t) {
  std::vector<Unit*> units;
  for (std::uint32_t id : {4711u, 4712u}) {
    units.push_back(&t.StartUnit(id, gen::SoundLog(id, 3000), kFastPace, false));
  }
  Process& a = t.StartWatch({}, t.dir_ / "a", "a");
  Process& b = t.StartWatch({}, t.dir_ / "b", "b");
  ASSERT_TRUE(WaitUntil(
      [&] { return fs::exists(t.dir_ / "a.jsonl") && fs::exists(t.dir_ / "b.jsonl"); }, 5s));
  std::this_thread::sleep_for(300ms);  // both watching before the units come
  for (const Unit* unit : units) {
    t.Plug(*unit);
  }
  for (const Unit* unit : units) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          return t.Of("finished", unit, "a").size() + t.Of("finished", unit, "b").size() >= 1;
        },
        kDeadline));
    t.Unplug(*unit);  // before the other watch tries the freed port again
  }
  t.Stop(a);
  t.Stop(b);
  for (const Unit* unit : units) {
    const std::size_t inA = t.Stored(*unit, ".dat", t.dir_ / "a").size();
    const std::size_t inB = t.Stored(*unit, ".dat", t.dir_ / "b").size();
    EXPECT_EQ(inA + inB, 1u) << unit->id;
    const std::string other = inA == 1 ? "b" : "a";
    const std::vector<QJsonObject> busy = t.Of("busy", unit, other);
    ASSERT_FALSE(busy.empty()) << unit->id;
    EXPECT_TRUE(busy[0]["reason"].toString().contains("in use by another program"))
        << busy[0]["reason"].toString().toStdString();
  }
}

std::string QueryText(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  std::string text;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        handle, sql,
        [](void* out, int n, char** values, char**) {
          for (int i = 0; i < n; ++i) {
            *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "NULL") + "|";
          }
          return 0;
        },
        &text, nullptr);
  }
  sqlite3_close(handle);
  return text;
}

// --clear: no clear without --clear yes; with it, only after a sound .dat.
// With --sqlite each stored file is in the fleet database right after, and
// the configuration's names in its units.
void ClearNo(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(9, 2000), kFastPace);
  const fs::path db = t.dir_ / "fleet.sqlite";
  Process& watch = t.StartWatch({"--clear", "no", "--sqlite", db.string()});
  ASSERT_TRUE(t.AwaitEvents("finished", 1));
  const std::string file = t.Of("finished")[0]["file"].toString().toStdString();
  EXPECT_EQ(QueryText(db, "SELECT path FROM files"), file + "|");
  t.Stop(watch);
  EXPECT_FALSE(t.Cleared(unit));
  EXPECT_EQ(t.Of("finished")[0]["cleared"].toBool(true), false);
  EXPECT_TRUE(t.Of("finished")[0]["reason"].isNull());
  EXPECT_EQ(QueryText(db, "SELECT unit_id, name FROM units"), "4711|Reefer HX-12|");
}

void ClearYes(Watch& t) {
  Unit& sound = t.StartUnit(4711, gen::SoundLog(9, 2000), kFastPace);
  Unit& damaged = t.StartUnit(4712, gen::SoundLog(13, 3000), kFastPace, true, {"--bad-code"});
  Process& watch = t.StartWatch({"--clear", "yes"});
  ASSERT_TRUE(t.AwaitEvents("finished", 2));
  t.Stop(watch);
  EXPECT_TRUE(t.Cleared(sound));
  EXPECT_EQ(t.Of("finished", &sound)[0]["cleared"].toBool(), true);
  EXPECT_EQ(t.Stored(sound, ".dat").size(), 1u);
  EXPECT_FALSE(t.Cleared(damaged));
  EXPECT_EQ(t.Of("finished", &damaged)[0]["state"].toString(), "damaged");
  EXPECT_EQ(t.Of("finished", &damaged)[0]["cleared"].toBool(true), false);
  EXPECT_EQ(t.Stored(damaged, ".err").size(), 1u);
}

// Only --port given: the watch ends by itself once every port has ended,
// with download's code for the worst (a port that does not open: 1); the
// text form off a terminal is one plain line per event.
void PortsOnlyEndByThemselves(Watch& t) {
  Unit& unit = t.StartUnit(4711, gen::SoundLog(3, 2000), kFastPace, false);
  fs::create_directories(t.dir_ / "ports");
  const test::RunResult r = test::Run(
      {TREL_CLI_PATH, "watch", "--port", unit.port, "--port", "/dev/trel-no-such-port",
       "--upload-root", t.root_.string(), "--config", (t.dir_ / "trelharvo.conf").string()},
      t.dir_ / "ports");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  const auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(" started " + unit.port)) << r.out;
  EXPECT_TRUE(has(" finished " + unit.port +
                  " unit 4711 (Reefer HX-12) 2000/2000 bytes sound, not cleared: "))
      << r.out;
  EXPECT_TRUE(has(" failed /dev/trel-no-such-port (Error opening com port. No such port."))
      << r.out;
  EXPECT_EQ(t.Stored(unit, ".dat").size(), 1u);
  const test::RunResult sound =
      test::Run({TREL_CLI_PATH, "watch", "--port", unit.port, "--upload-root", t.root_.string()},
                t.dir_ / "ports");
  EXPECT_EQ(sound.code, 0) << sound.out << sound.err;
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Watch,
    ::testing::Values(WatchCase{"FourAtOnce", FourAtOnce},
                      WatchCase{"UnpluggedMidTransfer", UnpluggedMidTransfer},
                      WatchCase{"LeftPluggedIn", LeftPluggedIn},
                      WatchCase{"ReplugGivesASecondFile", ReplugGivesASecondFile},
                      WatchCase{"SigtermMidDownload", SigtermMidDownload},
                      WatchCase{"KilledAndRestarted", KilledAndRestarted},
                      WatchCase{"TwoWatchesOneFolder", TwoWatchesOneFolder},
                      WatchCase{"ClearNo", ClearNo}, WatchCase{"ClearYes", ClearYes},
                      WatchCase{"PortsOnlyEndByThemselves", PortsOnlyEndByThemselves}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel

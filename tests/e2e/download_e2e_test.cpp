// SPDX-License-Identifier: MIT
// `trelharvo-cli download` against `trelharvo-cli simulate` over a real
// pseudo-terminal: the stored files byte for byte, the exit codes, the
// commands the unit received, and the ways a download is cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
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
constexpr std::uint32_t kUnit = 4711;
// Fast enough to keep the suite short, slow enough for the 100 ms tick and
// the 4 KB receive FIFO (about 23 KB of dump text a second).
constexpr const char* kFastPace = "230400";
// A real unit's pace, where a download is still running when the test acts.
constexpr const char* kUnitPace = "19200";
constexpr auto kDownloadDeadline = 90s;

// The data area the writer makes of `log`: a word of 231 before every 231
// bytes, without the padding of a finished file.
Bytes FramedPrefix(const Bytes& log) {
  Bytes out;
  for (std::size_t at = 0; at < log.size(); at += kBlock) {
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(kBlock), 0, 0, 0};
    out.insert(out.end(), word, word + 4);
    const std::size_t n = std::min(kBlock, log.size() - at);
    out.insert(out.end(), log.begin() + static_cast<std::ptrdiff_t>(at),
               log.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

Bytes DataArea(const Bytes& file) {
  if (file.size() < kHeader) {
    return {};
  }
  return Bytes(file.begin() + kHeader, file.end());
}

void ExpectHeaderOfUnit(const Bytes& file, std::uint32_t unit) {
  ASSERT_GE(file.size(), kHeader);
  const std::uint32_t id =
      file[0] | file[1] << 8 | file[2] << 16 | static_cast<std::uint32_t>(file[3]) << 24;
  EXPECT_EQ(id, unit);
  double stamp = 0;
  std::memcpy(&stamp, file.data() + 4, 8);
  EXPECT_GT(stamp, 40000.0);  // a date of this century
  EXPECT_TRUE(
      std::all_of(file.begin() + 12, file.begin() + kHeader, [](auto b) { return b == 0; }));
}

bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Dump lines the download wrote (traffic "< 0000 |..." between "> @ld" and
// the next command; lines drained after that are discarded): 16 bytes each.
std::size_t DumpLinesTaken(const std::string& traffic) {
  std::size_t n = 0;
  bool inDump = false;
  for (const std::string& line : Lines(traffic)) {
    if (line.compare(0, 2, "> ") == 0) {
      if (inDump) {
        break;
      }
      inDump = line == "> @ld";
    } else if (inDump && line.size() >= 8 && line.compare(0, 2, "< ") == 0 &&
               line.compare(6, 2, " |") == 0) {
      ++n;
    }
  }
  return n;
}

class DownloadE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    sim_.reset();
    download_.reset();
  }

  // Writes the log the simulated unit holds and starts the unit.
  void StartUnit(const Bytes& log, const char* pace, std::vector<std::string> faults = {}) {
    log_ = log;
    const fs::path logFile = dir_ / "unit.log";
    std::ofstream(logFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    std::vector<std::string> argv = {TREL_CLI_PATH,
                                     "simulate",
                                     "--unit-id",
                                     std::to_string(kUnit),
                                     "--log",
                                     logFile.string(),
                                     "--pace",
                                     pace,
                                     "--once",
                                     "--record",
                                     (dir_ / "received").string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    sim_ = std::make_unique<Process>(argv, dir_ / "sim.out", dir_ / "sim.err");
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir_ / "sim.out").find('\n') != std::string::npos; }, 10s))
        << ReadText(dir_ / "sim.err");
    port_ = Lines(ReadText(dir_ / "sim.out")).at(0);
  }

  void StartDownload(std::vector<std::string> extra) {
    std::vector<std::string> argv = {TREL_CLI_PATH,   "download",     "--port",   port_,
                                     "--upload-root", root_.string(), "--traffic"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    started_ = std::chrono::steady_clock::now();
    download_ = std::make_unique<Process>(argv, dir_ / "out", dir_ / "err");
  }

  int FinishDownload(std::chrono::seconds deadline = kDownloadDeadline) {
    const std::optional<int> code = download_->Wait(deadline, &usage_);
    wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    out_ = ReadText(dir_ / "out");
    err_ = ReadText(dir_ / "err");
    EXPECT_TRUE(code.has_value()) << "download still running";
    return code.value_or(-1);
  }

  // Files of one extension under UploadData/<unit>/<year>/.
  std::vector<fs::path> Stored(const std::string& ext) const {
    std::vector<fs::path> found;
    const fs::path unit = root_ / "UploadData" / std::to_string(kUnit);
    if (!fs::exists(unit)) {
      return found;
    }
    for (const auto& e : fs::recursive_directory_iterator(unit)) {
      if (e.is_regular_file() && e.path().extension() == ext) {
        found.push_back(e.path());
      }
    }
    return found;
  }

  // Waits until the ".tmp" file holds more than `blocks` blocks.
  void WaitForTransfer(std::size_t blocks) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<fs::path> tmp = Stored(".tmp");
          std::error_code ec;
          return tmp.size() == 1 && fs::file_size(tmp[0], ec) > kHeader + blocks * (kBlock + 4);
        },
        30s))
        << ReadText(dir_ / "out");
  }

  std::string Received() const { return ReadText(dir_ / "received"); }

  test::TempDir tmp_{"trel-e2e"};
  fs::path dir_ = tmp_.path();
  fs::path root_ = dir_ / "root";
  std::string port_;
  Bytes log_;
  std::unique_ptr<Process> sim_;
  std::unique_ptr<Process> download_;
  std::chrono::steady_clock::time_point started_;
  rusage usage_{};
  double wall_ = 0;
  std::string out_;
  std::string err_;
};

struct ClearCase {
  const char* name;
  std::vector<std::string> options;
  bool cleared;
};

class SoundDownload : public DownloadE2E, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(SoundDownload, StoresTheUnitsLogByteForByte) {
  // Not a multiple of 231: the last block is padded.
  StartUnit(gen::SoundLog(7, 5000), kFastPace);
  StartDownload(GetParam().options);
  EXPECT_EQ(FinishDownload(), 0) << out_ << err_;

  const std::vector<fs::path> dat = Stored(".dat");
  ASSERT_EQ(dat.size(), 1u) << out_;
  EXPECT_TRUE(Stored(".tmp").empty());
  EXPECT_TRUE(Stored(".err").empty());
  const Bytes file = ReadBytes(dat[0]);
  ExpectHeaderOfUnit(file, kUnit);
  Bytes padded = log_;
  padded.resize((log_.size() + kBlock - 1) / kBlock * kBlock, 0);
  EXPECT_EQ(gen::UnframeFile(file), padded);
  EXPECT_EQ(DataArea(file), FramedPrefix(padded));

  const std::vector<std::string> lines = Lines(out_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Opening comms port");
  EXPECT_EQ(lines.back(), "Closing comms port");
  EXPECT_TRUE(HasLine(out_, "  Bytes to Grab: 5000")) << out_;
  EXPECT_EQ(out_.find("MISSMATCH"), std::string::npos) << out_;
  EXPECT_EQ(HasLine(out_, "TREL001 data cleared"), GetParam().cleared) << out_;
  EXPECT_EQ(HasLine(Received(), "@c1"), GetParam().cleared) << Received();
  // The traffic goes to standard error, none of it to standard output.
  EXPECT_TRUE(HasLine(err_, "> @ld")) << err_;
  EXPECT_EQ(DumpLinesTaken(err_), (log_.size() + 15) / 16);
  EXPECT_EQ(out_.find("> @"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Clear, SoundDownload,
                         ::testing::Values(ClearCase{"Yes", {"--clear", "yes"}, true},
                                           ClearCase{"No", {"--clear", "no"}, false},
                                           ClearCase{"DefaultOffATerminal", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --no-pace is the fastest pace a download takes: a log of many FIFOs' worth
// comes in whole.
TEST_F(DownloadE2E, FromTheUnpacedSimulatorSucceeds) {
  StartUnit(gen::SoundLog(13, 20000), kFastPace, {"--no-pace"});
  StartDownload({"--clear", "no"});
  EXPECT_EQ(FinishDownload(), 0) << out_ << err_;
  const std::vector<fs::path> dat = Stored(".dat");
  ASSERT_EQ(dat.size(), 1u) << out_;
  Bytes padded = log_;
  padded.resize((log_.size() + kBlock - 1) / kBlock * kBlock, 0);
  EXPECT_EQ(gen::UnframeFile(ReadBytes(dat[0])), padded);
  EXPECT_FALSE(HasLine(out_, "  Error in data stream aborting")) << out_;
}

// --port takes a port by any name the ports listing gives: the short name
// below /dev and a stable link (as in /dev/serial/by-id) to the device.
struct PortNameCase {
  const char* name;
  bool viaLink;
};

class PortByName : public DownloadE2E, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(PortByName, DownloadsAsByThePath) {
  StartUnit(gen::SoundLog(5, 1000), kFastPace);
  ASSERT_EQ(port_.rfind("/dev/", 0), 0u) << port_;
  if (GetParam().viaLink) {
    const fs::path link = dir_ / "usb-Trel_Unit_4711-if00-port0";
    fs::create_symlink(port_, link);
    port_ = link.string();
  } else {
    port_ = port_.substr(5);  // "pts/3"
  }
  StartDownload({"--clear", "no"});
  EXPECT_EQ(FinishDownload(), 0) << out_ << err_;
  EXPECT_EQ(Stored(".dat").size(), 1u) << out_;
}

INSTANTIATE_TEST_SUITE_P(Names, PortByName,
                         ::testing::Values(PortNameCase{"ShortName", false},
                                           PortNameCase{"StableLink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadE2E, CutOffDumpKeepsTheTmpFileWithTheLinesTaken) {
  StartUnit(gen::SoundLog(11, 4000), kFastPace, {"--cut-after", "20"});
  StartDownload({"--clear", "yes"});
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  EXPECT_TRUE(Stored(".dat").empty());
  EXPECT_TRUE(Stored(".err").empty());
  const std::vector<fs::path> tmp = Stored(".tmp");
  ASSERT_EQ(tmp.size(), 1u) << out_;
  const Bytes file = ReadBytes(tmp[0]);
  ExpectHeaderOfUnit(file, kUnit);
  EXPECT_EQ(DataArea(file), FramedPrefix(Bytes(log_.begin(), log_.begin() + 20 * 16)));
  EXPECT_TRUE(HasLine(out_, "  Error in data stream aborting")) << out_;
  EXPECT_EQ(Lines(out_).back(), "Closing comms port");
  EXPECT_FALSE(HasLine(Received(), "@c1"));
}

TEST_F(DownloadE2E, BadRecordCodeEndsAsErrWithoutClearing) {
  StartUnit(gen::SoundLog(13, 3000), kFastPace, {"--bad-code"});
  StartDownload({"--clear", "yes"});
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  EXPECT_EQ(Stored(".err").size(), 1u) << out_;
  EXPECT_TRUE(Stored(".dat").empty());
  EXPECT_TRUE(Stored(".tmp").empty());
  EXPECT_FALSE(HasLine(Received(), "@c1")) << Received();
  EXPECT_FALSE(HasLine(out_, "TREL001 data cleared"));
  EXPECT_EQ(Lines(out_).back(), "Closing comms port");
}

TEST_F(DownloadE2E, InterruptMidTransferCancelsAndKeepsTheTmpFile) {
  StartUnit(gen::SoundLog(17, 16000), kUnitPace);
  StartDownload({"--clear", "yes"});
  WaitForTransfer(2);
  download_->Signal(SIGINT);
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  EXPECT_TRUE(Stored(".dat").empty());
  EXPECT_TRUE(Stored(".err").empty());
  const std::vector<fs::path> tmp = Stored(".tmp");
  ASSERT_EQ(tmp.size(), 1u);
  const Bytes file = ReadBytes(tmp[0]);
  ExpectHeaderOfUnit(file, kUnit);
  const std::size_t taken = DumpLinesTaken(err_) * 16;
  ASSERT_LT(taken, log_.size());
  EXPECT_EQ(DataArea(file), FramedPrefix(Bytes(log_.begin(), log_.begin() + taken)));
  EXPECT_EQ(Lines(out_).back(), "Closing comms port");
  EXPECT_EQ(out_.find("  Recieved "), std::string::npos) << out_;
  // Cancel sends the closing empty command; the unit is not cleared.
  const std::vector<std::string> commands = Lines(Received());
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "");
  EXPECT_FALSE(HasLine(Received(), "@c1"));
}

TEST_F(DownloadE2E, SecondInterruptEndsAtOnce) {
  StartUnit(gen::SoundLog(23, 16000), kUnitPace);
  StartDownload({"--clear", "yes"});
  WaitForTransfer(1);
  // Two of the same signal sent at once may merge into one; SIGTERM counts
  // as Ctrl-C does, and a pending pair of different signals arrives whole.
  download_->Signal(SIGINT);
  download_->Signal(SIGTERM);
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;
  // Gone before the closing states, which take two more ticks.
  EXPECT_EQ(out_.find("Closing comms port"), std::string::npos) << out_;
  EXPECT_EQ(Stored(".tmp").size(), 1u);
  EXPECT_TRUE(Stored(".dat").empty());
}

// An error inside a step (here: the data file cannot be created, because
// the upload root is a plain file) is the error box's text on standard
// error, then the download closes as after Cancel.
TEST_F(DownloadE2E, ErrorInsideAStepIsReportedAndTheDownloadCloses) {
  StartUnit(gen::SoundLog(29, 1000), kFastPace);
  // The upload root takes files; the unit's own folder is a file.
  fs::create_directories(root_ / "UploadData");
  std::ofstream(root_ / "UploadData" / "4711") << "not a folder";
  StartDownload({"--clear", "yes"});
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  const std::vector<std::string> lines = Lines(out_);
  EXPECT_TRUE(HasLine(out_, "Getting log data")) << out_;
  EXPECT_EQ(out_.find("  Writing data to:"), std::string::npos) << out_;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Closing comms port");
  EXPECT_NE(err_.find("Cannot create file " + root_.string() + "/UploadData/4711/"),
            std::string::npos)
      << err_;
  // The system's reason, then the full stop added.
  EXPECT_NE(err_.find(".tmp: Not a directory.\n"), std::string::npos) << err_;
  EXPECT_FALSE(HasLine(Received(), "@ld"));
  EXPECT_FALSE(HasLine(Received(), "@c1"));
}

TEST_F(DownloadE2E, UnitGoneMidTransferEndsQuietlyWithTheBytesTaken) {
  StartUnit(gen::SoundLog(19, 16000), kUnitPace);
  StartDownload({"--clear", "yes"});
  WaitForTransfer(2);
  sim_->Signal(SIGKILL);
  ASSERT_TRUE(sim_->Wait(10s).has_value());
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  const std::vector<fs::path> tmp = Stored(".tmp");
  ASSERT_EQ(tmp.size(), 1u);
  const Bytes file = ReadBytes(tmp[0]);
  ExpectHeaderOfUnit(file, kUnit);
  const std::size_t taken = DumpLinesTaken(err_) * 16;
  ASSERT_GT(taken, 2 * kBlock);
  ASSERT_LT(taken, log_.size());
  EXPECT_EQ(DataArea(file), FramedPrefix(Bytes(log_.begin(), log_.begin() + taken)));
  EXPECT_TRUE(HasLine(out_, "  Error in data stream aborting")) << out_;
  EXPECT_EQ(Lines(out_).back(), "Closing comms port");
  // A gone device must not make the download spin: it waits out its quiet
  // ticks asleep.
  const double cpu = static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
                     (usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu, 0.25 * wall_) << "cpu " << cpu << " s of " << wall_ << " s";
}

// A dump that never ends is cut once it runs 64 KiB past the announced
// count, so it cannot fill the disk.
TEST_F(DownloadE2E, EndlessDumpIsCutPastTheAnnouncedCount) {
  StartUnit(gen::SoundLog(31, 1000), kFastPace, {"--endless-dump"});
  StartDownload({"--clear", "yes"});
  EXPECT_EQ(FinishDownload(), 2) << out_ << err_;

  EXPECT_TRUE(Stored(".dat").empty());
  const std::vector<fs::path> tmp = Stored(".tmp");
  ASSERT_EQ(tmp.size(), 1u) << out_;
  const std::size_t taken = DumpLinesTaken(err_) * 16;
  EXPECT_GT(taken, 1000u + 65536);
  EXPECT_LE(taken, 1000u + 65536 + 16);
  Bytes endless;
  for (std::size_t k = 0; k < taken; ++k) {
    endless.push_back(log_[k % log_.size()]);
  }
  EXPECT_EQ(DataArea(ReadBytes(tmp[0])), FramedPrefix(endless));
  const std::vector<std::string> lines = Lines(out_);
  const auto cut =
      std::find(lines.begin(), lines.end(), "  Error: unit sent more data than announced");
  ASSERT_NE(cut, lines.end()) << out_;
  EXPECT_EQ(std::vector<std::string>(cut + 1, lines.end()),
            (std::vector<std::string>{"  Error in data stream aborting", "Closing comms port"}));
  EXPECT_FALSE(HasLine(Received(), "@c1"));
}

// A unit that chatters for ever from "@o 0" on: the set-up wait gives up
// after its 60 s, and the download closes.
TEST_F(DownloadE2E, EndlessChatterGivesUpWaitingAndCloses) {
  StartUnit(gen::SoundLog(37, 1000), kFastPace, {"--endless-chatter"});
  StartDownload({"--clear", "yes"});
  EXPECT_EQ(FinishDownload(110s), 2) << out_ << err_;

  EXPECT_EQ(Lines(out_),
            (std::vector<std::string>{"Opening comms port", "  Error: unit does not fall silent",
                                      "Closing comms port"}));
  EXPECT_FALSE(fs::exists(root_ / "UploadData"));
  EXPECT_FALSE(HasLine(Received(), "@ls"));
}

struct OpenFailureCase {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* firstErrorLine;             // nullptr: not checked
  const char* secondLineStart = nullptr;  // the detail line; nullptr: none
};

class DownloadDoesNotStart : public DownloadE2E,
                             public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(DownloadDoesNotStart, ExitsWithItsCode) {
  std::vector<std::string> argv = {TREL_CLI_PATH, "download"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.insert(argv.end(), {"--upload-root", root_.string()});
  Process p(argv, dir_ / "out", dir_ / "err");
  EXPECT_EQ(p.Wait(30s), GetParam().exit);
  const std::string err = ReadText(dir_ / "err");
  if (GetParam().firstErrorLine != nullptr) {
    ASSERT_FALSE(Lines(err).empty());
    EXPECT_EQ(Lines(err).front(), GetParam().firstErrorLine);
    EXPECT_EQ(ReadText(dir_ / "out"), "Opening comms port\n");
    if (GetParam().secondLineStart != nullptr) {
      ASSERT_EQ(Lines(err).size(), 2u) << err;
      EXPECT_EQ(Lines(err)[1].rfind(GetParam().secondLineStart, 0), 0u) << err;
    } else {
      EXPECT_EQ(Lines(err).size(), 1u) << err;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "UploadData"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDoesNotStart,
    ::testing::Values(
        // The detail line names the ports there are ("No such port. Ports found: ttyS0").
        OpenFailureCase{"NoSuchPort",
                        {"--port", "/dev/trelharvo-no-such-port"},
                        1,
                        "Error opening com port.",
                        "No such port. "},
        OpenFailureCase{
            "EmptyPortName", {"--port", ""}, 1, "Error opening com port.", "No such port. "},
        OpenFailureCase{// /dev/zero: the serial component's tests open /dev/null meanwhile, and
                        // the port's lock file would let only one of them in.
                        "NotASerialPort",
                        {"--port", "/dev/zero"},
                        1,
                        "File handle is not a comm handle. "},
        OpenFailureCase{"MissingPort", {}, 64, nullptr},
        OpenFailureCase{
            "BadClearAnswer", {"--port", "/dev/null", "--clear", "maybe"}, 64, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel

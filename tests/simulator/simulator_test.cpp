// SPDX-License-Identifier: MIT
// trelharvo-cli simulate, run as a child process: the test opens the far end
// of its pseudo-terminal like a download would and checks the replies byte
// for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/generator/generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Starts the simulator as a child process, finds its pseudo-terminal through the first line it
// prints, and talks to it there as a downloading program would. Simulator owns the process and its
// output files, Port holds the test's end of the line with the bytes read but not yet used, and
// Session ties the two together for one log. Dump lines are compared as text or turned back into
// bytes by a decoder written here, so the simulator is not checked against its own code. Faults
// and usage errors run as table rows.
constexpr milliseconds kReplyTimeout(5000);
// The simulator at the fastest pace it takes: the test reads faster than a
// download does (--no-pace is a download's pace).
constexpr const char* kFastPace = "--pace=4000000";

// How long a test listens to conclude that nothing more comes.
constexpr milliseconds kQuietWindow(300);

using trel::test::ReadText;
using trel::test::TempDir;
using trel::test::WriteFile;

// Reads what is available on `fd` into `into` until `until` holds or the
// deadline passes; returns whether `until` held. A closed pipe ends it too.
bool ReadInto(int fd, std::string* into, Clock::time_point deadline,
              const std::function<bool()>& until, bool* eof = nullptr) {
  // The condition is checked before the clock and before any read, so a caller whose buffer
  // already holds what it wants returns at once, even with an expired deadline. It normally looks
  // at the same string that `into` points to, which is how new bytes make it true.
  for (;;) {
    if (until()) {
      return true;
    }
    // The cast cuts to whole milliseconds, so less than one millisecond left counts as expired and
    // poll gets a positive timeout, not the negative one that would wait without end.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) {
      // A timeout and an interrupted poll both go back to the top, where the deadline decides.
      continue;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (eof) {
        *eof = true;
      }
      return until();
    }
  }
}

// The simulator as a child process, its outputs in files; its first stdout
// line is the port. Without `captureStderr` its standard error is kept in a
// file all the same, and shown when the test fails.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& args, bool captureStderr = false)
      : captureStderr_(captureStderr) {
    // The output files lie in dir_, so dir_ has to exist before the process is started; it is
    // declared before process_ and therefore also outlives it.
    std::vector<std::string> argv = {TREL_CLI_PATH, "simulate"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_.emplace(argv, dir_ / "out", dir_ / "err");
  }
  // A test that has already waited for the end has code_ set, and nothing is signalled. Otherwise
  // the simulator is asked to stop first.
  ~Simulator() {
    if (!code_) {
      process_->Signal(SIGTERM);
      WaitForExit(milliseconds(3000));  // else the process is killed
    }
    // Tests that capture standard error put it in their own failure messages, so it is printed
    // here just for the others.
    if (!captureStderr_ && testing::Test::HasFailure()) {
      std::fputs(ReadText(dir_ / "err").c_str(), stderr);
    }
  }

  pid_t pid() const { return process_->Pid(); }

  // The port path: the first line of standard output.
  std::string Port() {
    std::string out;
    // Stops waiting when the process has ended, so a simulator that fails at start gives an empty
    // path quickly instead of using up the five seconds. Both checks are needed: once the child
    // has been reaped, Ended() finds no such child and returns false, and code_ tells of the end.
    trel::test::WaitUntil(
        [&] {
          out = ReadText(dir_ / "out");
          return out.find('\n') != std::string::npos || code_ || Ended();
        },
        kReplyTimeout);
    const std::size_t nl = out.find('\n');
    return nl == std::string::npos ? std::string() : out.substr(0, nl);
  }

  // Waits until the process has ended.
  bool WaitForExit(milliseconds timeout) {
    // The exit status can be collected from the system just once, so the first result is kept in
    // code_ and later calls answer from it. A call that times out leaves code_ unset and may be
    // repeated, which tests use to check that the simulator is still running.
    if (!code_) {
      code_ = process_->Wait(timeout, &usage_);
    }
    return code_.has_value();
  }

  // Exit code once ended (128 + the signal when killed by one).
  int ExitCode(rusage* usage = nullptr) {
    // Gives -1 if the process is still running after the reply timeout. The usage figures are
    // filled in when the child is reaped, so they count only after that wait has succeeded.
    WaitForExit(kReplyTimeout);
    if (usage != nullptr) {
      *usage = usage_;
    }
    return code_.value_or(-1);
  }

  // Runs to the end: exit code, with standard output and error.
  int Finish(std::string* out, std::string* err) {
    // The wait comes first: the files are complete only when the process has ended.
    const int code = ExitCode();
    *out = ReadText(dir_ / "out");
    *err = ReadText(dir_ / "err");
    return code;
  }

 private:
  // Looks without reaping: WNOWAIT leaves the child waitable, so that WaitForExit can still
  // collect its exit code and usage. With WNOHANG, waitid returns 0 for a running child too, and
  // then si_pid keeps the zero set above; comparing it with the pid tells the two apart.
  bool Ended() {
    siginfo_t info{};
    return ::waitid(P_PID, process_->Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process_->Pid();
  }

  bool captureStderr_;
  TempDir dir_{"trel-sim"};
  std::optional<trel::test::Process> process_;
  std::optional<int> code_;
  rusage usage_{};
};

// The test's end of the line, opened as a download would: raw, no echo.
class Port {
 public:
  explicit Port(const std::string& path) : fd_(trel::test::OpenRawTerminal(path)) {
    // An empty path, which Simulator::Port() returns when no port line came, ends here as well,
    // and the exception fails the test before it writes to a bad descriptor.
    if (fd_ < 0) {
      throw std::runtime_error("cannot open " + path);
    }
  }
  ~Port() { close(fd_); }

  void Write(const std::string& bytes) {
    // The assertion returns from Write alone; a test goes on after a short write and then fails at
    // the reply it misses.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // A carriage return ends a command, so Send("") sends the empty command.
  void Send(const std::string& command) { Write(command + "\r"); }

  // The next line with its line end ("OK\r\n"); empty on a timeout.
  std::string ReadLine(milliseconds timeout = kReplyTimeout) {
    // One read may bring several lines. What follows the first line end stays in in_ for the next
    // call, so replies to commands written together can be taken one by one.
    ReadInto(fd_, &in_, Clock::now() + timeout,
             [&] { return in_.find('\n') != std::string::npos; });
    const std::size_t nl = in_.find('\n');
    if (nl == std::string::npos) {
      return {};
    }
    std::string line = in_.substr(0, nl + 1);
    in_.erase(0, nl + 1);
    return line;
  }

  // Lines (without CR LF) up to and including the first empty one, the end
  // of a dump page; each line must end with CR LF.
  std::vector<std::string> ReadUntilEmptyLine() {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = ReadLine();
      // A timeout gives an empty string and is caught here too. The closing line arrives as
      // "\r\n", passes with its size of 2, and becomes the empty string that ends the loop and is
      // returned as the last element. The small log's dump thus gives 4 elements: 3 lines and the
      // empty one.
      if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") {
        ADD_FAILURE() << "line without CR LF after " << lines.size() << " lines: " << line;
        return lines;
      }
      line.resize(line.size() - 2);
      lines.push_back(line);
      if (line.empty()) {
        return lines;
      }
    }
  }

  // Everything that arrives until the line has been quiet for `quiet`.
  std::string ReadUntilQuiet(milliseconds quiet = kQuietWindow) {
    std::string all;
    // Bytes that an earlier ReadLine took in beyond its line belong to the result and come first.
    all.swap(in_);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The quiet time starts anew after each chunk, so this returns only if the sender pauses.
      // Against output without end it would not return; such tests stop the output first or use
      // ReadLine.
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
        return all;
      }
      char buffer[65536];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        return all;
      }
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string in_;
};

// A small log whose lines show the printable rendering and a short last line.
const Bytes& SmallLog() {
  // Holds 16 + 16 + 5 = 37 bytes, hence the "Bytes: 37, Recs :3" in the tests: two full lines and
  // one of five bytes. Being a static inside the function, it is ready when the fault table,
  // itself built during static initialization, asks for it as the default log.
  static const Bytes kLog = [] {
    Bytes log = {0x00, 0x01, 0x7f, 0x80, 0xff, 'T',  'r',  'e',
                 'l',  ' ',  '|',  '~',  0x1f, 0x20, 0x0a, 0x0d};
    for (std::uint8_t b = 0x10; b < 0x20; ++b) {
      log.push_back(b);
    }
    for (const char c : std::string("hello")) {
      log.push_back(static_cast<std::uint8_t>(c));
    }
    return log;
  }();
  return kLog;
}

// Byte k of a line has its two digits at column 6 + 3k, and the text starts at column 55, so a
// full line has 55 + 16 = 71 characters, or 73 with CR LF. Unused byte places are blank, and the
// last line's text simply ends early. The empty string stands for the line that closes the page.
const std::vector<std::string> kSmallDump = {
    "0000 |00 01 7f 80|ff 54 72 65|6c 20 7c 7e|1f 20 0a 0d| .....Trel |~. ..",
    "0010 |10 11 12 13|14 15 16 17|18 19 1a 1b|1c 1d 1e 1f| ................",
    "0020 |68 65 6c 6c|6f         |           |           | hello",
    "",
};

Bytes PatternLog(std::size_t size) {
  Bytes log(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The shifted term makes neighbouring 256-byte blocks differ: byte 0 is 0, while byte 256 is
    // 1792 + 1 cut to 8 bits, which is 1. A block sent twice or left out therefore shows in the
    // comparison.
    log[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  }
  return log;
}

// An independent reading of a dump line: its address and bytes.
struct Decoded {
  int address = -1;
  Bytes bytes;
};
Decoded Decode(const std::string& line) {
  Decoded d;
  // Lines too short to hold the byte columns, the closing empty line among them, keep address -1
  // and no bytes. DecodeAll can therefore be given a whole page with its end.
  if (line.size() < 54) {
    return d;
  }
  d.address = std::stoi(line.substr(0, 4), nullptr, 16);
  // Stops at the first blank byte place. In the last line of the small dump that is k = 5, column
  // 21, which leaves the five bytes of "hello".
  for (std::size_t k = 0; k < 16 && line[6 + 3 * k] != ' '; ++k) {
    d.bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(6 + 3 * k, 2), nullptr, 16)));
  }
  return d;
}

Bytes DecodeAll(const std::vector<std::string>& lines) {
  Bytes all;
  for (const std::string& line : lines) {
    const Bytes b = Decode(line).bytes;
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// A simulator on the small log (or `log`), with the test's end of its line.
struct Session {
  // The members are initialized in the order of their declaration, which matters here: the log is
  // written into dir, the simulator starts on it, and then the port it names is opened. The common
  // options go in front, so a test's own --pace comes after the fast one; the paced tests rely on
  // the later value being used. At the end the port closes before the simulator is stopped.
  explicit Session(std::vector<std::string> args, const Bytes& log = SmallLog())
      : sim([&] {
          args.insert(args.begin(), {kFastPace, "--log", WriteFile(dir / "log.bin", log)});
          return args;
        }()),
        port(sim.Port()) {}
  TempDir dir;
  Simulator sim;
  Port port;
};

TEST(SimulatorProtocol, SetUpCommandsEachGetOk) {
  Session s({});
  // Three commands in one write: the simulator has to split them at the carriage returns and
  // answer each in turn.
  s.port.Write("@o 0\r@om 0\r.d d msk 0\r");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
}

TEST(SimulatorProtocol, StatsAndIdentifierReplies) {
  // The largest identifier that fits in 32 bits, 2^32 - 1; the usage tests check that one more is
  // refused.
  Session s({"--unit-id", "4294967295"});
  s.port.Send("@ls");
  EXPECT_EQ(s.port.ReadLine(), "Bytes: 37, Recs :3\r\n");
  s.port.Send(".cd 1 ta");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
  EXPECT_EQ(s.port.ReadLine(), "4294967295 TA\r\n");
}

TEST(SimulatorProtocol, LineFeedsIgnoredAndEmptyCommandUnanswered) {
  Session s({});
  // The first carriage return is an empty command, the line feeds are dropped even inside a
  // command, so "@l\ns" is read as "@ls". Any answer to the empty command would come before the
  // stats line and fail the first check.
  s.port.Write("\r\n\n@l\ns\r\n");
  EXPECT_EQ(s.port.ReadLine(), "Bytes: 37, Recs :3\r\n");
  s.port.Send("@zz");
  EXPECT_EQ(s.port.ReadLine(), "Unknown command\r\n");
}

TEST(SimulatorProtocol, DumpOfASmallLogIsExact) {
  Session s({});
  s.port.Send("@ld");
  std::string expected;
  for (const std::string& line : kSmallDump) {
    expected += line + "\r\n";
  }
  // Reading until quiet rather than up to the empty line also catches anything sent after the end
  // of the dump.
  EXPECT_EQ(s.port.ReadUntilQuiet(), expected);
  for (const std::string& line : kSmallDump) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(SimulatorProtocol, LogOverOnePageComesInPagesWithEmptyLines) {
  // One page is 4096 lines of 16 bytes, 65536 in all, the reach of the four address digits. The 20
  // bytes beyond it give a second page of a full line, a line of 4 bytes and the closing empty
  // line, with addresses from 0000 again.
  const Bytes log = PatternLog(65536 + 20);
  Session s({}, log);
  s.port.Send("@ld");
  std::vector<std::string> lines = s.port.ReadUntilEmptyLine();
  ASSERT_EQ(lines.size(), 4097u);
  for (std::size_t i = 0; i < 4096; ++i) {
    // Asserting here ends the test at the first wrong address instead of reporting thousands of
    // lines that follow from it.
    ASSERT_EQ(Decode(lines[i]).address, static_cast<int>(i * 16)) << "line " << i;
  }
  const std::vector<std::string> second = s.port.ReadUntilEmptyLine();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(Decode(second[0]).address, 0x0000);
  EXPECT_EQ(Decode(second[1]).address, 0x0010);
  EXPECT_EQ(Decode(second[1]).bytes.size(), 4u);
  lines.insert(lines.end(), second.begin(), second.end());
  EXPECT_EQ(DecodeAll(lines), log);
  EXPECT_EQ(s.port.ReadUntilQuiet(), "");
}

TEST(SimulatorProtocol, EmptyLogDumpsJustTheEmptyLine) {
  Session s({}, Bytes{});
  s.port.Send("@ls");
  EXPECT_EQ(s.port.ReadLine(), "Bytes: 0, Recs :0\r\n");
  s.port.Send("@ld");
  EXPECT_EQ(s.port.ReadUntilQuiet(), "\r\n");
}

TEST(SimulatorProtocol, ClearEmptiesTheLog) {
  Session s({});
  s.port.Send("@c1");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
  s.port.Send("@ls");
  EXPECT_EQ(s.port.ReadLine(), "Bytes: 0, Recs :0\r\n");
  s.port.Send("@ld");
  EXPECT_EQ(s.port.ReadUntilQuiet(), "\r\n");
}

TEST(SimulatorProtocol, GeneratedLogIsDeterministicPerSeed) {
  auto dump = [](const std::string& seed) {
    // The start day is fixed, since otherwise the log would depend on the clock and two runs with
    // one seed could differ. The 1000 bytes make 62 full lines and one of 8 bytes, hence 63.
    Simulator sim({kFastPace, "--bytes", "1000", "--seed", seed, "--start", "2003-07-14"});
    Port port(sim.Port());
    port.Send("@ls");
    EXPECT_EQ(port.ReadLine(), "Bytes: 1000, Recs :63\r\n");
    port.Send("@ld");
    return DecodeAll(port.ReadUntilEmptyLine());
  };
  const Bytes first = dump("7");
  EXPECT_EQ(first.size(), 1000u);
  EXPECT_EQ(dump("7"), first);
  EXPECT_NE(dump("8"), first);
}

struct GeneratedLogCase {
  const char* name;
  std::vector<std::string> args;
  Bytes log;
};

class SimulatorGeneratedLogTest : public testing::TestWithParam<GeneratedLogCase> {};

// The unit holds the generator's log: a working week unless --random asks
// for the random mix.
TEST_P(SimulatorGeneratedLogTest, DumpsTheGeneratorsLog) {
  const GeneratedLogCase& c = GetParam();
  std::vector<std::string> args = {kFastPace};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Simulator sim(args);
  Port port(sim.Port());
  port.Send("@ls");
  // Rounds up to whole lines: 3000 bytes give 3015 / 16 = 188.
  const std::size_t lines = (c.log.size() + 15) / 16;
  EXPECT_EQ(port.ReadLine(),
            "Bytes: " + std::to_string(c.log.size()) + ", Recs :" + std::to_string(lines) + "\r\n");
  port.Send("@ld");
  // Only one page is read, so a new row's log must not be larger than 65536 bytes.
  EXPECT_EQ(DecodeAll(port.ReadUntilEmptyLine()), c.log);
}

// Rows without --seed expect seed 1, and the random row without --bytes expects 8192 bytes, so the
// simulator's defaults are checked along with its logs. In the third row 1709164800 is midnight
// UTC of the leap day given as --start, in seconds since 1970.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimulatorGeneratedLogTest,
    testing::Values(
        GeneratedLogCase{
            "WorkingWeekFromADay", {"--start", "2003-07-14"}, trel::gen::WorkingWeekLog(1)},
        GeneratedLogCase{"WorkingWeekOfASize",
                         {"--bytes", "3000", "--seed", "4", "--start", "2003-07-14"},
                         trel::gen::WorkingWeekLog(4, 3000)},
        GeneratedLogCase{"LaterDay",
                         {"--start", "2024-02-29", "--seed", "9"},
                         trel::gen::WorkingWeekFrom(9, 0, 1709164800u).bytes},
        GeneratedLogCase{"RandomHas8192Bytes", {"--random"}, trel::gen::SoundLog(1, 8192)}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --start the working week ends at the moment of the download, by
// the unit's clock: the log is the generator's for a second of the stats'
// query.
TEST(SimulatorProtocol, DefaultWeekEndsAtTheMomentOfTheDownload) {
  Simulator sim({kFastPace, "--seed", "3"});
  Port port(sim.Port());
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  port.Send("@ls");
  const std::string stats = port.ReadLine();
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  port.Send("@ld");
  const Bytes log = DecodeAll(port.ReadUntilEmptyLine());
  bool found = false;
  // The log is tied to a second between the two clock readings, usually one or two candidates. The
  // dump comes later, yet must still match, so the stats query has to fix the log that the dump
  // then sends.
  for (std::uint32_t t = before; t <= after && !found; ++t) {
    found = trel::gen::WorkingWeekEndingAt(3, 0, t).bytes == log;
  }
  EXPECT_TRUE(found) << log.size() << " bytes, " << stats;
  // Emptied, it stays empty.
  port.Send("@c1");
  EXPECT_EQ(port.ReadLine(), "OK\r\n");
  port.Send("@ls");
  EXPECT_EQ(port.ReadLine(), "Bytes: 0, Recs :0\r\n");
}

TEST(SimulatorProtocol, CommandStopsARunningDump) {
  // At 1920 characters a second a line of 73 takes about 38 ms and the whole dump of 256 lines
  // nearly 10 seconds, so the command surely arrives while it is running.
  Session s({"--pace", "19200"}, PatternLog(4096));
  s.port.Send("@ld");
  ASSERT_EQ(Decode(s.port.ReadLine()).address, 0);
  s.port.Send("@ls");
  int dumpLines = 0;
  for (;;) {
    const std::string line = s.port.ReadLine();
    ASSERT_FALSE(line.empty()) << "no stats line after " << dumpLines << " dump lines";
    if (line == "Bytes: 4096, Recs :256\r\n") {
      break;
    }
    ASSERT_NE(line, "\r\n") << "the stopped dump sent its end";
    ++dumpLines;
  }
  // A few lines may already be on their way when the command is read; more would mean that the
  // dump went on.
  EXPECT_LE(dumpLines, 3);
  // A dump that went on after the reply would send its next line well within the quiet window.
  EXPECT_EQ(s.port.ReadUntilQuiet(), "");
}

TEST(SimulatorProtocol, RecordFileGetsEveryCommand) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  Simulator sim({kFastPace, "--bytes", "64", "--record", record.string()});
  Port port(sim.Port());
  port.Write("@o 0\r\r@c1\r@ls\r");
  EXPECT_EQ(port.ReadLine(), "OK\r\n");
  EXPECT_EQ(port.ReadLine(), "OK\r\n");
  EXPECT_EQ(port.ReadLine(), "Bytes: 0, Recs :0\r\n");
  // Each command is one line in the file, the empty one included, although it gets no reply. The
  // simulator is still running here, so a command has to be in the file by the time its reply is
  // sent.
  EXPECT_EQ(ReadText(record), "@o 0\n\n@c1\n@ls\n");
}

TEST(SimulatorProtocol, OnceEndsAfterTheClosingEmptyCommand) {
  Session s({"--once"});
  s.port.Send("@ld");
  EXPECT_EQ(s.port.ReadUntilEmptyLine().size(), kSmallDump.size());
  s.port.Send("@c1");
  EXPECT_EQ(s.port.ReadLine(), "OK\r\n");
  s.port.Send("");
  // The same order as a download: dump, clear, then the empty command. Waiting before asking for
  // the exit code separates "did not end" from "ended with another code".
  ASSERT_TRUE(s.sim.WaitForExit(milliseconds(5000)));
  EXPECT_EQ(s.sim.ExitCode(), 0);
}

TEST(SimulatorProtocol, WithoutOnceTheEmptyCommandDoesNotEndIt) {
  Session s({});
  s.port.Send("@ls");
  EXPECT_FALSE(s.port.ReadLine().empty());
  s.port.Send("");
  // Here the timeout is the expected result; the stats query after it shows that the simulator
  // still serves and is not merely alive.
  EXPECT_FALSE(s.sim.WaitForExit(milliseconds(800)));
  s.port.Send("@ls");
  EXPECT_EQ(s.port.ReadLine(), "Bytes: 37, Recs :3\r\n");
}

// Paced output must not outrun the line rate: 19200 baud 8N1 is 1920
// characters a second. (How close it comes to the rate is for a benchmark.)
TEST(SimulatorProtocol, PacedDumpTakesAtLeastTheLineTime) {
  const Bytes log = PatternLog(160);  // 10 full lines of 73 characters, then "\r\n"
  Session s({"--pace", "19200"}, log);
  s.port.Send("@ld");
  const std::string first = s.port.ReadLine();
  const auto firstAt = Clock::now();
  const std::vector<std::string> rest = s.port.ReadUntilEmptyLine();
  const auto end = Clock::now();
  ASSERT_EQ(rest.size(), 10u);
  // The clock starts after the first line, which leaves out start-up. That leaves 732 - 73 = 659
  // characters, or 0.343 s at 1920 a second; the 5 percent allowance lowers the limit to about
  // 0.326 s and covers a first line that was read a little late.
  const double chars = 10 * 73 + 2 - static_cast<double>(first.size());
  const double seconds = std::chrono::duration<double>(end - firstAt).count();
  EXPECT_GE(seconds, 0.95 * chars / 1920) << "sent faster than the line rate";
}

TEST(SimulatorLink, IdleAfterTheFarEndClosesWithoutSpinning) {
  const auto start = Clock::now();
  Simulator sim({kFastPace, "--bytes", "64"});
  const std::string path = sim.Port();
  {
    Port port(path);
    port.Send("@ls");
    EXPECT_EQ(port.ReadLine(), "Bytes: 64, Recs :4\r\n");
  }
  // No program has the port open now: the simulator must neither end nor spin.
  EXPECT_FALSE(sim.WaitForExit(milliseconds(500)));
  {
    Port again(path);
    again.Send("@ls");
    EXPECT_EQ(again.ReadLine(), "Bytes: 64, Recs :4\r\n");
  }
  EXPECT_FALSE(sim.WaitForExit(milliseconds(200)));
  kill(sim.pid(), SIGTERM);
  ASSERT_TRUE(sim.WaitForExit(milliseconds(3000)));
  rusage usage{};
  // The child was reaped just above, so this returns the stored code and the CPU time of its whole
  // life.
  EXPECT_EQ(sim.ExitCode(&usage), 0);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The two idle waits make up at least 0.7 s of the wall time, so a simulator that spins through
  // them goes well over the limit, while start-up and two short replies stay under it.
  EXPECT_LT(cpu, 0.3 * wall) << "busy while idle: " << cpu << " s of CPU in " << wall << " s";
}

class SimulatorStops : public testing::TestWithParam<int> {};

TEST_P(SimulatorStops, OnSignalWithExitZero) {
  Simulator sim({kFastPace, "--bytes", "64"});
  // Waiting for the port line makes sure that the simulator is up before it gets the signal. If
  // the signal itself killed it, the exit code would be 128 plus its number, 130 for SIGINT, and
  // not 0.
  ASSERT_FALSE(sim.Port().empty());
  kill(sim.pid(), GetParam());
  ASSERT_TRUE(sim.WaitForExit(milliseconds(3000)));
  EXPECT_EQ(sim.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SimulatorStops, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// --- faults: one row each ----------------------------------------------------

struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Port&)> check;
  Bytes log = SmallLog();
};
// GoogleTest finds this by overload and prints the row's name; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> SmallDumpWith(std::size_t index, const std::string& line) {
  std::vector<std::string> dump = kSmallDump;
  dump[index] = line;
  return dump;
}

void ExpectDump(Port& port, const std::vector<std::string>& expected) {
  port.Send("@ld");
  // Reads up to the first empty line, so it suits only faults that leave the end of the dump in
  // place and put no empty line before it.
  EXPECT_EQ(port.ReadUntilEmptyLine(), expected);
}

const FaultCase kFaultCases[] = {
    {"NoStatsReply",
     {"--no-stats-reply"},
     [](Port& port) {
       // Both commands go out together, so the silence is checked without waiting for a timeout:
       // the first line to arrive already belongs to the second command. The identifier 4711 is
       // the one used when --unit-id is not given.
       port.Write("@ls\r.cd 1 ta\r");
       EXPECT_EQ(port.ReadLine(), "OK\r\n");
       EXPECT_EQ(port.ReadLine(), "4711 TA\r\n");
     }},
    {"NoIdReply",
     {"--no-id-reply"},
     [](Port& port) {
       port.Write(".cd 1 ta\r@ls\r");
       EXPECT_EQ(port.ReadLine(), "Bytes: 37, Recs :3\r\n");
     }},
    {"StatsMarkersSwapped",
     {"--stats-markers-swapped"},
     [](Port& port) {
       port.Send("@ls");
       EXPECT_EQ(port.ReadLine(), ", Recs :3 Bytes: 37\r\n");
     }},
    {"Announce",
     {"--announce", "5000"},
     [](Port& port) {
       port.Send("@ls");
       EXPECT_EQ(port.ReadLine(), "Bytes: 5000, Recs :3\r\n");
       // Only the announced byte count is false; the line count and the dump stay those of the 37
       // bytes.
       ExpectDump(port, kSmallDump);
     }},
    {"UpperHex",
     {"--upper-hex", "--fault-line", "1"},
     [](Port& port) {
       // Just the first byte with a letter digit changes, 1a to 1A; 1b and the rest of the line
       // stay in lower case.
       ExpectDump(port, SmallDumpWith(1,
                                      "0010 |10 11 12 13|14 15 16 17|18 19 1A 1b|1c 1d 1e 1f| "
                                      "................"));
     }},
    {"UpperHexInALineOfDigits",
     {"--upper-hex", "--fault-line", "0"},
     [](Port& port) {
       port.Send("@ld");
       const std::vector<std::string> lines = port.ReadUntilEmptyLine();
       ASSERT_EQ(lines.size(), 2u);
       // Sixteen zero bytes offer no letter to raise, so the fault puts 0A in place of the first
       // byte.
       EXPECT_EQ(lines[0].substr(0, 18), "0000 |0A 00 00 00|");
     },
     Bytes(16, 0x00)},
    {"WrongAddress",
     {"--wrong-address", "--fault-line", "1"},
     [](Port& port) {
       ExpectDump(port, SmallDumpWith(1,
                                      "0020 |10 11 12 13|14 15 16 17|18 19 1a 1b|1c 1d 1e 1f| "
                                      "................"));
     }},
    {"LongLine",
     {"--long-line", "--fault-line", "1"},
     [](Port& port) {
       // 25 more characters bring the line from 71 to 96.
       ExpectDump(port, SmallDumpWith(1, kSmallDump[1] + std::string(96 - 71, '~')));
     }},
    {"CutAfter",
     {"--cut-after", "2"},
     [](Port& port) {
       port.Send("@ld");
       // The closing empty line is missing as well, so ReadUntilEmptyLine would time out and
       // report a failure.
       EXPECT_EQ(port.ReadUntilQuiet(), kSmallDump[0] + "\r\n" + kSmallDump[1] + "\r\n");
     }},
    {"WrapWithoutBlank",
     {"--wrap-without-blank"},
     [](Port& port) {
       port.Send("@ld");
       const std::vector<std::string> lines = port.ReadUntilEmptyLine();
       // A full page, the two lines for the last 20 bytes and one closing empty line: the
       // addresses go from fff0 to 0000 with nothing in between.
       ASSERT_EQ(lines.size(), 4096u + 2 + 1);
       EXPECT_EQ(Decode(lines[4095]).address, 0xfff0);
       EXPECT_EQ(Decode(lines[4096]).address, 0x0000);
       EXPECT_EQ(Decode(lines[4097]).address, 0x0010);
       EXPECT_EQ(DecodeAll(lines), PatternLog(65536 + 20));
     },
     PatternLog(65536 + 20)},
    {"BadCode",
     {"--bad-code"},
     [](Port& port) {
       port.Send("@ls");
       EXPECT_EQ(port.ReadLine(), "Bytes: 37, Recs :3\r\n");
       // The first byte reads 7f in place of 00. The text column does not give it away, since both
       // values are shown as a dot.
       ExpectDump(port, SmallDumpWith(0,
                                      "0000 |7f 01 7f 80|ff 54 72 65|6c 20 7c 7e|1f 20 0a 0d| "
                                      ".....Trel |~. .."));
     }},
    {"Noise",
     {"--noise"},
     [](Port& port) {
       port.Write("@o 0\r@om 0\r.d d msk 0\r@ls\r.cd 1 ta\r@ld\r");
       std::string expected;
       for (int i = 0; i < 3; ++i) {
         expected += "-- link check --\r\nOK\r\n";
       }
       // The extra lines carry parts of the real replies: each stats marker appears once without
       // its number, and "TA" comes before the identifier line. There are also empty lines before
       // the dump, at which ReadUntilEmptyLine would stop too early, so the whole output is
       // compared as one string.
       expected += "Bytes: counting\r\n, Recs : pending\r\nBytes: 37, Recs :3\r\n";
       expected += "TA unit\r\n\r\nOK\r\n4711 TA\r\n";
       expected += "\r\n";
       for (const std::string& line : kSmallDump) {
         expected += line + "\r\n";
       }
       EXPECT_EQ(port.ReadUntilQuiet(), expected);
     }},
    {"EndlessDump",
     {"--endless-dump"},
     [](Port& port) {
       port.Send("@ld");
       std::vector<std::string> lines;
       for (int i = 0; i < 4096 + 3; ++i) {
         std::string line = port.ReadLine();
         ASSERT_GE(line.size(), 2u) << "line " << i;
         line.resize(line.size() - 2);
         ASSERT_EQ(Decode(line).address, (i * 16) & 0xffff) << "line " << i << ": " << line;
         lines.push_back(line);
       }
       // The log over and over, in whole lines across its end.
       const Bytes got = DecodeAll(lines);
       ASSERT_EQ(got.size(), (4096u + 3) * 16);
       for (std::size_t k = 0; k < got.size(); ++k) {
         // The 37-byte log starts over in the middle of a line: the third line holds bytes 32 to
         // 36 and then bytes 0 to 10. No line is short, which is why the count above is a full 16
         // for each.
         ASSERT_EQ(got[k], SmallLog()[k % SmallLog().size()]) << "byte " << k;
       }
       // A command still stops it.
       port.Send("@ls");
       // At the fast pace many lines can be waiting in the buffers ahead of the reply, so they are
       // read off up to a generous limit.
       for (int i = 0; i < 20000; ++i) {
         const std::string line = port.ReadLine();
         ASSERT_FALSE(line.empty()) << "no stats reply";
         if (line == "Bytes: 37, Recs :3\r\n") {
           break;
         }
       }
       EXPECT_EQ(port.ReadUntilQuiet(), "");
     }},
    {"EndlessChatter",
     {"--endless-chatter"},
     [](Port& port) {
       port.Send("@om 0");
       // Reading until quiet works only before the chatter starts; after "@o 0" the line has no
       // pause to wait for.
       EXPECT_EQ(port.ReadUntilQuiet(), "OK\r\n") << "no chatter before \"@o 0\"";
       port.Send("@o 0");
       EXPECT_EQ(port.ReadLine(), "OK\r\n");
       for (int i = 0; i < 2000; ++i) {
         ASSERT_EQ(port.ReadLine(), "-- link check --\r\n") << "line " << i;
       }
       // Replies still come, amid the chatter, which goes on after them.
       port.Send("@ls");
       int chatter = 0;
       for (std::string line = port.ReadLine(); line != "Bytes: 37, Recs :3\r\n";
            line = port.ReadLine()) {
         ASSERT_EQ(line, "-- link check --\r\n");
         ASSERT_LT(++chatter, 100000) << "no stats reply";
       }
       EXPECT_EQ(port.ReadLine(), "-- link check --\r\n");
       port.Send("");
       // The empty command does not end the chatter either.
       EXPECT_EQ(port.ReadLine(), "-- link check --\r\n");
     }},
};

class SimulatorFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SimulatorFault, HasItsEffect) {
  Session s(GetParam().args, GetParam().log);
  GetParam().check(s.port);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimulatorFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// --- command line -------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class SimulatorUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(SimulatorUsage, ExitsWith64AndAShortUsage) {
  // Standard error is expected here, so it is captured and shown with the failed check only.
  Simulator sim(GetParam().args, /*captureStderr=*/true);
  std::string out;
  std::string err;
  EXPECT_EQ(sim.Finish(&out, &err), 64);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("usage: trelharvo-cli simulate"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SimulatorUsage,
    testing::Values(
        UsageCase{"UnknownOption", {"--frobnicate"}}, UsageCase{"MissingValue", {"--unit-id"}},
        UsageCase{"NotANumber", {"--bytes", "12x"}},
        UsageCase{"UnitIdTooLarge", {"--unit-id", "4294967296"}},
        UsageCase{"ZeroBaud", {"--pace", "0"}}, UsageCase{"ValueOnAPlainFlag", {"--once=yes"}},
        UsageCase{"BytesAndLog", {"--bytes", "10", "--log", "/dev/null"}},
        UsageCase{"RandomAndLog", {"--random", "--log", "/dev/null"}},
        UsageCase{"WrapNeedsALogOverAPage", {"--bytes", "65536", "--wrap-without-blank"}},
        UsageCase{"FaultLineBeyondTheDump", {"--bytes", "48", "--upper-hex"}},
        UsageCase{"StartNotADay", {"--start", "2003-02-29"}},
        UsageCase{"StartBefore1970", {"--start", "1969-12-31"}},
        UsageCase{"StartPastTheClock", {"--start", "2106-02-07"}},
        UsageCase{"StartWithRandom", {"--start", "2003-07-14", "--random"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(SimulatorCommandLine, HelpNamesEveryOptionAndFault) {
  Simulator sim({"--help"}, /*captureStderr=*/true);
  std::string out;
  std::string err;
  // Help that was asked for goes to standard output with exit code 0, unlike the usage text for an
  // error, which goes to standard error with 64.
  EXPECT_EQ(sim.Finish(&out, &err), 0);
  for (const char* flag : {"--unit-id",
                           "--bytes",
                           "--log",
                           "--seed",
                           "--pace",
                           "--no-pace",
                           "--once",
                           "--record",
                           "--no-stats-reply",
                           "--no-id-reply",
                           "--stats-markers-swapped",
                           "--announce",
                           "--upper-hex",
                           "--wrong-address",
                           "--long-line",
                           "--cut-after",
                           "--wrap-without-blank",
                           "--bad-code",
                           "--noise",
                           "--endless-dump",
                           "--endless-chatter",
                           "--fault-line"}) {
    EXPECT_NE(out.find(flag), std::string::npos) << flag;
  }
}

TEST(SimulatorCommandLine, UnreadableLogExitsWith1) {
  TempDir dir;
  // The directory is new and empty, so the file is surely missing. The command line itself is
  // valid, hence exit code 1 and not 64, and the message has to name the file.
  Simulator sim({"--log", (dir / "missing.bin").string()}, /*captureStderr=*/true);
  std::string out;
  std::string err;
  EXPECT_EQ(sim.Finish(&out, &err), 1);
  EXPECT_NE(err.find("missing.bin"), std::string::npos) << err;
}

}  // namespace

// SPDX-License-Identifier: MIT
// trelharvo-cli simulate: a unit on a pseudo-terminal, for tests and demos.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/simulator/defaults.h"
#include "cli/simulator/dump.h"
#include "cli/simulator/faults.h"
#include "cli/simulator/pty_link.h"
#include "cli/simulator/unit.h"
#include "tools/generator/generator.h"

namespace trel::cli {
namespace {

using sim::kDefaultBaud;
using sim::kDefaultRandomBytes;
using sim::kFastestBaud;
using sim::kMaxBaud;
using sim::kMaxBytes;
constexpr double kBitsPerChar = 10;  // 8N1: start, 8 data, stop
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// "YYYY-MM-DD" as seconds since 1970 at that day's midnight, UTC; a day
// the 32-bit clock of the unit can hold.
std::optional<std::uint32_t> ParseDay(std::string_view text) {
  // The exact length and the two dashes are checked first, so the fixed positions cut out below
  // always lie inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const auto part = [&](std::size_t at, std::size_t n) {
    return ParseWholeNumber(text.substr(at, n), 9999);
  };
  const std::optional<std::uint64_t> y = part(0, 4);
  const std::optional<std::uint64_t> m = part(5, 2);
  const std::optional<std::uint64_t> d = part(8, 2);
  if (!y || !m || !d || *y < 1970 || *m < 1 || *m > 12 || *d < 1) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  // February gets its 29th day only in leap years: 2000-02-29 passes through the rule for 400
  // years, while 2100-02-29 is refused.
  if (*d > static_cast<std::uint64_t>(kDays[*m - 1] + (*m == 2 && leap ? 1 : 0))) {
    return std::nullopt;
  }
  // Days since 1970 of a proleptic Gregorian date.
  const std::int64_t yy = static_cast<std::int64_t>(*y) - (*m <= 2 ? 1 : 0);
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day falls at the very end. An era is 400 such years, after which the calendar repeats.
  const std::int64_t era = yy / 400;
  const std::int64_t yoe = yy - era * 400;
  // Numbers the months from March = 0 to February = 11.
  const std::int64_t mp = (static_cast<std::int64_t>(*m) + 9) % 12;
  // The fraction gives the days before each month without a table: April (1) gives 155 / 5 = 31,
  // and May (2) gives 308 / 5 = 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(*d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // itself, era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t seconds = days * 86400;
  // Leaves seven days of room below the 32-bit limit, so times within a week after the start still
  // fit. The last day accepted is 2106-01-31.
  if (seconds > static_cast<std::int64_t>(kMaxU32 - 7 * 86400)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(seconds);
}

// Replaces whatever the buffer held with the whole file. An empty file is a success and gives an
// empty log.
bool ReadFile(const std::string& path, sim::Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  // Stream buffer iterators take each byte as it is; formatted reading would drop bytes that look
  // like white space.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int RunSimulate(const Invocation& args) {
  sim::UnitConfig unit;
  sim::LinkOptions link;
  // Stays empty unless --bytes is given, so that each kind of log below can choose its own
  // default: kDefaultRandomBytes for a random log, 0 for a working week.
  std::optional<std::uint64_t> bytes;
  const std::optional<std::string> logPath = args.Value("log");
  const std::optional<std::string> recordPath = args.Value("record");
  std::uint64_t seed = 1;
  std::uint64_t baud = kDefaultBaud;

  // The number an option was given, when it has one up to `max`.
  auto number = [&](std::string_view option, std::uint64_t max) -> std::optional<std::uint64_t> {
    const std::optional<std::string> text = args.Value(option);
    return text ? ParseWholeNumber(*text, max) : std::nullopt;
  };
  // Has is asked before the number is read, here and below, because number gives nullopt both for
  // an absent option and for a bad value.
  if (args.Has("unit-id")) {
    const auto n = number("unit-id", kMaxU32);
    if (!n) return args.UsageError("--unit-id needs a number from 0 to 4294967295");
    unit.unitId = static_cast<std::uint32_t>(*n);
  }
  if (args.Has("bytes")) {
    bytes = number("bytes", kMaxBytes);
    if (!bytes)
      return args.UsageError("--bytes needs a number from 0 to " + std::to_string(kMaxBytes));
  }
  if (args.Has("seed")) {
    const auto n = number("seed", kMaxU32);
    if (!n) return args.UsageError("--seed needs a number from 0 to 4294967295");
    seed = *n;
  }
  if (args.Has("pace")) {
    const auto n = number("pace", kMaxBaud);
    if (!n || *n == 0) return args.UsageError("--pace needs a baud rate from 1 to 4000000");
    baud = *n;
  }
  // Between the two options LastOf decides, not their mere presence. The value of --pace has been
  // checked by then, so "--pace 0 --no-pace" is still a usage error.
  if (args.LastOf({"pace", "no-pace"}) == "no-pace") {
    baud = kFastestBaud;
  }
  link.once = args.Has("once");
  link.verbose = args.Has("verbose");
  if (args.Has("fault-line")) {
    const auto n = number("fault-line", kMaxU32);
    if (!n) return args.UsageError("--fault-line needs a line index");
    unit.faults.faultLine = *n;
  }
  for (const sim::FaultInfo& info : sim::AllFaults()) {
    // The table holds each flag with its two leading dashes, while the options are looked up
    // without them: "--announce" becomes "announce".
    const std::string_view option = info.flag.substr(2);
    if (!args.Has(option)) {
      continue;
    }
    // Two faults carry a number of their own, which must be stored along with the fault; the
    // others are plain switches.
    if (info.fault == sim::Fault::Announce) {
      const auto n = number(option, kMaxU32);
      if (!n) return args.UsageError("--announce needs a number from 0 to 4294967295");
      unit.faults.announce = static_cast<std::uint32_t>(*n);
    } else if (info.fault == sim::Fault::CutAfter) {
      const auto n = number(option, kMaxU32);
      if (!n) return args.UsageError("--cut-after needs a number of lines");
      unit.faults.cutAfter = *n;
    }
    unit.faults.Set(info.fault);
  }

  const bool random = args.Has("random");
  std::optional<std::uint32_t> start;
  if (args.Has("start")) {
    start = ParseDay(args.Value("start").value_or(""));
    if (!start) return args.UsageError("--start needs a day as YYYY-MM-DD, from 1970-01-01 on");
    // A start day has meaning only for the generated week, so it is refused beside the two other
    // sources of a log.
    if (random || logPath) return args.UsageError("--start dates the working week only");
  }
  if (bytes && logPath) {
    return args.UsageError("--bytes and --log exclude each other");
  }
  if (random && logPath) {
    return args.UsageError("--random and --log exclude each other");
  }
  // The log comes from the first that applies: a file, random bytes, a week from a fixed day, or a
  // week that ends now. Only the last sets freshLog, since the others do not depend on the time of
  // reading.
  if (logPath) {
    if (!ReadFile(*logPath, &unit.log)) {
      std::fprintf(stderr, "trelharvo-cli simulate: cannot read %s: %s\n", logPath->c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    // A log from a file has not passed the limit that --bytes is held to, so its size is checked
    // here once it is in memory.
    if (unit.log.size() > kMaxBytes) {
      return args.UsageError("the log is larger than 64 MiB");
    }
  } else if (random) {
    unit.log = gen::SoundLog(static_cast<std::uint32_t>(seed), bytes.value_or(kDefaultRandomBytes));
  } else if (start) {
    unit.log =
        gen::WorkingWeekFrom(static_cast<std::uint32_t>(seed), bytes.value_or(0), *start).bytes;
  } else {
    // The unit's clock: its log ends at the moment it is read.
    unit.freshLog = [seed, size = bytes.value_or(0)] {
      return gen::WorkingWeekEndingAt(static_cast<std::uint32_t>(seed), size,
                                      static_cast<std::uint32_t>(std::time(nullptr)))
          .bytes;
    };
    // One log is made at once, because the checks below need its size.
    unit.log = unit.freshLog();
  }
  const std::size_t lines = sim::DumpLineCount(unit.log.size());
  // Line indexes start at 0: in a dump of 100 lines, 99 is the last one accepted. The index
  // matters only when a chosen fault strikes a line.
  if (unit.faults.HitsALine() && unit.faults.faultLine >= lines) {
    return args.UsageError("--fault-line " + std::to_string(unit.faults.faultLine) +
                           " lies beyond the dump's " + std::to_string(lines) + " lines");
  }
  // A log of exactly 65536 bytes is refused too; it takes at least one byte more.
  if (unit.faults.Has(sim::Fault::WrapWithoutBlank) &&
      unit.log.size() <= sim::kLinesPerPage * sim::kBytesPerLine) {
    return args.UsageError("--wrap-without-blank needs a log of more than 65536 bytes");
  }

  std::FILE* record = nullptr;
  if (recordPath) {
    // Append mode keeps what earlier runs recorded. The file is opened after all the option
    // checks, so a usage error does not create it.
    record = std::fopen(recordPath->c_str(), "ab");
    if (!record) {
      std::fprintf(stderr, "trelharvo-cli simulate: cannot open %s: %s\n", recordPath->c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    // The link only borrows the file. It stays open until ServeOnPty returns and is closed here,
    // not by the link.
    link.record = record;
  }
  // Ten bits on the wire for each character: 9600 baud makes 960 characters a second.
  link.charsPerSecond = static_cast<double>(baud) / kBitsPerChar;

  // The configuration is moved, log and all, so everything that reads it has to stand above this
  // line.
  sim::Unit simulated(std::move(unit));
  const int status = sim::ServeOnPty(simulated, link);
  if (record) {
    std::fclose(record);
  }
  return status;
}

}  // namespace trel::cli

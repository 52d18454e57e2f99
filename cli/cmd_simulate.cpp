// SPDX-License-Identifier: MIT
// trelharvo-cli simulate: a unit on a pseudo-terminal, for tests and demos.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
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
using sim::kMaxBaud;
using sim::kMaxBytes;
// Turns the options of one invocation into a unit configuration and a link configuration, then
// serves the simulated unit on a pseudo-terminal until that ends. Numbers pass through ParseNumber
// and a log file through ReadFile; without a file, one of two generators makes the log. The checks
// on fault lines and on wrapping need the log's size, so they stand after the log is made. The
// record file is opened last, so a refused command line does not create it.
constexpr double kBitsPerChar = 10;  // 8N1: start, 8 data, stop
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Takes the text only when all of it is a decimal number no greater than `max`. from_chars skips
// no blanks and accepts no sign here, "12x" leaves ptr short of the end, and a value beyond 64
// bits comes back as an error code.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > max) {
    return std::nullopt;
  }
  return value;
}

bool ReadFile(const std::string& path, sim::Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  // Replaces what the caller's buffer held. When the read fails part way, the buffer may keep a
  // part, so it counts only on true.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int RunSimulate(const Invocation& args) {
  sim::UnitConfig unit;
  sim::LinkOptions link;
  std::optional<std::uint64_t> bytes;
  const std::optional<std::string> logPath = args.Value("log");
  const std::optional<std::string> recordPath = args.Value("record");
  std::uint64_t seed = 1;
  std::uint64_t baud = kDefaultBaud;

  // The number an option was given, when it has one up to `max`.
  auto number = [&](std::string_view option, std::uint64_t max) -> std::optional<std::uint64_t> {
    const std::optional<std::string> text = args.Value(option);
    // Gives nullopt both for an absent option and for a bad number. The callers ask Has() first,
    // so to them nullopt means a bad number.
    return text ? ParseNumber(*text, max) : std::nullopt;
  };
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
    // Zero is refused because a rate of 0 characters a second is how the link is told not to pace.
    if (!n || *n == 0) return args.UsageError("--pace needs a baud rate from 1 to 4000000");
    baud = *n;
  }
  // Pacing is on unless the answer is "no-pace". A bad --pace value has been refused by then, even
  // when --no-pace wins.
  const bool pace = args.LastOf({"pace", "no-pace"}) != "no-pace";
  link.once = args.Has("once");
  link.verbose = args.Has("verbose");
  if (args.Has("fault-line")) {
    const auto n = number("fault-line", kMaxU32);
    if (!n) return args.UsageError("--fault-line needs a line index");
    unit.faults.faultLine = *n;
  }
  for (const sim::FaultInfo& info : sim::AllFaults()) {
    // The fault list keeps its flags with both dashes, the parser's names have none: "--announce"
    // is looked up as "announce".
    const std::string_view option = info.flag.substr(2);
    if (!args.Has(option)) {
      continue;
    }
    if (info.fault == sim::Fault::Announce) {
      const auto n = number(option, kMaxU32);
      if (!n) return args.UsageError("--announce needs a number from 0 to 4294967295");
      unit.faults.announce = static_cast<std::uint32_t>(*n);
    } else if (info.fault == sim::Fault::CutAfter) {
      const auto n = number(option, kMaxU32);
      if (!n) return args.UsageError("--cut-after needs a number of lines");
      unit.faults.cutAfter = *n;
    }
    // Reached only once the fault's number, if it takes one, has been stored. A new fault with an
    // argument needs its own branch above.
    unit.faults.Set(info.fault);
  }

  const bool random = args.Has("random");
  // Tests whether --bytes was given, not its value: --bytes 0 with --log is refused too.
  if (bytes && logPath) {
    return args.UsageError("--bytes and --log exclude each other");
  }
  if (random && logPath) {
    return args.UsageError("--random and --log exclude each other");
  }
  if (logPath) {
    if (!ReadFile(*logPath, &unit.log)) {
      std::fprintf(stderr, "trelharvo-cli simulate: cannot read %s: %s\n", logPath->c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    if (unit.log.size() > kMaxBytes) {
      return args.UsageError("the log is larger than 64 MiB");
    }
  } else if (random) {
    // The casts lose nothing, since --seed was held to 32 bits.
    unit.log = gen::SoundLog(static_cast<std::uint32_t>(seed), bytes.value_or(kDefaultRandomBytes));
  } else {
    unit.log = gen::WorkingWeekLog(static_cast<std::uint32_t>(seed), bytes.value_or(0));
  }
  const std::size_t lines = sim::DumpLineCount(unit.log.size());
  // Indices count from 0, so with 4 lines the last valid index is 3.
  if (unit.faults.HitsALine() && unit.faults.faultLine >= lines) {
    return args.UsageError("--fault-line " + std::to_string(unit.faults.faultLine) +
                           " lies beyond the dump's " + std::to_string(lines) + " lines");
  }
  if (unit.faults.Has(sim::Fault::WrapWithoutBlank) &&
      unit.log.size() <= sim::kLinesPerPage * sim::kBytesPerLine) {
    return args.UsageError("--wrap-without-blank needs a log of more than 65536 bytes");
  }

  std::FILE* record = nullptr;
  if (recordPath) {
    record = std::fopen(recordPath->c_str(), "ab");
    if (!record) {
      std::fprintf(stderr, "trelharvo-cli simulate: cannot open %s: %s\n", recordPath->c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    link.record = record;
  }
  // At 9600 baud this gives 960 characters a second.
  link.charsPerSecond = pace ? static_cast<double>(baud) / kBitsPerChar : 0;

  sim::Unit simulated(std::move(unit));
  const int status = sim::ServeOnPty(simulated, link);
  // The link uses this handle while it serves, so it is closed only after ServeOnPty returns.
  if (record) {
    std::fclose(record);
  }
  return status;
}

}  // namespace trel::cli

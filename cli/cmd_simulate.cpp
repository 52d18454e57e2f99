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
#include "cli/simulator/dump.h"
#include "cli/simulator/faults.h"
#include "cli/simulator/pty_link.h"
#include "cli/simulator/unit.h"
#include "tools/generator/generator.h"

namespace trel::cli {
namespace {

constexpr const char* kShortUsage =
    "usage: trelharvo-cli simulate [--unit-id N] [--bytes N | --log FILE] [--seed S]\n"
    "                              [--pace BAUD | --no-pace] [--once] [--record FILE]\n"
    "                              [--verbose] [fault options]\n"
    "       trelharvo-cli simulate --help\n";

constexpr std::uint64_t kDefaultBytes = 8192;
constexpr std::uint64_t kMaxBytes = 64u << 20;
constexpr std::uint64_t kDefaultBaud = 19200;
constexpr std::uint64_t kMaxBaud = 4000000;
constexpr double kBitsPerChar = 10;  // 8N1: start, 8 data, stop

void PrintHelp() {
  std::fputs(kShortUsage, stdout);
  std::printf(
      "\n"
      "Opens a pseudo-terminal, prints the path of its far end as the first line of\n"
      "standard output, and answers there as a unit would until SIGINT or SIGTERM.\n"
      "Commands end with CR (LF is ignored); reply lines end with CR LF.\n"
      "\n"
      "  --unit-id N     the unit identifier \".cd 1 ta\" gives (default 4711)\n"
      "  --bytes N       the log: a generated sound log of N bytes (default %llu)\n"
      "  --log FILE      the log: the raw bytes of FILE\n"
      "  --seed S        seed of the generated log (default 1)\n"
      "  --pace BAUD     send at the rate of a BAUD 8N1 line, BAUD/10 characters a\n"
      "                  second (default %llu)\n"
      "  --no-pace       send as fast as the terminal takes it\n"
      "  --once          end (exit 0) when, after an empty command that follows any\n"
      "                  other command (the download's closing command, also after an\n"
      "                  abort), no further command has come for %d ms\n"
      "  --record FILE   append every received command line to FILE, one a line\n"
      "  --verbose       print every received command on standard error\n"
      "\n"
      "A command that arrives while the dump is being sent stops the dump after the\n"
      "line being sent. \"@c1\" empties the log.\n"
      "\n"
      "Faults (any may be combined):\n",
      static_cast<unsigned long long>(kDefaultBytes), static_cast<unsigned long long>(kDefaultBaud),
      sim::kOnceGraceMs);
  for (const sim::FaultInfo& info : sim::AllFaults()) {
    std::string flag(info.flag);
    if (!info.argument.empty()) {
      flag += ' ';
      flag += info.argument;
    }
    std::printf("  %-24s %.*s\n", flag.c_str(), static_cast<int>(info.help.size()),
                info.help.data());
  }
  std::printf(
      "  %-24s the line --upper-hex, --wrong-address and\n"
      "  %-24s --long-line strike, from 0 (default 3: line 0030)\n",
      "--fault-line K", "");
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "trelharvo-cli simulate: %s\n%s", message.c_str(), kShortUsage);
  return kExitUsage;
}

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
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int RunSimulate(const Args& args) {
  sim::UnitConfig unit;
  sim::LinkOptions link;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> logPath;
  std::optional<std::string> recordPath;
  std::uint64_t seed = 1;
  std::uint64_t baud = kDefaultBaud;
  bool pace = true;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option.resize(eq);
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) {
        return inlineValue;
      }
      if (i + 1 < args.size()) {
        return args[++i];
      }
      return std::nullopt;
    };
    auto number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
      const std::optional<std::string> text = value();
      if (!text) {
        return std::nullopt;
      }
      return ParseNumber(*text, max);
    };
    const auto takesNoValue = [&] { return !inlineValue; };
    const std::optional<sim::Fault> fault = sim::FaultOfFlag(option);

    if (option == "--help" || option == "-h") {
      PrintHelp();
      return kExitOk;
    }
    if (option == "--unit-id") {
      const auto n = number(std::numeric_limits<std::uint32_t>::max());
      if (!n) return UsageError("--unit-id needs a number from 0 to 4294967295");
      unit.unitId = static_cast<std::uint32_t>(*n);
    } else if (option == "--bytes") {
      bytes = number(kMaxBytes);
      if (!bytes)
        return UsageError("--bytes needs a number from 0 to " + std::to_string(kMaxBytes));
    } else if (option == "--log") {
      logPath = value();
      if (!logPath) return UsageError("--log needs a file");
    } else if (option == "--seed") {
      const auto n = number(std::numeric_limits<std::uint32_t>::max());
      if (!n) return UsageError("--seed needs a number from 0 to 4294967295");
      seed = *n;
    } else if (option == "--pace") {
      const auto n = number(kMaxBaud);
      if (!n || *n == 0) return UsageError("--pace needs a baud rate from 1 to 4000000");
      baud = *n;
      pace = true;
    } else if (option == "--no-pace" && takesNoValue()) {
      pace = false;
    } else if (option == "--once" && takesNoValue()) {
      link.once = true;
    } else if (option == "--verbose" && takesNoValue()) {
      link.verbose = true;
    } else if (option == "--record") {
      recordPath = value();
      if (!recordPath) return UsageError("--record needs a file");
    } else if (option == "--fault-line") {
      const auto n = number(std::numeric_limits<std::uint32_t>::max());
      if (!n) return UsageError("--fault-line needs a line index");
      unit.faults.faultLine = *n;
    } else if (fault == sim::Fault::Announce) {
      const auto n = number(std::numeric_limits<std::uint32_t>::max());
      if (!n) return UsageError("--announce needs a number from 0 to 4294967295");
      unit.faults.announce = static_cast<std::uint32_t>(*n);
      unit.faults.Set(*fault);
    } else if (fault == sim::Fault::CutAfter) {
      const auto n = number(std::numeric_limits<std::uint32_t>::max());
      if (!n) return UsageError("--cut-after needs a number of lines");
      unit.faults.cutAfter = *n;
      unit.faults.Set(*fault);
    } else if (fault && takesNoValue()) {
      unit.faults.Set(*fault);
    } else {
      return UsageError("unknown option '" + args[i] + "'");
    }
  }

  if (bytes && logPath) {
    return UsageError("--bytes and --log exclude each other");
  }
  if (logPath) {
    if (!ReadFile(*logPath, &unit.log)) {
      std::fprintf(stderr, "trelharvo-cli simulate: cannot read %s: %s\n", logPath->c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    if (unit.log.size() > kMaxBytes) {
      return UsageError("the log is larger than 64 MiB");
    }
  } else {
    unit.log = gen::SoundLog(static_cast<std::uint32_t>(seed), bytes.value_or(kDefaultBytes));
  }
  const std::size_t lines = sim::DumpLineCount(unit.log.size());
  if (unit.faults.HitsALine() && unit.faults.faultLine >= lines) {
    return UsageError("--fault-line " + std::to_string(unit.faults.faultLine) +
                      " lies beyond the dump's " + std::to_string(lines) + " lines");
  }
  if (unit.faults.Has(sim::Fault::WrapWithoutBlank) &&
      unit.log.size() <= sim::kLinesPerPage * sim::kBytesPerLine) {
    return UsageError("--wrap-without-blank needs a log of more than 65536 bytes");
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
  link.charsPerSecond = pace ? static_cast<double>(baud) / kBitsPerChar : 0;

  sim::Unit simulated(std::move(unit));
  const int status = sim::ServeOnPty(simulated, link);
  if (record) {
    std::fclose(record);
  }
  return status;
}

}  // namespace trel::cli

// SPDX-License-Identifier: MIT
// The closed set of faults the simulated unit can inject, one value each,
// and the command-line flag that switches each on.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trel::sim {

enum class Fault : std::uint8_t {
  NoStatsReply,         // "@ls" gets no reply at all
  NoIdReply,            // ".cd 1 ta" gets no reply at all
  StatsMarkersSwapped,  // ", Recs :" stands before "Bytes: "
  Announce,             // "@ls" announces a count other than the log's size
  UpperHex,             // one dump line carries an upper-case hex digit
  WrongAddress,         // one dump line carries the address of the line after it
  LongLine,             // one dump line is longer than 80 characters
  CutAfter,             // the dump stops after N lines: no empty line, silence
  WrapWithoutBlank,     // the first page runs to fff0 and wraps to 0000 without an empty line
  BadCode,              // a bad record code (0x7f) as the log's first record
  Noise,                // unrelated text lines before the replies
  EndlessDump,          // the dump never ends: the log over and over, no empty line
  EndlessChatter,       // from "@o 0" on, a line of chatter without end
};
inline constexpr std::size_t kFaultCount = 13;

struct FaultInfo {
  Fault fault;
  std::string_view flag;      // "--no-stats-reply"
  std::string_view argument;  // empty when the flag takes no value
  std::string_view help;
};
const std::array<FaultInfo, kFaultCount>& AllFaults();
std::optional<Fault> FaultOfFlag(std::string_view flag);

// Which faults are on, with the values some of them take.
struct Faults {
  std::bitset<kFaultCount> on;
  std::uint32_t announce = 0;   // Announce: the count "@ls" gives
  std::uint64_t cutAfter = 0;   // CutAfter: dump lines sent before the silence
  std::uint64_t faultLine = 3;  // UpperHex, WrongAddress, LongLine: index of the line hit

  bool Has(Fault f) const { return on.test(static_cast<std::size_t>(f)); }
  void Set(Fault f) { on.set(static_cast<std::size_t>(f)); }
  // Faults that strike one dump line at `faultLine`.
  bool HitsALine() const {
    return Has(Fault::UpperHex) || Has(Fault::WrongAddress) || Has(Fault::LongLine);
  }
};

}  // namespace trel::sim

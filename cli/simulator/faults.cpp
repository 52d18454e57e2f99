// SPDX-License-Identifier: MIT
#include "cli/simulator/faults.h"

namespace trel::sim {

// The table is built on the first call and lives until the program ends, so references and views
// into it stay valid. Its size is fixed by kFaultCount: a row too many does not compile, but a
// missing one leaves an entry with an empty flag and fault value 0, which is NoStatsReply. Change
// the enum, the count and the rows together.
const std::array<FaultInfo, kFaultCount>& AllFaults() {
  static const std::array<FaultInfo, kFaultCount> kFaults = {{
      {Fault::NoStatsReply, "--no-stats-reply", "", "\"@ls\" gets no reply"},
      {Fault::NoIdReply, "--no-id-reply", "", "\".cd 1 ta\" gets no reply"},
      {Fault::StatsMarkersSwapped, "--stats-markers-swapped", "",
       "\", Recs :\" before \"Bytes: \" in the \"@ls\" reply"},
      {Fault::Announce, "--announce", "N", "\"@ls\" announces N bytes, whatever the log holds"},
      {Fault::UpperHex, "--upper-hex", "", "an upper-case hex digit in the fault line"},
      {Fault::WrongAddress, "--wrong-address", "",
       "the fault line carries the next line's address"},
      {Fault::LongLine, "--long-line", "", "the fault line is 96 characters long"},
      {Fault::CutAfter, "--cut-after", "N", "the dump stops after N lines: no empty line, silence"},
      {Fault::WrapWithoutBlank, "--wrap-without-blank", "",
       "fff0 wraps to 0000, no empty line (log > 64 KiB)"},
      {Fault::BadCode, "--bad-code", "", "the log's first record code is 0x7f, a bad code"},
      {Fault::Noise, "--noise", "", "unrelated lines before replies (empty before dumps)"},
      {Fault::EndlessDump, "--endless-dump", "",
       "the dump never ends: the log over and over, addresses wrapping, no empty line"},
      {Fault::EndlessChatter, "--endless-chatter", "",
       "from \"@o 0\" on, a chatter line goes out without end"},
  }};
  return kFaults;
}

// Compares the whole text, dashes included: "--cut-after" is found, while "cut-after" or
// "--cut-after=5" gives nullopt, so a value must be split off beforehand.
std::optional<Fault> FaultOfFlag(std::string_view flag) {
  for (const FaultInfo& info : AllFaults()) {
    if (info.flag == flag) {
      return info.fault;
    }
  }
  return std::nullopt;
}

}  // namespace trel::sim

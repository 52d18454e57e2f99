// SPDX-License-Identifier: MIT
// The verifier's walk written the plain way, as a yardstick for the fast
// one: one 4096-byte buffer, one file read per record of as much as fits,
// block-length words and duress receipt numbers taken out by moving the
// bytes behind them, and the rest of the buffer moved to the front after
// every record. It keeps the fast walk's rules for what the plain walk
// would read past what it holds (see core/datafile/record_walk.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <span>

namespace trel::reference {

struct ReferenceOutcome {
  std::vector<std::string> events;  // as RecordingSink records them
  int verdict = 2;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> records;  // offset, code
  bool readOutside = false;  // it would have read outside its buffer
};

// With a clock that stands still, so the success line says 0 seconds.
ReferenceOutcome ReferenceVerify(std::span<const std::uint8_t> file, const std::string& path);

}  // namespace trel::reference

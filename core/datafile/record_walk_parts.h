// SPDX-License-Identifier: MIT
// What the verifier's walk and its walk in place (record_walk_fast.cpp)
// share, inside the walk.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trel::walk_parts {

// A record is measured from at most this many of its first bytes.
inline constexpr std::size_t kMeasureReach = 26;

// The bytes of 0 from `at` on, at least one (at[0] is 0) and at most
// `limit`; read eight at a time.
inline std::size_t ZeroRun(const std::uint8_t* at, std::size_t limit) {
  std::size_t run = 1;
  while (run + 8 <= limit) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, at + run, 8);
    if (eight != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return run + static_cast<std::size_t>(std::countr_zero(eight)) / 8;
      }
      break;
    }
    run += 8;
  }
  while (run < limit && at[run] == 0) {
    ++run;
  }
  return run;
}

}  // namespace trel::walk_parts

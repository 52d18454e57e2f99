// SPDX-License-Identifier: MIT
// The simulate command's defaults and limits, shared by its option table
// entry and the command.
#pragma once

#include <cstdint>

namespace trel::sim {

// --random: the generated log's size unless --bytes says otherwise.
inline constexpr std::uint64_t kDefaultRandomBytes = 8192;
inline constexpr std::uint64_t kMaxBytes = 64u << 20;
inline constexpr std::uint64_t kDefaultBaud = 19200;
inline constexpr std::uint64_t kMaxBaud = 4000000;
// --no-pace: the fastest a download takes the dump at, its 100 ms tick
// emptying a 4 KB receive FIFO (about 23 KB of dump text a second); any
// faster and the FIFO overflows, which the download rightly aborts on.
inline constexpr std::uint64_t kFastestBaud = 230400;
inline constexpr std::uint32_t kDefaultUnitId = 4711;

}  // namespace trel::sim

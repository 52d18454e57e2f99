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
inline constexpr std::uint32_t kDefaultUnitId = 4711;

}  // namespace trel::sim

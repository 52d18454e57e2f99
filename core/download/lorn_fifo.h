// SPDX-License-Identifier: MIT
// The receive FIFO: a fixed 4096-byte ring between the serial receive event
// and the download's line reader. One slot always stays free.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace trel {

class t_LornFifo {
 public:
  static constexpr std::int32_t kSize = 4096;

  // Appends up to `count` bytes; returns how many were stored (the rest is
  // dropped).
  std::int32_t Put(const std::uint8_t* source, std::int32_t count);
  // Takes the next CR-ended line, examining at most maxBytes bytes; LF bytes
  // are dropped. False (and `line` empty, nothing consumed) when no complete
  // line is waiting.
  bool GetLine(std::string& line, std::int32_t maxBytes);

  // Plain fields, as the ring keeps them; tests set them directly.
  std::int32_t writeIndex = 0;
  std::int32_t readIndex = 0;
  std::array<std::uint8_t, kSize> buffer{};
};

}  // namespace trel

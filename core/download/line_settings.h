// SPDX-License-Identifier: MIT
// The serial line settings the download depends on, in one place: what the
// serial component holds when it is created, and what Start writes into it
// before it opens the port (19200 baud, 8 data bits, no parity, no flow
// control, a 10 ms read interval; the stop bits are left at 1).
#pragma once

#include <cstdint>

namespace trel {

enum class THandshaking { hsNone, hsXonXoff, hsRtsCts, hsDtrDsr };

struct LineSettings {
  std::int32_t BaudRate;
  std::int32_t DataBits;
  THandshaking Handshaking;
  char Parity;
  std::int32_t ReadInterval;  // ms of silence that end a received chunk
};

inline constexpr LineSettings kComponentDefaultLine{9600, 8, THandshaking::hsNone, 'n', 250};
inline constexpr LineSettings kDownloadLine{19200, 8, THandshaking::hsNone, 'n', 10};

}  // namespace trel

// SPDX-License-Identifier: MIT
// The simulated unit's serial line: a pseudo-terminal whose far end the
// download opens, served by a plain poll loop.
#pragma once

#include <cstdio>
#include <string>

#include "cli/simulator/unit.h"

namespace trel::sim {

struct LinkOptions {
  double charsPerSecond = 0;    // 0: send as fast as the line takes it
  bool once = false;            // end after the first closing command (see kOnceGraceMs)
  bool verbose = false;         // received commands to standard error
  std::FILE* record = nullptr;  // received commands appended, one a line
};

// With `once`: after an empty command that follows some other command (the
// download's last command, also after an abort), the session ends once no
// further command has come for this long.
inline constexpr int kOnceGraceMs = 500;

// Opens the pseudo-terminal, prints the path of its far end as the first
// line of standard output and answers as `unit` until SIGINT or SIGTERM
// (or the end of the session with `once`). Returns the exit code; on a
// failure to set up the terminal, prints why on standard error.
int ServeOnPty(Unit& unit, const LinkOptions& options);

}  // namespace trel::sim

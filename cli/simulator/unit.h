// SPDX-License-Identifier: MIT
// The simulated unit's side of the command protocol, without any I/O:
// command lines in, reply text out, the dump handed out line by line so the
// link can pace it and stop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/simulator/defaults.h"
#include "cli/simulator/dump.h"
#include "cli/simulator/faults.h"

namespace trel::sim {

// Cuts received bytes into command lines: CR ends a line, LF is dropped. A
// line longer than kMaxCommand keeps its first kMaxCommand characters.
class CommandAssembler {
 public:
  static constexpr std::size_t kMaxCommand = 256;
  // Appends every line completed by `bytes` to `commands`.
  void Feed(std::string_view bytes, std::vector<std::string>* commands);

 private:
  std::string partial_;
};

struct UnitConfig {
  std::uint32_t unitId = kDefaultUnitId;
  Bytes log;
  Faults faults;
  // When set, the log is made by it at the start and again each time the
  // stats are asked (a download begins), as a unit's log grows up to the
  // moment it is read; once "@c1" has emptied it, it stays empty.
  std::function<Bytes()> freshLog;
};

class Unit {
 public:
  explicit Unit(UnitConfig config);
  // A running dump refers to the log held here.
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Handles one command line (without its CR) and returns the reply, its
  // lines ended by CR LF; empty when the command gets no reply. Any command
  // stops a running dump first; "@ld" starts a new one.
  std::string Answer(std::string_view command);

  // The next line the unit sends of its own, with its CR LF: a line of the
  // running dump, or of endless chatter; false when neither runs.
  bool NextOutputLine(std::string* line);
  bool Dumping() const { return dump_.has_value(); }

  const Bytes& log() const { return config_.log; }

 private:
  std::string StatsLine() const;
  void TakeLog(Bytes log);
  void AddNoise(std::string* reply, std::string_view text) const;

  UnitConfig config_;
  std::optional<DumpCursor> dump_;
  bool chattering_ = false;
  bool cleared_ = false;
};

}  // namespace trel::sim

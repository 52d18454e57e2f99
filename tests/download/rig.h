// SPDX-License-Identifier: MIT
// A download on fakes, with a scripted unit that answers each command on the
// ticks after it, paced like the real line (about 192 bytes a tick).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/datafile/format.h"
#include "core/download/download.h"
#include "tests/download/fakes.h"

namespace trel::testing {

using Bytes = std::vector<std::uint8_t>;

// A sound log of 21-byte status records (the verifier measures them by
// their code alone).
inline Bytes StatusLog(std::size_t records) {
  Bytes log;
  for (std::size_t i = 0; i < records; ++i) {
    log.push_back(static_cast<std::uint8_t>(0x80 + i % 44));
    for (std::uint8_t k = 0; k < 20; ++k) {
      log.push_back(static_cast<std::uint8_t>(i + k));
    }
  }
  return log;
}

// What the unit sends for `log` after "@ld": pages of dump lines counting
// from 0000 (an address wrap after fff0 starts the next page), each line
// ended by CR LF; `endWithEmptyLine` closes the dump with an empty line.
inline std::string DumpOf(const Bytes& log, bool endWithEmptyLine = true) {
  std::string out;
  std::uint16_t address = 0;
  for (std::size_t i = 0; i < log.size(); i += 16) {
    const Bytes line(log.begin() + static_cast<std::ptrdiff_t>(i),
                     log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), i + 16)));
    out += DumpLine(address, line, " ................") + "\r\n";
    address = static_cast<std::uint16_t>(address + 16);
  }
  if (endWithEmptyLine) {
    out += "\r\n";
  }
  return out;
}

// The bytes after the header that the writer stores for `log`.
inline Bytes Framed(const Bytes& log) {
  Bytes out;
  for (std::size_t i = 0; i < log.size(); i += kBlockSize) {
    out.insert(out.end(), {0xE7, 0, 0, 0});
    const std::size_t n = std::min<std::size_t>(kBlockSize, log.size() - i);
    out.insert(out.end(), log.begin() + static_cast<std::ptrdiff_t>(i),
               log.begin() + static_cast<std::ptrdiff_t>(i + n));
    out.insert(out.end(), kBlockSize - n, 0);
  }
  return out;
}

// A unit holding `log`, announcing `announced` bytes (the log's size by
// default), whose identifier line is "4711 TA": each command with its CR,
// and what the unit answers to it.
inline std::map<std::string, std::string> UnitReplies(const Bytes& log,
                                                      std::int64_t announced = -1) {
  const std::size_t count = announced < 0 ? log.size() : static_cast<std::size_t>(announced);
  return {
      {"@o 0\r", "OK\r\n"},
      {"@om 0\r", "OK\r\n"},
      {".d d msk 0\r", "OK\r\n"},
      {"@ls\r", "Bytes: " + std::to_string(count) + ", Recs : 15\r\n"},
      {".cd 1 ta\r", "4711 TA\r\n"},
      {"@ld\r", DumpOf(log)},
      {"@c1\r", "Cleared\r\n"},
  };
}

inline const std::string kBase = "/opt/trel/UploadData/4711/2003/0714090533";

class Rig {
 public:
  explicit Rig(std::string uploadRoot = "/opt/trel")
      : download(serial, view, fs, clock, std::move(uploadRoot)) {
    serial.onWrite = [this](const std::string& bytes) {
      writeTicks.push_back(ticks);
      const auto it = replies.find(bytes);
      if (it != replies.end()) {
        pending += it->second;
      }
    };
  }

  // A unit holding `log` (see UnitReplies).
  void ScriptUnit(const Bytes& log, std::int64_t announced = -1) {
    replies = UnitReplies(log, announced);
  }

  // One timer tick, msPerTick after the last; what the unit has sent since
  // arrives first, at most `bytesPerTick` of it.
  void Tick() {
    clock.AdvanceMs(msPerTick);
    Deliver(bytesPerTick);
    ++ticks;
    download.Tick();
  }

  void Deliver(std::size_t most) {
    const std::size_t n = std::min(most, pending.size());
    if (n > 0) {
      Receive(pending.substr(0, n));
      pending.erase(0, n);
    }
  }

  void Receive(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 2048) {
      const std::string chunk = bytes.substr(i, 2048);
      download.ReceiveData(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                           static_cast<std::uint16_t>(chunk.size()));
    }
  }

  // Ticks until the state machine is in `state` (or `limit` ticks passed).
  int TickUntilState(int state, int limit = 100000) {
    int n = 0;
    while (download.smState != state && n < limit) {
      Tick();
      ++n;
    }
    return n;
  }

  int RunToEnd(int limit = 100000) {
    int n = 0;
    while (download.Running() && n < limit) {
      Tick();
      ++n;
    }
    return n;
  }

  [[nodiscard]] bool Wrote(const std::string& bytes) const {
    return std::find(serial.writes.begin(), serial.writes.end(), bytes) != serial.writes.end();
  }
  [[nodiscard]] bool Said(const std::string& line) const {
    return std::find(view.activity.begin(), view.activity.end(), line) != view.activity.end();
  }

  FakeClock clock;
  FakeSerialLine serial;
  FakeView view;
  MemoryFileSystem fs;
  Download download;
  std::map<std::string, std::string> replies;  // command with its CR -> reply bytes
  std::string pending;                         // sent by the unit, not yet arrived
  std::size_t bytesPerTick = 192;
  double msPerTick = kTickMs;  // 0 keeps the clock still (and kBase the file's name)
  int ticks = 0;
  std::vector<int> writeTicks;  // the tick of every accepted write
};

}  // namespace trel::testing

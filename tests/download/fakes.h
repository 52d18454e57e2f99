// SPDX-License-Identifier: MIT
// Fakes for the download's ports: a serial line that records what is written
// and can refuse chosen commands and a view that keeps every line in order;
// the clock and the file system are the shared ones of tests/support.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/datetime.h"
#include "core/datafile/io.h"
#include "core/download/ports.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace trel::testing {

// The clock and the file system every test folder shares.
using test::FakeClock;
using test::MemoryFileSystem;

class FakeSerialLine : public SerialLine {
 public:
  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override {
    std::string bytes(reinterpret_cast<const char*>(data), count);
    if (refused.count(bytes) != 0) {
      return false;
    }
    writes.push_back(bytes);
    if (onWrite) {
      onWrite(bytes);
    }
    return true;
  }
  void ClosePort() override { ++closeCount; }

  std::vector<std::string> writes;  // every accepted WriteBytes, CR included
  std::set<std::string> refused;    // writes (CR included) that return false
  std::function<void(const std::string&)> onWrite;
  int closeCount = 0;
};

class FakeView : public DownloadView {
 public:
  void AddLine(std::string_view line) override {
    activity.emplace_back(line);
    transcript.push_back("act " + std::string(line));
  }
  void ShowMessage(std::string_view text) override {
    messages.emplace_back(text);
    transcript.push_back("box " + std::string(text));
  }
  void AddCommsLine(std::string_view line) override {
    traffic.emplace_back(line);
    transcript.push_back("com " + std::string(line));
  }
  void SetProgressRange(std::uint32_t min, std::uint32_t max) override {
    progressMin = min;
    progressMax = max;
  }
  void SetProgressPosition(std::uint32_t position) override { progressPosition = position; }
  bool AskClearUnit() override {
    ++questions;
    transcript.push_back("ask Clear Trel Data");
    if (whileAsking) {
      whileAsking();
    }
    return answer;
  }
  void DownloadFinished() override { ++finished; }

  std::vector<std::string> activity;
  std::vector<std::string> traffic;
  std::vector<std::string> messages;
  std::vector<std::string> transcript;  // all of the above, in order, tagged
  std::uint32_t progressMin = 0;
  std::uint32_t progressMax = 100;
  std::uint32_t progressPosition = 0;
  int questions = 0;
  bool answer = true;
  std::function<void()> whileAsking;  // runs inside the modal question
  int finished = 0;
};

// An output file in memory whose k-th write (1-based) fails or writes short.
class VectorFile : public OutputFile {
 public:
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    const int number = ++writes;
    std::size_t n = bytes.size();
    if (number == failWriteNumber) {
      n = 0;
    } else if (number == shortWriteNumber && n > 0) {
      --n;
    }
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  std::vector<std::uint8_t> data;
  int writes = 0;
  int failWriteNumber = 0;
  int shortWriteNumber = 0;
};

// A hex-dump line as the unit sends it: address, blank, bar, 16 byte columns
// (blanks for missing bytes) with their separators and the last bar, then
// whatever the unit adds.
inline std::string DumpLine(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                            const std::string& trailer = "") {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (int shift = 12; shift >= 0; shift -= 4) {
    line.push_back(kHex[(address >> shift) & 0xF]);
  }
  line += " |";
  for (std::size_t k = 0; k < 16; ++k) {
    if (k < bytes.size()) {
      line.push_back(kHex[bytes[k] >> 4]);
      line.push_back(kHex[bytes[k] & 0xF]);
    } else {
      line += "  ";
    }
    line.push_back(k % 4 == 3 ? '|' : ' ');
  }
  return line + trailer;
}

}  // namespace trel::testing

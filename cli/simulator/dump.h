// SPDX-License-Identifier: MIT
// The "@ld" hex dump as the unit sends it: lines of 16 bytes, pages of 4096
// lines that each count from 0000, an empty line after every page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/simulator/faults.h"

namespace trel::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kBytesPerLine = 16;
inline constexpr std::size_t kLinesPerPage = 4096;
// A line the fault makes too long for the receiver's 80-byte line limit.
inline constexpr std::size_t kLongLineLength = 96;

// One dump line without its line end: "aaaa |dd dd dd dd|...|dd|", a blank
// and the printable rendering of the bytes ('.' for the others). Up to 16
// bytes; a shorter line keeps its full width up to the last bar.
std::string DumpLine(std::uint16_t address, std::span<const std::uint8_t> bytes);

// Number of non-empty lines the dump of a log of `size` bytes has.
std::size_t DumpLineCount(std::size_t size);

// Walks the dump of a log line by line, with the dump faults applied. The
// log must outlive the cursor and stay unchanged while it is used.
class DumpCursor {
 public:
  DumpCursor(const Bytes& log, const Faults& faults);

  // The next line without its line end (empty for the empty line); false
  // when the dump is over.
  bool Next(std::string* line);

 private:
  std::string MakeLine(std::size_t bytes);

  const Bytes& log_;
  const Faults faults_;
  std::size_t offset_ = 0;      // log bytes already sent
  std::size_t lineIndex_ = 0;   // non-empty lines already sent
  std::size_t lineInPage_ = 0;  // lines already sent in this page
  bool blankDue_ = false;
  bool wrapped_ = false;
  bool done_ = false;
};

}  // namespace trel::sim

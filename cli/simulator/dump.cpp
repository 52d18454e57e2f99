// SPDX-License-Identifier: MIT
#include "cli/simulator/dump.h"

#include <algorithm>

namespace trel::sim {
namespace {

// Lower case matters beyond looks: the upper-hex fault in MakeLine searches for 'a' to 'f' only.
constexpr char kHex[] = "0123456789abcdef";

// Goes from the highest digit down, so leading zeros are kept; bits above `digits` digits are
// dropped.
void AppendHex(std::string* s, unsigned value, int digits) {
  for (int d = digits - 1; d >= 0; --d) {
    s->push_back(kHex[(value >> (4 * d)) & 0xF]);
  }
}

// Column of the high digit of byte k.
constexpr std::size_t HighDigitColumn(std::size_t k) { return 6 + 3 * k; }

}  // namespace

std::string DumpLine(std::uint16_t address, std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), kBytesPerLine);
  std::string line;
  // For a full line this is 6 + 48 + 1 + 16 = 71 characters.
  line.reserve(6 + 3 * kBytesPerLine + 1 + n);
  AppendHex(&line, address, 4);
  line += " |";
  for (std::size_t k = 0; k < kBytesPerLine; ++k) {
    if (k < n) {
      AppendHex(&line, bytes[k], 2);
    } else {
      line += "  ";
    }
    // A bar follows bytes 3, 7, 11 and 15, present or not, so the text column starts at the same
    // place in a short line.
    line.push_back(k % 4 == 3 ? '|' : ' ');
  }
  line.push_back(' ');
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t b = bytes[k];
    line.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
  }
  return line;
}

// Rounds up: 17 bytes give (17 + 15) / 16 = 2 lines, and an empty log gives 0.
std::size_t DumpLineCount(std::size_t size) { return (size + kBytesPerLine - 1) / kBytesPerLine; }

DumpCursor::DumpCursor(const Bytes& log, const Faults& faults) : log_(log), faults_(faults) {}

bool DumpCursor::Next(std::string* line) {
  if (done_) {
    return false;
  }
  // Tested before a due empty line, so a cut after 4096 lines also withholds the empty line that
  // would end the first page.
  if (faults_.Has(Fault::CutAfter) && lineIndex_ >= faults_.cutAfter) {
    done_ = true;
    return false;
  }
  // Returns before the end-of-log test below, so only a cut can end this dump.
  if (faults_.Has(Fault::EndlessDump)) {
    *line = MakeLine(kBytesPerLine);
    offset_ += kBytesPerLine;
    ++lineIndex_;
    lineInPage_ = (lineInPage_ + 1) % kLinesPerPage;  // fff0 wraps to 0000
    return true;
  }
  // One empty line serves as both page end and dump end when the log fills its last page exactly;
  // an empty log gives just that line.
  if (blankDue_ || offset_ >= log_.size()) {
    blankDue_ = false;
    if (offset_ >= log_.size()) {
      done_ = true;
    }
    line->clear();
    return true;
  }
  const std::size_t n = std::min(kBytesPerLine, log_.size() - offset_);
  *line = MakeLine(n);
  offset_ += n;
  ++lineIndex_;
  if (++lineInPage_ == kLinesPerPage) {
    lineInPage_ = 0;
    if (faults_.Has(Fault::WrapWithoutBlank) && !wrapped_ && offset_ < log_.size()) {
      wrapped_ = true;
    } else {
      blankDue_ = true;
    }
  }
  return true;
}

std::string DumpCursor::MakeLine(std::size_t n) {
  const bool hit = lineIndex_ == faults_.faultLine;
  std::size_t addressLine = lineInPage_;
  if (hit && faults_.Has(Fault::WrongAddress)) {
    ++addressLine;
  }
  const auto address = static_cast<std::uint16_t>(addressLine * kBytesPerLine);
  std::string line;
  if (faults_.Has(Fault::EndlessDump)) {
    // The log again and again (zeros for an empty one).
    std::uint8_t bytes[kBytesPerLine] = {};
    // A line may run across the log's end: with 20 bytes, the second line holds bytes 16 to 19,
    // then 0 to 11.
    for (std::size_t k = 0; k < n && !log_.empty(); ++k) {
      bytes[k] = log_[(offset_ + k) % log_.size()];
    }
    line = DumpLine(address, std::span(bytes, n));
  } else {
    line = DumpLine(address, std::span(log_).subspan(offset_, n));
  }
  if (!hit) {
    return line;
  }
  if (faults_.Has(Fault::UpperHex)) {
    // The first letter digit of the line's bytes goes upper case; a line of
    // digits only gets an 'A' for the low digit of its first byte.
    bool changed = false;
    // The range covers the byte columns alone, so letters in the address or the text column stay
    // as they are.
    for (std::size_t col = HighDigitColumn(0); col < HighDigitColumn(n) && !changed; ++col) {
      if (line[col] >= 'a' && line[col] <= 'f') {
        line[col] = static_cast<char>(line[col] - 'a' + 'A');
        changed = true;
      }
    }
    if (!changed) {
      line[HighDigitColumn(0) + 1] = 'A';
    }
  }
  if (faults_.Has(Fault::LongLine) && line.size() < kLongLineLength) {
    line.resize(kLongLineLength, '~');
  }
  return line;
}

}  // namespace trel::sim

// SPDX-License-Identifier: MIT
#include "core/download/dump_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

namespace trel {

namespace {

// Column 53 holds the last bar, so 54 characters are the least that let the address, layout and
// digit checks index a line without bounds tests of their own.
constexpr std::size_t kMinLineLength = 54;
constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kHeaderZeroPieces = 16;
constexpr std::size_t kPadPiece = 16;

bool WriteAll(OutputFile& file, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return true;
  }
  // A partial write counts as failure, since the framing relies on each piece being stored whole.
  return file.Write(bytes) == bytes.size();
}

// Shifts put the low byte first whatever the host's byte order: 0x00000200 is stored as 00 02 00
// 00.
bool WriteU32(OutputFile& file, std::uint32_t value) {
  const std::array<std::uint8_t, 4> le = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return WriteAll(file, le);
}

// Lower-case hex digits only: the unit never sends upper case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool AddressMatches(std::string_view line, std::uint16_t address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    // Takes the nibbles from the top down with shifts of 12, 8, 4 and 0, so address 0x01f0 must
    // read "01f0".
    const int nibble = (address >> (12 - 4 * i)) & 0xF;
    if (line[static_cast<std::size_t>(i)] != kDigits[nibble]) {
      return false;
    }
  }
  return true;
}

bool LayoutMatches(std::string_view line) {
  static constexpr std::array<std::size_t, 13> kBlanks = {4,  8,  11, 14, 20, 23, 26,
                                                          32, 35, 38, 44, 47, 50};
  static constexpr std::array<std::size_t, 5> kBars = {5, 17, 29, 41, 53};
  // Checks separators only; the digits are judged while decoding. A short line must therefore
  // still be filled out with blanks up to its final bar.
  return std::all_of(kBlanks.begin(), kBlanks.end(),
                     [&](std::size_t c) { return line[c] == ' '; }) &&
         std::all_of(kBars.begin(), kBars.end(), [&](std::size_t c) { return line[c] == '|'; });
}

}  // namespace

// Writes 268 bytes: 4 for the unit, 8 for the date-time and 16 pieces of 16 zeros. Block framing
// starts right after them, so this must run before the first DecodeDumpLine. False can leave a
// partial header in the file.
bool WriteFileHeader(OutputFile& file, std::uint32_t unitId, double dateTime) {
  if (!WriteU32(file, unitId)) {
    return false;
  }
  // The double's bit pattern is stored unchanged, low byte first, so no precision is lost.
  const auto bits = std::bit_cast<std::uint64_t>(dateTime);
  std::array<std::uint8_t, 8> le{};
  for (std::size_t i = 0; i < le.size(); ++i) {
    le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  if (!WriteAll(file, le)) {
    return false;
  }
  static constexpr std::array<std::uint8_t, 16> kZeros{};
  for (std::size_t i = 0; i < kHeaderZeroPieces; ++i) {
    if (!WriteAll(file, kZeros)) {
      return false;
    }
  }
  return true;
}

DecodedLine DecodeDumpLine(std::string_view line, DumpWriterState& state, OutputFile& file) {
  DecodedLine out;
  // The length test must come first, because the other two index fixed columns. The whole line is
  // decoded before anything is written, so a refused line leaves both the state and the file
  // untouched.
  if (line.size() < kMinLineLength || !AddressMatches(line, state.dumpAddress) ||
      !LayoutMatches(line)) {
    return out;
  }
  std::array<std::uint8_t, kBytesPerLine> bytes{};
  std::size_t n = 0;
  for (; n < kBytesPerLine; ++n) {
    // Each byte takes two digits and a separator: byte 0 sits in columns 6 and 7, byte 4 in 18 and
    // 19, byte 15 in 51 and 52.
    const std::size_t col = 6 + 3 * n;
    if (line[col] == ' ') {
      break;  // a short line: the first missing byte's high digit is blank
    }
    const int hi = HexValue(line[col]);
    const int lo = HexValue(line[col + 1]);
    if (hi < 0 || lo < 0) {
      return out;
    }
    bytes[n] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // Advances by a full line even when fewer bytes came, and wraps from 0xfff0 to 0. The transfer
  // loop resets it on an empty line and takes a nonzero value at long silence as a page cut short.
  state.dumpAddress = static_cast<std::uint16_t>(state.dumpAddress + 16);
  out.result = DumpLineResult::Accepted;
  out.bytes = static_cast<int>(n);

  // Block framing: a word of blockSize goes out before the first data byte
  // of every block, never ahead of it, so a block that ends with the data
  // gets no word after it.
  std::span<const std::uint8_t> rest(bytes.data(), n);
  while (!rest.empty()) {
    if (state.blockRemaining == 0) {
      if (!WriteU32(file, state.blockSize)) {
        out.result = DumpLineResult::WriteFailed;
        return out;
      }
      state.blockRemaining = state.blockSize;
      if (state.blockRemaining == 0) {
        // A zero block size frames nothing; keep the bytes rather than loop.
        if (!WriteAll(file, rest)) {
          out.result = DumpLineResult::WriteFailed;
        }
        return out;
      }
    }
    // A line may straddle two blocks: with 4 bytes remaining and 16 in hand, 4 finish the block,
    // then the next pass writes a new size word and the other 12.
    const std::size_t take = std::min<std::size_t>(rest.size(), state.blockRemaining);
    if (!WriteAll(file, rest.first(take))) {
      out.result = DumpLineResult::WriteFailed;
      return out;
    }
    state.blockRemaining -= static_cast<std::uint32_t>(take);
    rest = rest.subspan(take);
  }
  return out;
}

// Fills the open block with zeros so it holds as many bytes as its size word announced: 40
// remaining go out as 16, 16 and 8. With nothing remaining it writes nothing. Call it once the
// last line is stored and before the file is closed.
bool PadLastBlock(DumpWriterState& state, OutputFile& file) {
  static constexpr std::array<std::uint8_t, kPadPiece> kZeros{};
  while (state.blockRemaining > 0) {
    const std::size_t piece = std::min<std::size_t>(kPadPiece, state.blockRemaining);
    if (!WriteAll(file, std::span<const std::uint8_t>(kZeros).first(piece))) {
      return false;
    }
    state.blockRemaining -= static_cast<std::uint32_t>(piece);
  }
  return true;
}

}  // namespace trel

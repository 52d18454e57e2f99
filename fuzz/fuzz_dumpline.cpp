// SPDX-License-Identifier: MIT
// DecodeDumpLine on arbitrary lines from an arbitrary writer state. The first
// 11 bytes choose the state and a write to fail; the rest, cut at LF, are
// the lines, fed in turn as the download would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/download/dump_writer.h"

namespace {

class MemoryOutput : public trel::OutputFile {
 public:
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    // Writes count from 1, so failWrite = 1 fails the first; a failed write stores nothing but is
    // still counted.
    if (writes == failWrite) {
      return 0;
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  std::vector<std::uint8_t> data;
  int writes = 0;
  int failWrite = 0;  // 0: none
};

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// Upper-case digits give -1, like any other character that is no digit here.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a well-formed line carries, decoded apart from the writer.
std::vector<std::uint8_t> Carried(std::string_view line) {
  // Byte k has its digits at columns 6 + 3k and 7 + 3k, so the sixteenth ends at column 52.
  // Nothing here checks the length: the caller must first have checked for 54 characters.
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < 16 && line[6 + 3 * k] != ' '; ++k) {
    out.push_back(static_cast<std::uint8_t>(Hex(line[6 + 3 * k]) << 4 | Hex(line[7 + 3 * k])));
  }
  return out;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  // Lowest byte first; the casts come before the shifts so that a high top byte is not shifted
  // into an int's sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 11) {
    return 0;
  }
  trel::DumpWriterState state;
  state.dumpAddress = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  state.blockRemaining = ReadU32(data + 2) % 512;
  // Mostly the real block size, sometimes a small or zero one.
  state.blockSize = data[6] < 128 ? 231 : data[6] % 40;
  // Keeps the remainder within 0 to blockSize: with blocks of 231, 300 becomes 300 % 232 = 68. A
  // block size of zero is left out and may start with up to 511 remaining.
  if (state.blockSize != 0 && state.blockRemaining > state.blockSize) {
    state.blockRemaining %= state.blockSize + 1;
  }
  MemoryOutput file;
  // Values 1 to 31 pick the write that fails; anything else lets them all succeed.
  file.failWrite = data[7] < 32 ? data[7] : 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 11), size - 11);

  bool failed = false;
  std::size_t start = 0;
  // The <= feeds the empty line after a final LF, or an empty text, once; start then passes the
  // size and ends the loop.
  while (start <= text.size() && !failed) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    const trel::DumpWriterState before = state;
    const std::size_t sizeBefore = file.data.size();
    const int writesBefore = file.writes;
    const trel::DecodedLine got = trel::DecodeDumpLine(line, state, file);

    if (got.result == trel::DumpLineResult::Rejected) {
      // A rejected line must leave no trace, neither in the file nor in the state.
      Check(file.data.size() == sizeBefore && file.writes == writesBefore);
      Check(state.dumpAddress == before.dumpAddress &&
            state.blockRemaining == before.blockRemaining && state.blockSize == before.blockSize);
      continue;
    }
    Check(line.size() >= 54);
    Check(got.bytes >= 0 && got.bytes <= 16);
    // The address moves by 16 even for a short line or a failed write, and wraps: 0xFFF0 is
    // followed by 0.
    Check(state.dumpAddress == static_cast<std::uint16_t>(before.dumpAddress + 16));
    // With blocks of 16 or more, a line crosses at most one block start: with 5 bytes remaining,
    // that is 5 data bytes, the word, then 11.
    Check(file.writes - writesBefore <= 3 || before.blockSize < 16);
    if (got.result == trel::DumpLineResult::WriteFailed) {
      // The failure must come from a write made during this very call.
      Check(file.failWrite > writesBefore && file.failWrite <= file.writes);
      failed = true;
      break;
    }
    const std::vector<std::uint8_t> carried = Carried(line);
    Check(carried.size() == static_cast<std::size_t>(got.bytes));

    // Model of the framing: a word before the first byte of every block.
    std::uint32_t remaining = before.blockRemaining;
    std::vector<std::uint8_t> expected;
    bool unframed = false;
    for (const std::uint8_t b : carried) {
      // With 2 remaining and 5 bytes carried, the model expects 2 bytes, the word E7 00 00 00,
      // then 3 bytes, leaving 228.
      if (remaining == 0 && !unframed) {
        const std::uint32_t w = before.blockSize;
        expected.insert(expected.end(),
                        {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                         static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)});
        remaining = before.blockSize;
        // A zero block size gives one zero word, then the rest of the line without words; the flag
        // starts afresh with the next line.
        unframed = remaining == 0;
      }
      expected.push_back(b);
      if (!unframed) {
        --remaining;
      }
    }
    Check(state.blockRemaining == remaining);
    Check(file.data.size() == sizeBefore + expected.size());
    Check(expected.empty() ||
          std::memcmp(file.data.data() + sizeBefore, expected.data(), expected.size()) == 0);
  }

  if (!failed) {
    const std::size_t sizeBefore = file.data.size();
    // Taken before the call, since padding brings the count down to 0.
    const std::uint32_t remaining = state.blockRemaining;
    if (trel::PadLastBlock(state, file)) {
      Check(state.blockRemaining == 0);
      Check(file.data.size() == sizeBefore + remaining);
      for (std::size_t i = sizeBefore; i < file.data.size(); ++i) {
        Check(file.data[i] == 0);
      }
    } else {
      Check(file.failWrite > 0 && file.failWrite <= file.writes);
    }
  }
  return 0;
}

// SPDX-License-Identifier: MIT
#include "core/download/dump_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/datafile/format.h"
#include "tests/download/fakes.h"

namespace trel {
namespace {

using testing::DumpLine;
using testing::VectorFile;
using Bytes = std::vector<std::uint8_t>;

// Values run upward from first, so a lost, repeated or misplaced byte shows up in a comparison.
// They wrap to 0 after 255.
Bytes Counting(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// Takes the line by value, so kFirst stays intact for the other cases. The column must lie inside
// the line, since operator[] does not check it. In a dump line, byte k has its digits at columns
// 6+3k and 7+3k and its separator at 8+3k, so byte 15 ends with the bar at column 53.
std::string WithChar(std::string line, std::size_t column, char c) {
  line[column] = c;
  return line;
}

const std::string kFirst = DumpLine(0x0000, Counting(16));

struct LineCase {
  // Becomes part of the test name, so it must be unique within the suite and hold only letters,
  // digits or underscores.
  const char* name;
  // The address the writer expects next, which is not always the one printed in the line.
  std::uint16_t dumpAddress;
  std::string line;
  DumpLineResult result;
  int bytes;  // accepted lines only
};

class DecodeDumpLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DecodeDumpLineTest, ChecksAndDecodes) {
  const LineCase& c = GetParam();
  // With 100 bytes left in the block, a line of at most 16 bytes never reaches a block boundary.
  // No length word is written, so the file size can be compared with the decoded byte count alone.
  DumpWriterState state{c.dumpAddress, 100, kBlockSize};
  VectorFile file;
  const DecodedLine got = DecodeDumpLine(c.line, state, file);
  ASSERT_EQ(got.result, c.result);
  // A rejected line must leave both file and state untouched, so that the expected line can still
  // be decoded afterwards.
  if (c.result == DumpLineResult::Rejected) {
    EXPECT_TRUE(file.data.empty()) << "a rejected line wrote something";
    EXPECT_EQ(state.dumpAddress, c.dumpAddress);
    EXPECT_EQ(state.blockRemaining, 100u);
    return;
  }
  EXPECT_EQ(got.bytes, c.bytes);
  EXPECT_EQ(file.data.size(), static_cast<std::size_t>(c.bytes));
  // The address moves on by 16 even when the line carries fewer bytes or none. The cast is needed
  // because the sum is an int: 0xFFF0 + 16 gives 0x10000, which must compare as 0.
  EXPECT_EQ(state.dumpAddress, static_cast<std::uint16_t>(c.dumpAddress + 16));
}

using R = DumpLineResult;
// Each damaged line differs from a good one in a single respect. Column 34 is the low digit of
// byte 9, turning 09 into 0A, and column 49 is that of byte 14, turning 0e into 0g. An error so
// late in the line must still stop the earlier bytes from being written. A full line has 54
// characters, so cutting it to 53 removes just the last bar.
INSTANTIATE_TEST_SUITE_P(
    Writer, DecodeDumpLineTest,
    ::testing::Values(
        LineCase{"FullFirstLine", 0x0000, kFirst, R::Accepted, 16},
        LineCase{"TrailerIgnored", 0x0000, DumpLine(0, Counting(16), "................xyz"),
                 R::Accepted, 16},
        LineCase{"WrongAddressForFirstLine", 0x0000, DumpLine(0x0010, Counting(16)), R::Rejected,
                 0},
        LineCase{"RepeatedLine", 0x0020, DumpLine(0x0010, Counting(16)), R::Rejected, 0},
        LineCase{"UpperCaseAddress", 0x00A0, "00A0" + DumpLine(0x00a0, Counting(16)).substr(4),
                 R::Rejected, 0},
        LineCase{"LowerCaseAddress", 0x00A0, DumpLine(0x00a0, Counting(16)), R::Accepted, 16},
        LineCase{"UpperCaseByte", 0x0000, WithChar(kFirst, 34, 'A'), R::Rejected, 0},
        LineCase{"NonHexDigitLate", 0x0000, WithChar(kFirst, 49, 'g'), R::Rejected, 0},
        LineCase{"BlankInLowDigit", 0x0000, WithChar(kFirst, 7, ' '), R::Rejected, 0},
        LineCase{"NoBytes", 0x0000, DumpLine(0, {}), R::Accepted, 0},
        LineCase{"FiveBytes", 0x0000, DumpLine(0, Counting(5)), R::Accepted, 5},
        LineCase{"FifteenBytes", 0x0000, DumpLine(0, Counting(15)), R::Accepted, 15},
        LineCase{"FiftyThreeCharacters", 0x0000, kFirst.substr(0, 53), R::Rejected, 0},
        LineCase{"SecondPieceOfSplitLine", 0x0010, kFirst.substr(40), R::Rejected, 0},
        LineCase{"MissingBlankAfterAddress", 0x0000, WithChar(kFirst, 4, '.'), R::Rejected, 0},
        LineCase{"MissingFirstBar", 0x0000, WithChar(kFirst, 5, ' '), R::Rejected, 0},
        LineCase{"MissingBarAfterByte3", 0x0000, WithChar(kFirst, 17, ' '), R::Rejected, 0},
        LineCase{"MissingBlankAfterByte0", 0x0000, WithChar(kFirst, 8, '|'), R::Rejected, 0},
        LineCase{"MissingLastBar", 0x0000, WithChar(kFirst, 53, ' '), R::Rejected, 0},
        LineCase{"MissingLastBarOfShortLine", 0x0000, WithChar(DumpLine(0, Counting(5)), 53, ' '),
                 R::Rejected, 0},
        LineCase{"AddressFff0WrapsToZero", 0xFFF0, DumpLine(0xfff0, Counting(16)), R::Accepted,
                 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads least significant byte first, whatever the byte order of the host. Each byte is widened
// before the shift, because a promoted int could overflow into its sign bit at << 24. The caller
// makes sure that offset + 3 is inside the vector.
std::uint32_t U32At(const Bytes& b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
         static_cast<std::uint32_t>(b[offset + 2]) << 16 |
         static_cast<std::uint32_t>(b[offset + 3]) << 24;
}

TEST(WriteFileHeader, Writes268BytesLittleEndian) {
  VectorFile file;
  const double when = 37816.37885;
  ASSERT_TRUE(WriteFileHeader(file, 0x01020304u, when));
  // Has to be an ASSERT, as the reads below index up to kHeaderSize without a check.
  ASSERT_EQ(file.data.size(), kHeaderSize);
  EXPECT_EQ(U32At(file.data, 0), 0x01020304u);
  EXPECT_EQ(file.data[0], 0x04);
  std::uint64_t bits = 0;
  // Starts at the highest byte, offset 11, and shifts down to offset 4, which rebuilds the
  // little-endian double bit for bit and allows an exact comparison.
  for (int i = 7; i >= 0; --i) {
    bits = bits << 8 | file.data[4 + static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(std::bit_cast<double>(bits), when);
  for (std::size_t i = 12; i < kHeaderSize; ++i) {
    ASSERT_EQ(file.data[i], 0) << "offset " << i;
  }
}

TEST(WriteFileHeader, ReportsEveryFailedOrShortWrite) {
  // A run without faults counts the writes, so the loop follows the header writer if it splits its
  // output differently.
  VectorFile probe;
  WriteFileHeader(probe, 1, 0.0);
  for (int k = 1; k <= probe.writes; ++k) {
    VectorFile failing;
    failing.failWriteNumber = k;
    EXPECT_FALSE(WriteFileHeader(failing, 1, 0.0)) << "write " << k << " failed unnoticed";
    VectorFile shorted;
    shorted.shortWriteNumber = k;
    EXPECT_FALSE(WriteFileHeader(shorted, 1, 0.0)) << "write " << k << " was short unnoticed";
  }
}

// The writer as the download drives it: header, then lines from 0000.
struct Transfer {
  VectorFile file;
  // Zero bytes remaining means no block is open, so the first data byte makes the decoder write a
  // length word first.
  DumpWriterState state{0, 0, kBlockSize};
  std::uint32_t received = 0;
  std::uint8_t value = 0;  // the stream counts up across calls

  Transfer() { WriteFileHeader(file, 4711, 0.0); }

  // Cuts the bytes into lines of 16 with a shorter last one, for example 131 as eight full lines
  // and one of 3. A failed ASSERT leaves only this function, and the calling test carries on.
  void Send(std::size_t bytes) {
    while (bytes > 0) {
      const std::size_t n = std::min<std::size_t>(16, bytes);
      Bytes line(n);
      for (auto& b : line) {
        b = value++;
      }
      const DecodedLine got = DecodeDumpLine(DumpLine(state.dumpAddress, line), state, file);
      ASSERT_EQ(got.result, DumpLineResult::Accepted);
      received += static_cast<std::uint32_t>(got.bytes);
      bytes -= n;
    }
  }
};

// The size is 268 header bytes + 4 for the word + 16 data bytes = 288, and the block keeps 231 -
// 16 = 215.
TEST(BlockFraming, FirstLinePutsWordAtHeaderEnd) {
  Transfer t;
  t.Send(16);
  ASSERT_EQ(t.file.data.size(), 288u);
  EXPECT_EQ(Bytes(t.file.data.begin() + 268, t.file.data.begin() + 272),
            (Bytes{0xE7, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(t.file.data.begin() + 272, t.file.data.end()), Counting(16));
  EXPECT_EQ(t.state.dumpAddress, 0x0010);
  EXPECT_EQ(t.state.blockRemaining, 215u);
}

// Fourteen lines hold 224 bytes, leaving 7 of the 231 in the first block. The next line puts 7
// bytes there, then the word at 268 + 4 + 231 = 503, then its other 9 bytes, so 231 - 9 = 222
// remain.
TEST(BlockFraming, FifteenthLineSplitsAroundTheSecondWord) {
  Transfer t;
  t.Send(14 * 16);
  EXPECT_EQ(t.state.blockRemaining, 7u);
  // Counted as a difference because the header and earlier lines have already made writes.
  const int before = t.file.writes;
  t.Send(16);
  EXPECT_EQ(t.file.writes - before, 3) << "part, word, rest";
  EXPECT_EQ(t.state.blockRemaining, 222u);
  EXPECT_EQ(U32At(t.file.data, 503), kBlockSize);
  // Data on both sides of the word is the stream without a gap.
  EXPECT_EQ(t.file.data[502], static_cast<std::uint8_t>(230));
  EXPECT_EQ(t.file.data[507], static_cast<std::uint8_t>(231));
}

struct PadCase {
  const char* name;
  std::size_t bytes;
  // Also the number of zeros the padding must add.
  std::uint32_t remainingBeforePad;
  int padWrites;
  std::size_t fileSize;
};

class PadLastBlockTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadLastBlockTest, FillsTheLastBlockWithZeros) {
  const PadCase& c = GetParam();
  Transfer t;
  t.Send(c.bytes);
  EXPECT_EQ(t.state.blockRemaining, c.remainingBeforePad);
  const int before = t.file.writes;
  ASSERT_TRUE(PadLastBlock(t.state, t.file));
  EXPECT_EQ(t.file.writes - before, c.padWrites);
  EXPECT_EQ(t.state.blockRemaining, 0u);
  EXPECT_EQ(t.file.data.size(), c.fileSize);
  // The padding is the tail of the file: for 131 bytes it starts at 503 - 100 = 403. With nothing
  // to pad, the start equals the file size and the loop does not run.
  for (std::size_t i = c.fileSize - c.remainingBeforePad; i < t.file.data.size(); ++i) {
    ASSERT_EQ(t.file.data[i], 0) << "offset " << i;
  }
}

// With no data, not even a length word follows the header. A block filled exactly gets no padding
// and does not open another, while byte 232 adds a second word and block: 503 + 4 + 231 = 738. The
// write counts fit pieces of up to 16 bytes: 100 is six of 16 and one of 4, and 230 is fourteen of
// 16 and one of 6.
INSTANTIATE_TEST_SUITE_P(Writer, PadLastBlockTest,
                         ::testing::Values(PadCase{"NoData", 0, 0, 0, 268},
                                           PadCase{"ExactlyOneBlock", 231, 0, 0, 503},
                                           PadCase{"Bytes131", 131, 100, 7, 503},
                                           PadCase{"OneByteIntoSecondBlock", 232, 230, 15, 738}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockFraming, EveryFailedOrShortWriteOfALineIsReported) {
  // The fifteenth line makes three writes; fail each in turn.
  for (int k = 1; k <= 3; ++k) {
    for (const bool shortWrite : {false, true}) {
      // A fresh transfer for each fault, since a failed write can leave part of the line in the
      // file.
      Transfer t;
      t.Send(14 * 16);
      // The fake counts writes from 1 over its whole life, so the k-th write of this line is
      // number base + k.
      const int base = t.file.writes;
      (shortWrite ? t.file.shortWriteNumber : t.file.failWriteNumber) = base + k;
      const DecodedLine got =
          DecodeDumpLine(DumpLine(t.state.dumpAddress, Counting(16)), t.state, t.file);
      EXPECT_EQ(got.result, DumpLineResult::WriteFailed)
          << "write " << k << (shortWrite ? " short" : " failed");
    }
  }
}

TEST(BlockFraming, FailedPadWriteIsReported) {
  Transfer t;
  t.Send(131);
  // The seventh write is the last of this padding, so an error after six good writes must still be
  // reported. The second half of the test shortens the very first one instead.
  t.file.failWriteNumber = t.file.writes + 7;
  EXPECT_FALSE(PadLastBlock(t.state, t.file));
  Transfer s;
  s.Send(131);
  s.file.shortWriteNumber = s.file.writes + 1;
  EXPECT_FALSE(PadLastBlock(s.state, s.file));
}

}  // namespace
}  // namespace trel

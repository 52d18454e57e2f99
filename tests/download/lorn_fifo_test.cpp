// SPDX-License-Identifier: MIT
#include "core/download/lorn_fifo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel {
namespace {

// Checks how t_LornFifo stores received bytes and hands them back as lines, above all where its
// 4096-byte ring wraps. A table of scenarios runs puts and expected lines through one test body,
// which starts both indexes at a chosen place and counts the bytes left over. Separate tests read
// the indexes and the buffer directly for a full ring and for writes that reach or pass the end.
std::int32_t Put(t_LornFifo& fifo, const std::string& bytes) {
  return fifo.Put(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  static_cast<std::int32_t>(bytes.size()));
}

std::int32_t Held(const t_LornFifo& fifo) {
  // The difference is negative once the writer has wrapped and the reader has not: write 4 and
  // read 4090 give -4086, and adding 4096 makes that 10. The outer remainder brings a difference
  // that was not negative back below 4096.
  return ((fifo.writeIndex - fifo.readIndex) % t_LornFifo::kSize + t_LornFifo::kSize) %
         t_LornFifo::kSize;
}

// One step of a scenario: put bytes, or take a line and expect a result.
struct Step {
  enum Kind { kPut, kGet } kind;
  std::string bytes;  // kPut: what arrives; kGet: the expected line
  bool ok = false;    // kGet: the expected result
};
Step PutStep(std::string bytes) { return {Step::kPut, std::move(bytes), false}; }
Step Got(std::string line) { return {Step::kGet, std::move(line), true}; }
// Got("") differs from this in the result alone, which is how an empty line is told from no line.
Step Nothing() { return {Step::kGet, "", false}; }

struct LineCase {
  const char* name;
  std::int32_t startIndex;  // both indexes, the FIFO empty
  std::vector<Step> steps;
  std::int32_t heldAfter;  // bytes still in the FIFO at the end
};

class FifoLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(FifoLines, TakesLinesAsCut) {
  const LineCase& c = GetParam();
  t_LornFifo fifo;
  fifo.readIndex = fifo.writeIndex = c.startIndex;
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    if (s.kind == Step::kPut) {
      ASSERT_EQ(Put(fifo, s.bytes), static_cast<std::int32_t>(s.bytes.size()));
      continue;
    }
    // A failed GetLine must empty the string, so it starts with text that no case expects.
    std::string line = "stale";
    const std::int32_t readBefore = fifo.readIndex;
    EXPECT_EQ(fifo.GetLine(line, 80), s.ok);
    EXPECT_EQ(line, s.bytes);
    if (!s.ok) {
      EXPECT_EQ(fifo.readIndex, readBefore) << "a failed GetLine consumed bytes";
    }
  }
  EXPECT_EQ(Held(fifo), c.heldAfter);
}

const std::string k80(80, 'a');
const std::string k79(79, 'a');

// Dropped LFs count towards the limit of 80: in CrLfEndsThenLfCountsAgainstNext the LF left after
// 12345 and 79 letters make 80, so b becomes a line of its own. With exactly 80 bytes held,
// GetLine waits for one more; a CR there goes with the line, while a z stays, hence heldAfter 1.
INSTANTIATE_TEST_SUITE_P(
    Fifo, FifoLines,
    ::testing::Values(
        LineCase{"Fresh", 0, {Nothing()}, 0},
        LineCase{"PartialLineStays", 0, {PutStep("ABC"), Nothing(), PutStep("\r"), Got("ABC")}, 0},
        LineCase{"LoneCr", 0, {PutStep("\r"), Got(""), Nothing()}, 0},
        LineCase{"LfCrIsEmptyLine", 0, {PutStep("\n\r"), Got("")}, 0},
        LineCase{"LfDroppedAnywhere", 0, {PutStep("\nA\nBC\r"), Got("ABC")}, 0},
        LineCase{"CrLfEndsThenLfCountsAgainstNext",
                 0,
                 {PutStep("12345\r\n" + k79 + "b\r"), Got("12345"), Got(k79), Got("b"), Nothing()},
                 0},
        LineCase{"LongLineCutAt80",
                 0,
                 {PutStep(std::string(100, 'x') + "\r"), Got(std::string(80, 'x')),
                  Got(std::string(20, 'x'))},
                 0},
        LineCase{"Exactly80ThenCr", 0, {PutStep(k80 + "\r"), Got(k80), Nothing()}, 0},
        LineCase{
            "Exactly80AwaitsOneMoreByte", 0, {PutStep(k80), Nothing(), PutStep("z"), Got(k80)}, 1},
        LineCase{
            "NulByteKept", 0, {PutStep(std::string("A\0B\r", 4)), Got(std::string("A\0B", 3))}, 0},
        LineCase{"LineAcrossTheSeam", 4090, {PutStep("123456789\r"), Got("123456789")}, 0},
        LineCase{"CrLastByteBeforeSeam", 4090, {PutStep("abcde\r\n"), Got("abcde"), Nothing()}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FifoPut, KeepsOneSlotFreeAndDropsTheRest) {
  t_LornFifo fifo;
  const std::string big(5000, 'q');
  // Filling all 4096 slots would make the indexes equal, which means empty.
  EXPECT_EQ(Put(fifo, big), 4095);
  EXPECT_EQ(Put(fifo, "more"), 0);
  EXPECT_EQ(Held(fifo), 4095);
  // Taking a line makes room again, exactly as much as was taken.
  fifo.buffer[100] = '\r';
  std::string line;
  ASSERT_TRUE(fifo.GetLine(line, 80));
  // The CR at 100 lies past the limit, so the cut takes 80 bytes and frees 80 slots.
  EXPECT_EQ(line.size(), 80u);
  EXPECT_EQ(Put(fifo, big), 80);
}

TEST(FifoPut, WrapsAtTheSeam) {
  t_LornFifo fifo;
  fifo.readIndex = fifo.writeIndex = 4090;
  EXPECT_EQ(Put(fifo, "0123456789"), 10);
  // Six bytes fill 4090 to 4095 and four land at 0 to 3.
  EXPECT_EQ(fifo.writeIndex, 4);
  EXPECT_EQ(fifo.buffer[4095], '5');
  EXPECT_EQ(fifo.buffer[0], '6');

  t_LornFifo exact;
  exact.readIndex = exact.writeIndex = 4090;
  EXPECT_EQ(Put(exact, "012345"), 6);
  EXPECT_EQ(exact.writeIndex, 0) << "a chunk ending at the end must leave 0, never 4096";
}

TEST(FifoPut, NineBytesAndCrAcrossTheSeamLeaveBothIndexesAt4) {
  t_LornFifo fifo;
  fifo.readIndex = fifo.writeIndex = 4090;
  Put(fifo, "ABCDEFGHI\r");
  std::string line;
  ASSERT_TRUE(fifo.GetLine(line, 80));
  EXPECT_EQ(line, "ABCDEFGHI");
  EXPECT_EQ(fifo.readIndex, 4);
  EXPECT_EQ(fifo.writeIndex, 4);
}

}  // namespace
}  // namespace trel

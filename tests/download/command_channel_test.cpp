// SPDX-License-Identifier: MIT
#include "core/download/command_channel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/download/fakes.h"

namespace trel {
namespace {

using testing::FakeSerialLine;
using testing::FakeView;

// Checks the parsing of leading numbers and the sending, storing and reading of lines through a
// CommandChannel built on fakes. The ChannelTest fixture owns the fifo and the idle counter that
// the channel works on, so a test sees both change from outside. Bytes enter through Receive, wait
// in the fifo and come out with ReadReply, while sent commands land in the fake serial line.
// Traffic sets the idle counter to 0, so tests first give it another value.
struct NumberCase {
  const char* name;
  std::string text;
  std::int32_t value;
};

class ParseLeadingNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseLeadingNumberTest, Parses) {
  EXPECT_EQ(ParseLeadingNumber(GetParam().text), GetParam().value);
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Blanks are skipped, then digits are taken up to the first other character, so "12a4" gives 12. A
// sign or a tab is neither blank nor digit and gives 0, just as no number does. Values too large
// are pinned to kMax: 4294967296 would wrap to 0 in 32 bits, but must give 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Channel, ParseLeadingNumberTest,
    ::testing::Values(NumberCase{"BlanksThenDigitsThenText", "  123 then text", 123},
                      NumberCase{"BlanksOnly", "   ", 0}, NumberCase{"Empty", "", 0},
                      NumberCase{"MinusSign", "-5", 0}, NumberCase{"PlusSign", "+5", 0},
                      NumberCase{"TabIsNotABlank", "\t7", 0}, NumberCase{"LeadingZeros", "007", 7},
                      NumberCase{"StopsAtLetter", "12a4", 12},
                      NumberCase{"Int32Max", "2147483647", kMax},
                      NumberCase{"OneAboveInt32MaxSaturates", "2147483648", kMax},
                      NumberCase{"FourBillionSaturates", "4294967296", kMax},
                      NumberCase{"TwentyDigitsSaturate", "99999999999999999999", kMax},
                      NumberCase{"SaturatedThenText", "99999999999 Recs", kMax}),
    [](const auto& info) { return std::string(info.param.name); });

class ChannelTest : public ::testing::Test {
 protected:
  FakeSerialLine serial;
  FakeView view;
  t_LornFifo fifo;
  std::int32_t idleTicks = 7;
  // Declared last because members are built in declaration order and the channel is handed the
  // four above it.
  CommandChannel channel{serial, view, fifo, idleTicks};

  void Receive(const std::string& bytes) {
    channel.ReceiveData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint16_t>(bytes.size()));
  }
};

struct SendCase {
  const char* name;
  std::string command;
  bool refused;
  std::vector<std::string> written;
  std::string echo;
};

// Takes the parameter through WithParamInterface, since ChannelTest already brings the
// ::testing::Test base and TestWithParam would add a second one.
class SendCommandTest : public ChannelTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendCommandTest, WritesCommandAndCrEchoesAndResetsIdle) {
  const SendCase& c = GetParam();
  if (c.refused) {
    // The fake must be given the whole write, CR included, or it would not recognise the command
    // it has to refuse.
    serial.refused.insert(c.command + "\r");
  }
  EXPECT_EQ(channel.TrySendCommand(c.command), !c.refused);
  EXPECT_EQ(serial.writes, c.written);
  EXPECT_EQ(view.traffic, std::vector<std::string>{c.echo});
  EXPECT_EQ(idleTicks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, SendCommandTest,
    ::testing::Values(SendCase{"ThreeLetters", "@ls", false, {"@ls\r"}, "> @ls"},
                      SendCase{"EmptyCommandIsLoneCr", "", false, {"\r"}, "> "},
                      // Not transmitted, yet echoed and counted as traffic.
                      SendCase{"RefusedByClosedPort", "@c1", true, {}, "> @c1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, ReplyIsEchoedWithItsControlBytesEscapedButTakenAsItCame) {
  // The length is given because the NUL would otherwise end the literal: 12 bytes with CR and LF,
  // 10 without them.
  Receive(std::string("ok\x1b[2J\0end\r\n", 12));
  std::string line;
  ASSERT_TRUE(channel.ReadReply(line));
  EXPECT_EQ(line, std::string("ok\x1b[2J\0end", 10));
  EXPECT_EQ(view.traffic, std::vector<std::string>{"< ok\\x1B[2J\\x00end"});
}

TEST_F(ChannelTest, ReadReplyTakesLineLogsItAndLeavesLfForNextLine) {
  Receive("12345\r\n");
  // Set after Receive, which has just zeroed the counter, so that the 0 seen below can only come
  // from ReadReply.
  idleTicks = 5;
  std::string line;
  ASSERT_TRUE(channel.ReadReply(line));
  EXPECT_EQ(line, "12345");
  EXPECT_EQ(view.traffic, std::vector<std::string>{"< 12345"});
  EXPECT_EQ(idleTicks, 0);
  EXPECT_EQ(fifo.writeIndex - fifo.readIndex, 1) << "the LF stays until the next line";
}

TEST_F(ChannelTest, ReadReplyWithoutCompleteLineChangesNothing) {
  Receive("partial");
  idleTicks = 5;
  std::string line;
  EXPECT_FALSE(channel.ReadReply(line));
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(view.traffic.empty());
  EXPECT_EQ(idleTicks, 5);
}

// A true result does not prove that a CR was found: 81 characters come back as a piece of 80 and
// then a piece of 1.
TEST_F(ChannelTest, ReadReplyExaminesAtMost80Bytes) {
  Receive(std::string(81, 'x') + "\r");
  std::string line;
  ASSERT_TRUE(channel.ReadReply(line));
  EXPECT_EQ(line.size(), 80u);
  ASSERT_TRUE(channel.ReadReply(line));
  EXPECT_EQ(line, "x");
}

// Nothing is read here, so the fifo fills up: 2048 bytes and then 2047 more make 4095, and
// whatever comes after that is dropped.
TEST_F(ChannelTest, ReceiveStoresChunksUpToFreeSpaceAndAlwaysCountsAsActivity) {
  Receive(std::string(2048, 'a'));
  EXPECT_EQ(fifo.writeIndex, 2048);
  EXPECT_EQ(idleTicks, 0);
  idleTicks = 3;
  Receive(std::string(2048, 'b'));
  EXPECT_EQ(fifo.writeIndex, 4095) << "only 2047 of the second chunk fit";
  EXPECT_EQ(idleTicks, 0);
  idleTicks = 3;
  Receive("lost");
  EXPECT_EQ(fifo.writeIndex, 4095);
  EXPECT_EQ(idleTicks, 0) << "even a chunk that is lost counts as traffic";
}

}  // namespace
}  // namespace trel

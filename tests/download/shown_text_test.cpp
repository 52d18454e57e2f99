// SPDX-License-Identifier: MIT
// How outside text and error texts are shown: escaping, the full-stop rule
// and the message boxes' line breaks.
#include "core/text/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace trel {
namespace {

// Pins down three text helpers by input and exact output: ShownText, WithFullStop and
// PlainLineBreaks. The first two run from tables that share this case type, while the line break
// rules are checked directly.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

class ShownTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ShownTextTest, ControlBytesAreEscaped) {
  EXPECT_EQ(ShownText(GetParam().in), GetParam().out);
}

// Bytes below 0x20 and 0x7F become \x and two upper-case hex digits; bytes from 0x80 up pass
// unchanged, so UTF-8 text survives. A backslash is not doubled, so the output cannot be turned
// back into the input with certainty. The NUL case passes its length, 8, because a plain literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShownTextTest,
    ::testing::Values(TextCase{"Plain", "4711 TA", "4711 TA"}, TextCase{"Empty", "", ""},
                      TextCase{"NulDoesNotCutTheText", std::string("4711\0 TA", 8), "4711\\x00 TA"},
                      TextCase{"NewLineInAFileName", "/tmp/a\nb.dat", "/tmp/a\\x0Ab.dat"},
                      TextCase{"TerminalEscape", "\x1b[2J", "\\x1B[2J"},
                      TextCase{"DeleteAndUnitSeparator", "\x7f\x1f ~", "\\x7F\\x1F ~"},
                      TextCase{"HighBytesKept", "caf\xc3\xa9 \x80", "caf\xc3\xa9 \x80"},
                      TextCase{"BackslashKept", "a\\x41", "a\\x41"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own keeps these cases from running through the ShownText test.
class FullStopTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FullStopTest, AddedAfterCharactersAboveTheFullStop) {
  EXPECT_EQ(WithFullStop(GetParam().in), GetParam().out);
}

// The last character decides by its code: a slash (0x2F) is just above the full stop (0x2E) and
// gets one, while a comma or blank lies below and does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, FullStopTest,
    ::testing::Values(TextCase{"Letter", "Error opening com port", "Error opening com port."},
                      TextCase{"TrailingBlank", "File handle is not a comm handle. ",
                               "File handle is not a comm handle. "},
                      TextCase{"FullStopItself", "Done.", "Done."},
                      TextCase{"Digit", "code 7", "code 7."}, TextCase{"Slash", "a/", "a/."},
                      TextCase{"Comma", "a,", "a,"}, TextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainLineBreaks, CrLfBecomesLfOtherBytesStay) {
  EXPECT_EQ(PlainLineBreaks("BlockError\r\nBlock larger than buffer ([0]:4097)"),
            "BlockError\nBlock larger than buffer ([0]:4097)");
  // Only a CR directly before an LF goes; the lone CR after a and the one at the end stay.
  EXPECT_EQ(PlainLineBreaks("a\rb\n\r\n\r"), "a\rb\n\n\r");
}

}  // namespace
}  // namespace trel

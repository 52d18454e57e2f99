// SPDX-License-Identifier: MIT
// The option table and its parser, called directly: what each subcommand's
// options give the command, the usage errors, "--", and the help texts made
// from the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/options.h"
#include "tests/support/files.h"

namespace trel::cli {
namespace {

// Runs the option table and its parser in process, with no program started. Each case passes a
// command name and its arguments through FindCommand and ParseCommand, and the suite it belongs to
// expects one of three results: a run with values, a request for help, or an error with exact
// text. The case tables feed parameterized tests, so a new rule is usually a new row and not a new
// test. The later tests walk the command table itself and compare the help, synopsis and usage
// texts with it, so they also cover commands added later.
ParseResult Parse(const std::string& command, const Args& args) {
  const CommandSpec* spec = FindCommand(command);
  EXPECT_NE(spec, nullptr) << command;
  return ParseCommand(*spec, args);
}

// --- what the command is given ----------------------------------------------

struct RunCase {
  // Becomes part of the test's name through the lambda at the end of the suite, so GoogleTest
  // wants it unique in the suite and made of letters, digits or underscores.
  const char* name;
  std::string command;
  Args args;
  std::map<std::string, std::string> values;  // option -> last value ("" for a flag)
  // An option set by the parser but listed neither here nor in `values` goes unnoticed, so name
  // here whatever a case must prove unset.
  std::vector<std::string> absent;            // options that must not be set
  Args operands;
};

class ParseRuns : public testing::TestWithParam<RunCase> {};

// Works for any command: the row alone says what to expect. Flags and valued options go through
// the same two calls, Has and Value.
TEST_P(ParseRuns, GivesTheCommandItsValues) {
  const RunCase& c = GetParam();
  const ParseResult r = Parse(c.command, c.args);
  // Stops here if parsing failed, with the parser's own message, since the invocation is of
  // interest only for a run.
  ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error;
  for (const auto& [option, value] : c.values) {
    // Has is asked first because Value alone is not telling: a flag gives "", and so does `--port
    // ""`.
    ASSERT_TRUE(r.invocation.Has(option)) << option;
    EXPECT_EQ(r.invocation.Value(option), value) << option;
  }
  for (const std::string& option : c.absent) {
    EXPECT_FALSE(r.invocation.Has(option)) << option;
    // An option that was not given has no value at all, which differs from the "" of a flag or an
    // empty value.
    EXPECT_EQ(r.invocation.Value(option), std::nullopt) << option;
  }
  // Compared as a whole list, so the order of the operands and any extra one count too.
  EXPECT_EQ(r.invocation.Operands(), c.operands);
}

// Rows worth keeping in mind when the parser changes: `--port a --clear ask --port b --clear no`
// gives port b and clear no, each option keeping its own last value. `--port=--traffic` makes
// "--traffic" the port's value and leaves the traffic flag unset. In `-- --fast -h --` the first
// "--" is dropped and the second is an ordinary operand. A lone "-" serves both as a value and as
// an operand.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRuns,
    testing::Values(
        RunCase{"VerifyFiles", "verify", {"a.dat", "b.dat"}, {}, {}, {"a.dat", "b.dat"}},
        RunCase{"ReportFormatAfterTheFile",
                "report",
                {"a.dat", "--format", "jsonl"},
                {{"format", "jsonl"}},
                {},
                {"a.dat"}},
        RunCase{"ReportFormatWithEquals",
                "report",
                {"--format=csv", "a"},
                {{"format", "csv"}},
                {},
                {"a"}},
        RunCase{"ReportFormatDefaultIsLeftToTheCommand", "report", {"a"}, {}, {"format"}, {"a"}},
        RunCase{
            "DownloadEveryOption",
            "download",
            {"--port", "ttyUSB0", "--upload-root=/srv/logs", "--clear", "yes", "--traffic"},
            {{"port", "ttyUSB0"}, {"upload-root", "/srv/logs"}, {"clear", "yes"}, {"traffic", ""}},
            {},
            {}},
        RunCase{"DownloadOnlyThePort",
                "download",
                {"--port=/dev/serial/by-id/usb-x-if00-port0"},
                {{"port", "/dev/serial/by-id/usb-x-if00-port0"}},
                {"upload-root", "clear", "traffic"},
                {}},
        RunCase{
            "DownloadEmptyPortNameIsAValue", "download", {"--port", ""}, {{"port", ""}}, {}, {}},
        RunCase{"RepeatedOptionLastWins",
                "download",
                {"--port", "a", "--clear", "ask", "--port", "b", "--clear", "no"},
                {{"port", "b"}, {"clear", "no"}},
                {},
                {}},
        RunCase{"AValueThatLooksLikeAnOptionWithEquals",
                "download",
                {"--port=--traffic", "--upload-root", "-"},
                {{"port", "--traffic"}, {"upload-root", "-"}},
                {"traffic"},
                {}},
        RunCase{"SimulateOptionsAndFaults",
                "simulate",
                {"--unit-id", "7", "--bytes=100", "--seed", "3", "--pace", "9600", "--once",
                 "--record", "r.txt", "--verbose", "--announce", "5", "--cut-after=2", "--noise",
                 "--fault-line", "1", "--upper-hex", "--random"},
                {{"unit-id", "7"},
                 {"bytes", "100"},
                 {"seed", "3"},
                 {"pace", "9600"},
                 {"once", ""},
                 {"record", "r.txt"},
                 {"verbose", ""},
                 {"announce", "5"},
                 {"cut-after", "2"},
                 {"noise", ""},
                 {"fault-line", "1"},
                 {"upper-hex", ""},
                 {"random", ""}},
                {"no-pace", "log", "bad-code"},
                {}},
        RunCase{"DashDashEndsTheOptions",
                "verify",
                {"--", "--fast", "-h", "--"},
                {},
                {},
                {"--fast", "-h", "--"}},
        RunCase{"OptionsBeforeDashDashStillCount",
                "report",
                {"--format", "csv", "--", "--format"},
                {{"format", "csv"}},
                {},
                {"--format"}},
        RunCase{"ALoneDashIsAnOperand", "verify", {"-"}, {}, {}, {"-"}},
        // Not UTF-8: a file name's bytes reach the command as they were typed.
        RunCase{"BytesOfAnOperandKept", "verify", {"caf\xe9.dat"}, {}, {}, {"caf\xe9.dat"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both queries name the options in the same order, so the differing answers can only come from the
// order on the command line.
TEST(ParseOrder, LastOfTellsWhichOfTwoUndoingOptionsCameLast) {
  const ParseResult paced = Parse("simulate", {"--no-pace", "--pace", "9600"});
  EXPECT_EQ(paced.invocation.LastOf({"pace", "no-pace"}), "pace");
  const ParseResult unpaced = Parse("simulate", {"--pace", "9600", "--no-pace"});
  EXPECT_EQ(unpaced.invocation.LastOf({"pace", "no-pace"}), "no-pace");
  // With neither option given the answer is an empty string, not an exception.
  EXPECT_EQ(Parse("simulate", {}).invocation.LastOf({"pace", "no-pace"}), "");
}

// A name the table does not hold is the program's own fault, never "not
// given"; a default comes from the table, as the help says it.
TEST(ParseOrder, OnlyTheTablesNamesAreAskedForAndDefaultsComeFromIt) {
  const ParseResult report = Parse("report", {"a.dat"});
  // The cast to void drops the result on purpose, as only the exception matters.
  EXPECT_THROW((void)report.invocation.Value("formats"), std::logic_error);
  // "port" is a real option, but of download: names are checked against the command that was
  // parsed, not against all commands.
  EXPECT_THROW((void)report.invocation.Has("port"), std::logic_error);
  // One foreign name is enough to throw, even beside the valid "format".
  EXPECT_THROW((void)report.invocation.LastOf({"format", "pace"}), std::logic_error);
  // Nothing was given here, so "text" comes from the table; Value would still report the option as
  // absent.
  EXPECT_EQ(report.invocation.ValueOrDefault("format"), "text");
  EXPECT_EQ(Parse("report", {"--format", "csv", "a.dat"}).invocation.ValueOrDefault("format"),
            "csv");
  for (const CommandSpec& command : Commands()) {
    for (const OptionSpec& option : command.options) {
      if (!option.byDefault.empty()) {
        // The closing bracket is left out of the search, so the help may say more after the
        // default.
        EXPECT_NE(CommandHelp(command).find("(default: " + option.byDefault), std::string::npos)
            << command.name << " --" << option.name;
      }
    }
  }
}

// Each command has one way to run: its own function, or the program's
// serial runner (download, ports and watch speak to a serial port).
TEST(CommandTable, EveryCommandRunsOneWay) {
  for (const CommandSpec& command : Commands()) {
    // Passes only if exactly one of the two is set. With a function and no serial mark it compares
    // false with true, which differ. With both set it compares false with false, and with neither
    // true with true, and either fails.
    EXPECT_NE(command.run == nullptr, !command.serial) << command.name;
  }
}

// --- help ---------------------------------------------------------------------

struct HelpCase {
  const char* name;
  std::string command;
  Args args;
};

class ParseHelp : public testing::TestWithParam<HelpCase> {};

// Help is asked for even where the arguments are not complete yet.
TEST_P(ParseHelp, IsHelp) {
  const HelpCase& c = GetParam();
  // Only the kind is compared; the help text has its own tests below.
  EXPECT_EQ(Parse(c.command, c.args).kind, ParseResult::Kind::Help);
}

// `-hh` is help, while `-hx` among the error cases is an unknown option. `--bytes 1x --help` is
// help as well, so a malformed number does not get in ahead of it. Neither does the missing --port
// of download.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHelp,
    testing::Values(HelpCase{"Long", "verify", {"--help"}}, HelpCase{"Short", "report", {"-h"}},
                    HelpCase{"ShortDoubled", "report", {"-hh"}},
                    HelpCase{"WithoutTheRequiredPort", "download", {"--help"}},
                    HelpCase{"AfterOtherOptions", "simulate", {"--bytes", "1x", "--help"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- usage errors -------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string command;
  Args args;
  // The whole message, compared exactly: a change of wording in the parser has to be made here
  // too.
  std::string error;
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, SaysWhichArgumentIsWrong) {
  const ErrorCase& c = GetParam();
  const ParseResult r = Parse(c.command, c.args);
  // Not an ASSERT, so that the message is still compared and shown when the kind is wrong.
  EXPECT_EQ(r.kind, ParseResult::Kind::Error);
  EXPECT_EQ(r.error, c.error);
}

// The first fault from the left is the one reported: `--traffic=1 --bogus` complains of --traffic,
// and `--fast --help` of --fast. A missing value has two messages. At the end of the line it is
// simply "needs a value"; where the next argument begins with "-", the message adds the
// --port=VALUE form, the way to give such a value. An unknown option is quoted as typed, with its
// "=1".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseErrors,
    testing::Values(
        ErrorCase{"UnknownLongOption", "verify", {"--fast", "a"}, "unknown option '--fast'"},
        ErrorCase{
            "UnknownOptionWithValue", "verify", {"a", "--fast=1"}, "unknown option '--fast=1'"},
        ErrorCase{"UnknownShortOption", "verify", {"-x", "a"}, "unknown option '-x'"},
        ErrorCase{"ShortOptionsRunTogether", "verify", {"-hx", "a"}, "unknown option '-hx'"},
        ErrorCase{"OptionOfAnotherCommand",
                  "verify",
                  {"--format", "csv", "a"},
                  "unknown option '--format'"},
        ErrorCase{"HelpDoesNotHideAnUnknownOption",
                  "verify",
                  {"--fast", "--help"},
                  "unknown option '--fast'"},
        ErrorCase{"FirstOfTwoErrors",
                  "download",
                  {"--traffic=1", "--bogus"},
                  "option '--traffic' takes no value"},
        ErrorCase{
            "MissingValueAtTheEnd", "report", {"a", "--format"}, "option '--format' needs a value"},
        ErrorCase{"MissingPortValue", "download", {"--port"}, "option '--port' needs a value"},
        // A forgotten value: the next option is not taken for it.
        ErrorCase{"OptionWhereAValueIsDue",
                  "download",
                  {"--port", "--traffic"},
                  "option '--port' needs a value (--port=VALUE for one that begins with '-')"},
        ErrorCase{"ShortOptionWhereAValueIsDue",
                  "report",
                  {"--format", "-h", "a"},
                  "option '--format' needs a value (--format=VALUE for one that begins with '-')"},
        ErrorCase{"FlagWithAValue", "simulate", {"--once=yes"}, "option '--once' takes no value"},
        ErrorCase{"ValueNotAmongTheChoices",
                  "report",
                  {"--format=xml", "a"},
                  "unknown format 'xml' (text, csv, jsonl or table)"},
        ErrorCase{"ChoicesAreCaseSensitive",
                  "download",
                  {"--port", "p", "--clear", "Yes"},
                  "unknown --clear answer 'Yes' (ask, yes or no)"},
        ErrorCase{"RequiredOptionMissing", "download", {"--traffic"}, "--port is required"},
        ErrorCase{"OperandWhereNoneIsTaken",
                  "download",
                  {"--port", "p", "extra"},
                  "unexpected argument 'extra'"},
        ErrorCase{"NoOperand", "verify", {}, "no file given"},
        ErrorCase{"OnlyDashDash", "report", {"--"}, "no file given"}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers options take (--jobs, --max-parallel, the simulator's): digits
// only, up to the option's most.
TEST(WholeNumbers, TakeDigitsOnlyUpToTheMost) {
  // Zero is a valid result, so failure has to be told apart from it: that is the empty optional
  // checked below.
  EXPECT_EQ(ParseWholeNumber("0", 9), 0u);
  EXPECT_EQ(ParseWholeNumber("64", 64), 64u);
  // The largest 64-bit number is still taken when the limit allows it; the limit itself is
  // included.
  EXPECT_EQ(ParseWholeNumber("18446744073709551615", UINT64_MAX), UINT64_MAX);
  // "65" is one above the limit of 64. The last text is 2 to the power 64, one more than 64 bits
  // hold: arithmetic that wrapped would make it 0, which is under the limit and would pass, so
  // overflow has to be noticed while the digits are read.
  for (const char* text :
       {"", "65", "+1", "-1", " 1", "1 ", "0x10", "1.0", "18446744073709551616"}) {
    EXPECT_EQ(ParseWholeNumber(text, 64), std::nullopt) << '"' << text << '"';
  }
}

// --- texts made from the table ------------------------------------------------

TEST(HelpTexts, EveryOptionOfEveryCommandIsInItsHelpAndSynopsisOrGroup) {
  for (const CommandSpec& command : Commands()) {
    SCOPED_TRACE(command.name);
    const std::string help = CommandHelp(command);
    const std::string synopsis = CommandSynopsis(command);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(help.rfind(synopsis, 0), 0u) << "the help starts with the synopsis";
    for (const OptionSpec& option : command.options) {
      // The label with its help beside it, or on a line of its own when long.
      const std::string label = "  " + OptionLabel(option);
      // The blank or line end after the label keeps it from matching the beginning of a longer
      // one.
      EXPECT_TRUE(help.find(label + " ") != std::string::npos ||
                  help.find(label + "\n") != std::string::npos)
          << option.name;
      // Options in a group are shown in the synopsis by the group's name alone; the help still
      // lists each one.
      const std::string inSynopsis = option.group.empty() ? OptionLabel(option) : option.group;
      EXPECT_NE(synopsis.find(inSynopsis), std::string::npos) << option.name;
    }
    for (const std::string& line : test::Lines(help)) {
      // The size is in bytes, so a character outside ASCII in a help text counts more than once
      // towards the 79.
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

TEST(HelpTexts, ProgramUsageNamesEveryCommandAndFitsTheTerminal) {
  const std::string usage = ProgramUsage();
  for (const CommandSpec& command : Commands()) {
    // The line break and indent before the name, and the blank after it, tie the match to the
    // command's own row and not to a mention elsewhere.
    EXPECT_NE(usage.find("\n  " + command.name + " "), std::string::npos) << command.name;
    // Only the first 20 characters are looked for, so a summary may be broken across lines after
    // them. A shorter summary is searched whole.
    EXPECT_NE(usage.find(command.summary.substr(0, 20)), std::string::npos) << command.name;
  }
  for (const std::string& line : test::Lines(usage)) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(HelpTexts, SynopsisWrapsUnderTheCommandName) {
  // "usage: trelharvo-cli download " takes 30 columns, and the second line is indented to match.
  // With --port and --upload-root the first line is 61 long; " [--clear ask|yes|no]" would add 21
  // and make it 82, over the 79 allowed, so it moves down. An option and its value are not split.
  EXPECT_EQ(CommandSynopsis(*FindCommand("download")),
            "usage: trelharvo-cli download --port NAME [--upload-root DIR]\n"
            "                              [--clear ask|yes|no] [--traffic]\n");
  EXPECT_EQ(CommandSynopsis(*FindCommand("report")),
            "usage: trelharvo-cli report [--format text|csv|jsonl|table] FILE...\n");
}

// Uses a command made up on the spot, so changes to the real table do not touch this layout check.
TEST(HelpTexts, OptionsLongerThanTheColumnGoOnTheirOwnLine) {
  CommandSpec c;
  c.name = "x";
  // With its indent of two this label is 33 characters, too wide for the column in which the help
  // of `--b` starts, so its help goes to the next line at that same column.
  c.options = {OptionSpec::Valued("a-very-long-option-name", "VALUE", "what it does"),
               OptionSpec::Flag("b", "short")};
  const std::string help = CommandHelp(c);
  EXPECT_NE(help.find("\n  --a-very-long-option-name VALUE\n"
                      "                            what it does\n"
                      "  --b                       short\n"),
            std::string::npos)
      << help;
}

}  // namespace
}  // namespace trel::cli

// SPDX-License-Identifier: MIT
// The man page and the bash completion made from the option table: the
// completion run in a real bash with bash-completion, the man page checked
// by groff, and both naming every command and option of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/docs.h"
#include "core/datafile/export_formats.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/generator/generator.h"

namespace trel::cli {
namespace {

namespace fs = std::filesystem;

// This path is both the probe that decides whether the Completion tests run and the script sourced
// first in their generated bash scripts, so a bash-completion installed elsewhere leads to a skip,
// not a failure.
constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Output (standard error with it) and exit code of `sh -c command`.
std::pair<std::string, int> Shell(const std::string& command, const fs::path& dir) {
  // sh parses the whole string, so callers put paths in single quotes; a path must not hold a
  // single quote itself.
  const test::RunResult r = test::Run({"/bin/sh", "-c", command}, dir, test::Output::Shared);
  return {r.out, r.code};
}

// Order and repeats are lost here: comparisons built on this check which words are offered, not
// their sequence or how often each came.
std::set<std::string> LineSet(const std::string& text) {
  const std::vector<std::string> lines = test::Lines(text);
  return {lines.begin(), lines.end()};
}

// Lays out a scratch folder with the generated completion, a stub program and a small file tree,
// then lets bash complete against it. The table cases and the test of the GUI program's completion
// share this setup.
class Completion : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBashCompletion)) {
      // A skip raised in SetUp also keeps the test body from running, so no test gets as far as
      // sourcing a script that is not there.
      GTEST_SKIP() << "bash-completion is not installed";
    }
    // The unnamed stream is destroyed at the end of the statement, which closes and flushes the
    // file before any shell reads it. The other files written this way rely on the same thing.
    std::ofstream(dir_ / "completion.bash") << BashCompletion();
    // Stands in for trelharvo-cli when the completion asks for the ports.
    std::ofstream(dir_ / "cli") << "#!/bin/sh\n"
                                   "[ \"$1 $2 $3\" = 'ports --format jsonl' ] || exit 64\n"
                                   "echo '{\"name\":\"ttyUSB0\",\"device\":\"/dev/ttyUSB0\"}'\n"
                                   "echo '{\"name\":\"ttyACM0\",\"device\":\"/dev/ttyACM0\"}'\n";
    // A newly written file has no execute bit, and the stub is run as a program by its path.
    // Called with arguments other than the expected ones it exits with 64 and lists no ports.
    fs::permissions(dir_ / "cli", fs::perms::owner_all);
    fs::create_directory(dir_ / "logs");
    // One name of each kind, two files with different extensions and a folder, lets the cases tell
    // completion of files from completion of folders alone.
    std::ofstream(dir_ / "logs" / "a.dat") << "";
    std::ofstream(dir_ / "logs" / "b.err") << "";
    fs::create_directory(dir_ / "logs" / "2024");
  }
  // What bash offers for the last of `words` (the command line so far, as
  // bash splits it: "=" is a word of its own).
  std::set<std::string> Complete(const std::vector<std::string>& words) {
    std::string line;
    std::string array;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // COMP_LINE has to look as typed while COMP_WORDS keeps the split. The words
      // "trelharvo-cli", "ports", "--format", "=", "j" give the line "trelharvo-cli ports
      // --format=j" but stay five array elements.
      const bool glued = i > 0 && (words[i] == "=" || words[i - 1] == "=");
      line += (i == 0 || glued ? "" : " ") + words[i];
      // The quotes keep an empty word as an element of its own. Without them a final "" would
      // vanish and COMP_CWORD would point past the end of the array.
      array += " '" + words[i] + "'";
    }
    const fs::path script = dir_ / "run.bash";
    // Outside an interactive Tab bash does not set the COMP_ variables, so the script assigns them
    // and then calls the function with the three arguments bash would pass: command, current word,
    // previous word. The command is the stub's path, not words[0]. The cd comes before the call so
    // that "logs/" resolves in the scratch folder. `words` needs at least the program's name and
    // the word to complete, since both COMP_CWORD and COMP_CWORD-1 are used as indexes.
    std::ofstream(script) << "source " << kBashCompletion << "\n"
                          << "source '" << (dir_ / "completion.bash").string() << "'\n"
                          << "cd '" << dir_.string() << "'\n"
                          << "COMP_WORDS=(" << array << ")\n"
                          << "COMP_CWORD=" << words.size() - 1 << "\n"
                          << "COMP_LINE='" << line << "'\n"
                          << "COMP_POINT=${#COMP_LINE}\n"
                          << "_trelharvo_cli '" << (dir_ / "cli").string()
                          << "' \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                          << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto [out, code] = Shell("bash --norc --noprofile '" + script.string() + "'", dir_);
    // Standard error is part of `out`, so a complaint from bash also lands among the offered words
    // and upsets the comparison in the calling test.
    EXPECT_EQ(code, 0) << out;
    std::set<std::string> offered = LineSet(out);
    // With an empty COMPREPLY, printf still prints its format once, giving one blank line.
    // Dropping it turns "nothing offered" into an empty set, which cases such as UnknownCommand
    // expect.
    offered.erase("");
    return offered;
  }

  // Must stay declared before dir_, which is initialized from it; members are built in the order
  // of declaration.
  test::TempDir tmp_{"trel-completion"};
  fs::path dir_ = tmp_.path();
};

// `offered` is the complete expected answer, so an empty set means that nothing may be offered.
// `name` becomes part of the test's name and therefore has to be unique in the table and made of
// letters, digits or underscores.
struct CompletionCase {
  const char* name;
  std::vector<std::string> words;
  std::set<std::string> offered;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class CompletionCases : public Completion, public testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionCases, Offers) { EXPECT_EQ(Complete(GetParam().words), GetParam().offered); }

// A final empty word stands for Tab pressed after a space. The expected ports are the two the stub
// echoes, and the expected paths are the entries SetUp made under logs, so a change there has to
// be made here too.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionCases,
    testing::Values(
        CompletionCase{"CommandByItsStart", {"trelharvo-cli", "re"}, {"report"}},
        CompletionCase{"OptionsByTheirStart",
                       {"trelharvo-cli", "simulate", "--no-"},
                       {"--no-pace", "--no-stats-reply", "--no-id-reply"}},
        CompletionCase{"FormatValues",
                       {"trelharvo-cli", "report", "--format", ""},
                       {"text", "csv", "jsonl", "table"}},
        CompletionCase{
            "FormatValueAfterEquals", {"trelharvo-cli", "ports", "--format", "=", "j"}, {"jsonl"}},
        CompletionCase{
            "ClearAnswers", {"trelharvo-cli", "download", "--clear", ""}, {"ask", "yes", "no"}},
        CompletionCase{
            "PortsAsListed", {"trelharvo-cli", "download", "--port", ""}, {"ttyUSB0", "ttyACM0"}},
        CompletionCase{"PortByItsStart",
                       {"trelharvo-cli", "download", "--traffic", "--port", "ttyU"},
                       {"ttyUSB0"}},
        CompletionCase{"NumbersAreNotGuessed", {"trelharvo-cli", "simulate", "--unit-id", ""}, {}},
        CompletionCase{"FilesAsOperands",
                       {"trelharvo-cli", "verify", "logs/"},
                       {"logs/a.dat", "logs/b.err", "logs/2024"}},
        CompletionCase{"FoldersOnlyForAFolder",
                       {"trelharvo-cli", "download", "--upload-root", "logs/"},
                       {"logs/2024"}},
        CompletionCase{"NoOptionsAfterDashDash", {"trelharvo-cli", "report", "--", "--"}, {}},
        CompletionCase{"NoOperandsWhereNoneAreTaken", {"trelharvo-cli", "ports", "logs/"}, {}},
        CompletionCase{"UnknownCommand", {"trelharvo-cli", "frobnicate", "--"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Completion, FirstWordOffersEveryCommand) {
  // These two belong to the program, not to a command, so they are added by hand next to the names
  // from the table.
  std::set<std::string> first = {"--help", "--version"};
  for (const CommandSpec& command : Commands()) {
    first.insert(command.name);
  }
  EXPECT_EQ(Complete({"trelharvo-cli", ""}), first);
}

TEST_F(Completion, EveryCommandOffersExactlyItsOptions) {
  for (const CommandSpec& command : Commands()) {
    // --help is expected of each command, even one whose option list is empty. The table holds
    // option names without dashes, hence the prefix added below.
    std::set<std::string> options = {"--help"};
    for (const OptionSpec& option : command.options) {
      options.insert("--" + option.name);
    }
    EXPECT_EQ(Complete({"trelharvo-cli", command.name, "--"}), options) << command.name;
  }
}

// --- the man page ---------------------------------------------------------------

TEST(ManPage, NamesEveryCommandAndOption) {
  const std::string page = ManPage("1.2.3");
  // Equal positions mean that the first .TH on the page is this very line. Called without a date,
  // ManPage leaves the date field as an empty quoted string.
  EXPECT_EQ(page.find(".TH TRELHARVO\\-CLI 1 \"\" \"trelharvo\\-cli 1.2.3\""), page.find(".TH"));
  for (const CommandSpec& command : Commands()) {
    // The page holds escaped text, so the name is escaped the same way before the search: "--port"
    // is looked for as "\-\-port". The leading newline pins the request to the start of a line,
    // where roff recognizes it.
    EXPECT_NE(page.find("\n.SS " + RoffText(command.name) + "\n"), std::string::npos)
        << command.name;
    for (const OptionSpec& option : command.options) {
      EXPECT_NE(page.find("\n.TP\n\\fB" + RoffText("--" + option.name) + "\\fR"), std::string::npos)
          << command.name << " --" << option.name;
    }
  }
}

// The sections a reader looks for, in the order man pages keep, and a date.
TEST(ManPage, HasItsSectionsInOrderAndADate) {
  const std::string page = ManPage("1.2.3", "January 2027");
  EXPECT_NE(page.find(".TH TRELHARVO\\-CLI 1 \"January 2027\" \"trelharvo\\-cli 1.2.3\""),
            std::string::npos);
  std::size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS",
                              "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
    const std::size_t found = page.find(std::string("\n.SH ") + section + "\n");
    // A missing section has to end the test here: npos is the largest size_t, so it would pass the
    // order check below and, once stored in `at`, make each later section fail as well.
    ASSERT_NE(found, std::string::npos) << section;
    EXPECT_GT(found, at) << section;
    at = found;
  }
  for (const char* named :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "/usr/share/doc/trelharvo/docs/export.md"}) {
    EXPECT_NE(page.find(named), std::string::npos) << named;
  }
  // A control byte (a roff "\\f" written unescaped) prints as a stray letter.
  const auto control = std::find_if(page.begin(), page.end(), [](char c) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
    // negative and count as control bytes. A tab is rejected too; newline is the one exception.
    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
  });
  // Shows up to 80 characters around the find, starting 40 before it. For a control byte at offset
  // 10 the start would be -30, which the max raises to 0.
  EXPECT_EQ(control, page.end()) << page.substr(
      static_cast<std::size_t>(std::max(control - page.begin() - 40, std::ptrdiff_t{0})), 80);
}

TEST(ManPage, GroffReadsItWithoutAWarning) {
  const test::TempDir dir("trel-man");
  if (Shell("command -v groff", dir.path()).second != 0) {
    GTEST_SKIP() << "groff is not installed";
  }
  const std::string page = test::WriteFile(dir / "trelharvo-cli.1", ManPage("1.2.3"));
  // -ww turns on all warnings and -z suppresses the formatted page, so whatever is left in `out`
  // is a diagnostic. That is why the output must be empty as well as the exit code zero.
  const auto [out, code] = Shell("groff -man -Tutf8 -ww -z '" + page + "'", dir.path());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "");
}

struct RoffCase {
  const char* name;
  std::string text;
  std::string roff;
};

class Roff : public testing::TestWithParam<RoffCase> {};

TEST_P(Roff, Escapes) { EXPECT_EQ(RoffText(GetParam().text), GetParam().roff); }

// A dot or single quote is special to roff at the start of a line, so "\&" goes before it there.
// In the last case both lines get one, while the closing quote and the dot of ".y" stay as they
// are.
INSTANTIATE_TEST_SUITE_P(
    Table, Roff,
    testing::Values(RoffCase{"Plain", "the serial port", "the serial port"},
                    RoffCase{"Hyphens", "--upload-root", "\\-\\-upload\\-root"},
                    RoffCase{"Backslash", "a\\b", "a\\eb"},
                    RoffCase{"ControlCharacterAtALineStart", ".dat\n'x' .y", "\\&.dat\n\\&'x' .y"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the column reference ------------------------------------------------------

std::string ExportReference() {
  // A file that cannot be opened gives an empty string, not an error; the tests then stop at an
  // ASSERT on the text.
  std::ifstream in(std::string(TREL_SOURCE_DIR) + "/docs/export.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sections of `report --format ...` name each registered format once,
// and no other.
TEST(ExportReference, HasASectionForEveryRegisteredFormat) {
  const std::string doc = ExportReference();
  ASSERT_FALSE(doc.empty());
  // A multiset, since a plain set would hide a format documented under two headings.
  std::multiset<std::string> documented;
  // The captured group may hold several ids joined by "|": "csv|table" is split below and counts
  // as two documented formats.
  const std::regex heading("\n## [^\n]*`report --format ([a-z|]+) FILE\\.\\.\\.`");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), heading);
       it != std::sregex_iterator(); ++it) {
    std::stringstream ids((*it)[1].str());
    for (std::string id; std::getline(ids, id, '|');) {
      documented.insert(id);
    }
  }
  std::multiset<std::string> registered;
  for (const ExportFormatInfo& info : ExportFormats()) {
    registered.emplace(info.id);
  }
  EXPECT_EQ(documented, registered);
}

// The record rows' table gives the CSV's columns, in its order.
TEST(ExportReference, GivesEveryColumnOfTheRecordRowsInOrder) {
  const std::string doc = ExportReference();
  const std::size_t from = doc.find("\n## Record rows:");
  ASSERT_NE(from, std::string::npos);
  // The search starts one past `from` so as not to find the same heading again. If no heading
  // follows, npos minus `from` is still larger than what remains, and substr cuts it to the end of
  // the text.
  const std::string section = doc.substr(from, doc.find("\n## ", from + 1) - from);
  std::string columns;
  // Matches rows whose first cell is a lower-case name in backticks, which leaves out the table's
  // title and separator rows. A match stops at the second bar, so the newline that opens the next
  // row is still there for the next match.
  const std::regex row("\n\\| `([a-z_0-9]+)` \\|");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row);
       it != std::sregex_iterator(); ++it) {
    columns += (columns.empty() ? "" : ",") + (*it)[1].str();
  }
  EXPECT_EQ(columns, kExportCsvHeader);
}

// zsh and fish: every command, and every option of each, from the table;
// read by the shell itself where it is installed.
struct ShellCompletionCase {
  const char* name;
  std::string (*make)();
  const char* check;  // the shell's syntax check of FILE
};

class ShellCompletion : public testing::TestWithParam<ShellCompletionCase> {};

TEST_P(ShellCompletion, NamesEveryCommandAndOptionAndParses) {
  const std::string script = GetParam().make();
  for (const CommandSpec& command : Commands()) {
    EXPECT_NE(script.find(command.name), std::string::npos) << command.name;
    for (const OptionSpec& option : command.options) {
      // Both spellings are tried on either script and one hit is enough. The closing "=[", "[" or
      // space ends the name, so an option is not found merely as the beginning of a longer one.
      const std::string zsh = "'--" + option.name + (option.TakesValue() ? "=[" : "[");
      const std::string fish = "from " + command.name + "' -l " + option.name + " ";
      EXPECT_TRUE(script.find(zsh) != std::string::npos || script.find(fish) != std::string::npos)
          << command.name << " --" << option.name;
    }
  }
  const test::TempDir dir("trel-completion");
  const std::string file = test::WriteFile(dir / "completion", script);
  // Any name other than "Zsh" selects fish, so a further shell in the table needs a change here
  // too.
  const std::string shell = std::string(GetParam().name) == "Zsh" ? "zsh" : "fish";
  // The search through the text needs no shell and has already run by now; just the syntax check
  // is skipped.
  if (Shell("command -v " + shell, dir.path()).second != 0) {
    GTEST_SKIP() << shell << " is not installed";
  }
  const auto [out, code] = Shell(std::string(GetParam().check) + " '" + file + "'", dir.path());
  EXPECT_EQ(code, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion,
                         testing::Values(ShellCompletionCase{"Zsh", ZshCompletion, "zsh -n"},
                                         ShellCompletionCase{"Fish", FishCompletion, "fish -n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// fish itself, asked what it offers: every command after the program's
// name, each command's own options after "--", and an option's choices.
TEST(FishCompletion, OffersEachCommandItsOptionsAndTheirChoices) {
  const test::TempDir dir("trel-fish");
  if (Shell("command -v fish", dir.path()).second != 0) {
    GTEST_SKIP() << "fish is not installed";
  }
  const std::string file = test::WriteFile(dir / "completion.fish", FishCompletion());
  // Each line asked for, then what fish offers (the words only), then a
  // line of its own after each.
  std::vector<std::string> asked = {"trelharvo-cli "};
  // expected[i] answers asked[i], so the two lists must grow together. The first set belongs to
  // the bare program name and fills up as the loop passes over the commands.
  std::vector<std::set<std::string>> expected(1);
  for (const CommandSpec& command : Commands()) {
    expected[0].insert(command.name);
    std::set<std::string> options = {"--help"};
    for (const OptionSpec& option : command.options) {
      options.insert("--" + option.name);
    }
    asked.push_back("trelharvo-cli " + command.name + " --");
    expected.push_back(options);
    for (const OptionSpec& option : command.options) {
      // An option without a fixed list of choices gives nothing in the table to compare with, so
      // fish is not asked about its values.
      if (!option.choices.empty()) {
        asked.push_back("trelharvo-cli " + command.name + " --" + option.name + " ");
        expected.emplace_back(option.choices.begin(), option.choices.end());
      }
    }
  }
  std::string script = "source '" + file + "'\n";
  for (const std::string& line : asked) {
    // fish prints a candidate, a tab and its description; the replace cuts from the tab on. The
    // marker is printed even when nothing is offered, so an empty answer keeps its place in the
    // sequence.
    script += "complete -C '" + line + "' | string replace -r '\\t.*' ''\necho '--end--'\n";
  }
  // sh does not parse the result of the command substitution again, so the quotes and backslashes
  // in ask.fish reach fish unchanged as one argument. --no-config keeps the user's own completions
  // and settings out.
  const auto [out, code] =
      Shell("fish --no-config -c \"$(cat '" + test::WriteFile(dir / "ask.fish", script) + "')\"",
            dir.path());
  ASSERT_EQ(code, 0) << out;
  std::vector<std::set<std::string>> offered(1);
  for (const std::string& line : test::Lines(out)) {
    if (line == "--end--") {
      offered.emplace_back();
    } else {
      offered.back().insert(line);
    }
  }
  // Each marker opens a new set, so one is left over after the last: three questions give three
  // markers and four sets, and dropping the last leaves three.
  offered.pop_back();
  // The loop below indexes both lists by i, so a difference in length has to stop the test first.
  ASSERT_EQ(offered.size(), asked.size()) << out;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(offered[i], expected[i]) << asked[i];
  }
}

// TrelHarvo's own bash completion: its options, the listed ports, and files.
TEST_F(Completion, TrelHarvoOffersItsOptionsPortsAndFiles) {
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  // The copy carries the name of the real program and keeps the execute permission. With `bin`
  // first in PATH, a lookup of trelharvo-cli finds the stub ahead of an installed one.
  fs::copy_file(dir_ / "cli", bin / "trelharvo-cli");
  const auto complete = [&](const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) {
      array += " '" + w + "'";
    }
    const fs::path script = dir_ / "run-gui.bash";
    // Unlike in Complete, the completion comes from the source tree, the command argument is the
    // bare name TrelHarvo, and COMP_LINE is the words joined by spaces. An "=" word would
    // therefore not be glued to its neighbours; the calls below pass none.
    std::ofstream(script) << "source " << kBashCompletion << "\n"
                          << "source '" << TREL_SOURCE_DIR << "/packaging/completion/TrelHarvo'\n"
                          << "cd '" << dir_.string() << "'\n"
                          << "PATH='" << bin.string() << "':$PATH\n"
                          << "COMP_WORDS=(" << array << ")\n"
                          << "COMP_CWORD=" << words.size() - 1 << "\n"
                          << "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
                          << "COMP_POINT=${#COMP_LINE}\n"
                          << "_trelharvo TrelHarvo \"${COMP_WORDS[COMP_CWORD]}\" "
                             "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                          << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto [out, code] = Shell("bash --norc --noprofile '" + script.string() + "'", dir_);
    EXPECT_EQ(code, 0) << out;
    std::set<std::string> offered = LineSet(out);
    offered.erase("");
    return offered;
  };
  EXPECT_EQ(complete({"TrelHarvo", "--"}),
            (std::set<std::string>{"--port", "--viewer", "--help", "--version"}));
  EXPECT_EQ(complete({"TrelHarvo", "--port", "tty"}),
            (std::set<std::string>{"ttyUSB0", "ttyACM0"}));
  EXPECT_EQ(complete({"TrelHarvo", "--viewer", "logs/"}),
            (std::set<std::string>{"logs/a.dat", "logs/b.err", "logs/2024"}));
}

// --- the package -----------------------------------------------------------------

std::string SourceText(const std::string& relative) {
  return test::ReadText(fs::path(TREL_SOURCE_DIR) / relative);
}

// The package's Description names every subcommand of the table.
TEST(Package, DescriptionNamesEveryProgramAndSubcommand) {
  const std::string cmake = SourceText("packaging/CMakeLists.txt");
  const std::size_t from = cmake.find("set(CPACK_PACKAGE_DESCRIPTION\n");
  ASSERT_NE(from, std::string::npos);
  // The text runs up to the first quote followed by a closing parenthesis, so the description
  // itself must not contain that pair.
  const std::string description = cmake.substr(from, cmake.find("\")", from) - from);
  for (const char* program : {"TrelHarvo", "trelharvo-cli", "trelharvo-cli-serial"}) {
    EXPECT_NE(description.find(program), std::string::npos) << program;
  }
  for (const CommandSpec& command : Commands()) {
    // The word boundaries keep "report" from being found inside "reports". The name goes into the
    // pattern unescaped, so it must hold no regex characters.
    EXPECT_TRUE(std::regex_search(description, std::regex("\\b" + command.name + "\\b")))
        << command.name;
  }
}

// A data file is known by its header, whatever its name; other bytes of the
// same size are not taken for one.
TEST(Package, MimeTypeKnowsADataFileByItsHeader) {
  const test::TempDir dir("trel-mime");
  if (Shell("command -v update-mime-database && command -v gio", dir.path()).second != 0) {
    GTEST_SKIP() << "update-mime-database or gio is not installed";
  }
  // update-mime-database reads its sources from the "packages" folder inside the directory it is
  // given and writes its results beside that folder, so this layout is required.
  fs::create_directories(dir / "mime/packages");
  fs::copy_file(fs::path(TREL_SOURCE_DIR) / "packaging/trelharvo-mime.xml",
                dir / "mime/packages/trelharvo.xml");
  // Only the folder of the test's own, for both steps.
  const std::string env =
      "cd '" + dir.path().string() + "' && XDG_DATA_HOME=\"$PWD\" XDG_DATA_DIRS=\"$PWD\" ";
  const auto [made, madeCode] = Shell(env + "update-mime-database \"$PWD/mime\"", dir.path());
  ASSERT_EQ(madeCode, 0) << made;
  const std::vector<std::uint8_t> file = gen::FrameLog(gen::SoundLog(3, 2000));
  // The same bytes go under two names, so an equal type for both cannot come from the extension
  // alone.
  test::WriteFile(dir / "1221101530.dat", file);
  test::WriteFile(dir / "renamed.bin", file);
  std::vector<std::uint8_t> other = file;
  // One byte changes and the size stays the same, so a different answer has to come from the
  // content, even with a .dat name. The index is unchecked: the generated log must be longer than
  // 268 bytes.
  other[268] = 230;  // no block of the writer's
  test::WriteFile(dir / "other.dat", other);
  // sed prints just the value of the attribute's line, with its newline, which is why the expected
  // strings end in one.
  const auto type = [&](const char* name) {
    return Shell(env + "gio info -a standard::content-type '" + (dir / name).string() +
                     "' | sed -n 's/^ *standard::content-type: //p'",
                 dir.path())
        .first;
  };
  EXPECT_EQ(type("1221101530.dat"), "application/x-trelharvo-log\n");
  EXPECT_EQ(type("renamed.bin"), "application/x-trelharvo-log\n");
  EXPECT_NE(type("other.dat"), "application/x-trelharvo-log\n");
  for (const char* entry : {"app/trelharvo.desktop", "viewer/trelharvo-viewer.desktop"}) {
    // The newlines on both sides demand a whole line, so an entry that lists a further type would
    // not match.
    EXPECT_NE(SourceText(entry).find("\nMimeType=application/x-trelharvo-log;\n"),
              std::string::npos)
        << entry;
  }
}

}  // namespace
}  // namespace trel::cli

// SPDX-License-Identifier: MIT
// TrelHarvo's command line: what each form of it asks for.
#include "app/start_options.h"

#include <gtest/gtest.h>

#include <string>

namespace trel {
namespace {

using Action = StartOptions::Action;

// Feeds command lines to ParseStartOptions and compares the returned StartOptions with a table
// row. One table covers the action, the port and the text to print; a second covers the viewer
// flag and its paths. Both put a program name in front of the row's arguments, as argv has it. No
// window or application object is made here, so a new form of the command line needs only a new
// row.
struct ArgsRow {
  const char* name;
  QStringList args;  // after the program name
  Action action;
  // nullptr and "" differ: nullptr expects portGiven to be false, while "" expects a port that was
  // given but is empty, as in the row port_empty.
  const char* port;  // expected port, nullptr when none is given
  const char* text;  // a piece of the text, "" for none
};

class StartOptionsTest : public ::testing::TestWithParam<ArgsRow> {};

TEST_P(StartOptionsTest, Parses) {
  const ArgsRow& row = GetParam();
  // The program name has a folder in front, yet the help row expects "Usage: TrelHarvo", so the
  // path must not get into the text.
  const StartOptions options =
      ParseStartOptions(QStringList{QStringLiteral("/some/where/TrelHarvo")} + row.args);
  EXPECT_EQ(options.action, row.action);
  EXPECT_EQ(options.portGiven, row.port != nullptr);
  EXPECT_EQ(options.port, QString::fromLatin1(row.port != nullptr ? row.port : ""));
  // Every string contains the empty one, so a row with "" accepts any text.
  EXPECT_TRUE(options.text.contains(QString::fromLatin1(row.text))) << options.text.toStdString();
  if (row.action != Action::Run) {
    EXPECT_TRUE(options.text.endsWith(QLatin1Char('\n')));
  }
}

// In help_wins the port "x" is on the line, but the row has nullptr: once help is asked for, no
// port is reported. The names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StartOptionsTest,
    ::testing::Values(
        ArgsRow{"none", {}, Action::Run, nullptr, ""},
        ArgsRow{"port", {"--port", "ttyUSB0"}, Action::Run, "ttyUSB0", ""},
        ArgsRow{"port_equals", {"--port=/dev/pts/7"}, Action::Run, "/dev/pts/7", ""},
        ArgsRow{"port_empty", {"--port", ""}, Action::Run, "", ""},
        ArgsRow{"window_system_options",
                {"-platform", "offscreen", "-style", "fusion", "--port", "COM3"},
                Action::Run,
                "COM3",
                ""},
        ArgsRow{"help", {"--help"}, Action::Help, nullptr, "Usage: TrelHarvo [options]"},
        ArgsRow{"help_short", {"-h"}, Action::Help, nullptr, "--port <NAME>"},
        ArgsRow{"help_wins", {"--port", "x", "--help"}, Action::Help, nullptr, "--version"},
        ArgsRow{"version", {"--version"}, Action::Version, nullptr, "TrelHarvo " TREL_VERSION "\n"},
        ArgsRow{"unknown", {"--bogus"}, Action::UsageError, nullptr, "Unknown option 'bogus'"},
        ArgsRow{"port_without_name", {"--port"}, Action::UsageError, nullptr, "port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartOptionsHelp, HidesTheWindowSystemOptions) {
  const StartOptions options = ParseStartOptions({"TrelHarvo", "--help"});
  // The word may not appear anywhere in the help, not even in the description of another option.
  EXPECT_FALSE(options.text.contains(QStringLiteral("platform")));
  EXPECT_TRUE(options.text.startsWith(QStringLiteral("Usage: TrelHarvo [options] [FILE|DIR...]\n")))
      << options.text.toStdString();
}

struct ViewerRow {
  const char* name;
  QStringList args;  // after the program name
  bool viewer;
  QStringList paths;
};

class StartViewerTest : public ::testing::TestWithParam<ViewerRow> {};

// Files alone open the viewer as --viewer does; the port may come with them.
TEST_P(StartViewerTest, OpensTheViewerWithItsPaths) {
  const ViewerRow& row = GetParam();
  const StartOptions options =
      ParseStartOptions(QStringList{QStringLiteral("TrelHarvo")} + row.args);
  EXPECT_EQ(options.action, Action::Run);
  EXPECT_EQ(options.viewer, row.viewer);
  // Compares the order too: the paths come back as they were typed.
  EXPECT_EQ(options.paths, row.paths);
}

// In files_and_port the value ttyS0 belongs to --port and must not turn up among the paths. After
// "--" even a name that starts with dashes is a path, not an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Table, StartViewerTest,
    ::testing::Values(
        ViewerRow{"none", {}, false, {}}, ViewerRow{"viewer_alone", {"--viewer"}, true, {}},
        ViewerRow{"viewer_with_paths", {"--viewer", "a.dat", "/logs"}, true, {"a.dat", "/logs"}},
        ViewerRow{"files_alone", {"0714090533.dat", "b.err"}, true, {"0714090533.dat", "b.err"}},
        ViewerRow{"files_and_port", {"x.tmp", "--port", "ttyS0"}, true, {"x.tmp"}},
        ViewerRow{"after_double_dash", {"--", "--odd-name.dat"}, true, {"--odd-name.dat"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel

// SPDX-License-Identifier: MIT
// The configuration file: its keys, the order files are read in, and
// faults named by file and line.
#include "platform/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using trel::Config;
using trel::ConfigError;
using trel::ConfigLoad;

// Writes small configuration files to a temporary folder, loads them with LoadConfig and checks
// the merged Config, the list of files read and the errors. LoadConfig takes a list of default
// files, which may be absent, and one given file, which may not; they are read in that order and
// later keys win. A faulty line is reported with its file and line, and the good keys around it
// still count.
TEST(Config, ReadsEveryKeyOfAFile) {
  trel::test::TempDir tmp("trel-config");
  const std::string file = trel::test::WriteFile(tmp / "trelharvo.conf",
                                                 "; a depot\n"
                                                 "[trelharvo]\n"
                                                 "upload-root = /var/lib/trelharvo\n"
                                                 "devices = fleet-links\n"
                                                 "clear = yes\n"
                                                 "max-parallel = 12\n"
                                                 "sqlite = /var/lib/trelharvo/fleet.sqlite\n"
                                                 "depot = North depot\n"
                                                 "\n"
                                                 "[units]\n"
                                                 "4711 = Reefer HX-12\n"
                                                 "0042 = Van 7 ; the old one\n"
                                                 "[inputs]\n"
                                                 "0 = Door\n"
                                                 "In 7 = Compressor\r\n");
  const ConfigLoad load = trel::LoadConfig({}, file);
  // The message is built only when the check fails, and then there is an error for front() to
  // return.
  ASSERT_TRUE(load.Ok()) << load.errors.front().Text();
  const Config& c = load.config;
  EXPECT_EQ(c.uploadRoot, "/var/lib/trelharvo");
  // A relative path is joined to the folder of the file that names it, not to the working
  // directory.
  EXPECT_EQ(c.devicesFolder, (tmp / "fleet-links").string());  // from the file's folder
  EXPECT_EQ(c.clear, true);
  EXPECT_EQ(c.maxParallel, 12u);
  EXPECT_EQ(c.sqliteDatabase, "/var/lib/trelharvo/fleet.sqlite");
  EXPECT_EQ(c.depotName, "North depot");
  EXPECT_EQ(c.UnitName(4711), "Reefer HX-12");
  // Written as "0042 = Van 7 ; the old one": the key is read as a number, so its zeros do not
  // matter, and the comment and the blank before it are cut from the value.
  EXPECT_EQ(c.UnitName(42), "Van 7");
  // A unit without a name has none, whereas an input falls back to "In" and its number, as input 3
  // does below.
  EXPECT_EQ(c.UnitName(1), std::nullopt);
  EXPECT_EQ(c.InputName(0), "Door");
  EXPECT_EQ(c.InputName(3), "In 3");
  // Given as "In 7", the other accepted form of an input's key, on a line that ends in \r\n; the
  // \r must not end up in the name.
  EXPECT_EQ(c.InputName(7), "Compressor");
  EXPECT_EQ(c.filesRead, std::vector<std::string>{file});
  EXPECT_EQ(trel::UnitLabel(4711, c.UnitName(4711)), "4711 (Reefer HX-12)");
  // A name may hold terminal control bytes; the escape character is printed as the text \x1B so
  // that the label cannot steer the terminal.
  EXPECT_EQ(trel::UnitLabel(5, std::string("a\x1b[2Jb")), "5 (a\\x1B[2Jb)");
}

TEST(Config, LaterFilesReplaceEarlierKeysAndMissingDefaultsAreSkipped) {
  trel::test::TempDir tmp("trel-config");
  const std::string system = trel::test::WriteFile(
      tmp / "etc.conf", "[trelharvo]\nclear = yes\nmax-parallel = 4\n[units]\n1 = One\n2 = Two\n");
  const std::string user =
      trel::test::WriteFile(tmp / "user.conf", "[trelharvo]\nclear = no\n[units]\n2 = Deux\n");
  const std::string given =
      trel::test::WriteFile(tmp / "given.conf", "[trelharvo]\nmax-parallel = 2\n");
  // The absent file in the middle is skipped without an error and does not appear in filesRead.
  const ConfigLoad load = trel::LoadConfig({system, (tmp / "absent.conf").string(), user}, given);
  ASSERT_TRUE(load.Ok()) << load.errors.front().Text();
  // Merging goes key by key: clear comes from the user's file, max-parallel 4 is replaced by the
  // given file's 2, and unit 1 survives from the first file though the second has a [units]
  // section too.
  EXPECT_EQ(load.config.clear, false);
  EXPECT_EQ(load.config.maxParallel, 2u);
  EXPECT_EQ(load.config.UnitName(1), "One");
  EXPECT_EQ(load.config.UnitName(2), "Deux");
  EXPECT_EQ(load.config.filesRead, (std::vector<std::string>{system, user, given}));

  const ConfigLoad missing = trel::LoadConfig({}, (tmp / "absent.conf").string());
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].line, 0);
  EXPECT_NE(missing.errors[0].Text().find("absent.conf: cannot read: No such file"),
            std::string::npos);
}

TEST(Config, DefaultFilesFollowTheUsersConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  // The system's file comes first, so by LoadConfig's rule the user's file overrides it.
  EXPECT_EQ(trel::DefaultConfigFiles(),
            (std::vector<std::string>{"/etc/trelharvo/trelharvo.conf",
                                      "/tmp/cfg-home/TrelHarvo/trelharvo.conf"}));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/depot", 1);
  // The folder is worked out anew at each call, so the changed environment shows here.
  EXPECT_EQ(trel::DefaultConfigFiles()[1], "/home/depot/.config/TrelHarvo/trelharvo.conf");
  ::unsetenv("XDG_CONFIG_HOME");
}

struct FaultCase {
  const char* name;
  std::string text;
  int line;
  const char* message;  // a part of it
};

class ConfigFaults : public testing::TestWithParam<FaultCase> {};

// Sets the case's text between good keys: depot before it shows that earlier keys are kept, unit 9
// after it that reading goes on past the fault.
TEST_P(ConfigFaults, NameFileAndLineAndKeepTheGoodKeys) {
  const FaultCase& c = GetParam();
  trel::test::TempDir tmp("trel-config");
  const std::string file = trel::test::WriteFile(
      tmp / "bad.conf", "[trelharvo]\ndepot = Kept\n" + c.text + "\n[units]\n9 = Nine\n");
  const ConfigLoad load = trel::LoadConfig({}, file);
  // The message is built only on failure. If there are errors but not exactly one, there are at
  // least two, so index 1 exists and shows the unexpected one.
  ASSERT_EQ(load.errors.size(), 1u) << (load.errors.empty() ? "" : load.errors[1].Text());
  const ConfigError& e = load.errors[0];
  EXPECT_EQ(e.file, file);
  EXPECT_EQ(e.line, c.line);
  EXPECT_NE(e.Text().find(file + ":" + std::to_string(c.line) + ": "), std::string::npos)
      << e.Text();
  EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
  EXPECT_EQ(load.config.depotName, "Kept");
  EXPECT_EQ(load.config.UnitName(9), "Nine");
}

INSTANTIATE_TEST_SUITE_P(
    Each, ConfigFaults,
    testing::Values(
        FaultCase{"UnknownKey", "upload_root = /x", 3, "unknown key \"upload_root\""},
        FaultCase{"ClearNotYesOrNo", "clear = ask", 3, "clear is yes or no, not \"ask\""},
        FaultCase{"MaxParallelZero", "max-parallel = 0", 3, "from 1 to 64"},
        FaultCase{"MaxParallelNotANumber", "max-parallel = 8x", 3, "from 1 to 64"},
        FaultCase{"EmptyPath", "sqlite =", 3, "sqlite needs a path"},
        FaultCase{"GivenTwice", "depot = Other", 3, "\"depot\" is given twice"},
        FaultCase{"UnknownSection", "[unit]\n4711 = X", 4, "unknown section [unit]"},
        FaultCase{"UnitNotANumber", "[units]\nHX = X\n[trelharvo]", 4, "not \"HX\""},
        FaultCase{"UnitTooLarge", "[units]\n4294967296 = X\n[trelharvo]", 4, "0 to 4294967295"},
        FaultCase{"UnitTwice", "[units]\n0009 = Nine\n[trelharvo]", 7, "\"9\" is given twice"},
        FaultCase{"InputOutOfRange", "[inputs]\nIn 8 = X\n[trelharvo]", 4, "0 to 7"},
        FaultCase{"NotAKeyLine", "just words", 3, "not a [section] or a key = value line"},
        FaultCase{"IndentedLine", "  continued", 3, "one line"},
        FaultCase{"LineTooLong", "sqlite = /" + std::string(300, 'a'), 3, "line longer than"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace

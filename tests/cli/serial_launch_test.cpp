// SPDX-License-Identifier: MIT
// trelharvo-cli hands download and ports to its serial program: what the
// user sees is what the serial program says when run itself, whatever the
// options' forms, and a missing serial program is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

struct LaunchCase {
  const char* label;
  std::vector<std::string> args;  // "DIR" stands for a folder of the test's own
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.label; }

class SerialLaunch : public testing::TestWithParam<LaunchCase> {
 protected:
  trel::test::TempDir tmp_{"trel-launch"};
};

TEST_P(SerialLaunch, SaysWhatTheSerialProgramSays) {
  std::vector<std::string> args = GetParam().args;
  const fs::path odd = tmp_.path() / "a=b c";  // an "=" and a blank in a value
  fs::create_directories(odd);
  for (std::string& a : args) {
    if (a == "DIR") {
      a = odd.string();
    }
  }
  std::vector<std::string> viaLauncher = {TRELHARVO_CLI};
  std::vector<std::string> direct = {TRELHARVO_CLI_SERIAL};
  viaLauncher.insert(viaLauncher.end(), args.begin(), args.end());
  direct.insert(direct.end(), args.begin(), args.end());
  const trel::test::RunResult a = trel::test::Run(viaLauncher, tmp_.path());
  const trel::test::RunResult b = trel::test::Run(direct, tmp_.path());
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_NE(a.code, -1);
  EXPECT_FALSE(a.out.empty() && a.err.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SerialLaunch,
    testing::Values(LaunchCase{"Ports", {"ports"}},
                    LaunchCase{"DownloadFromNoSuchPort",
                               {"download", "--port", "/nonexistent/tty", "--upload-root", "DIR",
                                "--clear", "no", "--traffic"}},
                    LaunchCase{"LastOfARepeatedOptionWins",
                               {"download", "--port=/nonexistent/a", "--upload-root=DIR", "--port",
                                "/nonexistent/b"}},
                    LaunchCase{"UsageErrorBeforeHandingOver", {"download", "--clear", "maybe"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SerialLaunchMissing, NamesTheSerialProgramAndExits1) {
  trel::test::TempDir tmp("trel-launch");
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(TRELHARVO_CLI, bin / "trelharvo-cli");
  const trel::test::RunResult r =
      trel::test::Run({(bin / "trelharvo-cli").string(), "ports"}, tmp.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("trelharvo-cli ports: cannot start "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("libexec/trelharvo/trelharvo-cli-serial: No such file or directory"),
            std::string::npos)
      << r.err;
  // The readers need no serial program.
  EXPECT_EQ(trel::test::Run({(bin / "trelharvo-cli").string(), "--version"}, tmp.path()).code, 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
// trelharvo-cli hands download and ports to its serial program: what the
// user sees is what the serial program says when run itself, whatever the
// options' forms, and a missing serial program is named.
#include <unistd.h>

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

// An upload root that cannot take a data file ends the download before the
// port is opened, with the folder, the system's reason and exit 1.
TEST(DownloadUploadRoot, CannotBeWrittenIsFoundBeforeThePortOpens) {
  trel::test::TempDir tmp("trel-launch");
  trel::test::WriteFile(tmp.path() / "file", std::string("x"));
  const std::string under = (tmp.path() / "file" / "sub").string();
  trel::test::RunResult r = trel::test::Run(
      {TRELHARVO_CLI, "download", "--port", "/nonexistent/tty", "--upload-root", under},
      tmp.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot write to folder " + under + "/UploadData: Not a directory.\n");
  if (::geteuid() != 0) {  // root writes a folder of mode 555
    fs::create_directories(tmp.path() / "ro");
    fs::permissions(tmp.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    r = trel::test::Run({TRELHARVO_CLI, "download", "--port", "/nonexistent/tty", "--upload-root",
                         (tmp.path() / "ro").string()},
                        tmp.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Cannot write to folder " + (tmp.path() / "ro").string() + ": Permission denied.\n");
  }
}

// Without --upload-root the download stores where `archive` looks: beside
// trelharvo-cli, not beside the serial program in its own folder.
TEST(DownloadUploadRoot, DefaultIsTheLaunchersFolder) {
  trel::test::TempDir tmp("trel-launch");
  const fs::path bin = tmp.path() / "bin";
  const fs::path libexec = tmp.path() / "libexec" / "trelharvo";
  fs::create_directories(bin);
  fs::create_directories(libexec);
  fs::copy_file(TRELHARVO_CLI, bin / "trelharvo-cli");
  fs::copy_file(TRELHARVO_CLI_SERIAL, libexec / "trelharvo-cli-serial");
  trel::test::WriteFile(bin / "UploadData", std::string("not a folder"));
  const trel::test::RunResult r = trel::test::Run(
      {(bin / "trelharvo-cli").string(), "download", "--port", "/nonexistent/tty"}, tmp.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Cannot write to folder " + (bin / "UploadData").string() + ": Not a directory.\n");
}

}  // namespace

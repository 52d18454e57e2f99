// SPDX-License-Identifier: MIT
// Where the archive goes by default: beside a build tree or an unpacked
// program, never under a system prefix (whoever runs it).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix_files.h"
#include "tests/support/files.h"

namespace {

struct RootCase {
  const char* label;
  const char* folder;
  bool writable;
  const char* xdg;   // null: unset
  const char* home;  // null: unset
  const char* root;
};

class UploadRootRule : public testing::TestWithParam<RootCase> {};

TEST_P(UploadRootRule, FromTheExecutablesFolderItsModeAndTheEnvironment) {
  const RootCase& c = GetParam();
  EXPECT_EQ(trel::UploadRootFor(c.folder, c.writable, c.xdg, c.home), c.root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadRootRule,
    testing::Values(
        // Installed: root may write /usr/bin, and still the data folder.
        RootCase{"UsrBinWritable", "/usr/bin", true, nullptr, "/root",
                 "/root/.local/share/TrelHarvo"},
        RootCase{"UsrBinReadOnly", "/usr/bin", false, "/x/data", "/home/a", "/x/data/TrelHarvo"},
        RootCase{"UsrLocalBin", "/usr/local/bin", true, "/x/data", "/root", "/x/data/TrelHarvo"},
        RootCase{"Libexec", "/usr/libexec/trelharvo", true, nullptr, "/root",
                 "/root/.local/share/TrelHarvo"},
        RootCase{"Opt", "/opt/trelharvo/bin", true, nullptr, "/home/a",
                 "/home/a/.local/share/TrelHarvo"},
        RootCase{"OptItself", "/opt", true, nullptr, "/home/a", "/home/a/.local/share/TrelHarvo"},
        // A relative XDG_DATA_HOME is ignored, as the base directory rules say.
        RootCase{"RelativeXdg", "/usr/bin", true, "data", "/home/a",
                 "/home/a/.local/share/TrelHarvo"},
        RootCase{"NoHome", "/usr/bin", true, nullptr, nullptr, "./.local/share/TrelHarvo"},
        // A build tree or an unpacked folder keeps its data beside it.
        RootCase{"BuildTree", "/work/trel/build/bin", true, "/x/data", "/root",
                 "/work/trel/build/bin"},
        RootCase{"UnpackedReadOnly", "/home/a/TrelHarvo", false, nullptr, "/home/a",
                 "/home/a/.local/share/TrelHarvo"},
        // Names that only begin like a prefix are no system folder.
        RootCase{"UsrLookalike", "/usrdata/bin", true, nullptr, "/root", "/usrdata/bin"},
        RootCase{"OptLookalike", "/optional/bin", true, nullptr, "/root", "/optional/bin"}),
    [](const auto& info) { return std::string(info.param.label); });

// Whether a data file could be stored under ROOT/UploadData, found before
// any unit is asked: missing folders are fine where they could be made.
TEST(UploadRootFault, NamesTheFolderThatCannotTakeAFile) {
  namespace fs = std::filesystem;
  trel::test::TempDir tmp("trel-root");
  const std::string base = tmp.path().string();
  EXPECT_EQ(trel::UploadRootFault(base), "");
  EXPECT_EQ(trel::UploadRootFault(base + "/not/yet/made/"), "");
  trel::test::WriteFile(tmp / "file", std::string("x"));
  EXPECT_EQ(trel::UploadRootFault(base + "/file"),
            "Cannot write to folder " + base + "/file/UploadData: Not a directory");
  EXPECT_EQ(trel::UploadRootFault(base + "/file/deeper"),
            "Cannot write to folder " + base + "/file/deeper/UploadData: Not a directory");
  fs::create_directories(tmp / "data");
  trel::test::WriteFile(tmp / "data" / "UploadData", std::string("x"));
  EXPECT_EQ(trel::UploadRootFault(base + "/data"),
            "Cannot write to folder " + base + "/data/UploadData: Not a directory");
  // Shown safely: the name is outside text.
  EXPECT_EQ(trel::UploadRootFault(base + "/file/a\nb"),
            "Cannot write to folder " + base + "/file/a\\x0Ab/UploadData: Not a directory");
}

TEST(UploadRootFault, ReadOnlyFolderGivesTheSystemsReason) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes a folder of mode 555";
  }
  namespace fs = std::filesystem;
  trel::test::TempDir tmp("trel-root");
  fs::create_directories(tmp / "ro");
  fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(trel::UploadRootFault((tmp / "ro").string()),
            "Cannot write to folder " + (tmp / "ro").string() + ": Permission denied");
  EXPECT_EQ(trel::UploadRootFault((tmp / "ro" / "a" / "b").string()),
            "Cannot write to folder " + (tmp / "ro").string() + ": Permission denied");
}

}  // namespace

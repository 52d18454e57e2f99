// SPDX-License-Identifier: MIT
// The folder of device links as the kernel reports it: what came and went
// since the last look, a folder made later (watched from above until it
// exists), removed and made again. Notifications are queued when the change
// is made, so each step checks the descriptor at once: no waiting.
#include "station/device_folder.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

bool Readable(const DeviceFolder& folder) {
  pollfd p{folder.Fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(DeviceFolder, SaysWhatCameAndWentAsTheKernelReportsIt) {
  test::TempDir tmp("trel-devices");
  const fs::path dir = tmp / "by-id";
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "present");
  DeviceFolder folder(dir.string() + "/");
  std::string error;
  ASSERT_TRUE(folder.Start(error)) << error;
  EXPECT_TRUE(folder.Present());
  EXPECT_EQ(folder.Changes().appeared, Paths{(dir / "present").string()});
  EXPECT_FALSE(Readable(folder));  // nothing new: nothing to wake for

  fs::create_symlink("/dev/null", dir / "b");
  fs::create_symlink("/dev/null", dir / "a");
  ASSERT_TRUE(Readable(folder));
  DeviceFolder::Change c = folder.Changes();
  EXPECT_EQ(c.appeared, (Paths{(dir / "a").string(), (dir / "b").string()}));
  EXPECT_TRUE(c.vanished.empty());

  fs::remove(dir / "present");
  fs::rename(dir / "a", dir / "c");
  ASSERT_TRUE(Readable(folder));
  c = folder.Changes();
  EXPECT_EQ(c.appeared, Paths{(dir / "c").string()});
  EXPECT_EQ(c.vanished, (Paths{(dir / "a").string(), (dir / "present").string()}));
}

TEST(DeviceFolder, AFolderMadeLaterIsWaitedForFromAbove) {
  test::TempDir tmp("trel-devices");
  const fs::path dir = tmp / "serial" / "by-id";
  DeviceFolder folder(dir.string());
  std::string error;
  ASSERT_TRUE(folder.Start(error)) << error;
  EXPECT_FALSE(folder.Present());
  EXPECT_TRUE(folder.Changes().appeared.empty());

  fs::create_directory(tmp / "serial");
  ASSERT_TRUE(Readable(folder));
  EXPECT_TRUE(folder.Changes().appeared.empty());
  fs::create_directory(dir);
  fs::create_symlink("/dev/null", dir / "unit");
  ASSERT_TRUE(Readable(folder));
  // The folder came with its first link, perhaps before the watch moved down.
  DeviceFolder::Change c = folder.Changes();
  EXPECT_TRUE(folder.Present());
  EXPECT_EQ(c.appeared, Paths{(dir / "unit").string()});

  // The last device gone takes the folder with it; the next brings it back.
  fs::remove_all(tmp / "serial");
  ASSERT_TRUE(Readable(folder));
  c = folder.Changes();
  EXPECT_EQ(c.vanished, Paths{(dir / "unit").string()});
  EXPECT_FALSE(folder.Present());
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "again");
  ASSERT_TRUE(Readable(folder));
  c = folder.Changes();
  EXPECT_EQ(c.appeared, Paths{(dir / "again").string()});
}

}  // namespace
}  // namespace trel

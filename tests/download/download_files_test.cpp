// SPDX-License-Identifier: MIT
// The download on real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/download/download.h"
#include "platform/posix_files.h"
#include "tests/download/rig.h"
#include "tests/support/files.h"

namespace trel {
namespace {

using test::ReadBytes;
using testing::Bytes;
using testing::FakeClock;
using testing::FakeSerialLine;
using testing::FakeView;
using testing::Framed;
using testing::StatusLog;

// The rig's scripted unit, on a real file system.
class FilesRig {
 public:
  explicit FilesRig(const std::string& root) : download(serial, view, files, clock, root) {
    // The lambda holds `this`, so the rig must stay where it was built. Replies are looked up by
    // the exact bytes written, CR included, and a command without an entry is met with silence.
    serial.onWrite = [this](const std::string& bytes) {
      const auto it = replies.find(bytes);
      if (it != replies.end()) {
        // The reply is only queued here and handed over by RunToEnd, so the download never
        // receives bytes in the middle of its own write. Appending keeps the replies to several
        // commands in order.
        pending += it->second;
      }
    };
  }
  void RunToEnd() {
    download.Start();
    // The limit keeps a download that never ends from hanging the test.
    for (int i = 0; i < 10000 && download.Running(); ++i) {
      const std::string chunk = pending.substr(0, 192);
      pending.erase(0, chunk.size());
      // A tick without bytes makes no delivery, so the download sees it as silence and its quiet
      // waits can end.
      if (!chunk.empty()) {
        download.ReceiveData(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                             static_cast<std::uint16_t>(chunk.size()));
      }
      download.Tick();
    }
  }

  std::map<std::string, std::string> replies = testing::UnitReplies(StatusLog(15));
  FakeClock clock;  // still: the file is named 0714090533
  FakeSerialLine serial;
  FakeView view;
  PosixFileSystem files;
  // Must stay below the members it is built from, as they are initialised in declaration order.
  Download download;
  std::string pending;
};

TEST(DownloadFiles, StoresTheFramedLogAsDat) {
  const test::TempDir temp("trel-dl");
  FilesRig rig(temp.path().string());
  rig.RunToEnd();
  const std::string base = temp.path().string() + "/UploadData/4711/2003/0714090533";
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
  EXPECT_FALSE(std::filesystem::exists(base + ".tmp"));
  const Bytes file = ReadBytes(base + ".dat");
  // Has to hold before the next line steps kHeaderSize bytes into the file.
  ASSERT_EQ(file.size(), kHeaderSize + Framed(StatusLog(15)).size());
  EXPECT_EQ(Bytes(file.begin() + kHeaderSize, file.end()), Framed(StatusLog(15)));
  EXPECT_EQ(rig.view.questions, 1);
}

TEST(DownloadFiles, ExistingDatStaysAndTheNewFileKeepsTmp) {
  const test::TempDir temp("trel-dl");
  const std::string folder = temp.path().string() + "/UploadData/4711/2003";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/0714090533.dat") << "old"; }
  // The trailing slash must lead to the same folder as the root without one, or the names would
  // not collide.
  FilesRig rig(temp.path().string() + "/");
  rig.RunToEnd();
  EXPECT_EQ(ReadBytes(folder + "/0714090533.dat"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(std::filesystem::exists(folder + "/0714090533.tmp"));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

}  // namespace
}  // namespace trel

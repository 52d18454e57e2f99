// SPDX-License-Identifier: MIT
// Listing an archive on disk on one thread and on as many as the process
// may use: the same rows, and the calling thread keeps its processors.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/archive_files.h"
#include "tests/support/files.h"
#include "tools/generator/generator.h"

namespace {

namespace fs = std::filesystem;

TEST(ListArchive, ThreadsListAlikeAndLeaveTheCallerAsItWas) {
  trel::test::TempDir tmp("trel-list");
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t unit = 4711 + i % 3;
    const fs::path dir = tmp.path() / "UploadData" / std::to_string(unit) / "2026";
    fs::create_directories(dir);
    trel::gen::Bytes bytes = trel::gen::FrameLog(trel::gen::SoundLog(i, 2000 + 50 * i), unit);
    if (i % 7 == 0) {
      bytes[268 + 4] = 0x7F;  // a bad first code
    }
    trel::test::WriteFile(dir / ("12220800" + std::to_string(10 + i) + ".dat"), bytes);
  }
  cpu_set_t before;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof before, &before), 0);

  trel::SurveyOptions plain;
  plain.jobs = 4;
  const trel::ArchiveListing a = trel::ListArchive(tmp.path().string(), plain);
  trel::SurveyOptions usable;  // jobs 0: the usable cores
  const trel::ArchiveListing b = trel::ListArchive(tmp.path().string(), usable);

  cpu_set_t after;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  ASSERT_EQ(a.entries.size(), 40u);
  ASSERT_EQ(b.entries.size(), a.entries.size());
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(b.entries[i].file.path, a.entries[i].file.path);
    EXPECT_EQ(b.entries[i].state, a.entries[i].state);
    EXPECT_EQ(b.entries[i].records, a.entries[i].records);
    EXPECT_EQ(b.entries[i].verifierLine, a.entries[i].verifierLine);
  }
  EXPECT_EQ(b.exitCode, 2);

  // Every thread that surveys says so once, with a number of its own.
  std::mutex lock;
  std::multiset<std::size_t> numbers;
  trel::SurveyOptions counted = plain;
  counted.threadStarted = [&](std::size_t n) {
    const std::lock_guard<std::mutex> hold(lock);
    numbers.insert(n);
  };
  trel::ListArchive(tmp.path().string(), counted);
  EXPECT_GE(numbers.size(), 1u);
  EXPECT_LE(numbers.size(), 4u);
  std::size_t expect = 1;
  for (const std::size_t n : numbers) {
    EXPECT_EQ(n, expect++);
  }
}

// Folders the file system refuses to list (as root too, through the gate):
// each is named with the reason, the rest of the archive is listed, and the
// listing's exit code says files are missing.
TEST(ListArchive, FoldersThatCannotBeOpenedAreSkippedAndSaid) {
  trel::test::TempDir tmp("trel-list");
  const fs::path data = tmp.path() / "UploadData";
  const auto put = [&](const std::string& relative, std::uint32_t unit) {
    fs::create_directories((data / relative).parent_path());
    trel::test::WriteFile(data / relative,
                          trel::gen::FrameLog(trel::gen::SoundLog(unit, 2000), unit));
  };
  put("4711/2026/1222080010.dat", 4711);
  put("4711/2027/0101080010.dat", 4711);
  put("99/2026/1222080010.dat", 99);
  const std::string unit99 = (data / "99").string();
  const std::string year2026 = (data / "4711/2026").string();
  const trel::FolderGate gate = [&](const std::string& folder) {
    return folder == unit99 ? EACCES : folder == year2026 ? EIO : 0;
  };

  const trel::ArchiveScan scan = trel::FindArchiveFiles(tmp.path().string(), true, gate);
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].year, "2027");
  ASSERT_EQ(scan.skipped.size(), 2u);
  EXPECT_EQ(scan.skipped[0].path, unit99);
  EXPECT_EQ(scan.skipped[0].why, "Permission denied");
  EXPECT_EQ(scan.skipped[1].path, year2026);
  EXPECT_EQ(scan.skipped[1].why, "Input/output error");

  const trel::ArchiveListing listing = trel::ListArchive(tmp.path().string(), {}, gate);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.scan.skipped.size(), 2u);
  EXPECT_EQ(listing.exitCode, 1);  // every file it found is sound
  // The UploadData folder itself.
  const trel::ArchiveListing none = trel::ListArchive(
      tmp.path().string(), {}, [&](const std::string& f) { return f == data ? EACCES : 0; });
  EXPECT_TRUE(none.entries.empty());
  ASSERT_EQ(none.scan.skipped.size(), 1u);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(trel::ListArchive(tmp.path().string()).exitCode, 0);
}

}  // namespace

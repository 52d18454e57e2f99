// SPDX-License-Identifier: MIT
// Listing an archive on disk with its threads spread over the processors:
// the same rows as without, and the calling thread keeps its own.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/archive_files.h"
#include "tests/support/files.h"
#include "tools/generator/generator.h"

namespace {

namespace fs = std::filesystem;

// Builds an archive of 40 generated files for three units and lists it twice with four jobs, once
// plainly and once with spreadThreads. It compares the two listings entry by entry and the calling
// thread's processor mask before and after. A third listing collects the numbers that the survey
// threads report through threadStarted.
TEST(ListArchive, SpreadThreadsListAlikeAndLeaveTheCallerAsItWas) {
  trel::test::TempDir tmp("trel-list");
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t unit = 4711 + i % 3;
    const fs::path dir = tmp.path() / "UploadData" / std::to_string(unit) / "2026";
    fs::create_directories(dir);
    trel::gen::Bytes bytes = trel::gen::FrameLog(trel::gen::SoundLog(i, 2000 + 50 * i), unit);
    // True for 0, 7, 14, 21, 28 and 35: six damaged files, which give the exit code 2 below.
    if (i % 7 == 0) {
      bytes[268 + 4] = 0x7F;  // a bad first code
    }
    // Starting at 10 keeps the number at two digits, so each name has ten digits, from 1222080010
    // to 1222080049.
    trel::test::WriteFile(dir / ("12220800" + std::to_string(10 + i) + ".dat"), bytes);
  }
  cpu_set_t before;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof before, &before), 0);

  trel::SurveyOptions plain;
  plain.jobs = 4;
  const trel::ArchiveListing a = trel::ListArchive(tmp.path().string(), plain);
  trel::SurveyOptions spread = plain;
  spread.spreadThreads = true;
  const trel::ArchiveListing b = trel::ListArchive(tmp.path().string(), spread);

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
  // A multiset keeps a number that is reported twice, which the count below then notices: 1, 1, 2
  // fails at the second 1.
  std::multiset<std::size_t> numbers;
  trel::SurveyOptions counted = plain;
  counted.threadStarted = [&](std::size_t n) {
    // The hook runs on the survey threads, possibly several at once.
    const std::lock_guard<std::mutex> hold(lock);
    numbers.insert(n);
  };
  trel::ListArchive(tmp.path().string(), counted);
  // Four jobs are the upper limit; fewer threads may start.
  EXPECT_GE(numbers.size(), 1u);
  EXPECT_LE(numbers.size(), 4u);
  std::size_t expect = 1;
  for (const std::size_t n : numbers) {
    EXPECT_EQ(n, expect++);
  }
}

}  // namespace

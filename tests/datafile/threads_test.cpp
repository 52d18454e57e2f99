// SPDX-License-Identifier: MIT
// How many threads the pools start: the processors this process may use,
// read from its affinity mask and its CPU quota, not the machine's count.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/export_formats.h"
#include "core/datafile/export_plan.h"
#include "core/datafile/piece_crew.h"
#include "core/datafile/report.h"
#include "core/datafile/report_plan.h"
#include "core/datafile/split_walk.h"
#include "core/datafile/threads.h"
#include "fixtures.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace trel {
namespace {

struct QuotaCase {
  const char* label;
  const char* cpuMax;
  std::optional<unsigned> cores;
};
void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.label; }

class Quota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(Quota, GivesWholeProcessorsRoundedUp) {
  EXPECT_EQ(CoresOfQuota(GetParam().cpuMax), GetParam().cores);
}

INSTANTIATE_TEST_SUITE_P(CpuMax, Quota,
                         ::testing::Values(QuotaCase{"NoQuota", "max 100000\n", std::nullopt},
                                           QuotaCase{"TwoCores", "200000 100000\n", 2u},
                                           QuotaCase{"ACoreAndAHalf", "150000 100000", 2u},
                                           QuotaCase{"HalfACore", "50000 100000", 1u},
                                           QuotaCase{"Empty", "", std::nullopt},
                                           QuotaCase{"NotANumber", "lots 100000", std::nullopt},
                                           QuotaCase{"NoPeriod", "200000 0", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

#if defined(__linux__)
// Runs `body` on a thread of its own that may use only the first `count`
// processors of those this one may use; false where there are not so many.
template <typename Body>
bool OnProcessors(unsigned count, const Body& body) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      static_cast<unsigned>(CPU_COUNT(&allowed)) < count) {
    return false;
  }
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &fewer);
      ++taken;
    }
  }
  bool set = false;
  std::thread thread([&] {
    set = ::sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    if (set) {
      body();
    }
  });
  thread.join();
  return set;
}

// Under a mask of 1 and of 2 processors, every pool counts those: the split
// walk cuts the file into that many parts, the pieces' writers are that
// many, and where pieces would be no faster than one walk, one walk it is.
TEST(UsableCores, FollowTheAffinityMask) {
  fixture::FileBuilder b;
  for (int i = 0; i < 4000; ++i) {
    b.Block(fixture::Cat(
        {fixture::Status(0x80, static_cast<std::uint32_t>(i)), fixture::Bytes(2000, 0)}));
  }
  const fixture::Bytes file = b.Build();
  for (const unsigned count : {1u, 2u}) {
    const bool ran = OnProcessors(count, [&] {
      EXPECT_LE(UsableCores(), count);
      const unsigned cores = UsableCores();
      EXPECT_EQ(PoolThreads(0), cores);
      EXPECT_EQ(PoolThreads(0, 1), 1u);
      EXPECT_EQ(PoolThreads(5), 5u);
      EXPECT_EQ(PieceThreads(0), cores);

      MemoryInputFile input(file);
      const SplitWalk split = SkipRecordsSplit(input, nullptr, {.minPart = 1 << 20});
      EXPECT_EQ(split.parts, cores);

      MemoryInputFile forReport(file);
      fixture::RecordingSink sink;
      std::size_t pieces = 99;
      ReportDataFile(forReport, sink, {.pieceBytes = 64 << 10, .least = 0, .pieces = &pieces});
      EXPECT_EQ(pieces, 0u);  // the finder and one writer would be slower

      MemoryInputFile forExport(file);
      fixture::LineRecorder rows;
      const std::unique_ptr<ExportModule> csv = MakeExportModule(ExportFormat::Csv, rows);
      std::size_t exportPieces = 99;
      ExportFile(forExport, {{}, std::nullopt}, *csv, {.least = 0, .pieces = &exportPieces});
      EXPECT_EQ(exportPieces == 0, cores < 2) << count;
    });
    if (!ran) {
      GTEST_SKIP() << "fewer than " << count << " processors may be used";
    }
  }
}
#endif

}  // namespace
}  // namespace trel

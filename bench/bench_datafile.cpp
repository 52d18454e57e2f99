// SPDX-License-Identifier: MIT
// The readers on generated logs in memory: the verifier's walk, the text
// report, and the export, in bytes of data file per second; and the
// verifier on files of growing size, whose rate should stay flat (constant
// work per record).
#include <benchmark/benchmark.h>

#include <string_view>

#include "core/datafile/export.h"
#include "core/datafile/report.h"
#include "core/datafile/verifier.h"
#include "tools/generator/generator.h"

namespace {

class FixedClock : public trel::Clock {
 public:
  [[nodiscard]] double Now() const override { return 37816.5; }
};

// Counts what it is given, so the formatting cannot be optimised away.
class CountingSink : public trel::ReaderSink {
 public:
  void AddLine(std::string_view line) override { bytes += line.size() + 1; }
  void ShowMessage(std::string_view text) override { bytes += text.size() + 1; }
  std::size_t bytes = 0;
};

constexpr std::size_t kLogSize = 64u << 20;

const trel::gen::Bytes& SoundFile(std::size_t size) {
  static std::size_t cachedSize = 0;
  static trel::gen::Bytes cached;
  if (cachedSize != size) {
    cached = trel::gen::FrameLog(trel::gen::SoundLog(1, size));
    cachedSize = size;
  }
  return cached;
}

void BM_GenerateSoundLog(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(trel::gen::SoundLog(1, kLogSize).data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLogSize));
}

void BM_Verify(benchmark::State& state) {
  const trel::gen::Bytes& file = SoundFile(static_cast<std::size_t>(state.range(0)));
  const FixedClock clock;
  for (auto _ : state) {
    trel::MemoryInputFile input(file);
    CountingSink sink;
    const int result = trel::VerifyOpenFile(input, "bench.dat", clock.Now(), clock, sink);
    if (result != trel::kVerifySound) {
      state.SkipWithError("the sound log verified damaged");
    }
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_TextReport(benchmark::State& state) {
  const trel::gen::Bytes& file = SoundFile(kLogSize);
  std::size_t out = 0;
  for (auto _ : state) {
    trel::MemoryInputFile input(file);
    CountingSink sink;
    trel::ReportDataFile(input, sink);
    out = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["text_MB"] = static_cast<double>(out) / 1e6;
}

void Export(benchmark::State& state, trel::ExportFormat format) {
  const trel::gen::Bytes& file = SoundFile(kLogSize);
  for (auto _ : state) {
    trel::MemoryInputFile input(file);
    CountingSink sink;
    if (trel::ExportDataFile(input, format, sink) != trel::kExportComplete) {
      state.SkipWithError("the export of a sound log stopped");
    }
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ExportCsv(benchmark::State& state) { Export(state, trel::ExportFormat::Csv); }
void BM_ExportJsonLines(benchmark::State& state) { Export(state, trel::ExportFormat::JsonLines); }

}  // namespace

BENCHMARK(BM_GenerateSoundLog)->Unit(benchmark::kMillisecond);
// 64 KiB to 64 MiB: the same rate at every size.
BENCHMARK(BM_Verify)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_TextReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJsonLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

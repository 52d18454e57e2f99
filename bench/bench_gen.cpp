// SPDX-License-Identifier: MIT
// Not a benchmark: writes a generated sound data file, framed as the
// download writes it, for the whole-process measurements (walk_ratio.sh,
// viewer_ratio.sh) and the screenshots.
//   bench_gen [--week] [--seed S] [--size BYTES] [--unit-id N] OUT
// --week: working weeks of a delivery vehicle (--size 0: one week) instead of
// the random mix of every family.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/generator/generator.h"

int main(int argc, char** argv) {
  unsigned long seed = 1;
  unsigned long long size = 64ull << 20;
  unsigned long unit = 4711;
  bool week = false;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 0);
    } else if (a == "--week") {
      week = true;
    } else if (a == "--unit-id" && i + 1 < argc) {
      unit = std::strtoul(argv[++i], nullptr, 0);
    } else if (a == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 0);
    } else if (a[0] != '-' && out == nullptr) {
      out = argv[i];
    } else {
      out = nullptr;
      break;
    }
  }
  if (out == nullptr) {
    std::fputs("usage: bench_gen [--week] [--seed S] [--size BYTES] [--unit-id N] OUT\n", stderr);
    return 64;
  }
  const auto s = static_cast<std::uint32_t>(seed);
  const trel::gen::Bytes file =
      trel::gen::FrameLog(week ? trel::gen::WorkingWeekLog(s, size) : trel::gen::SoundLog(s, size),
                          static_cast<std::uint32_t>(unit));
  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::perror(out);
    return 1;
  }
  return 0;
}

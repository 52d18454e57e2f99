// Not a benchmark: writes a generated sound data file, framed as the
// download writes it, for the whole-process measurements (cli_ratio.sh).
//   bench_gen [--seed S] [--size BYTES] OUT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/generator/generator.h"

int main(int argc, char** argv) {
  unsigned long seed = 1;
  unsigned long long size = 64ull << 20;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 0);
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
    std::fputs("usage: bench_gen [--seed S] [--size BYTES] OUT\n", stderr);
    return 64;
  }
  const trel::gen::Bytes file =
      trel::gen::FrameLog(trel::gen::SoundLog(static_cast<std::uint32_t>(seed), size));
  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::perror(out);
    return 1;
  }
  return 0;
}

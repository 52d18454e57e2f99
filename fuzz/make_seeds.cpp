// SPDX-License-Identifier: MIT
// Writes the seed corpus of the data-file fuzz targets from the generator:
// OUT/<target>/ for fuzz_verifier, fuzz_report and fuzz_export (sound logs
// of a few sizes, every damaged kind, the edge files, small odd files), and
// OUT/fuzz_dumpline/ (dump lines of sound logs, as the unit sends them).
//   make_fuzz_seeds OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/generator/generator.h"

namespace {

namespace fs = std::filesystem;
using trel::gen::Bytes;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::pair<std::string, Bytes>> DataFileSeeds() {
  using namespace trel::gen;
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const std::size_t size : {1u, 131u, 231u, 232u, 2000u, 9000u}) {
    seeds.emplace_back("sound-" + std::to_string(size), FrameLog(SoundLog(size, size)));
  }
  for (const DamageCase& c : AllDamages()) {
    for (std::uint32_t seed = 0; seed < 2; ++seed) {
      seeds.emplace_back("damaged-" + std::string(c.name) + "-" + std::to_string(seed),
                         DamagedFile(c.kind, seed));
    }
  }
  for (const EdgeCase& c : AllEdges()) {
    seeds.emplace_back("edge-" + std::string(c.name), EdgeFile(c.kind, 1));
  }
  seeds.emplace_back("empty", Bytes{});
  seeds.emplace_back("word-only", FrameLog(SoundLog(1, 1)));
  seeds.back().second.resize(272);
  Bytes zeroWords(268 + 4 * 40, 0);  // a run of empty blocks
  seeds.emplace_back("zero-words", zeroWords);
  Bytes allE0(300, 0xE0);
  Put32(allE0, 268, 28);
  seeds.emplace_back("all-e0", allE0);
  Bytes largestWord = FrameLog(SoundLog(2, 600));
  Put32(largestWord, 268 + 235, 0xFFFFFFFFu);
  seeds.emplace_back("word-ffffffff", largestWord);
  return seeds;
}

// A raw log as dump lines after the fuzzer's 11 bytes of writer state (all
// zero: address 0, a word due, blocks of 231).
Bytes DumpLines(const Bytes& log) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(11, '\0');
  std::uint16_t address = 0;
  for (std::size_t at = 0; at < log.size(); at += 16, address += 16) {
    std::string line(54, ' ');
    for (int i = 0; i < 4; ++i) line[3 - i] = kHex[(address >> (4 * i)) & 15];
    line[5] = line[17] = line[29] = line[41] = line[53] = '|';
    for (std::size_t k = 0; k < 16 && at + k < log.size(); ++k) {
      line[6 + 3 * k] = kHex[log[at + k] >> 4];
      line[7 + 3 * k] = kHex[log[at + k] & 15];
    }
    text += line + "\n";
  }
  return Bytes(text.begin(), text.end());
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_fuzz_seeds OUT\n", stderr);
    return 64;
  }
  const fs::path out = argv[1];
  int written = 0;
  const auto dataFiles = DataFileSeeds();
  for (const char* target : {"fuzz_verifier", "fuzz_report", "fuzz_export"}) {
    fs::create_directories(out / target);
    for (const auto& [name, bytes] : dataFiles) {
      if (!WriteFile(out / target / name, bytes)) return 1;
      ++written;
    }
  }
  fs::create_directories(out / "fuzz_dumpline");
  for (const std::size_t size : {5u, 16u, 100u, 240u, 700u}) {
    if (!WriteFile(out / "fuzz_dumpline" / ("dump-" + std::to_string(size)),
                   DumpLines(trel::gen::SoundLog(size, size)))) {
      return 1;
    }
    ++written;
  }
  std::printf("%d seeds in %s\n", written, out.string().c_str());
  return 0;
}

// SPDX-License-Identifier: MIT
// The generator's random numbers: a small, fast, seedable sequence, the
// same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trel::gen {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for test data; n > 0.
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
  }
  std::uint32_t Between(std::uint32_t lo, std::uint32_t hi) { return lo + Below(hi - lo + 1); }
  void Fill(std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
      const std::uint64_t v = Next();
      std::memcpy(p, &v, 8);
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      const std::uint64_t v = Next();
      std::memcpy(p, &v, n);
    }
  }

 private:
  std::uint64_t state_;
};

}  // namespace trel::gen

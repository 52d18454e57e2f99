// SPDX-License-Identifier: MIT
// SHA-256 of a data file's bytes, as 64 lower-case hex digits: the fleet
// database knows a file by it whatever its path.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/datafile/io.h"

namespace trel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::span<const std::uint8_t> bytes);
  // The digest of what was added; the hash then starts again.
  std::string Hex();

 private:
  struct State;
  State* state_;
};

// The digest of the whole file, read from its current position to its end.
// Throws PlatformError on a read error.
std::string Sha256OfFile(InputFile& file);

}  // namespace trel

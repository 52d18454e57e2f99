// SPDX-License-Identifier: MIT
#include "core/datafile/io.h"

#include <algorithm>
#include <cstring>

namespace trel {

// Refuses offset reads for input files that do not override them, and serves in-memory files from
// a span, where a sequential read is an offset read that then advances the position.
std::size_t InputFile::ReadAt(std::uint64_t /*offset*/, std::span<std::uint8_t> /*into*/) {
  throw PlatformError("This file cannot be read at an offset");
}

std::size_t MemoryInputFile::Read(std::span<std::uint8_t> into) {
  const std::size_t n = ReadAt(pos_, into);
  pos_ += n;
  return n;
}

std::size_t MemoryInputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  // Tested first because the subtraction below would wrap for an offset past the end.
  if (offset >= bytes_.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::uint64_t>(into.size(), bytes_.size() - offset);
  if (n > 0) {
    std::memcpy(into.data(), bytes_.data() + offset, n);
  }
  return n;
}

void MemoryInputFile::Seek(std::uint64_t offset) { pos_ = offset; }

}  // namespace trel

// SPDX-License-Identifier: MIT
#include "core/datafile/io.h"

#include <algorithm>
#include <cstring>

namespace trel {

std::size_t MemoryInputFile::Read(std::span<std::uint8_t> into) {
  if (pos_ >= bytes_.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::uint64_t>(into.size(), bytes_.size() - pos_);
  if (n > 0) {
    std::memcpy(into.data(), bytes_.data() + pos_, n);
  }
  pos_ += n;
  return n;
}

void MemoryInputFile::Seek(std::uint64_t offset) { pos_ = offset; }

}  // namespace trel

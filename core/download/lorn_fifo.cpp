// SPDX-License-Identifier: MIT
#include "core/download/lorn_fifo.h"

#include <cstring>

namespace trel {

namespace {
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
}  // namespace

std::int32_t t_LornFifo::Put(const std::uint8_t* source, std::int32_t count) {
  if (count <= 0) {
    return 0;
  }
  std::int32_t free = readIndex - writeIndex - 1;
  if (free < 0) {
    free += kSize;
  }
  if (count > free) {
    count = free;  // the rest is lost
  }
  if (count == 0) {
    return 0;
  }
  const std::int32_t tail = kSize - writeIndex;
  if (count < tail) {
    std::memcpy(buffer.data() + writeIndex, source, static_cast<std::size_t>(count));
    writeIndex += count;
  } else {
    // Wraps at the seam; a chunk that ends exactly at the end leaves 0.
    std::memcpy(buffer.data() + writeIndex, source, static_cast<std::size_t>(tail));
    std::memcpy(buffer.data(), source + tail, static_cast<std::size_t>(count - tail));
    writeIndex = count - tail;
  }
  return count;
}

bool t_LornFifo::GetLine(std::string& line, std::int32_t maxBytes) {
  line.clear();
  if (readIndex == writeIndex) {
    return false;
  }
  std::int32_t p = readIndex;
  std::int32_t k = maxBytes;
  while (k > 0 && p != writeIndex && buffer[static_cast<std::size_t>(p)] != kCr) {
    const std::uint8_t byte = buffer[static_cast<std::size_t>(p)];
    if (byte != kLf) {
      line.push_back(static_cast<char>(byte));
    }
    p = (p + 1) % kSize;
    --k;
  }
  if (p == writeIndex) {
    // No line end yet: leave the partial line where it is.
    line.clear();
    return false;
  }
  if (buffer[static_cast<std::size_t>(p)] == kCr) {
    p = (p + 1) % kSize;
  }
  readIndex = p;
  return true;
}

}  // namespace trel

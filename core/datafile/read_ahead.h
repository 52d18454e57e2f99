// SPDX-License-Identifier: MIT
// Reads a file in large chunks and hands its bytes out in the small pieces a
// reader's walk asks for, so that a walk that reads a few bytes per record
// does not make a file read per record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/datafile/io.h"

namespace trel {

class ReadAhead {
 public:
  static constexpr std::size_t kDefaultChunk = std::size_t{64} * 1024;

  explicit ReadAhead(InputFile& file, std::size_t chunk = kDefaultChunk)
      : file_(file), chunk_(std::max<std::size_t>(chunk, 1)) {}

  // Moves to an absolute file offset and drops what was read ahead.
  void Seek(std::uint64_t offset) {
    file_.Seek(offset);
    pos_ = end_ = 0;
    done_ = false;
  }

  // The bytes read ahead and not yet taken; empty only at the end of the file.
  std::span<const std::uint8_t> Peek() {
    if (pos_ == end_ && !done_) {
      Refill();
    }
    return std::span<const std::uint8_t>(buffer_.data() + pos_, end_ - pos_);
  }

  // Takes `n` bytes of what Peek() returned.
  void Consume(std::size_t n) { pos_ += std::min(n, end_ - pos_); }

  // Copies up to into.size() bytes; fewer only at the end of the file.
  std::size_t Read(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
      const std::span<const std::uint8_t> held = Peek();
      if (held.empty()) {
        break;
      }
      const std::size_t n = std::min(held.size(), into.size() - got);
      std::memcpy(into.data() + got, held.data(), n);
      Consume(n);
      got += n;
    }
    return got;
  }

 private:
  void Refill() {
    if (buffer_.size() < chunk_) {
      buffer_.resize(chunk_);
    }
    pos_ = 0;
    end_ = file_.Read(std::span<std::uint8_t>(buffer_.data(), chunk_));
    if (end_ > chunk_) {
      end_ = chunk_;  // a file object that claims more than it was given
    }
    done_ = end_ == 0;
  }

  InputFile& file_;
  std::size_t chunk_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

}  // namespace trel
